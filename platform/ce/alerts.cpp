/*
 * Hands a message to the hook shared by the whole process, or writes it to the standard error
 * stream while none is installed. An ordinary alert takes one way or the other; a fatal one is
 * written first, then shown, and then the process ends.
 */
#include "platform/ce/alerts.h"

#include "platform/core/cp1251.h"
#include "platform/core/process.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace plat::ce {

namespace {

// One per process: the copy of this layer inside a module reaches the box the program installed.
struct AlertSlot {
    std::atomic<AlertHook> hook{nullptr};
};

AlertSlot& Slot() { return ProcessObject<AlertSlot>("plat.ce.alert"); }

void ToStderr(int kind, std::u16string_view text, std::u16string_view caption) {
    const char* level = kind == kAlertError ? "error" : (kind == kAlertWarning ? "warning" : "message");
    std::fprintf(stderr, "%s: %s\n%s\n", level, Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
    std::fflush(stderr);
}

} // namespace

void SetAlertHook(AlertHook hook) { Slot().hook.store(hook); }

void Alert(int kind, std::u16string_view text, std::u16string_view caption) {
    if (AlertHook hook = Slot().hook.load()) {
        // A view need not end in a zero, but the hook takes zero-terminated text.
        const std::u16string t(text), c(caption);
        hook(kind, t.c_str(), c.c_str());
        return;
    }
    ToStderr(kind, text, caption);
}

void FatalExit(std::u16string_view text, std::u16string_view caption) {
    // Written first, so the text is out even if the box fails.
    ToStderr(kAlertError, text, caption);
    if (AlertHook hook = Slot().hook.load()) {
        const std::u16string t(text), c(caption);
        hook(kAlertError, t.c_str(), c.c_str());
    }
    // _Exit need not flush open streams, so it is done here.
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace plat::ce
