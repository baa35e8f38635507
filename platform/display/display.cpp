#include "platform/display/display.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace plat {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Why no Wayland compositor can be reached at the socket WAYLAND_DISPLAY names (a name in XDG_RUNTIME_DIR, or a
// path), or empty when one accepts a connection.
std::string WaylandProblem(const std::string& name) {
    const std::string said = "no Wayland compositor answers at WAYLAND_DISPLAY=" + name;
    std::string path = name;
    if (name[0] != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty()) return said + " (XDG_RUNTIME_DIR is not set)";
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return said + " (its socket's path is too long)";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return answers ? std::string() : said;
}

// Why the X display DISPLAY names cannot be used, or empty when it answers.
std::string XProblem() {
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

} // namespace

std::string DisplayProblem() {
    const std::string platform = Env("QT_QPA_PLATFORM");
    // "xcb" with its options ("xcb:..."); a list of platforms to try in turn is Qt's to work through.
    if (!platform.empty() && platform != "xcb" && platform.rfind("xcb:", 0) != 0) return {};
    // Qt tries a Wayland display first and falls back on X: a stale WAYLAND_DISPLAY (its compositor gone, a
    // session's leftover) leaves the program to the X display, where a dead one aborts it.
    const std::string wayland = Env("WAYLAND_DISPLAY");
    if (platform.empty() && !wayland.empty()) {
        const std::string problem = WaylandProblem(wayland);
        if (problem.empty()) return {};
        const std::string x = XProblem();
        return x.empty() ? x : problem + ", and " + x;
    }
    return XProblem();
}

} // namespace plat
