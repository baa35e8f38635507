// scripts/corpus_found_events.sh, which writes the list of events and fibre ends the corpus test keeps found:
// it never writes over the list what a failed run made, nor drops a listed line unless told.
#include "common/base/tests/temp_dir.h"
#include "tools/tests/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kScript = LUMETRA_SOURCE_DIR "/scripts/corpus_found_events.sh";

const std::string kList = "{\"Maker/a.sor\", 0.0000, 'F'},\n"
                          "{\"Maker/a.sor\", 1.0000, 'E'},\n"
                          "{\"Maker/a.sor\", 1.0000, 'E', true},\n";

// A listing as `sortool analyse --score --events` prints it: a.sor's events and end found, b.sor's end
// missed, c.sor not counted.
const std::string kListing =
    "== Maker/a.sor\n"
    "  inst    0.0000 km F found\n"
    "  inst    1.0000 km E found\n"
    "  end     1.0000 km E found ours    1.0001 km\n"
    "  ours    1.0001 km E loss  20.000 refl   -40.00\n"
    "== Maker/b.sor\n"
    "  inst    2.0000 km F found\n"
    "  inst    3.0000 km E MISSED\n"
    "  end     3.0000 km E MISSED ours    9.0000 km\n"
    "== Maker/c.sor (not counted)\n"
    "  inst    4.0000 km F found\n"
    "  end     4.0000 km E found ours    4.0000 km\n"
    "maker           files   events found     ends found  reported  unstored\n"
    "all                 2      3/4     75.0%      1/2     50.0%         2         0\n";

class FoundListScript : public TempDirTest {
protected:
    std::string build, corpus, list;

    void SetUp() override {
        TempDirTest::SetUp();
        build = Path("build");
        corpus = Path("corpus");
        list = Path("tests/found.inc");
        fs::create_directories(build + "/tools/sortool");
        fs::create_directories(corpus);
        fs::create_directories(Path("tests"));
        Write(list, kList);
    }
    // The build's sortool, a script with this body.
    void Sortool(const std::string& body) {
        const std::string p = build + "/tools/sortool/sortool";
        Write(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
    }
    toolstest::Ran Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"bash", kScript});
        return toolstest::RunProgram(args, Path("out.txt"), Path("err.txt"));
    }
    std::vector<std::string> ListFolder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Path("tests")))
            names.push_back(e.path().filename().string());
        return names;
    }
};

// A build without sortool, a sortool that aborts half way, one that ends 0 having listed nothing: status 1
// with the reason, the list as it was, no temporary file left beside it.
TEST_F(FoundListScript, AFailedRunLeavesTheListAsItWas) {
    const struct Case {
        const char* name;
        std::string sortool; // empty: none in the build
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"no build", "", {"--output", list, Path("absent-build"), corpus}, "no such program"},
        {"no sortool in the build", "", {"--output", list, build, corpus}, "no such program"},
        {"sortool aborts",
         "printf '== Maker/a.sor\\n  inst    0.0000 km F found\\n'\nkill -s ABRT $$\n",
         {"--output", list, build, corpus},
         "sortool ended with status 134: nothing written"},
        {"sortool lists nothing",
         "exit 0\n",
         {"--output", list, build, corpus},
         "no summary: nothing written"},
        {"no corpus", "exit 0\n", {"--output", list, build, Path("absent-corpus")}, "no such folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(build + "/tools/sortool/sortool");
        if (!c.sortool.empty())
            Sortool(c.sortool);
        const toolstest::Ran r = Run(c.args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(Read(list), kList);
        EXPECT_EQ(ListFolder(), std::vector<std::string>{"found.inc"});
    }
}

// --output naming a folder (as it is, or by a name ending in "/") or a FIFO: refused before sortool runs,
// status 1, nothing moved into the folder or over the FIFO, the list as it was.
TEST_F(FoundListScript, AnOutputThatIsNoFileIsRefusedBeforeAnythingRuns) {
    Sortool("touch '" + Path("sortool-ran") + "'\ncat <<'EOF'\n" + kListing + "EOF\n");
    fs::create_directories(Path("tests/lists"));
    ASSERT_EQ(mkfifo(Path("tests/pipe").c_str(), 0600), 0);
    const struct Case {
        std::string output, says;
    } cases[] = {
        {Path("tests/lists"), Path("tests/lists") + ": is a folder, not the list file: nothing written"},
        {Path("tests/lists") + "/", Path("tests/lists") + "/: names a folder, not the list file: nothing written"},
        {Path("tests/new") + "/", Path("tests/new") + "/: names a folder, not the list file: nothing written"},
        {Path("tests/pipe"), Path("tests/pipe") + ": is not a regular file: nothing written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const toolstest::Ran r = Run({"--output", c.output, build, corpus});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("corpus_found_events: " + c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("wc:"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(Path("sortool-ran")));
        EXPECT_TRUE(fs::is_empty(Path("tests/lists")));
        std::vector<std::string> names = ListFolder();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"found.inc", "lists", "pipe"}));
        EXPECT_EQ(Read(list), kList);
    }
}

