// The device operations of the bridge against the simulated handheld on a test thread.
#include "installer/rapibridge/agent.h"
#include "installer/rapibridge/handlers.h"
#include "installer/rapibridge/tests/bridge_fixture.h"
#include "platform/core/registry.h"

namespace {

using namespace bridge_test;
namespace ex = rapibridge::exports;
using rapibridge::M;

// The exports take their arguments as text, so the window handles are kept here as decimal
// strings: "1001", "1002" and "1003".
const std::string A = std::to_string(kNext), L = std::to_string(kLabel), B = std::to_string(kBar);

// Gives each test a served handheld and an open connection. A test then queues work through the
// exports, runs it with RunQueue, and compares four places afterwards: the page (boxes, label,
// bar), the agent's requests, the server's records, and the files below the device folder. Exports
// called before RunQueue form one run, so their order in a test is the order the tasks are
// expected to take.
class DeviceOps : public BridgeTest {
protected:
    // The base sets the socket path and the environment, so it must come before Serve, and Serve
    // before ConnectNow. Connecting leaves requests with the agent and events on the page. Both
    // are emptied here so that a test sees just its own. The bar is added without the extra
    // arguments the base uses to hide it, so a later check that it is hidden shows the effect of
    // the run.
    void SetUp() override {
        BridgeTest::SetUp();
        Serve();
        ASSERT_TRUE(ConnectNow());
        agent().Clear();
        page().Reset(kMain, kNext);
        page().AddControl(kLabel, nsis::ControlKind::Label, kLabel);
        page().AddControl(kBar, nsis::ControlKind::ProgressBar, kBar);
    }
    // Byte i is 'a' + i % 26, and 65536 % 26 is 16, so the second 64 KB block starts with 'q'
    // rather than 'a'. A block written twice or in the wrong place therefore changes the content
    // and not just the length. The stream is a temporary that closes at the end of its statement,
    // so the file is complete when the path is returned. A size of 0 gives an empty file.
    std::string Local(const std::string& name, size_t size) {
        const std::string path = folder_.Path("pc/" + name);
        std::filesystem::create_directories(folder_.Path("pc"));
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>('a' + i % 26);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Picks the bar's moves out of the page's event log. The prefix "pos 1003 " is nine characters
    // long, so substr(9) turns "pos 1003 99" into "99". The 1003 is the value of kBar written out,
    // and the two must change together.
    static std::vector<std::string> BarPositions() {
        std::vector<std::string> out;
        for (const auto& e : page().Events())
            if (e.what.rfind("pos 1003 ", 0) == 0)
                out.push_back(e.what.substr(9));
        return out;
    }
    // Codes of the agent's requests since its last Clear, in the order they came. File writes and
    // deletes do not show up here, since they do not go through the agent.
    std::vector<uint32_t> AgentCodes() {
        std::vector<uint32_t> codes;
        for (const auto& r : agent().Requests())
            codes.push_back(r.code);
        return codes;
    }
    // Queues the copy of what AddFileToCopyList has gathered; the bytes move when the queue runs.
    // Flag "0" moves the bar for each block, "1" just at the start and the end.
    void Copy(const std::string& flag) {
        Call(ex::StartCopyFilesToDevice, {A, L, B, "Files copied", "Error copying file to device.", flag});
    }
};

TEST_F(DeviceOps, CopiesIntoFoldersMadeTopDownWithProgressPerBlock) {
    // The two sizes lie on either side of a block's edge: 65537 needs a second read for its one
    // last byte, while 65536 fits a single read exactly.
    const std::string big = Local("big.bin", 65537), exact = Local("exact.bin", 65536);
    Call(ex::AddFileToCopyList, {big, "\\Hard Disk\\a\\b\\c"});
    Copy("0");
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    std::ifstream original(big, std::ios::binary);
    EXPECT_EQ(DeviceBytes("Hard Disk/a/b/c/big.bin"), std::string(std::istreambuf_iterator<char>(original), {}));
    // The missing folders were looked for from the deepest up, then made from the top down.
    const auto searches = server_.Searches();
    // The upward search ends at \Hard Disk, the first folder that exists, since the base fixture
    // makes it. Comparing the last four entries leaves out whatever the server logged earlier.
    const std::vector<std::u16string> expected = {u"\\Hard Disk\\a\\b\\c", u"\\Hard Disk\\a\\b", u"\\Hard Disk\\a",
                                                  u"\\Hard Disk"};
    EXPECT_EQ(std::vector<std::u16string>(searches.end() - 4, searches.end()), expected);
    // 65537 bytes: two reads (99 after the first), then 100.
    EXPECT_EQ(BarPositions(), (std::vector<std::string>{"0", "0", "99", "100", "100"}));
    // The percentage is rounded down: 65536 of 65537 bytes is 99.998 percent, which shows as 99,
    // so 100 appears once the last byte is through.
    EXPECT_EQ(page().GetWindowText(kLabel), "Files copied");
    EXPECT_TRUE(M().copyList.empty());

    // Resetting the page drops the events of the copy before, which BarPositions would otherwise
    // count in. The label is not put back, as nothing below reads it.
    page().Reset(kMain, kNext);
    page().AddControl(kBar, nsis::ControlKind::ProgressBar, kBar);
    // The folder a is there from the first copy, so this one has no folder to make.
    Call(ex::AddFileToCopyList, {exact, "\\Hard Disk\\a"});
    Copy("0");
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(BarPositions(), (std::vector<std::string>{"0", "0", "100", "100"})); // one read

    // Without progress: 0 at the start, 100 at the end only. Empty files count as all done.
    page().Reset(kMain, kNext);
    page().AddControl(kBar, nsis::ControlKind::ProgressBar, kBar);
    Call(ex::AddFileToCopyList, {big, "\\Hard Disk"});
    Copy("1");
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(BarPositions(), (std::vector<std::string>{"0", "100"}));
    page().Reset(kMain, kNext);
    page().AddControl(kBar, nsis::ControlKind::ProgressBar, kBar);
    Call(ex::AddFileToCopyList, {Local("empty.bin", 0), "\\Hard Disk"});
    Copy("0");
    ASSERT_TRUE(RunQueue());
    // One position fewer than the file of a single block gives, as there is no block to report
    // between the start and the end.
    EXPECT_EQ(BarPositions(), (std::vector<std::string>{"0", "100", "100"}));
    EXPECT_EQ(std::filesystem::file_size(Device("Hard Disk/empty.bin")), 0u);
}

TEST_F(DeviceOps, AFailedCopyShowsItsTextsAndClearsTheList) {
    sim::handheld::AgentScript s;
    // The agent's own error text is emptied, and the box is then compared as a whole.
    s.errorText = u"";
    agent().SetScript(s);
    Call(ex::AddFileToCopyList, {folder_.Path("pc/missing.bin"), "\\Hard Disk"});
    Copy("0");
    // Queued behind the copy that fails. A failed copy ends the run, so this task must not be
    // reached, and the label keeps the copy's error text instead of "never".
    Call(ex::SetControlText, {L, "never"});
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not open local file " + folder_.Path("pc/missing.bin") +
                                                   "\n\nThe system cannot find the file specified.\r\n"});
    EXPECT_EQ(page().GetWindowText(kLabel), "Error copying file to device.");
    EXPECT_FALSE(page().IsWindowVisible(kBar));
    EXPECT_FALSE(page().IsWindowEnabled(kNext));
    EXPECT_TRUE(M().copyList.empty());
}

