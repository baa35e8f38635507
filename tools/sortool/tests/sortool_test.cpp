#include "tools/sortool/sortool.h"
#include "tools/sortool/tests/key_events_reader.h"

#include "common/base/tests/temp_dir.h"

#include "common/trace/tests/rich_fixture.h"
#include "common/trace/tests/trace_test_util.h"

#include "common/sor/sorevents.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // An unknown option is named, never opened as a file.
    const ToolRun bogus = Tool({"events", "--bogus", good.c_str()});
    EXPECT_EQ(bogus.code, SORTOOL_USAGE);
    EXPECT_NE(bogus.err.find("sortool: unknown option --bogus\nusage:"), std::string::npos) << bogus.err;
}

// A file of zeros or a text is no trace: every command refuses it by name and writes nothing.
TEST_F(SorTool, FilesThatAreNoTraceAreRefused) {
    const std::string zeros = dir + "/zeros.sor", text = dir + "/notes.sor", out = dir + "/out.sor";
    Write(zeros, std::vector<uint8_t>(8, 0));
    const std::string words = "not a trace, only words\n";
    Write(text, std::vector<uint8_t>(words.begin(), words.end()));
    for (const std::string& path : {zeros, text}) {
        for (const char* command : {"dump", "resave", "analyse", "events"}) {
            SCOPED_TRACE(path + " " + command);
            const bool writes = std::strcmp(command, "resave") == 0 || std::strcmp(command, "analyse") == 0;
            const ToolRun r = writes ? Tool({command, path.c_str(), out.c_str()}) : Tool({command, path.c_str()});
            EXPECT_EQ(r.code, SORTOOL_FAILED);
            EXPECT_NE(r.err.find(path + ": not loaded: not a trace file (no SOR map block)"), std::string::npos)
                << r.err;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

// The longest name a folder takes is written (its temporary name stays within the limit).
TEST_F(SorTool, ResaveWritesUnderTheLongestName) {
    const std::string out = dir + "/" + std::string(251, 'r') + ".sor";
    const ToolRun r = Tool({"resave", good.c_str(), out.c_str()});
    EXPECT_EQ(r.code, SORTOOL_OK) << r.err;
    EXPECT_EQ(tracetest::ReadFileBytes(out), sortest::RichFile());
}

// A save killed before its rename leaves "NAME.tmp-PID-N". A later save into that folder names those of
// processes that are gone, for both writing commands, and removes none (the handheld's recovery may want
// one); a temporary of a running process, a name of another form, a folder of that form and a link are
// not named.
TEST_F(SorTool, ASaveNamesTheTemporariesLeftByStoppedSavesAndKeepsThem) {
    namespace fs = std::filesystem;
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::string gone = std::to_string(child), running = std::to_string(getppid());
    const std::string folder = dir + "/saves", out = folder + "/out.sor", in = dir + "/span.sor";
    ASSERT_EQ(sim::fibre::SaveSorFile(*sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(7)), in.c_str()), 0);
    fs::create_directories(folder + "/route.sor.tmp-" + gone + "-2");
    const std::vector<std::string> named = {"out.sor.tmp-" + gone + "-0", std::string(40, 'x') + ".tmp-" + gone + "-17"};
    const std::vector<std::string> quiet = {"other.sor.tmp-" + running + "-0", "notes.tmp-" + gone + "-x",
                                            "notes.tmp-" + gone, ".tmp-" + gone + "-5", "link.sor.tmp-" + gone + "-4"};
    for (const std::string& name : named) Write(folder + "/" + name, {1, 2, 3});
    for (const std::string& name : quiet)
        if (name.rfind("link", 0) != 0) Write(folder + "/" + name, {1, 2, 3});
    fs::create_symlink(good, folder + "/link.sor.tmp-" + gone + "-4");
    const auto before = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }();

    for (const char* command : {"resave", "analyse"}) {
        SCOPED_TRACE(command);
        const ToolRun r = Tool({command, in.c_str(), out.c_str()});
        EXPECT_EQ(r.code, SORTOOL_OK) << r.err;
        for (const std::string& name : named)
            EXPECT_NE(r.err.find("sortool: " + folder + "/" + name + ": left by a save that did not finish (process " +
                                 gone + " is no longer running)"),
                      std::string::npos)
                << r.err;
        for (const std::string& name : quiet) EXPECT_EQ(r.err.find(name), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("route.sor"), std::string::npos) << r.err;
        std::vector<std::string> now;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != "out.sor") now.push_back(e.path().filename().string());
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, before) << "nothing removed, no temporary of its own left";
        fs::remove(out);
    }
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

