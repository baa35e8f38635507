// The connection waits and the tasks that drive the installer's page while the queue runs.
#include "installer/rapibridge/handlers.h"

#include "platform/core/events.h"
#include "platform/nsis/page.h"
#include "platform/rapi/protocol.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace rapibridge {
namespace {

constexpr uint32_t kAttemptMs = 2000;
constexpr uint32_t kCycleMs = 5000; // attempts go on while the elapsed count is at most this
constexpr uint32_t kPollMs = 100;

nsis::Page& P() {
    return nsis::ThePage();
}

constexpr const char* kBusy = "Another install onto the handheld is running; nothing was changed on the handheld by "
                              "this one. Install again once that one has ended.";

// One install per handheld: the first to connect holds a lock beside the handheld's socket until it
// unloads or ends. Empty when it is held (or the handheld has no socket path to lock: no connection can
// be made then either); else why this install may not go on.
std::string ClaimDevice() {
    Module& m = M();
    if (m.deviceLock >= 0)
        return {};
    const std::string socket = rapi::wire::SocketPath();
    if (socket.empty())
        return {};
    const std::string path = socket + ".install-lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return "The install cannot claim the handheld (" + path + ": " + std::strerror(errno) + ").";
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? std::string(kBusy)
                                  : "The install cannot claim the handheld (" + path + ": " + std::strerror(err) + ").";
    }
    m.deviceLock = fd;
    return {};
}

// A wait that found the handheld held by another install: said on the page and in the run's error box.
int Refused(CInstallTask& task, const std::string& why) {
    SetPcLastError(0);
    task.failureMessage = Widen(why);
    P().SetWindowText(task.statusLabel, why);
    P().SendMessage(task.progressBar, nsis::PBM_SETPOS, 0, 0);
    P().ShowWindow(task.progressBar, nsis::SW_HIDE);
    return 0;
}

} // namespace

void ReleaseDevice() {
    Module& m = M();
    if (m.deviceLock >= 0)
        close(m.deviceLock);
    m.deviceLock = -1;
}

bool ConnectionAttempt(std::string* refused) {
    rapi::RapiInit init;
    if (CurrentConnector()(&init) < 0)
        return false;
    const bool answered = init.heRapiInit && WaitEvent(*init.heRapiInit, kAttemptMs);
    if (!answered || init.hrRapiInit < 0) {
        rapi::CeRapiUninit();
        return false;
    }
    // Claimed once it answers: the lock lies beside its socket, and nothing reached it before.
    if (std::string why = ClaimDevice(); !why.empty()) {
        rapi::CeRapiUninit();
        if (refused)
            *refused = std::move(why);
        return false;
    }
    M().connected = true;
    return true;
}

int OnWaitForConnection(CInstallTask& task, size_t) {
    Module& m = M();
    rapi::CeRapiUninit();
    m.connected = false;
    while (!Stopped()) {
        std::string refused;
        if (ConnectionAttempt(&refused)) {
            P().SetWindowText(task.statusLabel, task.text1);
            break;
        }
        if (!refused.empty())
            return Refused(task, refused);
        // A failed attempt may have taken no time: pause rather than spin.
        Pause(kPollMs);
    }
    return 1;
}

int OnWaitForConnectionTimeout(CInstallTask& task, size_t) {
    Module& m = M();
    m.connected = false;
    rapi::CeRapiUninit();
    m.reconnect = true;
    const std::string waiting = task.textList.empty() ? std::string() : task.textList[0];
    for (;;) {
        uint32_t elapsed = 0;
        for (;;) {
            if (Stopped())
                return 1;
            if (!m.reconnect) {
                Pause(kPollMs);
                continue;
            }
            if (!P().IsWindowVisible(task.progressBar)) {
                P().ShowWindow(task.progressBar, nsis::SW_SHOW);
                P().SetWindowText(task.statusLabel, waiting);
                P().ShowWindow(task.controlB, nsis::SW_HIDE);
                P().EnableWindow(task.controlA, false);
            }
            std::string refused;
            if (ConnectionAttempt(&refused)) {
                P().SetWindowText(task.statusLabel, task.text1);
                P().EnableWindow(task.controlA, true);
                return 1;
            }
            if (!refused.empty()) {
                P().EnableWindow(task.controlA, true);
                return Refused(task, refused);
            }
            elapsed += kAttemptMs;
            if (elapsed > kCycleMs)
                break;
        }
        if (Stopped())
            return 1;
        // The request flag is cleared before anything shows the time-out, so a Reconnect made as soon as
        // the text appears is not lost.
        m.reconnect = false;
        P().SetWindowText(task.statusLabel, task.text2);
        P().SendMessage(task.progressBar, nsis::PBM_SETPOS, 0, 0);
        P().ShowWindow(task.progressBar, nsis::SW_HIDE);
        P().ShowWindow(task.controlB, nsis::SW_SHOW);
        P().EnableWindow(task.controlA, true);
    }
}

int OnSetMarquee(CInstallTask& task, size_t) {
    P().SetStyle(task.progressBar, P().GetStyle(task.progressBar) | nsis::PBS_MARQUEE);
    P().SendMessage(task.progressBar, nsis::PBM_SETMARQUEE, 1, 0);
    return 1;
}

int OnSetSmooth(CInstallTask& task, size_t) {
    const uint32_t old = P().GetStyle(task.progressBar);
    uint32_t style = old | nsis::PBS_SMOOTH;
    if (old & nsis::PBS_MARQUEE) {
        style &= ~nsis::PBS_MARQUEE;
        P().SetStyle(task.progressBar, style);
        P().SendMessage(task.progressBar, nsis::PBM_SETMARQUEE, 0, 0);
    }
    P().SetStyle(task.progressBar, style);
    return 1;
}

int OnShowProgressBar(CInstallTask& task, size_t) {
    P().ShowWindow(task.progressBar, nsis::SW_SHOW);
    return 1;
}

int OnShutDownProgressBar(CInstallTask& task, size_t) {
    P().SendMessage(task.progressBar, nsis::PBM_SETPOS, 0, 0);
    P().ShowWindow(task.progressBar, nsis::SW_HIDE);
    return 1;
}

int OnEnableControl(CInstallTask& task, size_t) {
    P().EnableWindow(task.controlB, true);
    return 1;
}

int OnDisableControl(CInstallTask& task, size_t) {
    P().EnableWindow(task.controlB, false);
    return 1;
}

int OnSetControlText(CInstallTask& task, size_t) {
    P().SetWindowText(task.statusLabel, task.text3);
    return 1;
}

int OnNextButton(CInstallTask& task, size_t) {
    // Posted, not sent: the worker goes on while the installer moves to its next page.
    const Hwnd next = P().GetDlgItem(task.controlB, nsis::kNextButtonId);
    P().PostMessage(task.controlB, nsis::WM_COMMAND, nsis::kNextButtonId, static_cast<intptr_t>(next));
    return 1;
}

} // namespace rapibridge
