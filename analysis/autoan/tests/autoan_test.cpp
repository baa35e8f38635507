// The built module, loaded as a host loads it: entry points by name, requests of every type through both
// export forms, the version text and the checks on the request.
#include "analysis/autoan/autoan_api.h"

#include "common/base/logfile.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorrfts.h"
#include "platform/core/modules.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace sim::fibre;

namespace {

constexpr int kCompared = 1;
constexpr int kNoLevel = 10003;

// The module stays loaded for the whole program: traces it touched may hold blocks whose code lives in
// it, and they must be freed before it goes.
class Module {
public:
    static Module& Get() {
        static Module m;
        return m;
    }
    void* handle = nullptr;
    std::string error;

private:
    Module() { handle = plat::LoadModuleFrom(AUTOAN_MODULE_DIR, "autoan.dll", error); }
};

template <class Fn>
Fn Entry(const char* name) {
    return reinterpret_cast<Fn>(plat::ModuleSymbol(Module::Get().handle, name));
}

class AutoanTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Module::Get().handle, nullptr) << Module::Get().error; }

    // The lines the module writes to the host's log while it analyses `trace` through its service entry.
    std::vector<std::string> AnalysedWithLog(TSorData& trace) {
        struct Recorder : TLogFile {
            Recorder() : TLogFile(nullptr, 0, 0) {}
            void Message(char source, const char* text, const char* detail) override {
                lines.push_back(std::string(1, source) + " " + text + " " + detail);
            }
            std::vector<std::string> lines;
        } log;
        auto init = Entry<AutoanDllInitFn>("DllInit");
        auto serve = Entry<AutoanServiceFunctionFn>("ServiceFunction");
        EXPECT_NE(init, nullptr);
        EXPECT_NE(serve, nullptr);
        if (!init || !serve) return {};
        init(&log);
        TAutoData request;
        request.trace = &trace;
        int flag = 0;
        EXPECT_EQ(serve(0, &flag, &request), 1);
        init(nullptr);
        return log.lines;
    }
};

Link SpanLink(double lengthKm) {
    LinkBuilder b;
    b.Fibre(5.0).Splice(0.5).Fibre(5.0).Connector(0.5, -45.0);
    return b.Fibre(lengthKm - 10.0).End(std::nullopt);
}

std::unique_ptr<TSorData> Trace(double lengthKm, uint64_t seed) {
    Acquisition a;
    a.segments = {PulseSegment{100, 2.0, 12500}};
    a.averages = 16384;
    return MakeSorData(Generate(SpanLink(lengthKm), a, seed));
}

TEST_F(AutoanTest, ExportsOnlyTheEntryPoints) {
    for (const char* name : {"DllInit", "_DllInit", "GetModuleVersion", "ServiceFunction", "_ServiceFunction"})
        EXPECT_NE(plat::ModuleSymbol(Module::Get().handle, name), nullptr) << name;
    for (const char* name : {"_Z7MonitorR16TAnalysisSessionP8TSorDataS2_b", "lumetra_version_strings",
                             "_Z14AnalyseRequestR16TAnalysisSessionP8TSorDataPK3TTH"})
        EXPECT_EQ(dlsym(Module::Get().handle, name), nullptr) << name;
}

TEST_F(AutoanTest, DllInitHandsTheLogBack) {
    TLogFile log(nullptr, 0, 0);
    for (const char* name : {"DllInit", "_DllInit"}) {
        auto init = Entry<AutoanDllInitFn>(name);
        ASSERT_NE(init, nullptr);
        EXPECT_EQ(init(&log), &log);
        EXPECT_EQ(init(nullptr), nullptr); // the log goes before the module is unloaded
    }
}

// A trace whose launch holds the receiver at its top over its first section: the analysis log says that the
// loss figures leave that section's fibre out.
TEST_F(AutoanTest, TheLogNamesASectionTheLossFiguresLeaveOut) {
    TSorData trace;
    const std::string file = std::string(LUMETRA_CORPUS_DIR) + "/SvyazServis-TOPAZ/otdr_ml-100601_12015_15.sor";
    if (trace.LoadFromFile(file.c_str()) != 0) GTEST_SKIP() << file << " is absent";
    const std::vector<std::string> lines = AnalysedWithLog(trace);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].rfind("A analysis: the events' losses and the sections' attenuations leave out the fibre of 0.000-", 0),
        0u)
        << lines[0];
}

// A fibre that runs on past the data leaves no floor to judge its end against: the log says the end stands
// unjudged, and why.
TEST_F(AutoanTest, TheLogSaysWhyAnEndStandsUnjudged) {
    const auto trace = Trace(40.0, 7);
    const std::vector<std::string> lines = AnalysedWithLog(*trace);
    const auto unjudged = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("A analysis: the fibre end at ", 0) == 0 && l.find(" stands unjudged: ") != std::string::npos;
    });
    EXPECT_NE(unjudged, lines.end()) << testing::PrintToString(lines);
}

// A trace whose backscatter sinks into the noise to the end of its data: the end the analysis decides on its
// own readings stands, and the end judge, reading the points alone, names its doubt of it in the log.
TEST_F(AutoanTest, TheLogNamesTheEndJudgesDoubt) {
    TSorData trace;
    const std::string file = std::string(LUMETRA_CORPUS_DIR) + "/Viavi-JDSU/pySorReader-1_8.sor";
    if (trace.LoadFromFile(file.c_str()) != 0) GTEST_SKIP() << file << " is absent";
    const std::vector<std::string> lines = AnalysedWithLog(trace);
    const auto doubt = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("A analysis: the fibre end at ", 0) == 0 &&
               l.find(" km stands, though the end check reads: ") != std::string::npos;
    });
    EXPECT_NE(doubt, lines.end()) << testing::PrintToString(lines);
}

