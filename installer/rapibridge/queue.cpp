// The plug-in's exports, its state and the worker that runs the queued tasks.
#include "installer/rapibridge/agent.h"
#include "installer/rapibridge/bridge.h"
#include "installer/rapibridge/exports.h"
#include "installer/rapibridge/fonts.h"
#include "installer/rapibridge/handlers.h"

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/events.h"
#include "platform/nsis/page.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>

namespace rapibridge {
namespace {

// Queues the installer script's calls as tasks and runs them on one worker thread. Most exports
// pop their arguments into a CInstallTask and append it; SetActive then starts InstallWorker,
// which calls the handlers in order until the queue ends, a handler returns 0 or a stop is
// requested. The state lives in the Module returned by M(): queueMutex guards the queue and
// workerMutex the thread handle. Whoever ends a run from outside sets the flags first, joins the
// worker next and only then releases the tasks, because the worker holds a plain pointer into the
// queue.
thread_local uint32_t tPcError = 0;
std::atomic<Connector> gConnector{&rapi::CeRapiInitEx};
std::atomic<TaskObserver> gObserver{nullptr};

// The failure box's text is at most 260 units with its terminator.
constexpr size_t kFailureUnits = 259;

void ShowFailure(const CInstallTask& task) {
    std::u16string text = task.failureMessage;
    if (task.pcError != 0) {
        const std::string system = nsis::SystemMessageText(task.pcError);
        if (!system.empty())
            text += u"\n\n" + plat::Utf8ToUtf16(system);
    }
    // The install agent's own text is a paragraph of its own, never run into the message.
    if (!text.empty() && !task.deviceErrorText.empty())
        text += text.back() == u'\n' ? u"\n" : u"\n\n";
    text += task.deviceErrorText;
    if (text.size() > kFailureUnits) {
        // A text of 300 units is cut to 259, or to 258 if the last one kept is the first half of a
        // surrogate pair.
        text.resize(kFailureUnits);
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF) // never half a pair
            text.pop_back();
    }
    nsis::ThePage().MessageBox(0, plat::Utf16ToUtf8(text), nullptr, nsis::MB_ICONERROR);
}

void InstallWorker() {
    Module& m = M();
    // The queue's size is read anew on each pass, so tasks a handler inserts behind itself belong
    // to the same run.
    for (size_t i = 0;; ++i) {
        // Unload and Load release the queue once the worker is gone: nothing more of it runs.
        if (Stopped())
            break;
        CInstallTask* task = nullptr;
        {
            // The lock covers only the lookup, as handlers insert tasks and take it themselves.
            // The pointer stays good through such inserts because the queue moves its owning
            // pointers, not the tasks; clearing the queue would destroy the running task.
            std::lock_guard<std::mutex> lock(m.queueMutex);
            if (i >= m.queue.size())
                break;
            task = m.queue[i].get();
        }
        m.currentProgressBar = task->progressBar;
        // Without this, the failure box could show the system text of an error left by an earlier
        // task.
        SetPcLastError(0);
        if (const TaskObserver observe = gObserver)
            observe(*task, i);
        // A task without a handler counts as failed and ends the run.
        const int ok = task->handler ? task->handler(*task, i) : 0;
        if (!ok) {
            ShowFailure(*task);
            break;
        }
    }
    ClearCopyList();
    // A plan's deletes belong to its run: a run stopped before them leaves nothing for the next.
    DeleteList().clear();
    ClearTaskQueue();
    // Set last: once it is false, SetActive may start another run, which must not meet this run's
    // cleanup.
    m.running = false;
}

// Returns at once if no thread was started or it is already joined. Callers set the stop or cancel
// flag beforehand, otherwise this waits for the whole run. It must not be called from the worker,
// as a thread cannot join itself.
void JoinWorker() {
    Module& m = M();
    std::lock_guard<std::mutex> lock(m.workerMutex);
    if (m.worker.joinable())
        m.worker.join();
}

// Each export begins here, since the pops and pushes that follow work on the stack pointer stored
// by this call.
Module& Enter(Hwnd hwndParent, int stringSize, char* variables, nsis::stack_t** stacktop) {
    Module& m = M();
    m.nsis.Store(stringSize, stacktop, variables);
    m.hwndParent = hwndParent;
    return m;
}

std::string PopText() {
    auto text = M().nsis.PopString();
    return text ? *text : std::string();
}

int32_t PopNumber() {
    return nsis::DecimalNumber(PopText());
}

Hwnd PopHwnd() {
    return static_cast<Hwnd>(PopNumber());
}

std::unique_ptr<CInstallTask> NewTask(TaskHandler handler) {
    auto t = std::make_unique<CInstallTask>();
    t->handler = handler;
    return t;
}

void Queue(std::unique_ptr<CInstallTask> task) {
    Module& m = M();
    std::lock_guard<std::mutex> lock(m.queueMutex);
    m.queue.push_back(std::move(task));
}

} // namespace

