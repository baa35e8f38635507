#pragma once
// Whether a Qt program started now finds the display it will open its windows on. Qt ends a program whose
// X display does not answer with an abort and a text about reinstalling it; a program asks here first and
// says what is wrong instead.
#include <string>

namespace plat {

// Why Qt, started now, would find no platform to open its windows on, or empty when it would: of the
// platforms it tries in turn (QT_QPA_PLATFORM's list, else Wayland where one is named and then X), none has
// its plugin and, for X and Wayland, a display that answers. Other platforms count as usable once their
// plugin is there.
std::string DisplayProblem();

// Why no Wayland compositor answers at the socket `name` (WAYLAND_DISPLAY: a name in XDG_RUNTIME_DIR, or a
// path), or empty when one answers the display's first request.
std::string WaylandProblem(const std::string& name);

} // namespace plat
