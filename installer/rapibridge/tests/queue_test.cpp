// The bridge's exports, its task queue and worker, the install-agent requests and the connection waits,
// against the simulated handheld on a test thread.
#include "installer/rapibridge/agent.h"
#include "installer/rapibridge/handlers.h"
#include "installer/rapibridge/tests/bridge_fixture.h"
#include "platform/core/tests/fixed_clock.h"

#include <atomic>
#include <mutex>

namespace {

using namespace bridge_test;
namespace ex = rapibridge::exports;
using rapibridge::CInstallTask;
using rapibridge::DeviceError;
using rapibridge::M;

// Handlers append to the log on the worker's thread while the test's own thread reads it, so both
// sides take this lock.
std::mutex gLogMutex;
std::vector<std::string> gLog;

void Log(const std::string& what) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back(what);
}

// Copies and clears under one lock, so an entry is returned once and a later call shows only what
// was logged since. The tests use that to tell one run from the next.
std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    auto out = gLog;
    gLog.clear();
    return out;
}

// Inserts a further task from inside a running one, passing on the index the worker handed it. The
// run must then log "a", "inserted", "b": the new task comes before the ones already queued behind
// this one.
int LogA(CInstallTask&, size_t index) {
    Log("a");
    auto inserted = std::make_unique<CInstallTask>();
    inserted->handler = [](CInstallTask&, size_t) {
        Log("inserted");
        return 1;
    };
    rapibridge::InsertTask(index, std::move(inserted));
    return 1;
}
int LogB(CInstallTask&, size_t) {
    Log("b");
    return 1;
}
// A handler reports success with 1 and failure with 0. The 0 ends the run, and a box is made from
// the task's message, PC error and device text.
int Fails(CInstallTask&, size_t) {
    Log("fails");
    return 0;
}

std::unique_ptr<CInstallTask> Task(rapibridge::TaskHandler handler) {
    auto t = std::make_unique<CInstallTask>();
    t->handler = handler;
    return t;
}

// Puts a task straight into the bridge's queue without going through an export, so a test can
// choose the handler. It takes the queue's own mutex because the worker uses the same queue.
void Add(std::unique_ptr<CInstallTask> t) {
    std::lock_guard<std::mutex> lock(M().queueMutex);
    M().queue.push_back(std::move(t));
}

class Queue : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // The log is global and outlives a single test, so entries left by the previous one are
        // dropped here.
        TakeLog();
    }
};