TEST_F(AutoanTest, VersionFollowsTheBufferRules) {
    auto version = Entry<AutoanGetModuleVersionFn>("GetModuleVersion");
    ASSERT_NE(version, nullptr);
    const std::string text = AUTOAN_VERSION_TEXT;
    const int total = static_cast<int>(text.size()) + 1;
    ASSERT_GT(text.size(), 2u);
    EXPECT_EQ(version(nullptr, 0), total);
    EXPECT_EQ(version(nullptr, 1), total);

    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(version(buffer, total), total);
    EXPECT_STREQ(buffer, text.c_str());

    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(version(buffer, sizeof buffer), total);
    EXPECT_STREQ(buffer, text.c_str());
    EXPECT_EQ(buffer[total], 'x');

    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(version(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), text.substr(0, 2));
    EXPECT_EQ(buffer[2], 'x'); // no terminator

    EXPECT_EQ(version(buffer, 0), 0);
}

TEST_F(AutoanTest, RequestsOfEveryTypeThroughBothForms) {
    for (const char* name : {"ServiceFunction", "_ServiceFunction"}) {
        SCOPED_TRACE(name);
        auto serve = Entry<AutoanServiceFunctionFn>(name);
        ASSERT_NE(serve, nullptr);
        int flag = 0;

        // Type 0: a full analysis with the trace's own thresholds, tagged.
        auto base = Trace(20.0, 1);
        auto* level = new TRFTSLevel;
        level->LevelName = "L1";
        for (TShortThreshold& th : level->DefaultThresholds.Thresholds) th.RelativeThreshold = 500;
        level->DefaultThresholds.Thresholds[1].RelativeThreshold = 5000;
        base->rftsParams->Levels.Add(level);
        base->rftsParams->TNL = 1;
        base->rftsParams->ActiveLevel = 0;
        TAutoData request;
        request.trace = base.get();
        EXPECT_EQ(serve(0, &flag, &request), 1);
        EXPECT_EQ(base->keyEvents->TNKE, 4);
        EXPECT_NE(std::strstr(base->supParams->SR.text, " VA="), nullptr);
        EXPECT_EQ(level->EventThresholds.count, 4);

        // Type 1 with given thresholds: only the start and the end remain, the thresholds are written.
        auto endOnly = Trace(20.0, 3);
        TTH thresholds;
        thresholds.THLoss = 0.2;
        thresholds.THEnd = 5.0;
        request = TAutoData{};
        request.trace = endOnly.get();
        request.thresholds = &thresholds;
        EXPECT_EQ(serve(1, &flag, &request), 1);
        EXPECT_EQ(endOnly->keyEvents->TNKE, 2);
        EXPECT_EQ(endOnly->fxdParams->LT, 200);
        EXPECT_EQ(endOnly->fxdParams->ET, 5000);

        // Type 2: a shortened fibre, then the re-evaluation of the same pair.
        auto current = Trace(15.0, 2);
        request = TAutoData{};
        request.trace = current.get();
        request.base = base.get();
        EXPECT_EQ(serve(2, &flag, &request), 10004);
        EXPECT_EQ(current->rftsEvents->MonitorResult, 10004);
        flag = 1;
        EXPECT_EQ(serve(2, &flag, &request), 10004);
        auto same = Trace(20.0, 4);
        request.trace = same.get();
        flag = 0;
        EXPECT_EQ(serve(2, &flag, &request), kCompared);
        EXPECT_EQ(serve(2, nullptr, &request), kCompared); // no flag: a full comparison

        // Type 3 and other types change nothing.
        auto untouched = Trace(20.0, 5);
        request = TAutoData{};
        request.trace = untouched.get();
        for (int type : {3, -1, 100}) EXPECT_EQ(serve(type, &flag, &request), 1) << type;
        EXPECT_EQ(untouched->keyEvents->TNKE, 0);

        // Requests without their traces, or with one the analysis cannot use: no result.
        EXPECT_EQ(serve(0, &flag, nullptr), 0);
        request = TAutoData{};
        EXPECT_EQ(serve(1, &flag, &request), 0);
        auto unusable = Trace(20.0, 5);
        unusable->fxdParams->DS[0] = 0;
        request.trace = unusable.get();
        EXPECT_EQ(serve(0, &flag, &request), 0);
        request = TAutoData{};
        EXPECT_EQ(serve(2, &flag, &request), kNoLevel);
        request.trace = same.get();
        EXPECT_EQ(serve(2, &flag, &request), kNoLevel);
        EXPECT_EQ(same->rftsEvents->MonitorResult, kCompared); // a refused request writes nothing
    }
}

// Two real files with random bytes changed: their distances run past the 32-bit limit of the point times.
// The analysis still runs to its end and leaves every event time on the trace; under the sanitizers an
// overflow anywhere on the way fails the test.
TEST_F(AutoanTest, DamagedFilesWithDistancesPastTheLimitAnalyseWithoutOverflow) {
    auto serve = Entry<AutoanServiceFunctionFn>("ServiceFunction");
    ASSERT_NE(serve, nullptr);
    for (const char* name : {"kanlan439-mutated-overflow.sor", "norsea109-mutated-overflow.sor"}) {
        SCOPED_TRACE(name);
        TSorData trace;
        ASSERT_EQ(trace.LoadFromFile((std::string(AUTOAN_FUZZ_SEEDS_DIR) + "/" + name).c_str()), 0);
        TAutoData request;
        request.trace = &trace;
        int flag = 0;
        serve(0, &flag, &request);
        for (int32_t i = 0; i < trace.keyEvents->events.count; ++i)
            EXPECT_GE(trace.keyEvents->events.items[i]->EPT, 0) << i;
    }
}

} // namespace
