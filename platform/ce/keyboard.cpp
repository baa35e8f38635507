/*
 * Answers the auto-repeat queries from two sources: the settings in force come from the registry
 * on each call, while the offered values and the notice count sit in one shared object under its
 * mutex. A caller takes the counts from GetKeyRepeatInfo, where -1 stands for the two ends of a
 * range, and then fetches that many numbers with GetKeyRepeatValues.
 */
#include "platform/ce/keyboard.h"

#include "platform/core/process.h"
#include "platform/core/registry.h"

#include <mutex>

namespace plat::ce {
namespace {

struct KeyboardState {
    std::mutex mutex;
    KeyRepeatRanges ranges;
    int notices = 0;
};

KeyboardState& State() {
    static KeyboardState& s = ProcessObject<KeyboardState>("plat.ce.keyboard");
    return s;
}

int32_t ReadDword(const char* name, int32_t fallback) {
    RegistryValue v;
    // A failed read and a value of another type both give the fallback.
    if (ReadRegistryValue("HKEY_CURRENT_USER\\ControlPanel\\Keybd", name, v) != RegistryRead::Ok ||
        v.type != RegistryType::Dword)
        return fallback;
    return static_cast<int32_t>(v.dword);
}

} // namespace

bool GetKeyRepeatInfo(KeyRepeatInfo& info) {
    std::lock_guard<std::mutex> lock(State().mutex);
    const KeyRepeatRanges& r = State().ranges;
    info.initialDelay = ReadDword("InitialDelay", 500);
    info.repeatRate = ReadDword("RepeatRate", 20);
    info.delayCount = r.delayRange ? -1 : static_cast<int32_t>(r.delays.size());
    info.rateCount = r.rateRange ? -1 : static_cast<int32_t>(r.rates.size());
    return true;
}

bool GetKeyRepeatValues(int32_t* values, size_t count) {
    std::lock_guard<std::mutex> lock(State().mutex);
    const KeyRepeatRanges& r = State().ranges;
    // The count must match exactly: the default ranges need 2 + 2 = 4 and give 250, 1000, 2, 30.
    if (!values || count != r.delays.size() + r.rates.size())
        return false;
    for (int32_t d : r.delays)
        *values++ = d;
    for (int32_t x : r.rates)
        *values++ = x;
    return true;
}

void SetKeyRepeatRanges(const KeyRepeatRanges& ranges) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().ranges = ranges;
}

void NotifyKeyboardChanged() {
    std::lock_guard<std::mutex> lock(State().mutex);
    ++State().notices;
}

int KeyboardChangeNotices() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().notices;
}

} // namespace plat::ce
