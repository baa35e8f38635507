// The font update check against the simulated handheld: what it plans, and the handheld's font folder
// after the plan has run.
#include "installer/rapibridge/fonts.h"
#include "installer/rapibridge/handlers.h"
#include "installer/rapibridge/tests/bridge_fixture.h"
#include "platform/core/crc16.h"
#include "platform/core/tests/fixed_clock.h"

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

using namespace bridge_test;
namespace ex = rapibridge::exports;
using rapibridge::M;
using rapibridge::TaskHandler;

// Record runs on the thread that works through the queue, while the test reads the list from its
// own; the lock covers both.
std::mutex gRunMutex;
std::vector<TaskHandler> gRun;

// Stores which handler a task has, in the order the tasks run. That is enough to compare a plan,
// as the tests check its effects on the handheld's files separately.
void Record(const rapibridge::CInstallTask& task, size_t) {
    std::lock_guard<std::mutex> lock(gRunMutex);
    gRun.push_back(task.handler);
}

// A test puts fonts on the handheld and on the PC, calls Check and runs the queue. The check
// compares the two sets and adds its plan to the same run, so a single RunQueue covers both. The
// observer records the handlers, which lets a test compare the plan itself as well as the font
// folder it leaves behind.
class Fonts : public BridgeTest {
protected:
    // The observer is set after ConnectNow, so the tasks of the connection are not recorded. The
    // short offline time keeps the planned restarts quick. The local Quindrel.dll has the same
    // bytes as the one the base puts in the handheld's Temp, so a test can tell that it was put
    // back after a restart.
    void SetUp() override {
        BridgeTest::SetUp();
        clock_.Stop(1700000000000); // the check's pause costs no real time
        Serve();
        sim::handheld::AgentScript s;
        s.offlineMs = 100;
        agent().SetScript(s);
        ASSERT_TRUE(ConnectNow());
        agent().Clear();
        gRun.clear();
        rapibridge::SetTaskObserver(Record);
        std::filesystem::create_directories(folder_.Path("pc"));
        std::ofstream(folder_.Path("pc/Quindrel.dll")) << "agent";
    }
    // The observer goes first, so that nothing is recorded while the base shuts down.
    void TearDown() override {
        rapibridge::SetTaskObserver(nullptr);
        BridgeTest::TearDown();
        clock_.Run();
    }
    std::string LocalFont(const std::string& name, const std::string& bytes) {
        const std::string path = folder_.Path("pc/" + name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    void DeviceFont(const std::string& name, const std::string& bytes) { Put("Hard Disk/Fonts/" + name, bytes); }
    // The handheld's font folder: names and contents.
    std::map<std::string, std::string> DeviceFonts() {
        std::map<std::string, std::string> out;
        std::error_code ec;
        // With the error code passed, a missing font folder gives an empty map instead of an
        // exception.
        for (const auto& e : std::filesystem::directory_iterator(Device("Hard Disk/Fonts"), ec)) {
            std::ifstream in(e.path(), std::ios::binary);
            out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }
    // Queues the local fonts and then the check; nothing is compared until RunQueue. The fonts
    // must be added first, since the check works on the list they form.
    void Check(const std::vector<std::string>& localPaths) {
        for (const auto& p : localPaths)
            Call(ex::AddFileToFontsList, {p});
        Call(ex::CheckFontsForUpdates, {std::to_string(kNext), std::to_string(kLabel), std::to_string(kBar), "",
                                        "\\Hard Disk\\Fonts", folder_.Path("pc/Quindrel.dll"), "Restarting the handheld",
                                        "Copying fonts", "Waiting for the handheld"});
    }
    // The handlers run after the check, in order.
    static std::vector<TaskHandler> RunAfterCheck() {
        std::lock_guard<std::mutex> lock(gRunMutex);
        // What comes before the check is the adding of the fonts, which is not part of the plan.
        // The search stops at the first check recorded, so this suits tests that run a single one.
        // Without any check the result is empty.
        auto it = std::find(gRun.begin(), gRun.end(), &rapibridge::OnCheckFontsForUpdates);
        return it == gRun.end() ? std::vector<TaskHandler>{} : std::vector<TaskHandler>(it + 1, gRun.end());
    }
    // Paths of the requests with code 0x80000, in the order sent. The tests expect one for each
    // font in the folder.
    std::vector<std::u16string> AddedFonts() {
        std::vector<std::u16string> paths;
        for (const auto& r : agent().Requests())
            if (r.code == 0x80000)
                paths.push_back(r.text);
        return paths;
    }
    // A page without the boxes of a run before.
    void FreshPage() {
        page().Reset(kMain, kNext);
        page().AddControl(kLabel, nsis::ControlKind::Label, kLabel);
        page().AddControl(kBar, nsis::ControlKind::ProgressBar, kBar, "", 0);
    }
    ScopedClock clock_;
};

TEST_F(Fonts, FileCrcIsCcittFalse) {
    // "123456789" is the usual check input for CRCs, and 0x29B1 is its known result for
    // CCITT-FALSE.
    const std::string path = LocalFont("digits.txt", "123456789");
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rapibridge::FileCrc16(fd), 0x29B1);
    close(fd);
    // The same sum through the resource class, compared with one taken over the bytes in memory.
    // The name is the last part of the path.
    rapibridge::CLocalResource big(rapibridge::Widen(LocalFont("big.ttf", std::string(10000, 'z'))));
    EXPECT_EQ(big.Crc(), plat::Crc16CcittFalse(std::string(10000, 'z').data(), 10000));
    EXPECT_EQ(big.Name(), u"big.ttf");
}

TEST_F(Fonts, EqualFontsPlanNothing) {
    DeviceFont("ARIAL.TTF", "arial"); // names differing in case are one font
    DeviceFont("tahoma.ttf", "tahoma");
    Check({LocalFont("arial.ttf", "arial"), LocalFont("tahoma.ttf", "tahoma")});
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    EXPECT_TRUE(RunAfterCheck().empty());
    // The lists are global to the plug-in, so the check must leave them empty even when it plans
    // nothing; otherwise the next check would start with old entries.
    EXPECT_EQ(rapibridge::LocalFonts().Count(), 0u);
    EXPECT_TRUE(rapibridge::DeleteList().empty());
}

TEST_F(Fonts, ANewFontGoesStraightIn) {
    DeviceFont("tahoma.ttf", "tahoma");
    Check({LocalFont("tahoma.ttf", "tahoma"), LocalFont("new.ttf", "new font")});
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    // A font the handheld does not have can be copied beside the others, so the plan has no folder
    // move and no restart.
    EXPECT_EQ(RunAfterCheck(), (std::vector<TaskHandler>{&rapibridge::OnSetControlText, &rapibridge::OnShowInstallationScreen,
                                                        &rapibridge::OnCopyFiles, &rapibridge::OnSetSmooth,
                                                        &rapibridge::OnRegisterFonts}));
    EXPECT_EQ(DeviceFonts(), (std::map<std::string, std::string>{{"new.ttf", "new font"}, {"tahoma.ttf", "tahoma"}}));
    // The font that was already there is registered again along with the new one.
    EXPECT_EQ(AddedFonts(), (std::vector<std::u16string>{u"\\Hard Disk\\Fonts\\new.ttf", u"\\Hard Disk\\Fonts\\tahoma.ttf"}));
    EXPECT_EQ(page().GetWindowText(kLabel), "Copying fonts");
    EXPECT_EQ(rapibridge::LocalFonts().Count(), 0u);
}

TEST_F(Fonts, NoFontFolderCopiesAllWithoutARestart) {
    // No font folder was made on the handheld, so every local font is new and the copy must create
    // the folder as well.
    Check({LocalFont("a.ttf", "a"), LocalFont("b.ttf", "b")});
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    EXPECT_EQ(DeviceFonts(), (std::map<std::string, std::string>{{"a.ttf", "a"}, {"b.ttf", "b"}}));
    const auto run = RunAfterCheck();
    EXPECT_EQ(std::count(run.begin(), run.end(), &rapibridge::OnWaitForPowerOff), 0);
}

TEST_F(Fonts, ARemovedFontPlansARestartThatDeletesIt) {
    DeviceFont("tahoma.ttf", "tahoma");
    DeviceFont("old.ttf", "old");
    Check({LocalFont("tahoma.ttf", "tahoma")});
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    // The font folder is renamed to @Fonts before the restart. Once the handheld is back, the
    // agent is copied first, then the fonts, and the listed files are deleted while the folder is
    // still aside. The second OnMoveFolder gives it its name back, and the fonts are registered
    // last, from their final paths. Moving the delete behind that rename would make its paths
    // wrong.
    const std::vector<TaskHandler> plan = {
        &rapibridge::OnMoveFolder,       &rapibridge::OnHideInstallationScreen, &rapibridge::OnShutDownProgressBar,
        &rapibridge::OnSetControlText,   &rapibridge::OnShowShutdownScreen,     &rapibridge::OnWaitForPowerOff,
        &rapibridge::OnSetControlText,   &rapibridge::OnWaitForConnection,      &rapibridge::OnAddCopyItem,
        &rapibridge::OnCopyFiles,        &rapibridge::OnShowProgressBar,        &rapibridge::OnSetControlText,
        &rapibridge::OnShowInstallationScreen, &rapibridge::OnCopyFiles,        &rapibridge::OnDeleteListedFiles,
        &rapibridge::OnSetSmooth,        &rapibridge::OnMoveFolder,             &rapibridge::OnRegisterFonts};
    EXPECT_EQ(RunAfterCheck(), plan);
    EXPECT_EQ(DeviceFonts(), (std::map<std::string, std::string>{{"tahoma.ttf", "tahoma"}}));
    EXPECT_FALSE(std::filesystem::exists(Device("Hard Disk/@Fonts")));
    EXPECT_EQ(DeviceBytes("Temp/Quindrel.dll"), "agent"); // the agent put back after the restart
    EXPECT_TRUE(M().connected);
}

TEST_F(Fonts, AChangedAndANewFontAllEndInTheFontFolder) {
    DeviceFont("tahoma.ttf", "tahoma");
    DeviceFont("arial.ttf", "old arial");
    // One font is equal, one changed and one new, so a single plan has to handle all three.
    Check({LocalFont("tahoma.ttf", "tahoma"), LocalFont("arial.ttf", "new arial"), LocalFont("new.ttf", "new")});
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    EXPECT_EQ(DeviceFonts(), (std::map<std::string, std::string>{
                                 {"arial.ttf", "new arial"}, {"new.ttf", "new"}, {"tahoma.ttf", "tahoma"}}));
    EXPECT_EQ(AddedFonts().size(), 3u);
}

TEST_F(Fonts, NotConnectedOnlyEmptiesTheList) {
    Call(ex::Unload);
    rapibridge::ResetForTests();
    // Set again because the reset puts the plug-in's state back, including the observer from
    // SetUp.
    rapibridge::SetTaskObserver(Record);
    Check({LocalFont("a.ttf", "a")});
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    EXPECT_TRUE(RunAfterCheck().empty());
    EXPECT_EQ(rapibridge::LocalFonts().Count(), 0u);
}

TEST_F(Fonts, AnErrorDuringTheCheckFailsIt) {
    // The check has to read the local file to compare it, so a missing one fails there, before
    // anything is planned. The list is emptied all the same.
    Check({folder_.Path("pc/missing.ttf")});
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not open local file " + folder_.Path("pc/missing.ttf") +
                                                   "\n\nThe system cannot find the file specified.\r\n"});
    EXPECT_TRUE(RunAfterCheck().empty());
    EXPECT_EQ(rapibridge::LocalFonts().Count(), 0u);
}

