#pragma once
// The installer's bridge to the handheld: most exports queue an install task; SetActive runs the queue
// on one worker, in order, and the first task that fails stops the run with an error box. The tasks
// change the installer's page (platform/nsis) and reach the handheld over the remote API.
#include "installer/rapibridge/checked_files.h"
#include "platform/nsis/nsis.h"
#include "platform/rapi/rapi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plat {
class Event;
}

namespace rapibridge {

using nsis::Hwnd;

struct CInstallTask;
// Runs a task; `index` is its place in the queue (a handler may insert tasks right behind itself).
// Nonzero for success.
using TaskHandler = int (*)(CInstallTask& task, size_t index);

struct CInstallTask {
    uint8_t flag = 0;      // copy tasks: 1 = no per-chunk progress
    Hwnd controlA = 0;     // disabled by a failing task; disabled and enabled by the connection wait
    Hwnd statusLabel = 0;  // shows the success or failure text
    Hwnd progressBar = 0;
    Hwnd controlB = 0;     // enable/disable target; the main window for Next; the retry control
    uint32_t pcError = 0;
    uint32_t deviceError = 0;
    std::string text1, text2, text3, text4;
    std::u16string failureMessage;
    std::u16string deviceErrorText;
    std::vector<std::string> textList;
    TaskHandler handler = nullptr;
};

// A device operation that failed, with its fixed English message.
struct DeviceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One file of the copy list.
struct CCopyItem {
    std::u16string localPath;
    std::u16string deviceFolder;
    uint32_t size = 0;
    checked::Identity identity{}; // what the file is copied as (its size and times when it was checked)
};

// The plug-in's state, one per loaded library.
struct Module {
    nsis::PluginContext nsis;
    Hwnd hwndParent = 0;

    std::mutex queueMutex;
    std::vector<std::unique_ptr<CInstallTask>> queue;

    std::atomic<bool> connected{false};
    std::atomic<bool> stop{false};      // Unload and the library's unloading; never cleared
    std::atomic<bool> cancelRun{false}; // Load during a run; cleared when a run starts
    std::atomic<bool> reconnect{false};
    std::atomic<Hwnd> currentProgressBar{0};

    std::vector<CCopyItem> copyList;
    uint32_t copyTotal = 0, copyDone = 0;
    std::string firmwarePath;
    int32_t firmwareFlag = 1;

    rapi::IRapiStream* installationScreen = nullptr; // kept from the screen call until Unload

    std::mutex workerMutex;
    std::thread worker;
    std::atomic<bool> running{false};

    int deviceLock = -1; // held from the first connection until Unload: one install per handheld
};

Module& M();

// True when the running work is to end (Unload, unloading, or Load during a run).
bool Stopped();

// The text widened byte by byte, each byte the unit of its value.
std::u16string Widen(const std::string& text);

// The PC's last error of the calling thread, as local operations leave it.
uint32_t PcLastError();
void SetPcLastError(uint32_t code);

// Records the error that fails a task: PC and device codes, the agent's own description, the message.
void CaptureTaskError(CInstallTask& task, const DeviceError& error);

// Inserts a task right behind `index` (or at the end of the queue); returns its place.
size_t InsertTask(size_t index, std::unique_ptr<CInstallTask> task);

// The queue's content and lists, for tests.
size_t QueuedTasks();
void ClearCopyList();
void ClearTaskQueue();

// Waits up to `ms` for the event. While tests fix the clock, the real wait is short and a time-out
// moves the clock on by `ms`, so the waits of the plan cost no real time.
bool WaitEvent(plat::Event& event, uint32_t ms);
// Pauses `ms` (a fixed clock is moved on, with a real millisecond so that polling loops do not spin).
void Pause(uint32_t ms);

// The start of the remote API used by a connection attempt (tests put a failing one in its place).
using Connector = int32_t (*)(rapi::RapiInit* init);
void SetConnector(Connector connector);
Connector CurrentConnector();

// Told of every task the worker is about to run (tests follow a run's plan with it).
using TaskObserver = void (*)(const CInstallTask& task, size_t index);
void SetTaskObserver(TaskObserver observer);

// Lets another install onto the handheld begin (Unload; the end of the process does it too).
void ReleaseDevice();

// Stops any run and puts the state back as at the library's loading (tests).
void ResetForTests();

} // namespace rapibridge