// Each case has the handheld refuse one kind of request and expects the same three things: a box
// with the remote path and the reason, the target as it was before, and no temporary file beside
// it.
TEST_F(DeviceOps, AWriteTheHandheldRefusesIsNamedAndLeavesNoFileOrTheOldOne) {
    sim::handheld::AgentScript quiet;
    quiet.errorText = u"";
    agent().SetScript(quiet);
    // Error 112 has a text of its own, while 9999 has none and falls back to its number. The size
    // 3 * 65536 + 7 makes four blocks, so that case covers a file of several blocks and the others
    // shorter ones. The CopyFile case is the one that needs an old file, because that request is
    // the copy over a file already in place.
    struct Case {
        uint32_t op;
        uint32_t error;
        size_t size;
        const char* reason;
    };
    // The last: the handheld cannot take the whole copy in place of the file that is there, which stays.
    for (const Case& c : {Case{rapi::wire::WriteFile, 112, 100, "There is not enough space on the disk."},
                          Case{rapi::wire::WriteFile, 112, 3 * 65536 + 7, "There is not enough space on the disk."},
                          Case{rapi::wire::WriteFile, 9999, 10, "error 9999"},
                          Case{rapi::wire::CopyFile, 112, 70000, "There is not enough space on the disk."}}) {
        SCOPED_TRACE(c.size);
        const bool old = c.op == rapi::wire::CopyFile;
        if (old)
            Put("Hard Disk/a.bin", "old");
        page().Reset(kMain, kNext);
        page().AddControl(kLabel, nsis::ControlKind::Label, kLabel);
        page().AddControl(kBar, nsis::ControlKind::ProgressBar, kBar);
        sim::handheld::Knobs full;
        full.failOp = c.op;
        full.failError = c.error;
        server_.SetKnobs(full);
        Call(ex::AddFileToCopyList, {Local("a.bin", c.size), "\\Hard Disk"});
        Copy("0");
        ASSERT_TRUE(RunQueue());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string("Could not write remote file \\Hard Disk\\a.bin: ") +
                                                       c.reason});
        // True for the CopyFile case alone: where there was no file before, the failed copy must
        // not leave one.
        EXPECT_EQ(std::filesystem::exists(Device("Hard Disk/a.bin")), old);
        if (old) {
            EXPECT_EQ(DeviceBytes("Hard Disk/a.bin"), "old");
        }
        // The bytes go to ~a.bin.tmp in the target's folder first, which is why a refused write
        // cannot damage a.bin. After a refusal with the link still up, the temporary file is
        // removed too.
        EXPECT_FALSE(std::filesystem::exists(Device("Hard Disk/~a.bin.tmp")));
    }
    server_.SetKnobs({});
}

