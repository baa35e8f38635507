/*
 * Feeds whole command lines to the processing and checks what comes out: files opened, caption,
 * automatic start, port settings and error boxes. The fixture catches the callbacks in its fields
 * and lets the settings be written below a program root made for the test. The parsing state is
 * kept between runs, so a test either resets it or checks what carries over. The last tests cover
 * the text functions that rebuild a line from arguments and resolve its file names.
 */
#include "desktop/app/command_line.h"

#include "common/base/cmdline.h"
#include "common/base/tests/program_root_test.h"
#include "platform/ui/services.h"

#include <string>
#include <vector>

namespace {

class CommandLineTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    TCommandLineState state;
    // The names and the connection count add up over several Run calls, so a test that needs a
    // fresh start clears them itself.
    std::vector<std::string> opened;
    std::string caption;
    int checkDevice = 0;

    void Run(const char* line) {
        TUiServicesScope scope(ui);
        TCommandLineActions actions;
        actions.OpenTraceFile = [this](const char* n) { opened.push_back(n); };
        actions.SetCaption = [this](const char* c) { caption = c; };
        actions.SetCheckDevice = [this] { ++checkDevice; };
        ProcessCommandLine(state, line, actions);
    }
    std::string PortIni() const { return ReadFile(root / "etc" / "otdr_lumetra.ini"); }
};

TEST_F(CommandLineTest, SwitchesAndFilesFollowTheirRules) {
    struct Case {
        const char* line;
        std::vector<std::string> opened;
        const char* caption;
        int autoStart;
    };
    const Case cases[] = {
        {"prog -s X a.sor", {"a.sor"}, "", 0},
        {"prog -h Line 5", {"5"}, "OTDR Line", 0},
        {"prog -H \"Line 5\"", {}, "OTDR \"Line 5\"", 0},
        {"prog /auto", {}, "", 1},
        {"prog /AuTo b.sor", {"b.sor"}, "", 1},
        {"prog \"/t/a b.sor\"", {"\"/t/a b.sor\""}, "", 0},
        {"prog /t/a b.sor", {"/t/a", "b.sor"}, "", 0},
        {"prog -h \"\" c.sor", {}, "OTDR c.sor", 0}, // "" is no value; it opens nothing either
        {"prog", {}, "", 0},
        // After "--" every word is a file, whatever it starts with; "--" itself opens nothing.
        {"prog -- -n.sor -h /auto", {"-n.sor", "-h", "/auto"}, "", 0},
        {"prog -h Line -- -x.sor", {"-x.sor"}, "OTDR Line", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        state = TCommandLineState();
        opened.clear();
        caption.clear();
        Run(c.line);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(state.autoStart, c.autoStart);
    }
    EXPECT_EQ(ui.calls.size(), 0u);
}

TEST_F(CommandLineTest, PortNameAndSpeedGoToThePortSettings) {
    // The capital -N works like -n. A port name also sets the port type and asks for one
    // connection.
    Run("prog -N COM3");
    EXPECT_NE(PortIni().find("[hardware]"), std::string::npos);
    EXPECT_NE(PortIni().find("port_type=TCPS"), std::string::npos);
    EXPECT_NE(PortIni().find("port_name=COM3"), std::string::npos);
    EXPECT_EQ(checkDevice, 1);
    EXPECT_TRUE(opened.empty());

    // The second run changes only the speed, so COM3 from the first run must still be in the
    // settings.
    Run("prog -p 115200 a.sor");
    EXPECT_NE(PortIni().find("port_speed=115200"), std::string::npos);
    EXPECT_NE(PortIni().find("port_name=COM3"), std::string::npos);
    EXPECT_EQ(checkDevice, 1); // the speed does not ask for a connection
    EXPECT_EQ(opened, std::vector<std::string>{"a.sor"});
}

TEST_F(CommandLineTest, UnsafePortValuesAreRefusedAndNothingIsWritten) {
    // Digits alone are not enough for a speed: 12345 is refused just like "fast".
    for (const char* line : {"prog -n ../../x", "prog -n a;b", "prog -p 12345", "prog -p fast"}) {
        SCOPED_TRACE(line);
        Run(line);
    }
    EXPECT_FALSE(std::filesystem::exists(root / "etc" / "otdr_lumetra.ini"));
    EXPECT_EQ(checkDevice, 0);
    EXPECT_EQ(ui.calls.size(), 4u); // one error box each
    EXPECT_TRUE(opened.empty());    // a refused value is still not a file name
}

TEST_F(CommandLineTest, AnOpenSwitchDoesNotCarryIntoTheNextCommandLine) {
    // The line ends while -n still waits for its value. If that wait lasted, x.sor would be taken
    // as a port name instead of being opened.
    Run("prog -n");
    Run("prog x.sor");
    EXPECT_EQ(opened, std::vector<std::string>{"x.sor"});
    EXPECT_FALSE(std::filesystem::exists(root / "etc" / "otdr_lumetra.ini"));
    EXPECT_EQ(state.nState, 0);
}

TEST_F(CommandLineTest, WriteProtectedPortSettingsAreReportedAndProcessingGoesOn) {
    WriteFile(root / "etc" / "otdr_lumetra.ini", "[hardware]\nport_type=COM\n");
    // The file exists but may only be read, so saving the port name fails. That must cost one
    // error box and not the opening of a.sor.
    std::filesystem::permissions(root / "etc" / "otdr_lumetra.ini", std::filesystem::perms::owner_read);
    Run("prog -n COM4 a.sor");
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "Error writing file: no write permissions.");
    EXPECT_EQ(ui.calls[0].caption, "Error!");
    EXPECT_EQ(opened, std::vector<std::string>{"a.sor"});
}

TEST(CommandLineText, ArgumentsRebuildIntoTheSameTokens) {
    // The word with a space and the empty word need quotes, or the rebuilt line would split the
    // first and lose the second.
    const char* argv[] = {"/opt/l/lumetra_T", "a b.sor", "", "-n", "COM3"};
    const std::string line = CommandLineFromArgs(5, argv);
    EXPECT_EQ(line, "/opt/l/lumetra_T \"a b.sor\" \"\" -n COM3");
    EXPECT_TRUE(HasCommandLineArguments(line.c_str()));
    // Blanks after the program name do not count as an argument.
    EXPECT_FALSE(HasCommandLineArguments("/opt/l/lumetra_T   "));
    EXPECT_FALSE(HasCommandLineArguments(""));
}

// Handed over, the names after "--" are files of the caller's folder too, and "--" goes along.
TEST(CommandLineText, NamesAfterTheEndOfOptionsAreResolvedAsFiles) {
    // Only the words after "--" get the folder in front; "Line" is the value of -h and stays as it
    // is.
    EXPECT_EQ(ResolveFileNames("/opt/l/lumetra_T -h Line -- -n -x.sor", "/home/u"),
              "/opt/l/lumetra_T -h Line -- /home/u/-n /home/u/-x.sor");
}

} // namespace
