/*
 * Keeps an installer page as plain records in memory, which several threads can change and watch.
 * A window call that changes something takes the one mutex, edits a control or appends to a list,
 * and ends in Note, which stores an event, gives up the lock, wakes waiters and calls the
 * observer. Public reads take the same lock and hand out copies, so callers hold no reference into
 * the records. WaitFor tests a caller's condition again after those wake-ups. Reset has to come
 * first, since AddControl hangs new controls on the main window it sets.
 */
#include "platform/nsis/page.h"

#include "platform/core/clock.h"
#include "platform/core/process.h"

#include <chrono>

namespace nsis {

// The observer stays set, and no event or wake-up results, so the event list starts empty for
// whatever the plug-ins do next.
void Page::Reset(Hwnd mainWindow, Hwnd nextHandle) {
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.clear();
    posted_.clear();
    boxes_.clear();
    events_.clear();
    main_ = mainWindow;
    controls_[mainWindow] = Control{mainWindow, 0, 0, ControlKind::Window, "", WS_VISIBLE, 0, false};
    controls_[nextHandle] = Control{nextHandle, mainWindow, kNextButtonId, ControlKind::Button, "Next >", WS_VISIBLE, 0, false};
}

Hwnd Page::MainWindow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return main_;
}

bool Page::AddControl(Hwnd handle, ControlKind kind, int id, const std::string& text, uint32_t style) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero is refused because GetDlgItem returns it to say that no control was found.
    if (handle == 0 || controls_.count(handle))
        return false;
    controls_[handle] = Control{handle, main_, id, kind, text, style, 0, false};
    return true;
}

// The caller must hold the mutex and stop using the pointer once it is released, as Reset can then
// destroy the record.
Control* Page::Get(Hwnd window) {
    auto it = controls_.find(window);
    return it == controls_.end() ? nullptr : &it->second;
}

const Control* Page::Get(Hwnd window) const {
    auto it = controls_.find(window);
    return it == controls_.end() ? nullptr : &it->second;
}

// Must be the last use of shared state in its callers, since the lock they pass in comes back
// released. The event and the observer are copied first: once the lock is gone another thread may
// grow the list or replace the observer, and the observer may itself call the page without a
// deadlock.
void Page::Note(std::unique_lock<std::mutex>& lock, std::string what) {
    PageEvent e{plat::NowUnixMs(), std::move(what)};
    events_.push_back(e);
    auto observer = observer_;
    lock.unlock();
    changed_.notify_all();
    if (observer)
        observer(e);
}

bool Page::SetWindowText(Hwnd window, const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    Control* c = Get(window);
    if (!c)
        return false;
    c->text = text;
    Note(lock, "text " + std::to_string(window) + " " + text);
    return true;
}

std::string Page::GetWindowText(Hwnd window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Control* c = Get(window);
    return c ? c->text : std::string();
}

bool Page::EnableWindow(Hwnd window, bool enable) {
    std::unique_lock<std::mutex> lock(mutex_);
    Control* c = Get(window);
    if (!c)
        return false;
    // Read before the bit changes, because the old state is the result: disabling a visible,
    // enabled button turns 0x10000000 into 0x18000000 and returns false.
    const bool wasDisabled = c->style & WS_DISABLED;
    c->style = enable ? c->style & ~WS_DISABLED : c->style | WS_DISABLED;
    Note(lock, (enable ? "enable " : "disable ") + std::to_string(window));
    return wasDisabled;
}

bool Page::IsWindowEnabled(Hwnd window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Control* c = Get(window);
    return c && !(c->style & WS_DISABLED);
}

bool Page::ShowWindow(Hwnd window, int command) {
    std::unique_lock<std::mutex> lock(mutex_);
    Control* c = Get(window);
    if (!c)
        return false;
    const bool wasVisible = c->style & WS_VISIBLE;
    // SW_HIDE clears the bit and any other command sets it; the remaining style bits are kept.
    c->style = command == SW_HIDE ? c->style & ~WS_VISIBLE : c->style | WS_VISIBLE;
    Note(lock, (command == SW_HIDE ? "hide " : "show ") + std::to_string(window));
    return wasVisible;
}

bool Page::IsWindowVisible(Hwnd window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Control* c = Get(window);
    return c && (c->style & WS_VISIBLE);
}

uint32_t Page::GetStyle(Hwnd window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Control* c = Get(window);
    return c ? c->style : 0;
}

// Replaces the whole style, the visible and disabled bits included, so a caller who wants to add
// one bit starts from GetStyle. The event gives the style in decimal: a visible bar with
// PBS_MARQUEE shows as 268435464.
void Page::SetStyle(Hwnd window, uint32_t style) {
    std::unique_lock<std::mutex> lock(mutex_);
    Control* c = Get(window);
    if (!c)
        return;
    c->style = style;
    Note(lock, "style " + std::to_string(window) + " " + std::to_string(style));
}