// Queues through the exports and then reads the fields of the queued tasks. SetActive is not
// called, so no handler runs and the queue can be read without its lock. Each index below is the
// position of the queuing call: two copies at 0 and 1, the CAB at 2, firmware at 3 and 4, and so
// on up to the splash screen at 10.
TEST_F(Queue, ExportsPopTheirArgumentsInScriptOrder) {
    EXPECT_EQ(Call(ex::Load), std::vector<std::string>{"loaded"});
    EXPECT_EQ(Call(ex::CanInstallToDevice), std::vector<std::string>{"0"});
    // The control ids test the number parsing: leading blanks are skipped and reading stops at the
    // first character that is no digit, so "  1002" gives 1002 and "1003ab" gives 1003.
    Call(ex::StartCopyFilesToDevice, {"1001", "  1002", "1003ab", "done", "failed", "1"});
    Call(ex::StartCopyFilesToDevice, {"1", "2", "3", "a", "b", "2"}); // only 1 means no progress
    Call(ex::StartInstallCabToDevice, {"\\Temp\\a.cab", "1", "2", "3", "App", "ok", "bad"});
    Call(ex::StartUpdateFirmware, {"\\fw.bin", "0", "1", "2", "3", "ok", "bad"});
    Call(ex::StartUpdateFirmware, {"\\fw2.bin", "1", "4", "5", "6", "ok2", "bad2"});
    Call(ex::CheckFontsForUpdates, {"1", "2", "3", "unused", "\\Windows\\Fonts", "agent", "before", "copying", "restart"});
    Call(ex::StartWaitForConnectionTimeout, {"1", "2", "3", "4", "c", "t", "w"});
    // The 1000 is no script argument but the window handed to the export, and it must turn up as
    // the task's controlB.
    Call(ex::SimulateNextButtonClick, {}, 1000);
    Call(ex::DeviceRegSetValue, {"Key", "Name", "Value"});
    Call(ex::AddFileToCopyList, {"/pc/a.bin"}); // a missing argument reads as empty
    Call(ex::UpdateSplashScreen, {"splash", "7", "8", "0x9", "ok", "bad"});

    const auto& q = M().queue;
    // Asserted rather than expected, because the lines below index up to q[10].
    ASSERT_EQ(q.size(), 11u);
    EXPECT_EQ(q[0]->controlA, 1001u);
    EXPECT_EQ(q[0]->statusLabel, 1002u);
    EXPECT_EQ(q[0]->progressBar, 1003u);
    EXPECT_EQ(q[0]->text1, "done");
    EXPECT_EQ(q[0]->text2, "failed");
    EXPECT_EQ(q[0]->flag, 1);
    EXPECT_EQ(q[1]->flag, 0);
    EXPECT_EQ(q[2]->text3, "\\Temp\\a.cab");
    EXPECT_EQ(q[2]->text4, "App");
    EXPECT_EQ(q[2]->text1, "ok");
    EXPECT_EQ(q[2]->text2, "bad");
    EXPECT_EQ(q[2]->handler, &rapibridge::OnInstallCab);
    // The firmware path and flag are the plug-in's: every queued firmware task uses the last call's.
    EXPECT_EQ(M().firmwarePath, "\\fw2.bin");
    EXPECT_EQ(M().firmwareFlag, 1);
    // Only the path and flag are shared between firmware tasks; the control ids and texts stay
    // with the task they were queued for.
    EXPECT_EQ(q[4]->controlA, 4u);
    EXPECT_EQ(q[4]->text2, "bad2");
    EXPECT_EQ(q[5]->text4, "\\Windows\\Fonts");
    EXPECT_EQ(q[5]->textList, (std::vector<std::string>{"agent", "before", "copying", "restart"}));
    EXPECT_EQ(q[6]->controlB, 4u);
    EXPECT_EQ(q[6]->text1, "c");
    EXPECT_EQ(q[6]->text2, "t");
    EXPECT_EQ(q[6]->textList, std::vector<std::string>{"w"});
    EXPECT_EQ(q[7]->controlB, 1000u);
    EXPECT_EQ(q[8]->textList, (std::vector<std::string>{"Key", "Name", "Value"}));
    EXPECT_EQ(q[9]->text3, "/pc/a.bin");
    EXPECT_EQ(q[9]->text4, "");
    EXPECT_EQ(q[10]->text3, "splash");
    EXPECT_EQ(q[10]->progressBar, 0u); // "0x9" reads as 0
    EXPECT_EQ(q[10]->text1, "ok");

    // Load releases what was queued.
    EXPECT_EQ(Call(ex::Load), std::vector<std::string>{"loaded"});
    EXPECT_EQ(rapibridge::QueuedTasks(), 0u);
}

// Four tasks are queued and a fifth is inserted by the first, but only four entries are logged:
// the second LogB stands behind the failing task and must be dropped with the rest of the queue.
TEST_F(Queue, RunsInOrderWithInsertedTasksAndStopsAtTheFirstFailure) {
    // One entry of 3 bytes with a matching total, so that the clearing of the copy state after a
    // failure can be seen.
    M().copyList.push_back({u"/pc/a", u"\\Temp", 3});
    M().copyTotal = 3;
    Add(Task(LogA));
    Add(Task(LogB));
    Add(Task(Fails));
    Add(Task(LogB));
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a", "inserted", "b", "fails"}));
    ASSERT_EQ(page().Boxes().size(), 1u);
    EXPECT_EQ(page().Boxes()[0].flags, nsis::MB_ICONERROR);
    EXPECT_EQ(page().Boxes()[0].owner, 0u);
    EXPECT_EQ(page().Boxes()[0].caption, nsis::kDefaultBoxCaption);
    // After a failed run queue and copy list are empty, and a new batch runs.
    EXPECT_EQ(rapibridge::QueuedTasks(), 0u);
    EXPECT_TRUE(M().copyList.empty());
    EXPECT_EQ(M().copyTotal, 0u);
    Add(Task(LogB));
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"b"});
    // Still the one box of the failed run: a run that succeeds shows none.
    EXPECT_EQ(page().Boxes().size(), 1u);
}

