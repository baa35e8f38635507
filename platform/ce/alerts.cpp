#include "platform/ce/alerts.h"

#include "platform/core/cp1251.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

struct AlertSlot {
    std::atomic<plat::ce::AlertHook> hook{nullptr};
};

} // namespace

// Exported from programs (see the link option of this library), so that the copy of this layer inside a
// module finds the program's slot rather than its own.
extern "C" __attribute__((visibility("default"))) void* lumetra_ce_alert_slot() {
    static AlertSlot slot;
    return &slot;
}

namespace plat::ce {

namespace {

AlertSlot& Slot() {
    static AlertSlot* const slot = [] {
        using Fn = void* (*)();
        if (auto fn = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "lumetra_ce_alert_slot")))
            return static_cast<AlertSlot*>(fn());
        return static_cast<AlertSlot*>(lumetra_ce_alert_slot());
    }();
    return *slot;
}

void ToStderr(int kind, std::u16string_view text, std::u16string_view caption) {
    const char* level = kind == kAlertError ? "error" : (kind == kAlertWarning ? "warning" : "message");
    std::fprintf(stderr, "%s: %s\n%s\n", level, Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
    std::fflush(stderr);
}

} // namespace

void SetAlertHook(AlertHook hook) { Slot().hook.store(hook); }

void Alert(int kind, std::u16string_view text, std::u16string_view caption) {
    if (AlertHook hook = Slot().hook.load()) {
        const std::u16string t(text), c(caption);
        hook(kind, t.c_str(), c.c_str());
        return;
    }
    ToStderr(kind, text, caption);
}

void FatalExit(std::u16string_view text, std::u16string_view caption) {
    ToStderr(kAlertError, text, caption);
    if (AlertHook hook = Slot().hook.load()) {
        const std::u16string t(text), c(caption);
        hook(kAlertError, t.c_str(), c.c_str());
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace plat::ce