namespace {
std::atomic<Module*> gModule{nullptr};
std::mutex gModuleMutex;
} // namespace

Module& M() {
    // Made at first use and kept until the library is unloaded (Detach), so no thread outlives it.
    if (Module* m = gModule.load())
        return *m;
    std::lock_guard<std::mutex> lock(gModuleMutex);
    // Two threads may both have found null above; the second look under the lock lets only the
    // first create the module.
    if (!gModule.load())
        gModule = new Module();
    return *gModule.load();
}

// `stop` ends the work for unloading, `cancelRun` only the current run: Load and SetActive clear
// the latter and leave the former set.
bool Stopped() {
    const Module& m = M();
    return m.stop || m.cancelRun;
}

std::u16string Widen(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    // Each byte becomes one unit with the same value, with no code page applied. The unsigned type
    // matters: byte 0xE9 gives U+00E9, where a signed char would give U+FFE9.
    for (unsigned char c : text)
        out.push_back(static_cast<char16_t>(c));
    return out;
}

uint32_t PcLastError() {
    return tPcError;
}

void SetPcLastError(uint32_t code) {
    tPcError = code;
}

// Fills the fields ShowFailure reads. Call it first in the catch block, before another remote call
// changes the codes.
void CaptureTaskError(CInstallTask& task, const DeviceError& error) {
    // Both codes first: asking the agent for its text overwrites the remote API's.
    task.pcError = PcLastError();
    task.deviceError = rapi::CeGetLastError();
    task.deviceErrorText = QueryDeviceErrorDesc();
    task.failureMessage = Widen(error.what());
}

size_t InsertTask(size_t index, std::unique_ptr<CInstallTask> task) {
    Module& m = M();
    std::lock_guard<std::mutex> lock(m.queueMutex);
    // An index beyond the queue appends: with three tasks, index 1 gives position 2 and index 5
    // gives 3. The position is returned so that a caller can chain inserts in order.
    const size_t at = std::min(index + 1, m.queue.size());
    m.queue.insert(m.queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(task));
    return at;
}

size_t QueuedTasks() {
    Module& m = M();
    std::lock_guard<std::mutex> lock(m.queueMutex);
    return m.queue.size();
}

void ClearCopyList() {
    Module& m = M();
    m.copyList.clear();
    m.copyTotal = 0;
    m.copyDone = 0;
}

// The tasks are swapped out under the lock and destroyed after it is released. Only for the worker
// past its loop, or for a caller that has joined it.
void ClearTaskQueue() {
    Module& m = M();
    std::vector<std::unique_ptr<CInstallTask>> old;
    {
        std::lock_guard<std::mutex> lock(m.queueMutex);
        old.swap(m.queue);
    }
}

// True only if the event came; a timeout and a stop both give false, so a caller that cares asks
// Stopped(). Under a fixed clock a wait of 2000 ms takes at most about 250 real ms and then moves
// the clock by the full 2000.
bool WaitEvent(plat::Event& event, uint32_t ms) {
    const bool virtualTime = plat::ClockIsFixed();
    // With a fixed clock the handheld still answers in real time, within this much.
    const uint32_t realMs = virtualTime ? std::min<uint32_t>(ms, 250) : ms;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Waiting in slices of at most 50 ms lets a stop be noticed soon: 120 ms becomes roughly
        // 50, 50 and 20. The event is tried before the time is checked, so even a wait of 0 ms
        // looks at it once.
        if (event.Wait(std::clamp<int64_t>(left.count(), 0, 50)))
            return true;
        if (Stopped() || std::chrono::steady_clock::now() >= until)
            break;
    }
    if (virtualTime)
        plat::AdvanceFixedNow(ms);
    return false;
}