// The box joins up to three parts: the task's message, the system's text for pcError and the
// agent's text. Empty parts are left out together with their separators. The system text brings
// its own CR LF, so a single further newline makes the blank line before the agent's text. Code
// 777777 has no system text and adds nothing, and 300 characters are cut to 259.
TEST_F(Queue, FailureBoxTexts) {
    const struct {
        std::u16string message;
        uint32_t pcError;
        std::u16string device;
        bool handler;
        std::string box;
    } cases[] = {
        {u"", 0, u"", false, ""}, // a task without a handler fails with an empty box
        {u"Could not open local file", 0, u"agent text", true, "Could not open local file\n\nagent text"},
        {u"Could not open local file", 2, u"agent text", true,
         "Could not open local file\n\nThe system cannot find the file specified.\r\n\nagent text"},
        {u"Could not open local file", 777777, u"", true, "Could not open local file"},
        {std::u16string(300, u'x'), 0, u"", true, std::string(259, 'x')},
    };
    for (const auto& c : cases) {
        // The page starts afresh for each case, so the box compared below is the only one
        // recorded.
        page().Reset(kMain, kNext);
        auto t = Task(c.handler ? Fails : nullptr);
        t->failureMessage = c.message;
        t->pcError = c.pcError;
        t->deviceErrorText = c.device;
        Add(std::move(t));
        ASSERT_TRUE(RunQueue());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
    }
}

// A run over an empty queue must end by itself and without a box. Then a task holds the worker
// inside its handler while SetActive is called again; runs staying at 1 shows that the handler was
// not entered twice.
TEST_F(Queue, EmptyRunEndsAtOnceAndASecondSetActiveDuringARunDoesNothing) {
    ASSERT_TRUE(RunQueue(2000));
    EXPECT_TRUE(page().Boxes().empty());

    // A handler is a plain function pointer, so its lambda can capture nothing and shares these
    // flags as statics. Statics keep their values if the test is repeated in one process, hence
    // the reset below.
    static std::atomic<bool> release{false};
    static std::atomic<int> runs{0};
    release = false;
    runs = 0;
    Add(Task([](CInstallTask&, size_t) {
        ++runs;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    }));
    Call(ex::SetActive);
    // Waits until the handler has been entered. Without this the second SetActive could come
    // before the first run had begun its task, and the test would show nothing.
    while (runs == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Call(ex::SetActive);
    // Released only after the second SetActive has returned, so that call surely fell within the
    // run.
    release = true;
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(runs, 1);
}

// Load and then Unload are called while the worker sits in a connection wait. The running flag is
// checked right after each call with no further waiting, so the export itself must stop the worker
// and see it end.
TEST_F(Queue, UnloadOrLoadDuringAWaitEndsItJoined) {
    // Nobody serves the socket: the wait would go on for ever.
    Call(ex::StartWaitForConnection, {"1001", "1002", "1003", "Connected"});
    Call(ex::SetActive);
    // Gives the worker time to get into the wait; the check of running after it confirms that the
    // wait did not end by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(M().running);
    EXPECT_EQ(Call(ex::Load), std::vector<std::string>{"loaded"});
    EXPECT_FALSE(M().running);
    EXPECT_FALSE(M().stop); // Load ends the run only: later waits still wait

    Call(ex::StartWaitForConnectionTimeout, {"1001", "1002", "1003", "1004", "c", "t", "w"});
    Add(Task(LogB)); // never reached
    Call(ex::SetActive);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Call(ex::Unload);
    EXPECT_FALSE(M().running);
    EXPECT_EQ(rapibridge::QueuedTasks(), 0u);
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_TRUE(page().Boxes().empty()); // a stopped wait reports success
    EXPECT_EQ(Call(ex::CanInstallToDevice), std::vector<std::string>{"0"});
}

// The answer is "0" before a connection, "1" while connected and "0" again after Unload, so it is
// worked out at each call and not remembered from the first.
TEST_F(Queue, CanInstallToDeviceFollowsTheConnection) {
    EXPECT_EQ(Call(ex::CanInstallToDevice), std::vector<std::string>{"0"});
    Serve();
    ASSERT_TRUE(ConnectNow());
    EXPECT_EQ(page().GetWindowText(kLabel), "Connected");
    EXPECT_EQ(Call(ex::CanInstallToDevice), std::vector<std::string>{"1"});
    Call(ex::ShowInstallationScreen);
    // The screen call returns once the agent's function runs; it records the screen a moment later.
    for (int i = 0; i < 2000 && !agent().InstallationScreen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(agent().InstallationScreen());
    Call(ex::Unload);
    EXPECT_FALSE(agent().InstallationScreen()); // Unload hides it while still connected
    EXPECT_EQ(Call(ex::CanInstallToDevice), std::vector<std::string>{"0"});
}

// Tests that talk to the simulated agent over a live connection. What the agent recorded while
// connecting is cleared, so its lists of requests and calls hold only what the test itself causes.
class Agent : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        Serve();
        ASSERT_TRUE(ConnectNow());
        agent().Clear();
    }
    // Empty when nothing was sent, so a size check fails cleanly instead of back() being called on
    // an empty vector.
    std::vector<uint8_t> LastRequest() {
        const auto r = agent().Requests();
        return r.empty() ? std::vector<uint8_t>() : r.back().raw;
    }
};

