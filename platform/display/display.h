#pragma once
// Whether a Qt program started now finds the display it will open its windows on. Qt ends a program whose
// X display does not answer with an abort and a text about reinstalling it; a program asks here first and
// says what is wrong instead.
#include <cstdio>
#include <string>

namespace plat {

// Why Qt, started now, would find no platform to open its windows on, or empty when it would: of the
// platforms it tries in turn (QT_QPA_PLATFORM's list, else Wayland where one is named and then X), none has
// its plugin and, for X and Wayland, a display that answers within two seconds. Other platforms count as
// usable once their plugin is there (whether they start shows only when Qt starts them: see the guard below).
std::string DisplayProblem();

// Why no Wayland compositor answers at the socket `name` (WAYLAND_DISPLAY: a name in XDG_RUNTIME_DIR, or a
// path), or empty when one answers the display's first request.
std::string WaylandProblem(const std::string& name);

// Qt ends a program whose platform does not start (no device for it, no display it can open) with an abort.
// Installed just before the application object is made, this guard makes that end one line on `to`, `lead`
// followed by why (what Qt said on the way), and an exit with status 1. What Qt says meanwhile is held.
void GuardPlatformStart(const std::string& lead, FILE* to);

// Ends the guard once the application object stands: where its platform `started`, what Qt said meanwhile
// is said now as it would have been. Returns that in one line ("" for nothing).
std::string EndPlatformStartGuard(bool started);

// A platform that started but found no screen (a frame buffer device missing) cannot show a window: says so on
// `to` after `lead`, with what Qt `said`, and ends the process with status 1 at once, leaving the half-started
// platform as it is (its libraries' teardown is not ours to run).
[[noreturn]] void EndWithoutScreen(const std::string& lead, FILE* to, const std::string& platform,
                                   const std::string& said);

} // namespace plat