// The run command's sample (seed 1) analysed as a user has it analysed: its trace lies where the
// backscatter coefficient it stores puts it, so the -40 dB launch and the -14 dB end stay under the top of
// the scale and read as planted, and the return loss is the link's: the end behind 6.2 dB of fibre, the
// launch and the backscatter give 25.2 dB.
TEST_F(SorTool, TheRunCommandsSampleReadsItsLaunchEndAndReturnLossAsPlanted) {
    const sim::fibre::FibreTrace fibre = sim::fibre::Span25kmScenario().Generate(1);
    for (const sim::fibre::TruthEvent& e : fibre.events)
        EXPECT_FALSE(e.saturated) << sim::fibre::EventKindName(e.kind) << " at " << e.km << " km clipped";
    const std::string in = dir + "/span.sor";
    const std::string out = dir + "/out.sor";
    auto generated = sim::fibre::MakeSorData(fibre);
    ASSERT_EQ(sim::fibre::SaveSorFile(*generated, in.c_str()), 0);
    ASSERT_EQ(Tool({"analyse", in.c_str(), out.c_str()}).code, SORTOOL_OK);
    TSorData analysed;
    ASSERT_EQ(analysed.LoadFromFile(out.c_str()), 0);
    const TSorBlockKeyEvents& table = *analysed.keyEvents;
    ASSERT_GE(table.events.count, 2);
    const TSorBlockKeyEvents1E& launch = *table.events.items[0];
    const TSorBlockKeyEvents1E& end = *table.events.items[table.events.count - 1];
    EXPECT_NEAR(launch.ER * 0.001, -40.0, 1.0);
    EXPECT_NEAR(end.ER * 0.001, -14.0, 1.0);
    EXPECT_NE(end.EC.text[0], '2') << "the end read as saturated";
    EXPECT_NEAR(table.ORL * 0.001, 25.2, 2.0);
}

// A file name's control characters (an escape sequence that would recolour the terminal or set its title, a
// C1 control) reach the output as text, in every line that names the file.
TEST_F(SorTool, FileNamesReachTheTerminalWithoutTheirControlCharacters) {
    const std::string named = dir + "/a\x1b[31mred\xc2\x9b.sor", broken = dir + "/b\x1b]0;x\x07.sor";
    std::filesystem::copy_file(good, named);
    std::filesystem::copy_file(bad, broken);
    const std::string shownNamed = dir + "/a\\x1b[31mred\\xc2\\x9b.sor",
                      shownBroken = dir + "/b\\x1b]0;x\\x07.sor";
    for (const char* csv : {"", "--csv"}) {
        const ToolRun r = *csv ? Tool({"events", csv, named.c_str(), broken.c_str()})
                               : Tool({"events", named.c_str(), broken.c_str()});
        EXPECT_EQ(r.code, SORTOOL_FAILED);
        EXPECT_NE(r.out.find(shownNamed), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("sortool: " + shownBroken + ": not loaded"), std::string::npos) << r.err;
        for (const std::string& text : {r.out, r.err}) {
            EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
            EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
            EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
        }
    }
}