// A request is always 1044 bytes: a 4-byte little-endian code, then 1040 bytes made of two
// 520-byte halves. The text of the font request starts at offset 524, in the second half. A half
// holds 260 UTF-16 units including the closing zero, so 259 is the longest text.
TEST_F(Agent, RequestBytes) {
    rapibridge::RequestSaveRegistry();
    auto raw = LastRequest();
    ASSERT_EQ(raw.size(), 1044u);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 4), (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x00}));
    EXPECT_EQ(std::count(raw.begin() + 4, raw.end(), 0), 1040); // a code without a text: 1040 zero bytes

    const std::u16string longest(259, u'f');
    rapibridge::RequestAddFonts(longest);
    raw = LastRequest();
    ASSERT_EQ(raw.size(), 1044u);
    // The first half stays all zero for this request, since its text goes into the second.
    EXPECT_EQ(std::count(raw.begin() + 4, raw.begin() + 524, 0), 520);
    for (size_t i = 0; i < 259; ++i)
        ASSERT_EQ(raw[524 + 2 * i] | (raw[525 + 2 * i] << 8), u'f') << i;
    // 259 units take 518 bytes, from 524 up to 1041, which leaves exactly bytes 1042 and 1043 for
    // the closing zero.
    EXPECT_EQ(raw[1042], 0);
    EXPECT_EQ(raw[1043], 0);
    const auto encoded = rapibridge::EncodeRequest({rapibridge::kTaskAddFonts, longest});
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.end()), raw);

    // A text the field cannot hold is refused before anything is sent.
    const size_t sent = agent().Requests().size();
    try {
        rapibridge::RequestAddFonts(std::u16string(260, u'f'));
        ADD_FAILURE() << "a 260-unit text was sent";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "Error adding new fonts to device OS");
    }
    EXPECT_EQ(agent().Requests().size(), sent);

    rapibridge::RequestInstallCab(u"\\Temp\\a.cab");
    rapibridge::RequestUpdateFirmware(true, u"\\fw.bin");
    rapibridge::RequestUpdateFirmware(false, u"\\fw.bin");
    const auto r = agent().Requests();
    // The list also holds the requests made earlier in this test, so the last three are addressed
    // from its end.
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[r.size() - 3].text, u"/noaskdest /noui \"\\Temp\\a.cab\"");
    // The firmware flag travels in the lowest bit of the code: 0x10001 with it set, 0x10000
    // without.
    EXPECT_EQ(r[r.size() - 2].code, 0x10001u);
    EXPECT_EQ(r[r.size() - 1].code, 0x10000u);
}

