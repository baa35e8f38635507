// The engine binding on stand-in engine libraries that lack one thing each, and the trace's memory image.
#include "handheld/meas/measmodule.h"

#include "common/base/logfile.h"
#include "common/trace/sordata.h"
#include "handheld/util/globals.h"
#include "platform/core/cp1251.h"
#include "platform/core/modules.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for the program's log so that a test can compare what the binding reported. Each call
// becomes one string of source, E or M for error or message, text and detail, in call order; a
// null detail counts as empty, which leaves a space at the end of the line.
class RecordingLog : public TLogFile {
public:
    RecordingLog() : TLogFile(nullptr, 0, 0) {}
    void Error(char source, const char* text, const char* detail) override {
        lines.push_back(std::string(1, source) + " E " + text + " " + (detail ? detail : ""));
    }
    void Message(char source, const char* text, const char* detail) override {
        lines.push_back(std::string(1, source) + " M " + text + " " + (detail ? detail : ""));
    }
    std::vector<std::string> lines;
};

// Points the global log at a member for the length of one test. GoogleTest builds a new fixture
// for each test, so the lines start empty, and TearDown clears the pointer before the member is
// destroyed. A module local to a test body goes earlier still, while the log is in place.
class MeasModuleTest : public ::testing::Test {
protected:
    void SetUp() override { g_pLogFile = &log; }
    void TearDown() override { g_pLogFile = nullptr; }
    RecordingLog log;
};

// The expected numbers are the fake engine's own answers, so they show that a call reached the
// right entry with its arguments: 702 comes back as 703, and kind 109 gives 0 where another kind
// would give 7.
TEST_F(MeasModuleTest, AFullEngineIsBoundWithItsMultiDeviceEntries) {
    CMeasModule m(plat::Utf8ToUtf16(FAKE_ENGINE_DIR));
    ASSERT_EQ(m.Load(u"engine_full.dll", nullptr), 1);
    EXPECT_TRUE(m.IsBound());
    EXPECT_TRUE(m.CanMeasure());
    EXPECT_EQ(m.InitOTDR(109, "x", 0), 0);
    EXPECT_EQ(m.ServiceFunction(702, nullptr, nullptr), 703);
    EXPECT_EQ(m.MeasPrepare(601), 0);
    EXPECT_EQ(m.MeasStep(nullptr), 10001);
    // The abort flag must get through: 1 gives 5, while 0 would give 6.
    EXPECT_EQ(m.MeasStop(nullptr, 1), 5);
    const CMeasModule::TMultiDevice& md = m.MultiDevice();
    // The entries are only checked for presence; none is called here.
    for (void* p : {md.AddContext, md.AddDevice, md.DeleteContext, md.DeleteDevice, md.InitOTDR, md.MeasFull,
                    md.ServiceFunction, md.MeasStep, md.MeasStop, md.MeasPrepare})
        EXPECT_NE(p, nullptr);
    // Stops the test here if nothing was logged, since back() on an empty vector is undefined.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "M M module loaded: engine_full.dll");
}

TEST_F(MeasModuleTest, LibrariesLackingEntriesAnswerWithTheirFixedValues) {
    // Without MD_ names the binding is complete; without MeasStep a run is refused (the step reads as an
    // error, never as a trace); without DllInit the library is not taken at all.
    struct Case {
        const char16_t* name;
        int loaded;
        bool canMeasure;
        int step;
        bool multiDevice;
    } cases[] = {
        {u"engine_nostep.dll", 1, false, CMeasModule::kMissingEntry, false},
        {u"engine_noinit.dll", 0, false, CMeasModule::kMissingEntry, false},
        {u"absent.dll", 0, false, CMeasModule::kMissingEntry, false},
        {u"engine_full.dll", 1, true, 10001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
        CMeasModule m(plat::Utf8ToUtf16(FAKE_ENGINE_DIR));
        // Drops the lines of earlier cases, so the count of one below covers this case alone.
        log.lines.clear();
        EXPECT_EQ(m.Load(c.name, nullptr), c.loaded);
        EXPECT_EQ(m.IsBound(), c.loaded == 1);
        EXPECT_EQ(m.CanMeasure(), c.canMeasure);
        EXPECT_EQ(m.MeasStep(nullptr), c.step);
        // One entry stands for the whole table here.
        EXPECT_EQ(m.MultiDevice().MeasStep != nullptr, c.multiDevice);
        if (!c.loaded) {
            // Unbound: InitOTDR says "not connected", the service answers 0, the steps an error.
            EXPECT_EQ(m.InitOTDR(109, "x", 0), 1);
            EXPECT_EQ(m.ServiceFunction(702, nullptr, nullptr), 0);
            EXPECT_EQ(m.MeasPrepare(601), CMeasModule::kMissingEntry);
            EXPECT_EQ(m.MeasStop(nullptr, 0), CMeasModule::kMissingEntry);
            ASSERT_EQ(log.lines.size(), 1u);
            // rfind from position 0 can match only at the start, so a result of 0 means the line
            // begins with this text.
            EXPECT_EQ(log.lines[0].rfind("M E error loading module: ", 0), 0u) << log.lines[0];
        }
    }
}

// The bare name engine_full.dll loads from the same folder in the other tests, so the drive or
// folder in the name is what differs here.
TEST_F(MeasModuleTest, NamesWithAFolderOrADriveAreRefused) {
    for (const char16_t* name : {u"C:engine_full.dll", u"../lib/engine_full.dll", u"lib/engine_full.dll"}) {
        CMeasModule m(plat::Utf8ToUtf16(FAKE_ENGINE_DIR));
        log.lines.clear();
        EXPECT_EQ(m.Load(name, nullptr), 0);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("error loading module:"), std::string::npos);
    }
}

// The second load fails on purpose: a failed load must not fall back to the library bound before
// it.
TEST_F(MeasModuleTest, ASecondLoadReplacesTheFirst) {
    CMeasModule m(plat::Utf8ToUtf16(FAKE_ENGINE_DIR));
    ASSERT_EQ(m.Load(u"engine_full.dll", nullptr), 1);
    ASSERT_EQ(m.Load(u"engine_noinit.dll", nullptr), 0);
    // The first library went; nothing of it stays bound.
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_FALSE(m.IsBound());
    EXPECT_EQ(m.MultiDevice().AddContext, nullptr);
    // 0 is the unbound answer; a binding left over from the first library would give 703.
    EXPECT_EQ(m.ServiceFunction(702, nullptr, nullptr), 0);
}

TEST(MeasModuleImage, ATraceGoesThroughItsMemoryImage) {
    const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
    SorMemoryImage image;
    ASSERT_EQ(SaveSorToMemoryImage(*sor, image), 1);
    EXPECT_EQ(image.valid, 1u);
    EXPECT_EQ(static_cast<int32_t>(image.size), sor->GetImageSize());
    TSorData back;
    ASSERT_EQ(LoadSorFromMemoryImage(image, back), 1);
    // A successful load leaves the image empty, so one image can be read only once.
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.size, 0u);
    EXPECT_EQ(back.dataPts->GetPointCount(), sor->dataPts->GetPointCount());

    // An empty image: nothing read, the image left empty.
    SorMemoryImage empty;
    // `back` still holds the trace from the load above; only the return value and the image are
    // checked here.
    InitSorMemoryImage(empty, 0, nullptr);
    EXPECT_EQ(LoadSorFromMemoryImage(empty, back), 0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0u);
}

} // namespace