// Under a fixed clock the time jumps and the thread sleeps 1 real ms, which gives other threads a
// turn. Otherwise it sleeps in slices of at most 50 ms, and a stop cuts it short.
void Pause(uint32_t ms) {
    if (plat::ClockIsFixed()) {
        plat::AdvanceFixedNow(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Stopped()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
}

void SetConnector(Connector connector) {
    // Null restores the real function, so CurrentConnector has one to return.
    gConnector = connector ? connector : &rapi::CeRapiInitEx;
}

Connector CurrentConnector() {
    return gConnector;
}

void SetTaskObserver(TaskObserver observer) {
    gObserver = observer;
}

void ResetForTests() {
    Module& m = M();
    // The flags go up before the join so that a waiting handler ends, and come down again only
    // after it.
    m.stop = true;
    m.reconnect = true;
    JoinWorker();
    ClearTaskQueue();
    ClearCopyList();
    ClearFontLists();
    if (m.installationScreen) {
        m.installationScreen->Release();
        m.installationScreen = nullptr;
    }
    rapi::CeRapiUninit();
    ReleaseDevice();
    m.connected = false;
    m.stop = false;
    m.cancelRun = false;
    m.reconnect = false;
    m.currentProgressBar = 0;
    m.firmwarePath.clear();
    m.firmwareFlag = 1;
    SetConnector(nullptr);
}

namespace {

// Where a queued task keeps each argument it pops, in the order the script pushed them.
enum class Arg { ControlA, Status, Bar, ControlB, Text1, Text2, Text3, Text4, Listed, Flag };

// Listed may appear several times and appends in pop order, so textList[0] is the first one
// popped. For Flag only the number 1 counts; 2 gives 0.
void PopInto(CInstallTask& t, Arg a) {
    switch (a) {
    case Arg::ControlA: t.controlA = PopHwnd(); break;
    case Arg::Status: t.statusLabel = PopHwnd(); break;
    case Arg::Bar: t.progressBar = PopHwnd(); break;
    case Arg::ControlB: t.controlB = PopHwnd(); break;
    case Arg::Text1: t.text1 = PopText(); break;
    case Arg::Text2: t.text2 = PopText(); break;
    case Arg::Text3: t.text3 = PopText(); break;
    case Arg::Text4: t.text4 = PopText(); break;
    case Arg::Listed: t.textList.push_back(PopText()); break;
    case Arg::Flag: t.flag = PopNumber() == 1 ? 1 : 0; break;
    }
}

// Queues a task for `handler` with the arguments popped in the order given.
void QueueTask(TaskHandler handler, std::initializer_list<Arg> args) {
    auto t = NewTask(handler);
    for (const Arg a : args)
        PopInto(*t, a);
    Queue(std::move(t));
}

} // namespace

namespace exports {

#define ARGS Hwnd hwndParent, int stringSize, char* variables, nsis::stack_t** stacktop, void*
// Has to be an export's first statement, as it stores the stack the pops use. The cast keeps
// exports that never touch `m` free of an unused-variable warning.
#define ENTER Module& m = Enter(hwndParent, stringSize, variables, stacktop); (void)m
// An export that only queues its task.
#define QUEUED(name, handler, ...)                                                                              \
    void name(ARGS) {                                                                                          \
        ENTER;                                                                                                 \
        QueueTask(handler, {__VA_ARGS__});                                                                     \
    }

using enum Arg;

// The installer leaves a call's first parameter on top of the stack, so each list reads like the
// script's call: here Text3 takes the first parameter and Text4 the second. Nothing runs until
// SetActive starts the worker.
QUEUED(AddFileToCopyList, OnAddCopyItem, Text3, Text4)
QUEUED(AddFileToFontsList, OnAddFont, Text3)
QUEUED(CheckFontsForUpdates, OnCheckFontsForUpdates, ControlA, Status, Bar, Text3, Text4, Listed, Listed, Listed, Listed)
QUEUED(DeleteFileFromDevice, OnDeleteFile, Text3)
QUEUED(DeviceRegCreateKey, OnCreateRegKey, Text3)
QUEUED(DeviceRegDeleteKey, OnDeleteRegKey, Text3)
QUEUED(DeviceRegSetValue, OnSetRegValue, Listed, Listed, Listed)
QUEUED(DisableNsisDialogControl, OnDisableControl, ControlB)
QUEUED(EnableNsisDialogControl, OnEnableControl, ControlB)
QUEUED(HideInstallationScreen, OnHideInstallationScreen)
QUEUED(HideShutdownScreen, OnHideShutdownScreen)
QUEUED(RegisterFontResources, OnRegisterFonts, Text3)
QUEUED(RemoveDirectoryFromDevice, OnRemoveDirectory, Text3)
QUEUED(RunDeviceLumetraApp, OnRunMainProgram)
QUEUED(SetControlText, OnSetControlText, Status, Text3)
QUEUED(SetProgressBarMarquee, OnSetMarquee, Bar)
QUEUED(SetProgressBarSmooth, OnSetSmooth, Bar)
QUEUED(ShowInstallationScreenAsync, OnShowInstallationScreen)
QUEUED(ShowProgressBar, OnShowProgressBar, Bar)
QUEUED(ShowShutdownScreen, OnShowShutdownScreen)
QUEUED(ShutDownProgressBar, OnShutDownProgressBar, Bar)
QUEUED(StartCopyFilesToDevice, OnCopyFiles, ControlA, Status, Bar, Text1, Text2, Flag)
QUEUED(StartInstallCabToDevice, OnInstallCab, Text3, ControlA, Status, Bar, Text4, Text1, Text2)
QUEUED(StartWaitForConnection, OnWaitForConnection, ControlA, Status, Bar, Text1)
QUEUED(StartWaitForConnectionTimeout, OnWaitForConnectionTimeout, ControlA, Status, Bar, ControlB, Text1, Text2,
       Listed)
QUEUED(StartWaitForDevicePowerOff, OnWaitForPowerOff, ControlA, Status, Text1, Text2)
QUEUED(SynchronizeDateTime, OnSynchronizeDateTime)
QUEUED(TerminateUserProcessesAsync, OnTerminateProcesses)
// The splash text (Text3) is kept, not used.
QUEUED(UpdateSplashScreen, OnUpdateSplashScreen, Text3, ControlA, Status, Bar, Text1, Text2)

void CanInstallToDevice(ARGS) {
    ENTER;
    // Reports the stored flag without asking the handheld; a queued wait for the connection can
    // change it only once the worker gets there.
    m.nsis.PushInt(m.connected ? 1 : 0);
}

void CheckFreeSpace(ARGS) {
    ENTER;
    // The argument has to come off first, since the result goes onto the same stack.
    const int32_t needed = PopNumber();
    m.nsis.PushInt(CheckFreeSpaceNow(needed));
}

void DevicePowerOff(ARGS) {
    ENTER;
    DevicePowerOffNow();
}

void Load(ARGS) {
    ENTER;
    // A run still going is ended before its tasks are released.
    m.cancelRun = true;
    m.reconnect = true;
    JoinWorker();
    // Lowered only after the join: any earlier, the worker might miss the request and go on with
    // the next task.
    m.cancelRun = false;
    m.reconnect = false;
    ClearTaskQueue();
    ClearCopyList();
    m.nsis.PushString("loaded");
}

void Reconnect(ARGS) {
    ENTER;
    m.reconnect = true;
}

void SetActive(ARGS) {
    ENTER;
    // Held over both the check and the start, so two calls cannot each start a worker.
    std::lock_guard<std::mutex> lock(m.workerMutex);
    if (m.running) // one run at a time; the call during a run does nothing
        return;
    // A finished run leaves its thread joinable, and assigning a new thread over a joinable one
    // terminates the process.
    if (m.worker.joinable())
        m.worker.join();
    // Set before the thread exists. Set afterwards, it could overwrite the false of a run that had
    // already ended, and later calls would be refused.
    m.running = true;
    m.cancelRun = false;
    m.worker = std::thread(InstallWorker);
}

void ShowInstallationScreen(ARGS) {
    ENTER;
    // Runs the handler at once on the caller's thread with a throwaway task. Its result is
    // dropped, so a failure shows no box from here.
    CInstallTask own;
    OnShowInstallationScreen(own, 0);
}

void SimulateNextButtonClick(ARGS) {
    ENTER;
    auto t = NewTask(OnNextButton);
    t->controlB = hwndParent;
    Queue(std::move(t));
}

void StartUpdateFirmware(ARGS) {
    ENTER;
    // The path and flag are the plug-in's, so every queued firmware task uses the last call's.
    m.firmwarePath = PopText();
    // Kept as the number popped, unlike Arg::Flag, which is reduced to 0 or 1. These two pops must
    // precede QueueTask, which takes the remaining five arguments.
    m.firmwareFlag = PopNumber();
    QueueTask(OnUpdateFirmware, {ControlA, Status, Bar, Text1, Text2});
}

void TerminateUserProcesses(ARGS) {
    ENTER;
    CInstallTask own;
    OnTerminateProcesses(own, 0);
}

void Unload(ARGS) {
    ENTER;
    // Asked for while the link is still up, before CeRapiUninit below closes it.
    if (m.connected)
        InvokeHideInstallationScreen();
    // Waiting handlers end; the worker is gone before its tasks are released.
    m.stop = true;
    m.reconnect = true;
    JoinWorker();
    ClearTaskQueue();
    if (m.installationScreen) {
        m.installationScreen->Release();
        m.installationScreen = nullptr;
    }
    rapi::CeRapiUninit();
    ReleaseDevice();
    m.connected = false;
}

// Releases the same things as Unload, and the font lists and the module too, but sends the
// handheld no request to hide the screen. The null check lets it follow an Unload that has already
// released the screen.
void Detach() {
    Module& m = M();
    m.stop = true;
    m.reconnect = true;
    JoinWorker();
    ClearTaskQueue();
    ClearFontLists();
    if (m.installationScreen) {
        m.installationScreen->Release();
        m.installationScreen = nullptr;
    }
    rapi::CeRapiUninit();
    ReleaseDevice();
    // Comes last, as the steps above and the worker use the module. The pointer is nulled before
    // the delete, so a later M() would make a new module rather than return the destroyed one.
    delete gModule.exchange(nullptr);
}

#undef ARGS
#undef ENTER
#undef QUEUED

} // namespace exports
} // namespace rapibridge