// A listed line the new listing lacks stops the run, named, with the list kept; --drop lets it go. The list
// written holds the counted events and ends found, nothing of a missed end or a file not counted.
TEST_F(FoundListScript, ADroppedLineIsRefusedUnlessToldAndTheListIsWrittenWhole) {
    Write(list, kList + "{\"Maker/b.sor\", 3.0000, 'E', true},\n");
    Sortool("cat <<'EOF'\n" + kListing + "EOF\n");
    const toolstest::Ran refused = Run({"--output", list, build, corpus});
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_NE(refused.err.find("no longer found: {\"Maker/b.sor\", 3.0000, 'E', true},"), std::string::npos)
        << refused.err;
    EXPECT_EQ(Read(list), kList + "{\"Maker/b.sor\", 3.0000, 'E', true},\n");

    const toolstest::Ran dropped = Run({"--drop", "--output", list, build, corpus});
    EXPECT_EQ(dropped.code, 0) << dropped.err;
    EXPECT_EQ(Read(list), kList + "{\"Maker/b.sor\", 2.0000, 'F'},\n");
    EXPECT_EQ(ListFolder(), std::vector<std::string>{"found.inc"});

    // written anew without a drop, and to standard output
    EXPECT_EQ(Run({"--output", list, build, corpus}).code, 0);
    EXPECT_EQ(Read(list), kList + "{\"Maker/b.sor\", 2.0000, 'F'},\n");
    const toolstest::Ran printed = Run({"--output", "-", build, corpus});
    EXPECT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(printed.out, kList + "{\"Maker/b.sor\", 2.0000, 'F'},\n");
}

// A name with spaces is kept whole, and a quote or backslash in it (or in an event's code) is escaped: the
// list is C++ that compiles to the names as listed.
TEST_F(FoundListScript, NamesGoIntoTheListWholeAndEscaped) {
    Sortool("cat <<'EOF'\n"
            "== Maker/with two spaces.sor\n"
            "  inst    0.0000 km F found\n"
            "  end     1.0000 km E found ours    1.0001 km\n"
            "== Maker/a \"quoted\" back\\slash's.sor (not counted)\n"
            "  inst    4.0000 km F found\n"
            "== Maker/q\"\\.sor\n"
            "  inst    2.0000 km ' found\n"
            "all                 2      3/4     75.0%      1/2     50.0%         2         0\n"
            "EOF\n");
    const toolstest::Ran printed = Run({"--output", "-", build, corpus});
    EXPECT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(printed.out, "{\"Maker/with two spaces.sor\", 0.0000, 'F'},\n"
                           "{\"Maker/with two spaces.sor\", 1.0000, 'E', true},\n"
                           "{\"Maker/q\\\"\\\\.sor\", 2.0000, '\\''},\n");
}

// The real sortool's listing of a generated trace gives a list with its end; --help is the usage and not a
// build folder, an unknown option is refused, and output redirected onto the list is refused (the shell
// emptied it first).
TEST_F(FoundListScript, TheRealListingIsReadAndTheCommandLineIsChecked) {
    // the generated trace analysed and saved: its events are those stored
    ASSERT_EQ(
        toolstest::RunProgram({FIBREGEN_PATH, "25 km span", "1", Path("span.sor")}, Path("o"), Path("e"))
            .code,
        0);
    fs::create_directories(corpus + "/Maker");
    ASSERT_EQ(toolstest::RunProgram({SORTOOL_PATH, "analyse", Path("span.sor"), corpus + "/Maker/span.sor"},
                                    Path("o"), Path("e"))
                  .code,
              0);
    Sortool("exec " SORTOOL_PATH " \"$@\"\n");
    Write(list, "");
    const toolstest::Ran r = Run({"--output", list, build, corpus});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(Read(list).find("{\"Maker/span.sor\", "), std::string::npos) << Read(list);
    const std::string written = Read(list);
    const size_t end = written.find(", 'E', true},\n");
    ASSERT_NE(end, std::string::npos) << written;
    EXPECT_EQ(written.rfind("{\"Maker/span.sor\", ", end), written.rfind('\n', end) + 1) << written;

    const toolstest::Ran help = Run({"--help"});
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: scripts/corpus_found_events.sh", 0), 0u) << help.out;
    for (const auto& args : std::vector<std::vector<std::string>>{{"--bogus", build}, {}, {"--output"}}) {
        const toolstest::Ran bad = Run(args);
        EXPECT_EQ(bad.code, 2) << bad.err;
        EXPECT_NE(bad.err.find("usage: scripts/corpus_found_events.sh"), std::string::npos) << bad.err;
    }
    EXPECT_NE(Run({"--bogus", build}).err.find("corpus_found_events: unknown option --bogus"),
              std::string::npos);

    Write(list, kList);
    const toolstest::Ran redirected =
        toolstest::RunProgram({"bash", "-c", "exec bash \"$1\" --output \"$2\" \"$3\" \"$4\" > \"$2\"", "x",
                               kScript, list, build, corpus},
                              Path("o"), Path("err.txt"));
    EXPECT_EQ(redirected.code, 1) << redirected.err;
    EXPECT_NE(redirected.err.find("the shell emptied it"), std::string::npos) << redirected.err;
}

} // namespace