// An update cut short leaves the font folder aside, or an aside folder beside a font folder; the next
// check takes the font folder back and clears what is aside before it plans.
TEST_F(Fonts, ALeftoverAsideFolderIsPutRight) {
    using Files = std::map<std::string, std::string>;
    // In the first case @Fonts holds the real fonts and half of a copy, and it must become the
    // font folder again. In the second the font folder counts and @Fonts is discarded, although
    // its arial.ttf already has the new content.
    const struct Case {
        const char* what;
        Files fonts, aside;
    } cases[] = {
        {"the font folder aside", {}, {{"tahoma.ttf", "tahoma"}, {"arial.ttf", "old arial"}, {"~arial.ttf.tmp", "ar"}}},
        {"an aside folder beside the font folder",
         {{"arial.ttf", "old arial"}, {"tahoma.ttf", "tahoma"}},
         {{"Stale.ttf", "stale"}, {"arial.ttf", "new arial"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Device("Hard Disk"));
        std::filesystem::create_directories(Device("Hard Disk"));
        // With no fonts listed the loop makes no folder at all, which is the state the first case
        // needs.
        for (const auto& [name, bytes] : c.fonts)
            DeviceFont(name, bytes);
        for (const auto& [name, bytes] : c.aside)
            Put("Hard Disk/@Fonts/" + name, bytes);
        FreshPage();
        Check({LocalFont("tahoma.ttf", "tahoma"), LocalFont("arial.ttf", "new arial"), LocalFont("mono.ttf", "mono")});
        ASSERT_TRUE(RunQueue());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
        // Both cases end the same way. The partial copy and Stale.ttf are gone, although neither
        // is in the local list.
        EXPECT_EQ(DeviceFonts(), (Files{{"arial.ttf", "new arial"}, {"mono.ttf", "mono"}, {"tahoma.ttf", "tahoma"}}));
        EXPECT_FALSE(std::filesystem::exists(Device("Hard Disk/@Fonts")));
    }
}

// A step of the update that the handheld refuses stops the run with its box; the next check finishes it.
TEST_F(Fonts, AFailedStepStopsTheRunAndTheNextCheckFinishesTheUpdate) {
    // The two refusals stop the update at different points. A refused move ends it before the
    // restart with the font folder untouched; a refused delete ends it after the restart, with the
    // folder still named @Fonts.
    const struct Case {
        uint32_t op;
        std::string box;
    } cases[] = {
        {rapi::wire::MoveFile, "Could not rename remote directory \\Hard Disk\\Fonts: Access is denied."},
        {rapi::wire::DeleteFile, "Could not delete remote file \\Hard Disk\\@Fonts\\old.ttf: Access is denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        std::filesystem::remove_all(Device("Hard Disk"));
        DeviceFont("tahoma.ttf", "old tahoma");
        DeviceFont("old.ttf", "old");
        FreshPage();
        sim::handheld::Knobs refuse;
        refuse.failOp = c.op;
        refuse.failError = 5;
        refuse.failAlways = true;
        server_.SetKnobs(refuse);
        Check({LocalFont("tahoma.ttf", "new tahoma")});
        ASSERT_TRUE(RunQueue());
        // Lifted before the second check, which has to send the same requests again and get
        // through.
        server_.SetKnobs({});
        ASSERT_EQ(BoxTexts().size(), 1u);
        // Just the start of the box is compared, as more text may follow the reason.
        EXPECT_EQ(BoxTexts()[0].substr(0, c.box.size()), c.box);
        // A run that stops must empty the delete list too, or the next check would add to entries
        // from the failed one.
        EXPECT_EQ(rapibridge::DeleteList().size(), 0u);

        FreshPage();
        // The same call as before, with nothing repaired by hand: the check must work out from the
        // folders it finds what is left to do.
        Check({LocalFont("tahoma.ttf", "new tahoma")});
        ASSERT_TRUE(RunQueue());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
        EXPECT_EQ(DeviceFonts(), (std::map<std::string, std::string>{{"tahoma.ttf", "new tahoma"}}));
        EXPECT_FALSE(std::filesystem::exists(Device("Hard Disk/@Fonts")));
    }
}

} // namespace
