#pragma once
// The keyboard driver's auto-repeat as this system has it: no driver of its own, but the same two
// answers the instrument's driver gives (the settings in force, and the selectable delays and rates as
// lists or as ranges) and the notice that the settings changed. The settings in force are the user's
// registry values "InitialDelay" and "RepeatRate" (key ControlPanel\Keybd), which the settings program
// writes before it sends the notice.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::ce {

// First answer: settings in force and how many values each list has (-1: the list is a range given by
// its two ends).
struct KeyRepeatInfo {
    int32_t initialDelay = 0;
    int32_t repeatRate = 0;
    int32_t delayCount = 0;
    int32_t rateCount = 0;
};

// What the driver offers: delays in milliseconds and rates in keys a second; a range when `*Range`.
struct KeyRepeatRanges {
    std::vector<int32_t> delays{250, 1000};
    bool delayRange = true;
    std::vector<int32_t> rates{2, 30};
    bool rateRange = true;
};

bool GetKeyRepeatInfo(KeyRepeatInfo& info);
// Second answer: the delays followed by the rates; false when `count` is not their number.
bool GetKeyRepeatValues(int32_t* values, size_t count);

// The driver's offer (tests; the default is 250..1000 ms and 2..30 a second).
void SetKeyRepeatRanges(const KeyRepeatRanges& ranges);

// The window system's notice that the keyboard settings changed; notices sent so far.
void NotifyKeyboardChanged();
int KeyboardChangeNotices();

} // namespace plat::ce
