#pragma once
// Whether a Qt program started now finds the display it will open its windows on. Qt ends a program whose
// X display does not answer with an abort and a text about reinstalling it; a program asks here first and
// says what is wrong instead.
#include <string>

namespace plat {

// Why the X display that the environment names cannot be used (DISPLAY unset, nothing answering there, a
// screen it lacks), or empty when it answers. Empty too where Qt is told another platform (QT_QPA_PLATFORM
// other than "xcb") or a Wayland compositor answers at WAYLAND_DISPLAY: that is Qt's to judge.
std::string DisplayProblem();

} // namespace plat
