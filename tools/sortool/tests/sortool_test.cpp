#include "tools/sortool/sortool.h"

#include "common/trace/tests/rich_fixture.h"
#include "common/trace/tests/trace_test_util.h"

#include <gtest/gtest.h>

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

class SorTool : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sortool-test-XXXXXX";
        dir = mkdtemp(tmpl);
        good = dir + "/good.sor";
        bad = dir + "/bad.sor";
        const auto bytes = sortest::RichFile();
        Write(good, bytes);
        Write(bad, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 700));
    }
    void TearDown() override {
        for (const char* n : {"/good.sor", "/bad.sor", "/out.sor"}) unlink((dir + n).c_str());
        rmdir(dir.c_str());
    }
    static void Write(const std::string& path, const std::vector<uint8_t>& b) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    std::string dir, good, bad;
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

    EXPECT_EQ(Tool({"analyse", good.c_str(), (dir + "/out.sor").c_str()}).code, SORTOOL_UNAVAILABLE);
    EXPECT_EQ(Tool({"analyse", good.c_str(), (dir + "/out.sor").c_str()}).err, "sortool: analyse: not available yet\n");
    EXPECT_EQ(Tool({}).code, SORTOOL_USAGE);
    EXPECT_EQ(Tool({"dump"}).code, SORTOOL_USAGE);
}
