#include "tools/sortool/sortool.h"

#include "common/base/tests/temp_dir.h"

#include "common/trace/tests/rich_fixture.h"
#include "common/trace/tests/trace_test_util.h"

#include "common/sor/sorevents.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct ToolRun {
    int code;
    std::string out, err;
};

ToolRun Tool(std::initializer_list<const char*> args) {
    std::vector<const char*> argv{"sortool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun r{};
    std::string err;
    r.out = tracetest::Capture([&](FILE* out) {
        err = tracetest::Capture([&](FILE* e) { r.code = SorToolMain(static_cast<int>(argv.size()), argv.data(), out, e); });
    });
    r.err = err;
    return r;
}

class SorTool : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        good = dir + "/good.sor";
        bad = dir + "/bad.sor";
        const auto bytes = sortest::RichFile();
        Write(good, bytes);
        Write(bad, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 700));
    }
    static void Write(const std::string& path, const std::vector<uint8_t>& b) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    std::string good, bad;
};

} // namespace

TEST_F(SorTool, DumpPrintsTheTrace) {
    const ToolRun r = Tool({"dump", good.c_str()});
    EXPECT_EQ(r.code, SORTOOL_OK);
    EXPECT_NE(r.out.find("// OZMParameters "), std::string::npos);
    EXPECT_NE(r.out.find("// DataPoints "), std::string::npos);
    EXPECT_TRUE(r.err.empty());
}

TEST_F(SorTool, ResaveWritesTheSameTrace) {
    const std::string out = dir + "/out.sor";
    const ToolRun r = Tool({"resave", good.c_str(), out.c_str()});
    EXPECT_EQ(r.code, SORTOOL_OK) << r.err;
    EXPECT_EQ(tracetest::ReadFileBytes(out), sortest::RichFile());
}

TEST_F(SorTool, FailuresGiveOneLineAndNonZero) {
    for (const std::string& path : {bad, dir + "/absent.sor"}) {
        SCOPED_TRACE(path);
        const ToolRun r = Tool({"dump", path.c_str()});
        EXPECT_EQ(r.code, SORTOOL_FAILED);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err.find(path + ": not loaded: "), 9u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    }
    const ToolRun unwritable = Tool({"resave", good.c_str(), (dir + "/no/such/dir.sor").c_str()});
    EXPECT_EQ(unwritable.code, SORTOOL_FAILED);
    EXPECT_NE(unwritable.err.find("not saved"), std::string::npos);

    const ToolRun notLoaded = Tool({"analyse", bad.c_str(), (dir + "/out.sor").c_str()});
    EXPECT_EQ(notLoaded.code, SORTOOL_FAILED);
    EXPECT_NE(notLoaded.err.find("not loaded"), std::string::npos) << notLoaded.err;
    EXPECT_EQ(Tool({}).code, SORTOOL_USAGE);
    EXPECT_EQ(Tool({"dump"}).code, SORTOOL_USAGE);
}

TEST_F(SorTool, AnalyseWritesTheAnalysedTrace) {
    const std::string in = dir + "/span.sor";
    const std::string out = dir + "/out.sor";
    auto generated = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(7));
    ASSERT_EQ(sim::fibre::SaveSorFile(*generated, in.c_str()), 0);
    const ToolRun r = Tool({"analyse", in.c_str(), out.c_str()});
    unlink(in.c_str());
    EXPECT_EQ(r.code, SORTOOL_OK) << r.err;
    TSorData analysed;
    ASSERT_EQ(analysed.LoadFromFile(out.c_str()), 0);
    EXPECT_GE(analysed.keyEvents->TNKE, 2);
    EXPECT_NE(std::strstr(analysed.supParams->SR.text, " VA="), nullptr);
}

TEST_F(SorTool, AFailedAnalysisIsReportedAndWritesNothing) {
    const std::string in = dir + "/span.sor";
    const std::string out = dir + "/out.sor";
    auto generated = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(7));
    generated->fxdParams->DS[0] = 0; // no time between points: nothing to analyse
    ASSERT_EQ(sim::fibre::SaveSorFile(*generated, in.c_str()), 0);
    const ToolRun r = Tool({"analyse", in.c_str(), out.c_str()});
    unlink(in.c_str());
    EXPECT_EQ(r.code, SORTOOL_FAILED);
    EXPECT_EQ(r.err.find(in + ": not analysed: "), 9u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(SorTool, AnalyseRunsOverTheCorpus) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(LUMETRA_CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << LUMETRA_CORPUS_DIR;
    const std::string out = dir + "/out.sor";
    int analysed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(LUMETRA_CORPUS_DIR)) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!entry.is_regular_file() || ext != ".sor") continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        // A file the trace object refuses is refused by the analysis too; every other one is analysed.
        const bool loads = Tool({"resave", path.c_str(), out.c_str()}).code == SORTOOL_OK;
        const ToolRun r = Tool({"analyse", path.c_str(), out.c_str()});
        EXPECT_EQ(r.code, loads ? SORTOOL_OK : SORTOOL_FAILED) << r.err;
        if (loads) ++analysed;
    }
    EXPECT_GT(analysed, 0);
}