TEST_F(DeviceOps, ALinkLostAnywhereInACopyLeavesTheOldFileOrTheWholeNewOne) {
    // 300000 bytes are four full blocks and one of 37856, which gives the five writes. The old
    // file differs in both length and content, so a mixture of the two would equal neither.
    const std::string program = Local("Lumetra.exe", 300000), old(200000, 'o');
    std::ifstream in(program, std::ios::binary);
    const std::string fresh(std::istreambuf_iterator<char>(in), {});
    const std::string target = "Hard Disk/Lumetra/Lumetra.exe";
    // The link goes at each request of the copy in turn: the folder's search, the open, the five blocks,
    // the close, the copy's read-back (its open, six reads, its close), the move, the copy over the old
    // file, the removal of the temporary one; then not at all.
    int keptOld = 0, tookNew = 0;
    // The requests listed above add up to 19, so counting to 20 passes the last of them and ends
    // with a copy that is not disturbed.
    for (int drop = 0; drop <= 20; ++drop) {
        SCOPED_TRACE(drop);
        // The round before may have cut the link, so the knobs are cleared and the plug-in
        // connects again. The drop is set after connecting, so that it falls in the copy and not
        // in the connection.
        server_.SetKnobs({});
        ASSERT_TRUE(ConnectNow());
        // Written anew in each round, since an earlier one may have put the new file in place. The
        // temporary file of a cut copy is left where it is, for the last part of the test.
        Put(target, old);
        page().Reset(kMain, kNext);
        page().AddControl(kLabel, nsis::ControlKind::Label, kLabel);
        page().AddControl(kBar, nsis::ControlKind::ProgressBar, kBar);
        sim::handheld::Knobs k;
        k.dropAfter = drop;
        server_.SetKnobs(k);
        Call(ex::AddFileToCopyList, {program, "\\Hard Disk\\Lumetra"});
        Copy("0");
        ASSERT_TRUE(RunQueue());
        const std::string now = DeviceBytes(target);
        // The rule under test: whatever request is lost, the target is wholly old or wholly new.
        // The sizes are printed instead of 300000 bytes of content.
        ASSERT_TRUE(now == old || now == fresh) << now.size() << " bytes";
        if (now == old) {
            ++keptOld;
            ASSERT_EQ(BoxTexts().size(), 1u);
            EXPECT_NE(BoxTexts()[0].find("remote file \\Hard Disk\\Lumetra\\Lumetra.exe: The connection to the "
                                         "handheld was lost."),
                      std::string::npos)
                << BoxTexts()[0];
        } else {
            // This includes a link lost while the temporary file is being removed. The new file is
            // in place by then, so the copy counts as done and shows no box.
            ++tookNew;
            EXPECT_TRUE(page().Boxes().empty());
        }
    }
    // Of the 21 rounds the two bounds fix 19, which leaves two free to fall on either side.
    EXPECT_GE(keptOld, 17);
    EXPECT_GE(tookNew, 2);
    // A whole copy takes the place of the temporary file a lost link left behind.
    server_.SetKnobs({});
    ASSERT_TRUE(ConnectNow());
    Call(ex::AddFileToCopyList, {program, "\\Hard Disk\\Lumetra"});
    Copy("0");
    ASSERT_TRUE(RunQueue());
    // Besides the program, a leftover ~Lumetra.exe.tmp would be listed here; a single name shows
    // that it is gone.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Device("Hard Disk/Lumetra")))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Lumetra.exe"});
}