TEST_F(Agent, RepliesAreReadAsTheirCodesSay) {
    sim::handheld::AgentScript s;
    s.freeSpace = 1ull << 32; // low part 0, high part 1
    s.results[rapibridge::kTaskChecksum] = 0x12345678;
    agent().SetScript(s);
    // Passes only if both halves of the 64-bit size are used: the low part alone is 0, which is
    // not above INT32_MAX.
    EXPECT_TRUE(rapibridge::RequestFreeSpaceAbove(INT32_MAX));
    // Only the low 16 bits of the reply are the checksum, so 0x12345678 gives 0x5678.
    EXPECT_EQ(rapibridge::RequestChecksum(u"\\Hard Disk\\a.ttf"), 0x5678);

    // Resetting the script also drops the fixed checksum result, so the checksums below depend on
    // the files and no longer on the script.
    s = {};
    s.freeSpace = 1000;
    agent().SetScript(s);
    EXPECT_EQ(Call(ex::CheckFreeSpace, {"1000"}), std::vector<std::string>{"0"}); // equal is not more
    EXPECT_EQ(Call(ex::CheckFreeSpace, {"999"}), std::vector<std::string>{"1"});
    // With 1000 bytes free, -1 read as unsigned would be 4294967295 and the answer "0".
    EXPECT_EQ(Call(ex::CheckFreeSpace, {"-1"}), std::vector<std::string>{"1"}); // the count is signed
    Put("Hard Disk/digits.txt", "123456789");
    EXPECT_EQ(rapibridge::RequestChecksum(u"\\Hard Disk\\digits.txt"), 0x29B1);
    EXPECT_EQ(rapibridge::RequestChecksum(u"\\Hard Disk\\missing.txt"), 0); // no reply
    EXPECT_TRUE(page().Boxes().empty());

    s.noReply = {rapibridge::kTaskFreeSpace};
    agent().SetScript(s);
    // One byte is well below the 1000 free, so a "0" here can only come from the missing reply.
    // Unlike the checksum of a missing file, this failure is also shown in a box.
    EXPECT_EQ(Call(ex::CheckFreeSpace, {"1"}), std::vector<std::string>{"0"});
    ASSERT_EQ(page().Boxes().size(), 1u);
    EXPECT_EQ(page().Boxes()[0].text, "Error checking available space on 'Hard Disk'");
    EXPECT_EQ(page().Boxes()[0].flags, nsis::MB_ICONWARNING);
}

// Each request is made twice, once with no reply and once with the result 5. A result other than
// success must raise the request's message for all of them; silence raises it only for those
// marked strict.
TEST_F(Agent, AMissingReplyFailsOnlyTheRequestsThatWouldPassForDone) {
    const struct {
        uint32_t code;
        void (*request)();
        const char* message;
        // True where a missing reply counts as a failure, false where it is accepted as done.
        bool strict;
    } cases[] = {
        {rapibridge::kTaskInstallCab, [] { rapibridge::RequestInstallCab(u"\\Temp\\a.cab"); }, "Could not install CAB on device", true},
        {rapibridge::kTaskSaveRegistry, [] { rapibridge::RequestSaveRegistry(); }, "Error saving device registry", true},
        {rapibridge::kTaskAddFonts, [] { rapibridge::RequestAddFonts(u"\\Windows\\a.ttf"); }, "Error adding new fonts to device OS", true},
        {rapibridge::kTaskDeleteFolder, [] { rapibridge::RequestDeleteFolder(u"\\Hard Disk\\Old"); }, "Could not delete remote directory", true},
        {rapibridge::kTaskFirmware, [] { rapibridge::RequestUpdateFirmware(false, u"\\fw.bin"); }, "Error updating device firmware", false},
        {rapibridge::kTaskPowerOff, [] { rapibridge::RequestPowerOff(); }, "Error powering off the device", false},
        {rapibridge::kTaskTerminate, [] { rapibridge::RequestTerminateProcesses(); }, "Error terminating process on device", false},
    };
    for (const auto& c : cases) {
        for (const bool silent : {true, false}) {
            sim::handheld::AgentScript s;
            if (silent)
                s.noReply = {c.code};
            else
                s.results[c.code] = 5;
            agent().SetScript(s);
            std::string raised;
            try {
                c.request();
            } catch (const DeviceError& e) {
                raised = e.what();
            }
            // The expected text is empty only for a silent agent and a request that is not strict;
            // in the other three combinations it is the message.
            EXPECT_EQ(raised, silent && !c.strict ? "" : c.message) << std::hex << c.code << (silent ? " silent" : " 5");
        }
    }
    // Neither missing replies nor failed results make the bridge give up the connection.
    EXPECT_TRUE(M().connected);
}