// What a file's text fields hold is the file's, not the terminal's: an instrument name that clears the screen
// is shown escaped, by `events` and by `dump`.
TEST_F(SorTool, ATracesTextFieldsReachTheTerminalWithoutTheirControlCharacters) {
    sortest::RichOptions opt;
    opt.supplier = "Maker\x1b[2J\x1b]0;t\x07";
    const std::string named = dir + "/clear.sor";
    Write(named, sortest::RichFile(opt));
    const ToolRun events = Tool({"events", named.c_str()});
    EXPECT_EQ(events.code, SORTOOL_OK) << events.err;
    EXPECT_NE(events.out.find("Instrument   Maker\\x1b[2J\\x1b]0;t\\x07 "), std::string::npos) << events.out;
    const ToolRun dump = Tool({"dump", named.c_str()});
    EXPECT_EQ(dump.code, SORTOOL_OK) << dump.err;
    EXPECT_NE(dump.out.find("Maker\\x1b[2J"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find('\n'), std::string::npos) << "the dump's own lines stay lines";
    for (const std::string& text : {events.out, events.err, dump.out, dump.err}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    }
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

// A folder scored: a trace whose stored events are the analysis's own is found whole, a file that does not
// load is listed, and the figures come per maker folder and in all; nothing in the folder is changed.
TEST_F(SorTool, ScoreComparesTheAnalysisWithTheStoredEvents) {
    namespace fs = std::filesystem;
    const std::string folder = dir + "/makers", maker = folder + "/Simulated";
    fs::create_directories(maker);
    const std::string in = dir + "/span.sor", analysed = maker + "/span.sor";
    auto generated = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(7));
    ASSERT_EQ(sim::fibre::SaveSorFile(*generated, in.c_str()), 0);
    ASSERT_EQ(Tool({"analyse", in.c_str(), analysed.c_str()}).code, SORTOOL_OK);
    fs::copy_file(bad, maker + "/broken.sor");
    const auto bytes = tracetest::ReadFileBytes(analysed);

    // The figures are printed all the same, but a script is told that they leave a file out.
    const ToolRun r = Tool({"analyse", "--score", folder.c_str()});
    EXPECT_EQ(r.code, SORTOOL_FAILED) << r.err;
    EXPECT_NE(r.err.find(folder + ": 1 of 2 SOR files not loaded"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("broken.sor"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not loaded"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("span.sor"), std::string::npos) << "a file without a miss is not listed\n" << r.out;
    EXPECT_NE(r.out.find("Simulated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("100.0%      1/1    100.0%"), std::string::npos) << r.out;
    EXPECT_EQ(tracetest::ReadFileBytes(analysed), bytes);
    fs::remove(maker + "/broken.sor");
    const ToolRun whole = Tool({"analyse", "--score", "--events", folder.c_str()});
    EXPECT_EQ(whole.code, SORTOOL_OK) << whole.err;

    // An end read on the trace (ENDS.tsv beside the makers' folders) takes the place of the stored one.
    {
        std::ofstream ends(folder + "/ENDS.tsv");
        ends << "file\tend_km\ttol_km\thow the end was read\n"
             << "Simulated/span.sor\t20.0\t0.1\tmoved on purpose\n\n";
    }
    const ToolRun moved = Tool({"analyse", "--score", "--events", folder.c_str()});
    EXPECT_EQ(moved.code, SORTOOL_OK) << moved.err;
    EXPECT_EQ(moved.err, "");
    EXPECT_NE(moved.out.find("  end    20.0000 km E MISSED ours"), std::string::npos) << moved.out;
    EXPECT_NE(moved.out.find("(read on the trace, within 0.100 km)"), std::string::npos) << moved.out;
    EXPECT_NE(moved.out.find("100.0%      0/1      0.0%"), std::string::npos) << moved.out;

    // A line that cannot count is named with its number and left out, and the run ends 1 after the figures.
    const struct {
        const char* line;
        std::string says;
    } refused[] = {
        {"Simulated/span.sor\tnear the end\t0.1\tx",
         "line 3: Simulated/span.sor: the end \"near the end\" is not a number"},
        {"Simulated/span.sor\tnan\t0.1\tx", "line 3: Simulated/span.sor: the end \"nan\" is not a number"},
        {"Simulated/span.sor\t1e308\t0.1\tx",
         "line 3: Simulated/span.sor: the end \"1e308\" is not a number"},
        {"Simulated/span.sor\t20\tinf\tx",
         "line 3: Simulated/span.sor: the tolerance \"inf\" is not a number"},
        {"Simulated/span.sor\t20\t-0.1\tx",
         "line 3: Simulated/span.sor: the tolerance \"-0.1\" is not a number"},
        {"Simulated/span.sor\t0x1p3\t0.1\tx", "line 3: Simulated/span.sor: the end \"0x1p3\" is not a number"},
        {"Simulated/span.sor\t20\t0x1p-3\tx",
         "line 3: Simulated/span.sor: the tolerance \"0x1p-3\" is not a number"},
        {"Simulated/span.sor\t21\t0.1\tagain",
         "line 3: Simulated/span.sor: a second end for the file, whose end line 2 gives"},
        {"Simulated/span.sor\t20", "line 3: a field is missing"},
        {"\t20\t0.1", "line 3: a field is missing"},
        {"Simulated/other.sor\t20\t0.1\tx",
         "line 3: Simulated/other.sor: no SOR file of that name under the folder"},
        {"Simulated/\x1b]0;title\x07.sor\t20\t0.1", "line 3: Simulated/\\x1b]0;title\\x07.sor: no SOR file"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.line);
        {
            std::ofstream ends(folder + "/ENDS.tsv");
            ends << "file\tend_km\ttol_km\thow the end was read\n"
                 << "Simulated/span.sor\t20.0\t0.1\tmoved on purpose\n"
                 << c.line << "\n";
        }
        const ToolRun r = Tool({"analyse", "--score", "--events", folder.c_str()});
        EXPECT_EQ(r.code, SORTOOL_FAILED);
        EXPECT_NE(r.err.find("sortool: " + folder + "/ENDS.tsv " + c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; the line is left out\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(folder + ": 1 line of ENDS.tsv left out of the figures"), std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("(read on the trace, within 0.100 km)"), std::string::npos)
            << "the good line counts";
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
    }
    fs::remove(folder + "/ENDS.tsv");

    // A list that is no file to read is named with why, at once (a FIFO never waits for a writer, a link to
    // an endless device is never read on), and the figures are given without it.
    const std::string huge(2 << 20, 'x');
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string says;
    } unread[] = {
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "it is a folder, not a list of ends"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "it is a FIFO, not a list of ends"},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         "it is a device or another special file"},
        {"2 MiB", [&](const std::string& p) { std::ofstream(p) << "file\tend_km\ttol_km\n" << huge; },
         "it holds 2097171 bytes, more than the 1 MiB a list of ends may hold"},
    };
    for (const auto& c : unread) {
        SCOPED_TRACE(c.what);
        const std::string list = folder + "/ENDS.tsv";
        c.make(list);
        const ToolRun r = Tool({"analyse", "--score", "--events", folder.c_str()});
        EXPECT_EQ(r.code, SORTOOL_FAILED);
        EXPECT_NE(r.err.find("sortool: " + list + ": " + c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; no end of it is read\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(folder + ": ENDS.tsv left out of the figures"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("all "), std::string::npos) << "the figures are given: " << r.out;
        fs::remove_all(list);
    }

    const ToolRun none = Tool({"analyse", "--score", (dir + "/absent").c_str()});
    EXPECT_EQ(none.code, SORTOOL_FAILED);
    EXPECT_NE(none.err.find("no SOR files"), std::string::npos) << none.err;
}

// Every file of the corpus analysed and saved, and the result read back the way other programs read it
// (the events block parsed from the format's tables, times unsigned): every event, marker and
// end-to-end/return-loss position lies on the trace from its zero point, and the start event holds no
// loss. A file the trace object refuses is refused by the analysis too; every other one is analysed.
TEST_F(SorTool, AnalyseRunsOverTheCorpusAndEveryReaderFindsTheEventsOnTheTrace) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(LUMETRA_CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << LUMETRA_CORPUS_DIR;
    const std::string out = dir + "/out.sor";
    int analysed = 0, withOffset = 0;
    for (const auto& entry : fs::recursive_directory_iterator(LUMETRA_CORPUS_DIR)) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!entry.is_regular_file() || ext != ".sor") continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const bool loads = Tool({"resave", path.c_str(), out.c_str()}).code == SORTOOL_OK;
        const ToolRun r = Tool({"analyse", path.c_str(), out.c_str()});
        EXPECT_EQ(r.code, loads ? SORTOOL_OK : SORTOOL_FAILED) << r.err;
        if (!loads || r.code != SORTOOL_OK) continue;
        ++analysed;

        TSorData saved;
        ASSERT_EQ(saved.LoadFromFile(out.c_str()), 0);
        const double length = saved.GetEndTime() - saved.genParams->UO; // from the zero point
        withOffset += saved.genParams->UO != 0;
        const auto block = keyevents_reader::ReadKeyEvents(keyevents_reader::FileBytes(out));
        ASSERT_TRUE(block.has_value()) << "no readable KeyEvents block";
        ASSERT_GE(block->events.size(), 1u);
        auto within = [&](uint32_t t, const char* what, size_t i) {
            EXPECT_LE(t, length) << what << " of event " << i + 1 << " lies off the trace";
        };
        for (size_t i = 0; i < block->events.size(); ++i) {
            const keyevents_reader::KeyEvent& e = block->events[i];
            within(e.EPT, "EPT", i);
            for (uint32_t m : e.ML) within(m, "a marker", i);
            EXPECT_NE(e.EL, INT16_MIN) << "loss of event " << i + 1 << " at the limit of its field";
        }
        // A launch with no fibre before it has no loss; one at a zero point past a launch cable has.
        if (saved.genParams->UO == 0) {
            EXPECT_EQ(block->events[0].EL, 0) << "the start event holds a loss";
        }
        for (uint32_t t : {block->ELMP1, block->ELMP2, block->RLMP1, block->RLMP2}) within(t, "an end marker", 0);
    }
    EXPECT_GT(analysed, 100);
    EXPECT_GT(withOffset, 10);
}

// An older file that stored the launch before the zero point as a negative time (which other readers
// take as a huge unsigned one): the event is shown at the zero point and saved there.
TEST_F(SorTool, ATimeBeforeTheZeroPointIsMendedOnLoadAndSave) {
    auto generated = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(7));
    TSorData& trace = *generated;
    trace.genParams->UO = 20000;
    auto* first = new TSorBlockKeyEvents1E();
    first->EPT = -7422;
    first->ML[0] = -9000;
    auto* second = new TSorBlockKeyEvents1E();
    second->EPT = 50000;
    trace.keyEvents->events.Clear();
    trace.keyEvents->events.Add(first);
    trace.keyEvents->events.Add(second);
    trace.keyEvents->TNKE = 2;
    const std::string wrapped = dir + "/wrapped.sor", mended = dir + "/mended.sor";
    ASSERT_EQ(trace.SaveToFile(wrapped.c_str(), "wb"), 0);
    const auto before = keyevents_reader::ReadKeyEvents(keyevents_reader::FileBytes(wrapped));
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->events[0].EPT, 0x100000000u - 7422u); // where another reader places it

    TSorData loaded;
    ASSERT_EQ(loaded.LoadFromFile(wrapped.c_str()), 0);
    EXPECT_EQ(loaded.keyEvents->events.items[0]->EPT, 0);
    EXPECT_EQ(loaded.keyEvents->events.items[0]->ML[0], 0);
    const ToolRun r = Tool({"resave", wrapped.c_str(), mended.c_str()});
    ASSERT_EQ(r.code, SORTOOL_OK) << r.err;
    const auto after = keyevents_reader::ReadKeyEvents(keyevents_reader::FileBytes(mended));
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->events.size(), 2u);
    EXPECT_EQ(after->events[0].EPT, 0u);
    EXPECT_EQ(after->events[0].ML[0], 0u);
    EXPECT_EQ(after->events[1].EPT, 50000u);
}
