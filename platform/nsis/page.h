#pragma once
// The installer's page without a window system: its controls are records with integer handles (the
// main window, labels, progress bars, buttons; the Next button has the identifier 1), changed by the
// window calls the plug-ins make from any thread. Posted commands and message boxes are recorded (and
// handed to an observer that may print them). One page per process, shared by the host and every
// plug-in it loads.
#include "platform/nsis/nsis.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nsis {

constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_DISABLED = 0x08000000u;
constexpr uint32_t PBS_SMOOTH = 0x01u;
constexpr uint32_t PBS_MARQUEE = 0x08u;
constexpr uint32_t WM_COMMAND = 0x0111u;
constexpr uint32_t PBM_SETPOS = 0x0402u;
constexpr uint32_t PBM_GETPOS = 0x0408u;
constexpr uint32_t PBM_SETMARQUEE = 0x040Au;
constexpr int SW_HIDE = 0, SW_SHOW = 5;
constexpr uint32_t MB_OK = 0, MB_ICONERROR = 0x10u, MB_ICONWARNING = 0x30u;
constexpr int IDOK = 1;
constexpr int kNextButtonId = 1;
// The caption a message box gets when the caller gives none.
inline constexpr const char* kDefaultBoxCaption = "Error";

enum class ControlKind { Window, Label, ProgressBar, Button };

struct Control {
    Hwnd handle = 0;
    Hwnd parent = 0;
    int id = 0;
    ControlKind kind = ControlKind::Label;
    std::string text;
    uint32_t style = WS_VISIBLE;
    int position = 0;     // progress bars
    bool marquee = false; // progress bars: the marquee runs
};

struct PostedMessage {
    Hwnd window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

struct MessageBoxRecord {
    Hwnd owner = 0;
    std::string caption;
    std::string text; // UTF-8
    uint32_t flags = 0;
};

// What happened on the page, in order, with the clock's time (plat::NowUnixMs).
struct PageEvent {
    int64_t ms = 0;
    std::string what; // "text 12 ...", "show 12", "hide 12", "enable 12", "disable 12", "pos 12 40",
                      // "style 12 9", "marquee 12 1", "post 10 273 1 11", "box ..."
};

class Page {
public:
    // Empties the page and makes the main window (`mainWindow`) with its Next button (`nextHandle`).
    void Reset(Hwnd mainWindow = 1000, Hwnd nextHandle = 1001);
    Hwnd MainWindow() const;
    // A control of the main window; false when the handle is taken.
    bool AddControl(Hwnd handle, ControlKind kind, int id, const std::string& text = {}, uint32_t style = WS_VISIBLE);

    // The window calls of the plug-ins. Unknown handles change nothing (false, 0, empty).
    bool SetWindowText(Hwnd window, const std::string& text);
    std::string GetWindowText(Hwnd window) const;
    bool EnableWindow(Hwnd window, bool enable); // the previous state: true when it was disabled
    bool IsWindowEnabled(Hwnd window) const;
    bool ShowWindow(Hwnd window, int command); // true when it was visible
    bool IsWindowVisible(Hwnd window) const;
    uint32_t GetStyle(Hwnd window) const;
    void SetStyle(Hwnd window, uint32_t style);
    intptr_t SendMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    bool PostMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    Hwnd GetDlgItem(Hwnd parent, int id) const;
    int MessageBox(Hwnd owner, const std::string& text, const char* caption, uint32_t flags);

    bool Find(Hwnd window, Control& out) const;
    std::vector<Control> Controls() const;
    std::vector<PostedMessage> Posted() const;
    std::vector<MessageBoxRecord> Boxes() const;
    std::vector<PageEvent> Events() const;

    // Waits (at most timeoutMs of real time) until `holds` is true of the page; the final answer.
    bool WaitFor(const std::function<bool(const Page&)>& holds, int timeoutMs);

    // Called after every change, outside the page's lock (a host prints from it).
    void SetObserver(std::function<void(const PageEvent&)> observer);

private:
    void Note(std::unique_lock<std::mutex>& lock, std::string what);
    Control* Get(Hwnd window);
    const Control* Get(Hwnd window) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Hwnd, Control> controls_;
    Hwnd main_ = 0;
    std::vector<PostedMessage> posted_;
    std::vector<MessageBoxRecord> boxes_;
    std::vector<PageEvent> events_;
    std::function<void(const PageEvent&)> observer_;
};

// The process's page.
Page& ThePage();

// The system's text for a PC error code ("" when it has none), ending in "\r\n" as the system's texts do.
std::string SystemMessageText(uint32_t code);

} // namespace nsis
