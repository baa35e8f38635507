/*
 * Runs TLogFile on real files in a temporary folder and compares their whole contents with the
 * expected text. The fixture fixes the zone and stops the clock, so the time in each line is known
 * beforehand and kTime and kHeader can be constants. Most tests build the log in an inner block,
 * so that it is closed before the file is read back. The cases cover line layout, level switches,
 * appending, echo, and paths that cannot or must not be opened.
 */
#include "common/base/logfile.h"

#include "common/base/tests/temp_dir.h"
#include "platform/core/replace_file.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kDashes[] = "-------------------------------------------------------------\n";

// A temporary folder, a zone of UTC+3 and the clock stopped at Sat Dec 12 03:47:43 2026 local time.
class LogFile : public TempDirTest {
protected:
    // The base set-up comes first, as path lies in the folder it prepares.
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("process.log");
        clock.SetZone("<+03>-3");
        // The number without the subtraction is 03:47:43.007 UTC; taking off three hours makes the
        // UTC+3 wall clock show that same time. The 7 ms appear only in the handheld form.
        clock.Stop(1'797'047'263'007 - 3 * 3600 * 1000);
    }
    std::string Contents() const { return Read(path); }

    std::string path;
    ScopedClock clock;
};

const std::string kTime = "Sat Dec 12 03:47:43 2026";
// Has to stay below kTime: such objects are initialised in order of definition within a source
// file.
const std::string kHeader = std::string(kDashes) + kTime + "\n\n" + kDashes;

TEST_F(LogFile, GoldenOutput) {
    {
        TLogFile log(path.c_str(), 1, 0);
        EXPECT_EQ(log.isOpen, 1);
        log.Value("count", -5); // no header, no time
        log.Error('R', "Missing string", "1234");
        log.Warning('D', "read error: RevNo=300 > 209", "KeyEvents");
        log.Message('A', "analysis done", nullptr); // a null detail keeps the blank before it
        log.Text("first", "second");
        log.Error('D', nullptr, nullptr);
    }
    // The count line stands above the header because Value does not start one. With text and
    // detail both null, the blanks of the format remain: one after the tab and one between the
    // two.
    EXPECT_EQ(Contents(), "count = -5\n" + kHeader + kTime + "  R E\t Missing string 1234\n" + kTime +
                              "  D W\t read error: RevNo=300 > 209 KeyEvents\n" + kTime +
                              "  A M\t analysis done \n" + "first second\n" + kTime + "  D E\t  \n");
}

TEST_F(LogFile, LevelMask) {
    struct Case {
        uint8_t mask;
        // The letters must stand in the order of the calls below, E, W, M, because the expected
        // text is built by walking this string.
        const char* letters; // levels that reach the file
    } cases[] = {{4, "M"}, {1, "E"}, {2, "W"}, {3, "EW"}, {7, "EWM"}, {0, ""}, {0xF8, ""}};
    for (const auto& c : cases) {
        {
            // Opening as a new file empties what the previous mask left, so a mask that lets
            // nothing through yields an empty file.
            TLogFile log(path.c_str(), 1, 0);
            log.SetLevels(c.mask);
            log.Error('x', "e", "");
            log.Warning('x', "w", "");
            log.Message('x', "m", "");
        }
        std::string expected;
        // Each call's text is its level letter in lower case, so E expects the text e; the blank
        // before the newline precedes the empty detail.
        for (const char* l = c.letters; *l; ++l)
            expected += kTime + "  x " + *l + "\t " + static_cast<char>(*l + 'a' - 'A') + " \n";
        if (!expected.empty())
            expected = kHeader + expected; // the header comes with the first line written
        EXPECT_EQ(Contents(), expected) << "mask " << int(c.mask);
    }
}

TEST_F(LogFile, AppendingAddsAHeaderPerRun) {
    for (int run = 0; run < 2; ++run) {
        TLogFile log(path.c_str(), 0, 0);
        log.Message('P', "start", "");
    }
    const std::string line = kTime + "  P M\t start \n";
    // Each run has a new object that has not yet written its header, so the second run adds
    // another one to the same file.
    EXPECT_EQ(Contents(), kHeader + line + kHeader + line);
    {
        TLogFile log(path.c_str(), 1, 0); // a new file starts over
        log.Message('P', "start", "");
    }
    EXPECT_EQ(Contents(), kHeader + line);
}

TEST_F(LogFile, EchoGoesToStandardErrorWithoutTheHeader) {
    for (int echo : {0, 1, 2}) {
        testing::internal::CaptureStderr();
        {
            TLogFile log(path.c_str(), 1, echo);
            log.Error('R', "text", "detail");
            log.Value("v", 1);
            log.Text("a", "b");
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // Value and Text are not echoed even with echo 1, and 2 behaves like 0.
        EXPECT_EQ(err, echo == 1 ? kTime + "  R E\t text detail\n" : "") << "echo " << echo;
        EXPECT_EQ(Contents(), kHeader + kTime + "  R E\t text detail\n" + "v = 1\na b\n");
    }
}

TEST_F(LogFile, UnopenableFileWritesNothing) {
    // Opening can create the file but not its missing folder, so the open fails.
    const std::string bad = dir + "/missing/process.log";
    testing::internal::CaptureStderr();
    {
        TLogFile log(bad.c_str(), 1, 1);
        EXPECT_EQ(log.isOpen, 0);
        log.Error('R', "e", "d");
        log.Message('R', "m", nullptr);
        log.Value("v", 1);
        log.Text("a", nullptr);
        TLogFile none(nullptr, 0, 1);
        EXPECT_EQ(none.isOpen, 0);
        none.Warning('R', "w", "d");
    }
    // Echo was on for both logs, yet a log that is not open returns before the echo as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(LogFile, HandheldTimeText) {
    {
        TLogFile log(path.c_str(), 1, 0);
        // Takes effect although the file is already open, because the time text is made anew for
        // each levelled line, the first of which also supplies the header's time.
        log.handheldTime = 1;
        log.Warning('B', "battery", "low");
    }
    const std::string t = "12.12.2026 03:47:43'007";
    EXPECT_EQ(Contents(), std::string(kDashes) + t + "\n\n" + kDashes + t + "  B W\t battery low\n");
}

// A pipe under the name is not opened (the open would wait for a reader for ever). A link is written
// through by default; in a program that writes nothing through links it is not opened, the file it leads
// to keeps its bytes.
TEST_F(LogFile, APipeIsNotOpenedAndALinkOnlyWhereTheProgramFollowsLinks) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    for (const int newFile : {0, 1}) {
        TLogFile log(path.c_str(), newFile, 0);
        EXPECT_EQ(log.isOpen, 0);
        log.Message('P', "start", "");
    }
    ASSERT_EQ(unlink(path.c_str()), 0);
    const std::string target = Path("elsewhere.txt");
    std::ofstream(target) << "kept\n";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    // The refusing case has to come first, while the target still holds its original bytes. In the
    // following case the log first appends to the target, then truncates it, so only the second
    // run's header and line remain.
    for (const bool followed : {false, true}) {
        plat::SetLinksFollowed(followed);
        for (const int newFile : {0, 1}) {
            TLogFile log(path.c_str(), newFile, 0);
            EXPECT_EQ(log.isOpen, followed ? 1 : 0) << newFile;
            log.Message('P', "start", "");
        }
        // Puts the default back before the next round and for later tests in this process.
        plat::SetLinksFollowed(true);
        EXPECT_EQ(Read(target), followed ? kHeader + kTime + "  P M\t start \n" : "kept\n");
    }
    // Writing went through the link to its target and did not replace the link itself.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

} // namespace