intptr_t Page::SendMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t) {
    std::unique_lock<std::mutex> lock(mutex_);
    Control* c = Get(window);
    if (!c)
        return 0;
    switch (message) {
    case PBM_SETPOS: {
        // Kept for the return value, as the record must not be read once Note has given up the
        // lock.
        const int old = c->position;
        c->position = static_cast<int>(wParam);
        Note(lock, "pos " + std::to_string(window) + " " + std::to_string(c->position));
        return old;
    }
    case PBM_GETPOS:
        return c->position;
    case PBM_SETMARQUEE:
        // The marquee starts only if the style already has PBS_MARQUEE, so SetStyle must come
        // before this message. A wParam of 0 stops it.
        c->marquee = wParam != 0 && (c->style & PBS_MARQUEE);
        Note(lock, "marquee " + std::to_string(window) + " " + (c->marquee ? "1" : "0"));
        return 1;
    default:
        return 0;
    }
}

bool Page::PostMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!Get(window))
        return false;
    posted_.push_back({window, message, wParam, lParam});
    Note(lock, "post " + std::to_string(window) + " " + std::to_string(message) + " " + std::to_string(wParam) + " " +
                   std::to_string(lParam));
    return true;
}

Hwnd Page::GetDlgItem(Hwnd parent, int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The map is walked by rising handle, so of two controls with the same identifier the lower
    // handle is found.
    for (const auto& [h, c] : controls_)
        if (c.parent == parent && c.id == id && c.kind != ControlKind::Window)
            return h;
    return 0;
}

int Page::MessageBox(Hwnd owner, const std::string& text, const char* caption, uint32_t flags) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a null caption gets the default; an empty one is kept. Nothing waits for a user, so
    // IDOK comes back at once.
    boxes_.push_back({owner, caption ? caption : kDefaultBoxCaption, text, flags});
    Note(lock, "box " + boxes_.back().caption + ": " + text);
    return IDOK;
}

bool Page::Find(Hwnd window, Control& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Control* c = Get(window);
    // An unknown handle leaves `out` as it was.
    if (c)
        out = *c;
    return c != nullptr;
}

std::vector<Control> Page::Controls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Control> out;
    for (const auto& [h, c] : controls_)
        out.push_back(c);
    return out;
}

std::vector<PostedMessage> Page::Posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
}

std::vector<MessageBoxRecord> Page::Boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

std::vector<PageEvent> Page::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

bool Page::WaitFor(const std::function<bool(const Page&)>& holds, int timeoutMs) {
    // A steady clock keeps the limit right when the system time is changed. With a limit of 30 ms
    // and no change, the waits end after about 20 and 30 ms, and the condition is tested one last
    // time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Called without the lock, because the condition uses the page's own methods and the mutex
        // is not recursive.
        if (holds(*this))
            return true;
        std::unique_lock<std::mutex> lock(mutex_);
        // Woken by every change; the short slice also covers changes between the test and the wait.
        if (changed_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= until) {
            lock.unlock();
            return holds(*this);
        }
    }
}

// A change that has already copied the old observer in Note may still call it after this returns,
// so whatever that observer captures must outlive such a call.
void Page::SetObserver(std::function<void(const PageEvent&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

Page& ThePage() {
    return plat::ProcessObject<Page>("nsis.page");
}

std::string SystemMessageText(uint32_t code) {
    // A code without a case gives an empty text, for example 7, so callers need wording of their
    // own for it.
    switch (code) {
    case 0: return "The operation completed successfully.\r\n";
    case 1: return "Incorrect function.\r\n";
    case 2: return "The system cannot find the file specified.\r\n";
    case 3: return "The system cannot find the path specified.\r\n";
    case 4: return "The system cannot open the file.\r\n";
    case 5: return "Access is denied.\r\n";
    case 6: return "The handle is invalid.\r\n";
    case 8: return "Not enough memory resources are available to process this command.\r\n";
    case 15: return "The system cannot find the drive specified.\r\n";
    case 19: return "The media is write protected.\r\n";
    case 21: return "The device is not ready.\r\n";
    case 23: return "Data error (cyclic redundancy check).\r\n";
    case 29: return "The system cannot write to the specified device.\r\n";
    case 30: return "The system cannot read from the specified device.\r\n";
    case 31: return "A device attached to the system is not functioning.\r\n";
    case 32: return "The process cannot access the file because it is being used by another process.\r\n";
    case 38: return "Reached the end of the file.\r\n";
    case 80: return "The file exists.\r\n";
    case 87: return "The parameter is incorrect.\r\n";
    case 112: return "There is not enough space on the disk.\r\n";
    case 123: return "The filename, directory name, or volume label syntax is incorrect.\r\n";
    case 145: return "The directory is not empty.\r\n";
    case 161: return "The specified path is invalid.\r\n";
    case 183: return "Cannot create a file when that file already exists.\r\n";
    case 267: return "The directory name is invalid.\r\n";
    default: return {};
    }
}

} // namespace nsis
