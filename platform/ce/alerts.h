#pragma once
// Message boxes that code without a window of its own shows: the warnings of a module called before it
// was set up, and the report of a fatal error. The program installs its box once; until then the text
// goes to the standard error stream. The box is one per process: code inside a loaded module reaches
// the hook the program installed.
#include <string_view>

namespace plat::ce {

enum AlertKind : int { kAlertInfo = 0, kAlertWarning = 1, kAlertError = 2 };

// Shows a modal box and returns when it is closed.
using AlertHook = void (*)(int kind, const char16_t* text, const char16_t* caption);

// Installs the program's box (null: back to the standard error stream).
void SetAlertHook(AlertHook hook);

void Alert(int kind, std::u16string_view text, std::u16string_view caption);

// Writes the text to the standard error stream, shows it as an error box and ends the process with exit
// code 1, without running the program's destructors (they could meet the state that failed).
[[noreturn]] void FatalExit(std::u16string_view text, std::u16string_view caption);

} // namespace plat::ce
