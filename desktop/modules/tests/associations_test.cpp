// Per-user associations of the trace types and the desktop launcher, written under a temporary home.
#include "desktop/modules/modules.h"

#include "desktop/modules/tests/program_root.h"

#include <sys/stat.h>

#include <fstream>

namespace {

// Points the home, data and configuration variables below the temporary root, so that registering
// and making launchers never touch the real user's files.
class AssociationsTest : public ModulesRootTest {
protected:
    std::filesystem::path home;
    TEnvOverride homeEnv{"HOME"}, dataEnv{"XDG_DATA_HOME"}, configEnv{"XDG_CONFIG_HOME"};

    void SetUp() override {
        ModulesRootTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function; without this check
        // the lines below would go on with a root that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        home = root / "home";
        std::filesystem::create_directories(home);
        homeEnv.Set(home.string());
        configEnv.Set((home / ".config").string());
        // With the variable unset, the data folder falls back to .local/share below the home set
        // above. Tests that want another folder set it themselves.
        dataEnv.Unset();
    }
    void TearDown() override {
        homeEnv.Restore();
        dataEnv.Restore();
        configEnv.Restore();
        ModulesRootTest::TearDown();
    }
};

TEST_F(AssociationsTest, RegisteredAssociationsAreReportedPresentUntilTheProgramMoves) {
    // The pass without the variable has to come first: the second pass sets it, and nothing clears
    // it again before TearDown.
    for (bool xdgSet : {false, true}) {
        SCOPED_TRACE(xdgSet);
        const std::filesystem::path data = xdgSet ? root / "xdg-data" : home / ".local" / "share";
        if (xdgSet)
            setenv("XDG_DATA_HOME", data.c_str(), 1);
        TModules modules(&log, root.string());
        modules.ProgramPath = "/opt/trace tools/lumetra_T";
        EXPECT_FALSE(modules.IsIconHandlerRegistered());
        // In the second pass the default list under .config is still there from the first, but the
        // new data folder is empty. Missing files there are enough for a false answer.
        EXPECT_FALSE(modules.CheckAssociations());

        EXPECT_EQ(modules.RegisterAssociations(), 1);
        // The file names are built from the last component of ProgramPath, here lumetra_T, and not
        // from its folder.
        EXPECT_EQ(modules.MimePackagePath(), (data / "mime/packages/lumetra_T-traces.xml").string());
        EXPECT_EQ(modules.DesktopEntryPath(), (data / "applications/lumetra_T-traces.desktop").string());
        const std::string mime = ReadFile(modules.MimePackagePath());
        EXPECT_NE(mime.find("<glob pattern=\"*.sor\"/>"), std::string::npos);
        EXPECT_NE(mime.find("<glob pattern=\"*.ref\"/>"), std::string::npos);
        const std::string entry = ReadFile(modules.DesktopEntryPath());
        // A path with blanks is quoted as a whole; the file comes as one argument.
        EXPECT_NE(entry.find("\nExec=\"/opt/trace tools/lumetra_T\" %f\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("\nIcon=" + Folder() + "etc_gui/sordoc.ico\n"), std::string::npos) << entry;
        EXPECT_TRUE(modules.CheckAssociations());

        modules.ProgramPath = "/srv/lumetra_T";
        // The new path has the same last component, so the registered files are still found under
        // their names. The answer turns false because their content names the old path.
        EXPECT_FALSE(modules.CheckAssociations());
        EXPECT_EQ(modules.RegisterAssociations(), 1);
        EXPECT_TRUE(modules.CheckAssociations());
        EXPECT_NE(ReadFile(modules.DesktopEntryPath()).find("\nExec=\"/srv/lumetra_T\" %f\n"),
                  std::string::npos);
        EXPECT_TRUE(log.With("error registering extensions.").empty());
    }
}

TEST_F(AssociationsTest, AFailedRegistrationIsLoggedAndAnswersZero) {
    std::ofstream(root / "blocker") << "a file where a folder should be";
    // A folder cannot be created below a regular file, whatever rights the test runs with, so the
    // failure does not depend on permission bits.
    setenv("XDG_DATA_HOME", (root / "blocker" / "data").c_str(), 1);
    TModules modules(&log, root.string());
    modules.ProgramPath = "/opt/lumetra_T";
    EXPECT_EQ(modules.RegisterAssociations(), 0);
    EXPECT_FALSE(modules.CheckAssociations());
    const auto errors = log.With("error registering extensions.");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].source, 'M');

    // A path that cannot stand in a launcher is not written at all.
    unsetenv("XDG_DATA_HOME");
    // The line break would end the Exec value and begin a second Exec line in the launcher.
    modules.ProgramPath = "/opt/evil\nExec=/bin/sh";
    EXPECT_EQ(modules.RegisterAssociations(), 0);
    // The data folder is the writable one below home again, so the missing file is due to the
    // refused path and not to the blocker.
    EXPECT_FALSE(std::filesystem::exists(modules.DesktopEntryPath()));
}

TEST_F(AssociationsTest, ExecArgumentsAreQuotedAgainstTheLaunchersSpecialCharacters) {
    // Two escaping rounds add up. A quote first becomes backslash quote, then the backslash is
    // doubled, giving two backslashes and the quote; a single backslash becomes two and then four.
    // A percent sign is doubled so that %f in a path is not taken for the launcher's file
    // placeholder.
    struct Case {
        const char* in;
        const char* out; // as it stands in the file
    } cases[] = {
        {"/opt/a b/prog", "\"/opt/a b/prog\""},
        {"/opt/say\"hi\"", "\"/opt/say\\\\\"hi\\\\\"\""},
        {"/opt/$HOME/`id`", "\"/opt/\\\\$HOME/\\\\`id\\\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%f", "\"/opt/100%%f\""},
    };
    for (const Case& c : cases) {
        std::string quoted;
        ASSERT_TRUE(QuoteDesktopExecArgument(c.in, quoted)) << c.in;
        EXPECT_EQ(quoted, c.out) << c.in;
    }
    std::string quoted;
    EXPECT_FALSE(QuoteDesktopExecArgument("/opt/a\nb", quoted));
    EXPECT_FALSE(QuoteDesktopExecArgument(std::string("/opt/a\tb"), quoted));
}

TEST_F(AssociationsTest, TheShortcutIsALauncherOnTheDesktopOverwrittenInPlace) {
    TModules modules(&log, root.string());
    modules.ProgramPath = "/opt/trace tools/lumetra_T";
    // Three empty arguments exercise the defaults: the desktop folder, the program's base name as
    // file name and label, and an Exec line with the program alone. SetUp creates only the home
    // folder, so the Desktop folder is left to this call.
    modules.CreateShortcut("", "", "");
    const auto link = home / "Desktop" / "lumetra_T.desktop";
    ASSERT_TRUE(std::filesystem::exists(link));
    std::string text = ReadFile(link);
    EXPECT_NE(text.find("\nName=lumetra_T\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/opt/trace tools/lumetra_T\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + Folder() + "\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    // Desktop environments commonly refuse to start a launcher, or ask first, when it lacks the
    // execute bit.
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // The argument string is split before it is written: the inner quotes hold "my file.sor"
    // together as one argument, and each argument is then quoted by itself.
    modules.CreateShortcut("", "Traces", "-n \"my file.sor\"");
    text = ReadFile(link);
    EXPECT_NE(text.find("\nName=Traces\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/opt/trace tools/lumetra_T\" \"-n\" \"my file.sor\"\n"), std::string::npos)
        << text;
    // The description changes the label but not the file name, so the second call replaces the
    // first launcher. A count of one also shows that no temporary or backup file stays beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "Desktop"), {}), 1);

    // The line break is in the description this time, which would split the Name line. The call
    // must fail before a file appears.
    EXPECT_LT(modules.CreateShellLink("/opt/x", (root / "bad.desktop").string(), "/opt/", "", "a\nb"), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "bad.desktop"));
}

TEST_F(AssociationsTest, RegisteringMakesTheProgramTheUsersDefaultKeepingOtherEntries) {
    TModules modules(&log, root.string());
    modules.ProgramPath = "/opt/lumetra_T";
    const std::filesystem::path apps = home / ".config" / "mimeapps.list";
    // No list yet: one is made with both types.
    ASSERT_EQ(modules.RegisterAssociations(), 1);
    EXPECT_EQ(modules.MimeAppsPath(), apps.string());
    EXPECT_EQ(ReadFile(apps), "[Default Applications]\n"
                              "application/x-lumetra-sor=lumetra_T-traces.desktop;\n"
                              "application/x-lumetra-ref=lumetra_T-traces.desktop;\n");
    // The user's other choices stay; an earlier choice for a trace type is replaced.
    std::ofstream(apps) << "[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n"
                           "text/plain=editor.desktop;\napplication/x-lumetra-sor=other.desktop;\n\n"
                           "[Removed Associations]\ntext/html=x.desktop;\n";
    // The existing sor line gets the new value, and the missing ref line is added inside the same
    // section, ahead of the blank line that closes it. The sections before and after keep their
    // text and order.
    ASSERT_EQ(modules.RegisterAssociations(), 1);
    EXPECT_EQ(ReadFile(apps), "[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n"
                              "text/plain=editor.desktop;\n"
                              "application/x-lumetra-sor=lumetra_T-traces.desktop;\n"
                              "application/x-lumetra-ref=lumetra_T-traces.desktop;\n\n"
                              "[Removed Associations]\ntext/html=x.desktop;\n");
    // Registering again changes nothing more.
    const std::string once = ReadFile(apps);
    ASSERT_EQ(modules.RegisterAssociations(), 1);
    EXPECT_EQ(ReadFile(apps), once);
    // A list that cannot be read is not written over.
    std::filesystem::remove(apps);
    // A folder in the list's place cannot be read as a file. Treating that like a missing list
    // would lose the user's choices in cases where the list exists but is unreadable.
    std::filesystem::create_directories(apps);
    EXPECT_EQ(modules.RegisterAssociations(), 0);
    // The log covers the whole test, so a single entry also proves that the three successful
    // registrations above logged no error.
    EXPECT_EQ(log.With("error registering extensions.").size(), 1u);
}

} // namespace