TEST_F(DeviceOps, UnloadDuringACopyCancelsIt) {
    // Twenty blocks, together with the delay below, keep the copy going long enough for Unload to
    // arrive in the middle of it.
    const std::string big = Local("big.bin", 20 * 65536);
    sim::handheld::Knobs slow;
    slow.delayMs = 20;
    server_.SetKnobs(slow);
    Call(ex::AddFileToCopyList, {big, "\\Hard Disk"});
    Copy("0");
    // Called directly because RunQueue would wait until the copy had ended.
    Call(ex::SetActive);
    // A position above 0 means that at least one block has been written (one of twenty is 5
    // percent), so the cancel hits a copy in progress and not one still waiting to start.
    ASSERT_TRUE(page().WaitFor([](const nsis::Page& p) {
        nsis::Control c;
        return p.Find(kBar, c) && c.position > 0;
    }, 10000));
    Call(ex::Unload);
    // Checked without waiting: Unload must not return before the run has ended, as the code of a
    // plug-in must not be running once it is unloaded.
    EXPECT_FALSE(M().running);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Cancelled"});
    EXPECT_FALSE(std::filesystem::exists(Device("Hard Disk/big.bin"))); // the copy it began is gone
}

TEST_F(DeviceOps, DeletesRegistryAndTheMainProgram) {
    Put("Hard Disk/old.txt", "x");
    Put("Hard Disk/Lumetra/Lumetra.exe", "program");
    // A delete of a file that is not there sends no delete: one would fail here.
    sim::handheld::Knobs noDelete;
    noDelete.failOp = rapi::wire::DeleteFile;
    noDelete.failError = 5;
    noDelete.failAlways = true;
    server_.SetKnobs(noDelete);
    Call(ex::DeleteFileFromDevice, {"\\Hard Disk\\none.txt"});
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    server_.SetKnobs({});

    Call(ex::DeleteFileFromDevice, {"\\Hard Disk\\old.txt"});
    // Six registry changes follow, up to the one that sets Launch70, and they account for the six
    // saves expected below. The file delete and the start of the program send the agent nothing.
    Call(ex::DeviceRegCreateKey, {"SOFTWARE\\OZM\\Lumetra"});
    Call(ex::DeviceRegSetValue, {"SOFTWARE\\OZM\\Lumetra", "Version", "4.2"});
    Call(ex::DeviceRegCreateKey, {"SOFTWARE\\Old"});
    Call(ex::DeviceRegDeleteKey, {"SOFTWARE\\Old"});
    Call(ex::DeviceRegCreateKey, {"Init"});
    // RunDeviceLumetraApp takes the program's path from this value, so the value must be set
    // before that task runs. The second half of the test points it at a missing file to make the
    // start fail.
    Call(ex::DeviceRegSetValue, {"Init", "Launch70", "\\Hard Disk\\Lumetra\\Lumetra.exe"});
    Call(ex::RunDeviceLumetraApp);
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    EXPECT_FALSE(std::filesystem::exists(Device("Hard Disk/old.txt")));
    using plat::RegistryRead;
    setenv("LUMETRA_DATA_ROOT", folder_.path.c_str(), 1);
    plat::RegistryValue v;
    ASSERT_EQ(plat::ReadRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\OZM\\Lumetra", "Version", v), RegistryRead::Ok);
    EXPECT_EQ(v.text, "4.2");
    EXPECT_NE(plat::RegistryKeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Old"), RegistryRead::Ok);
    // Each registry change is followed by the registry's save.
    EXPECT_EQ(AgentCodes(), std::vector<uint32_t>(6, rapibridge::kTaskSaveRegistry));
    const auto started = server_.Processes();
    ASSERT_EQ(started.size(), 1u);
    // The path is passed as the image, with an empty command line.
    EXPECT_EQ(started[0].image, u"\\Hard Disk\\Lumetra\\Lumetra.exe");
    EXPECT_EQ(started[0].commandLine, u"");

    // A main program the handheld cannot start is recorded on the task, and the run goes on.
    Call(ex::DeviceRegSetValue, {"Init", "Launch70", "\\Hard Disk\\missing.exe"});
    Call(ex::RunDeviceLumetraApp);
    Call(ex::SetControlText, {L, "went on"});
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    EXPECT_EQ(page().GetWindowText(kLabel), "went on");
}

TEST_F(DeviceOps, CabInstallCleansTheApplicationsEntryFirst) {
    // A handheld without the applications' key has nothing to clean up; the package still installs.
    Call(ex::StartInstallCabToDevice, {"\\Temp\\lumetra.cab", A, L, B, "MyApp", "Installed", "Not installed"});
    ASSERT_TRUE(RunQueue());
    // The save comes before the install request, and it is sent even though nothing was removed.
    EXPECT_EQ(AgentCodes(), (std::vector<uint32_t>{rapibridge::kTaskSaveRegistry, rapibridge::kTaskInstallCab}));
    agent().Clear();
    // Now the applications' key exists but holds just another maker's entry. The clean-up has
    // something to look through and must find no match.
    Call(ex::DeviceRegCreateKey, {"SOFTWARE\\Apps\\Other Maker Tool"});
    ASSERT_TRUE(RunQueue());
    agent().Clear();
    const std::vector<std::string> cab = {"\\Temp\\lumetra.cab", A, L, B, "MyApp", "Installed", "Not installed"};
    Call(ex::StartInstallCabToDevice, cab);
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    EXPECT_EQ(AgentCodes(), (std::vector<uint32_t>{rapibridge::kTaskSaveRegistry, rapibridge::kTaskInstallCab}));
    EXPECT_EQ(page().GetWindowText(kLabel), "Installed");

    // The key is spelled myapp while the package is named MyApp, so the match must ignore case.
    // The subkey makes sure the whole tree is deleted, and the other maker's entry must survive.
    Call(ex::DeviceRegCreateKey, {"SOFTWARE\\Apps\\myapp\\Sub"});
    ASSERT_TRUE(RunQueue());
    Call(ex::StartInstallCabToDevice, cab);
    ASSERT_TRUE(RunQueue());
    setenv("LUMETRA_DATA_ROOT", folder_.path.c_str(), 1);
    EXPECT_NE(plat::RegistryKeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\myapp"), plat::RegistryRead::Ok);
    EXPECT_EQ(plat::RegistryKeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\Other Maker Tool"), plat::RegistryRead::Ok);

    // A failing install shows its texts.
    sim::handheld::AgentScript s;
    // A result other than 0 for the install request is what makes the task fail.
    s.results[rapibridge::kTaskInstallCab] = 1;
    agent().SetScript(s);
    Call(ex::StartInstallCabToDevice, cab);
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not install CAB on device"});
    EXPECT_EQ(page().GetWindowText(kLabel), "Not installed");
}

TEST_F(DeviceOps, WithoutAConnectionUpdatesFailAndFileWorkWaits) {
    // Undoes the connection made by SetUp, so that the tasks below run in a plug-in that has none.
    Call(ex::Unload);
    rapibridge::ResetForTests();
    const std::vector<std::string> failing[] = {
        {"cab"}, {"firmware"}, {"splash"}};
    for (const auto& which : failing) {
        page().Reset(kMain, kNext);
        page().AddControl(kLabel, nsis::ControlKind::Label, kLabel);
        page().AddControl(kBar, nsis::ControlKind::ProgressBar, kBar);
        if (which[0] == "cab")
            Call(ex::StartInstallCabToDevice, {"\\Temp\\a.cab", A, L, B, "App", "ok", "Not connected"});
        else if (which[0] == "firmware")
            Call(ex::StartUpdateFirmware, {"\\fw.bin", "1", A, L, B, "ok", "Not connected"});
        else
            Call(ex::UpdateSplashScreen, {"splash", A, L, B, "ok", "Not connected"});
        ASSERT_TRUE(RunQueue());
        // One box does appear, with an empty text, as there is no error from the handheld to put
        // into it. The script's own text goes to the label.
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{""}) << which[0];
        EXPECT_EQ(page().GetWindowText(kLabel), "Not connected") << which[0];
        EXPECT_FALSE(page().IsWindowVisible(kBar));
    }
    page().Reset(kMain, kNext);
    // This local file does not exist, and opening it would show a box, as in
    // AFailedCopyShowsItsTextsAndClearsTheList. The empty page below therefore shows that the copy
    // was not even begun.
    Call(ex::AddFileToCopyList, {folder_.Path("pc/missing.bin"), "\\Hard Disk"});
    Copy("0");
    Call(ex::DeleteFileFromDevice, {"\\Hard Disk\\x"});
    Call(ex::DeviceRegCreateKey, {"SOFTWARE\\X"});
    Call(ex::DeviceRegSetValue, {"SOFTWARE\\X", "a", "b"});
    Call(ex::DeviceRegDeleteKey, {"SOFTWARE\\X"});
    Call(ex::RemoveDirectoryFromDevice, {"\\Hard Disk\\x"});
    Call(ex::RunDeviceLumetraApp);
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    // The agent was last cleared in SetUp, so this covers the three updates above as well as the
    // file work.
    EXPECT_TRUE(agent().Requests().empty());
}

TEST_F(DeviceOps, PowerOffWaitRepeatsWhileTheHandheldIsBusy) {
    sim::handheld::AgentScript s;
    // Three busy answers and then one that is accepted make the four reset requests expected
    // below.
    s.resetBusy = 3;
    s.offlineMs = 100;
    agent().SetScript(s);
    Call(ex::StartWaitForDevicePowerOff, {A, L, "Handheld restarting", "unused"});
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(AgentCodes(), std::vector<uint32_t>(4, rapibridge::kTaskReset));
    // The accepted reset ends the connection for the plug-in too, and so CanInstallToDevice
    // answers "0".
    EXPECT_FALSE(M().connected);
    EXPECT_EQ(page().GetWindowText(kLabel), "Handheld restarting");
    EXPECT_EQ(Call(ex::CanInstallToDevice), std::vector<std::string>{"0"});
    // The handheld comes back after its restart.
    ASSERT_TRUE(ConnectNow());
}

TEST_F(DeviceOps, FirmwareUsesTheLastCallsPathAndFlagAndFolderDeleteGoesOn) {
    Put("Hard Disk/Old/a.txt", "x");
    // Both calls queue a task, but the path and flag are shared, and the second call overwrites
    // them before the run starts. Both tasks then use the second call's values.
    Call(ex::StartUpdateFirmware, {"\\first.bin", "0", A, L, B, "ok1", "bad"});
    Call(ex::StartUpdateFirmware, {"\\fw.bin", "1", A, L, B, "Firmware updated", "bad"});
    Call(ex::RemoveDirectoryFromDevice, {"\\Hard Disk\\Old"});
    Call(ex::RemoveDirectoryFromDevice, {"\\Hard Disk\\Missing"}); // fails on the handheld: recorded, the run goes on
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    const auto r = agent().Requests();
    // Two requests for the firmware and one for each folder removal, including the one that fails.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].code, 0x10001u);
    EXPECT_EQ(r[0].text, u"\\fw.bin");
    EXPECT_EQ(r[1].code, 0x10001u);
    EXPECT_EQ(page().GetWindowText(kLabel), "Firmware updated");
    EXPECT_FALSE(std::filesystem::exists(Device("Hard Disk/Old")));
}

// A device path that would climb above the handheld's root is refused by the handheld in its own words.
TEST_F(DeviceOps, ADevicePathAboveTheRootIsNamedAsInvalid) {
    // From \Hard Disk the first ".." reaches the handheld's root and the second would leave it.
    Call(ex::AddFileToCopyList, {Local("a.bin", 10), "\\Hard Disk\\..\\..\\outside"});
    Copy("0");
    ASSERT_TRUE(RunQueue());
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find("\\..\\outside\\a.bin: The specified path is invalid."), std::string::npos)
        << BoxTexts()[0];
    // The device root is the folder "device" below the test's own folder, so a path that got out
    // would have ended here.
    EXPECT_FALSE(std::filesystem::exists(folder_.Path("outside")));
}

} // namespace