TEST_F(Agent, ACapturedErrorCarriesTheAgentsText) {
    sim::handheld::AgentScript s;
    s.results[rapibridge::kTaskInstallCab] = 7;
    s.errorText = u"Disk full";
    agent().SetScript(s);
    Add(Task([](CInstallTask& t, size_t) {
        try {
            rapibridge::RequestInstallCab(u"\\Temp\\a.cab");
        } catch (const DeviceError& e) {
            // Must happen before the handler returns 0, because the box is built from what the
            // task holds: here the request's message, a blank line and the agent's "Disk full".
            rapibridge::CaptureTaskError(t, e);
            return 0;
        }
        return 1;
    }));
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not install CAB on device\n\nDisk full"});
}

// The first four calls are queued and reach the agent in script order only when the queue runs.
// The later termination and power-off act at once, which is why their boxes are checked without a
// run.
TEST_F(Agent, ScreensClockAndTermination) {
    ScopedClock clock;
    clock.SetZone("MSK-3");
    clock.Stop(1700000000123); // 2023-11-14 22:13:20.123 UTC, a Tuesday
    Call(ex::ShowShutdownScreen);
    Call(ex::SynchronizeDateTime);
    Call(ex::HideShutdownScreen);
    Call(ex::TerminateUserProcessesAsync);
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    EXPECT_EQ(agent().Calls(), (std::vector<std::string>{"ShowShutdownScreen", "SynchronizeTimeZone",
                                                          "SynchronizeLocalTime", "HideShutdownScreen", "RunTask"}));
    const auto blocks = agent().ClockBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks[0].size(), 172u);
    // The first four bytes are the zone's bias in minutes, little-endian. In a POSIX zone string
    // "-3" means three hours east of UTC, and the bias is what must be added to local time to get
    // UTC, so it is -180.
    EXPECT_EQ(int32_t(blocks[0][0] | blocks[0][1] << 8 | blocks[0][2] << 16 | blocks[0][3] << 24), -180);
    // Eight little-endian 16-bit values: year 2023 (0x07E7), month 11, weekday 3 counted from
    // Sunday as 0, day 15, hour 1, minute 13, second 20 and millisecond 123. Adding three hours to
    // 22:13 passes midnight, so day and weekday both move on by one.
    const std::vector<uint8_t> local = {0xE7, 0x07, 11, 0, 3, 0, 15, 0, 1, 0, 13, 0, 20, 0, 123, 0};
    EXPECT_EQ(blocks[1], local); // 2023-11-15 (Wednesday) 01:13:20.123 in the zone

    // The immediate termination stays silent when the agent fails it.
    sim::handheld::AgentScript s;
    s.results[rapibridge::kTaskTerminate] = 9;
    agent().SetScript(s);
    Call(ex::TerminateUserProcesses);
    EXPECT_TRUE(page().Boxes().empty());
    s.results[rapibridge::kTaskPowerOff] = 9;
    agent().SetScript(s);
    Call(ex::DevicePowerOff);
    ASSERT_EQ(page().Boxes().size(), 1u);
    EXPECT_EQ(page().Boxes()[0].text, "Error reseting device.");
    EXPECT_EQ(page().Boxes()[0].caption, "Quindrel");
    agent().SetScript({});
    Call(ex::DevicePowerOff); // done: the handheld goes, no box
    EXPECT_EQ(page().Boxes().size(), 1u);
}

// Connection attempts counted; the remote API's own start, or one that fails at once.
std::atomic<int> gAttempts{0};
int32_t CountedStart(rapi::RapiInit* init) {
    ++gAttempts;
    return rapi::CeRapiInitEx(init);
}
// Fails without taking any time, unlike an attempt that waits for a handheld which does not
// answer.
int32_t FailingStart(rapi::RapiInit*) {
    ++gAttempts;
    return rapi::kFail;
}

