#include "platform/display/display.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace plat {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

std::string DisplayProblem() {
    const std::string platform = Env("QT_QPA_PLATFORM");
    // "xcb" with its options ("xcb:..."); a list of platforms to try in turn is Qt's to work through.
    if (!platform.empty() && platform != "xcb" && platform.rfind("xcb:", 0) != 0) return {};
    if (platform.empty() && !Env("WAYLAND_DISPLAY").empty()) return {};
    const std::string display = Env("DISPLAY");
    if (display.empty()) return "no display is named (DISPLAY is not set)";
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
    const int error = xcb_connection_has_error(c);
    xcb_disconnect(c);
    switch (error) {
    case 0:
        return {};
    case XCB_CONN_CLOSED_PARSE_ERR:
        return "DISPLAY=" + display + " is not a display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return "the X server of DISPLAY=" + display + " has no such screen";
    case XCB_CONN_ERROR:
        return "no X server answers at DISPLAY=" + display + " (none runs there, or it refused the connection)";
    default:
        return "the X server of DISPLAY=" + display + " could not be reached (connection error " +
               std::to_string(error) + ")";
    }
}

} // namespace plat