// Connection waits on a stopped clock that begins at a fixed time. The moments recorded with the
// page's events can therefore be compared exactly, without allowing for the speed of the machine.
class Connection : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        gAttempts = 0;
        clock_.Stop(1700000000000);
    }
    void TearDown() override {
        BridgeTest::TearDown();
        clock_.Run();
    }
    // The time of the nth event with exactly this text, counting from 1, or -1 if there are fewer.
    // Two missing events would compare as equal, so callers first wait until the events are there.
    static int64_t TimeOf(const std::string& what, int nth = 1) {
        for (const auto& e : page().Events())
            if (e.what == what && --nth == 0)
                return e.ms;
        return -1;
    }
    // The position of the first such event, used to check order; -1 means that it never happened.
    static int IndexOf(const std::string& what) {
        const auto events = page().Events();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].what == what)
                return static_cast<int>(i);
        return -1;
    }
    static int Count(const std::string& what) {
        int n = 0;
        for (const auto& e : page().Events())
            n += e.what == what;
        return n;
    }
    // The arguments follow the script's order: Next, label, bar and retry controls, then the texts
    // for connected, timed out and waiting.
    void QueueTimedWait() {
        Call(ex::StartWaitForConnectionTimeout, {std::to_string(kNext), std::to_string(kLabel), std::to_string(kBar),
                                                 std::to_string(kRetry), "Connected", "No handheld found",
                                                 "Waiting for the handheld"});
    }
    bool WaitForCount(const std::string& what, int n) {
        return page().WaitFor([&](const nsis::Page&) { return Count(what) >= n; }, 10000);
    }
    // Waits until the n-th time-out has shown all of itself (Next enabled again is its last change).
    bool WaitForTimeOut(int n) {
        // Whole event texts are compared, so "disable 1001" is not counted as an "enable 1001".
        return page().WaitFor([&](const nsis::Page&) { return Count("enable 1001") >= n; }, 10000);
    }
    ScopedClock clock_;
};

// One run passes through three cycles. Two end in a time-out after three attempts each and leave
// the worker waiting; Reconnect starts the next. In the third the handheld is served and the first
// attempt succeeds, so the count goes 3, 6, 7 and only then does the run end.
TEST_F(Connection, TimedWaitWithoutAHandheldThenReconnect) {
    rapibridge::SetConnector(CountedStart);
    QueueTimedWait();
    Call(ex::SetActive);
    ASSERT_TRUE(WaitForTimeOut(1));
    // Three attempts of 2000 ms each, then the time-out text, the retry control and the Next button.
    EXPECT_EQ(gAttempts, 3);
    EXPECT_EQ(TimeOf("text 1002 No handheld found") - TimeOf("text 1002 Waiting for the handheld"), 6000);
    EXPECT_LT(IndexOf("show 1003"), IndexOf("disable 1001")); // attempting: bar shown, Next disabled
    EXPECT_GE(IndexOf("hide 1004"), 0);
    EXPECT_FALSE(page().IsWindowVisible(kBar));
    EXPECT_TRUE(page().IsWindowVisible(kRetry));
    EXPECT_TRUE(page().IsWindowEnabled(kNext));
    EXPECT_TRUE(M().running); // waiting for Reconnect

    Call(ex::Reconnect);
    ASSERT_TRUE(WaitForTimeOut(2));
    EXPECT_EQ(gAttempts, 6);
    EXPECT_EQ(TimeOf("text 1002 No handheld found", 2) - TimeOf("text 1002 Waiting for the handheld", 2), 6000);

    Serve();
    Call(ex::Reconnect);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(page().GetWindowText(kLabel), "Connected");
    EXPECT_EQ(gAttempts, 7);
    EXPECT_TRUE(M().connected);
    EXPECT_TRUE(page().IsWindowEnabled(kNext));
    EXPECT_FALSE(page().IsWindowVisible(kRetry));
    EXPECT_TRUE(page().Boxes().empty());
}

// No time passes on the clock here, so a limit of 6000 ms alone would never be reached. The cycle
// has to end by its count of attempts, and both texts carry the same time.
TEST_F(Connection, InstantlyFailingAttemptsStillEndACycleAfterThree) {
    rapibridge::SetConnector(FailingStart);
    QueueTimedWait();
    Call(ex::SetActive);
    ASSERT_TRUE(WaitForCount("text 1002 No handheld found", 1));
    EXPECT_EQ(gAttempts, 3);
    EXPECT_EQ(TimeOf("text 1002 No handheld found"), TimeOf("text 1002 Waiting for the handheld"));
    // After the time-out the worker waits for Reconnect, so the run has to be ended from outside.
    Call(ex::Unload);
    EXPECT_FALSE(M().running);
}

TEST_F(Connection, UntimedWaitPausesAfterAFailedAttemptAndEndsOnUnload) {
    rapibridge::SetConnector(FailingStart);
    Call(ex::StartWaitForConnection, {std::to_string(kNext), std::to_string(kLabel), std::to_string(kBar), "Connected"});
    const int64_t start = plat::NowUnixMs();
    Call(ex::SetActive);
    while (gAttempts < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Call(ex::Unload);
    EXPECT_FALSE(M().running);
    // The last attempt may have been cut off before its pause, so one fewer is counted: five
    // attempts mean at least 400 ms.
    EXPECT_GE(plat::NowUnixMs() - start, 100 * (gAttempts - 1)); // 100 ms after each failed attempt
    // The untimed wait has no text for waiting or time-out, and "Connected" was never reached.
    EXPECT_EQ(page().GetWindowText(kLabel), "");
}

// Tasks that only change the page, run without a handheld. The bar goes from marquee to smooth, so
// the marquee must be started once and stopped once, leaving only the smooth style.
TEST_F(Connection, PageTasks) {
    const std::string bar = std::to_string(kBar);
    Call(ex::ShowProgressBar, {bar});
    Call(ex::SetProgressBarMarquee, {bar});
    Call(ex::SetProgressBarSmooth, {bar});
    Call(ex::DisableNsisDialogControl, {std::to_string(kRetry)});
    Call(ex::DisableNsisDialogControl, {std::to_string(kRetry)}); // already disabled: still success
    Call(ex::SetControlText, {std::to_string(kLabel), "Copying files"});
    Call(ex::SimulateNextButtonClick, {}, kMain);
    ASSERT_TRUE(RunQueue());
    EXPECT_TRUE(page().Boxes().empty());
    nsis::Control c;
    ASSERT_TRUE(page().Find(kBar, c));
    EXPECT_TRUE(c.style & nsis::WS_VISIBLE);
    EXPECT_EQ(c.style & (nsis::PBS_SMOOTH | nsis::PBS_MARQUEE), nsis::PBS_SMOOTH);
    EXPECT_FALSE(c.marquee);
    EXPECT_EQ(Count("marquee 1003 1"), 1);
    EXPECT_EQ(Count("marquee 1003 0"), 1);
    EXPECT_FALSE(page().IsWindowEnabled(kRetry));
    EXPECT_EQ(page().GetWindowText(kLabel), "Copying files");
    const auto posted = page().Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].window, kMain);
    EXPECT_EQ(posted[0].message, nsis::WM_COMMAND);
    // For WM_COMMAND the low word is the control id and the high word the notification, 0 for a
    // click. A wParam of 1 is therefore a click on id 1, with the Next control in lParam.
    EXPECT_EQ(posted[0].wParam, 1u);
    EXPECT_EQ(posted[0].lParam, static_cast<intptr_t>(kNext));

    // Smooth on a bar without marquee only adds the style; a bar shut down is at 0 and hidden.
    page().SendMessage(kBar, nsis::PBM_SETPOS, 60, 0);
    Call(ex::SetProgressBarSmooth, {bar});
    Call(ex::ShutDownProgressBar, {bar});
    Call(ex::EnableNsisDialogControl, {std::to_string(kRetry)});
    ASSERT_TRUE(RunQueue());
    // Still one stop: the bar was no longer a marquee when it was made smooth a second time.
    EXPECT_EQ(Count("marquee 1003 0"), 1);
    ASSERT_TRUE(page().Find(kBar, c));
    EXPECT_EQ(c.position, 0);
    EXPECT_FALSE(c.style & nsis::WS_VISIBLE);
    EXPECT_TRUE(page().IsWindowEnabled(kRetry));
}

} // namespace
