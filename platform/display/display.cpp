#include "platform/display/display.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace plat {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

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
    // Not blocking: a listener whose queue is full would hold a plain connect for ever.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const bool queueFull = fd >= 0 && errno == EAGAIN;
        if (fd >= 0)
            ::close(fd);
        return queueFull ? said + " (its socket takes no more connections)" : said;
    }
    // A socket that accepts is not yet a compositor (a listener that never reads, a leftover of another
    // program): the display's sync request must be answered, as Qt's first round trip waits for it forever.
    const uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
    bool answers = ::send(fd, sync, sizeof sync, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof sync);
    uint32_t header[2] = {};
    size_t got = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (answers && got < sizeof header) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd in{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&in, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        const ssize_t n =
            ready == 1 ? ::recv(fd, reinterpret_cast<char*>(header) + got, sizeof header - got, 0) : -1;
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && ready == 1)
            continue;
        if (n <= 0)
            answers = false;
        else
            got += static_cast<size_t>(n);
    }
    // An event of the display or of the callback just made, whole enough to be one.
    answers = answers && (header[0] == 1 || header[0] == 2) && (header[1] >> 16) >= 8;
    ::close(fd);
    return answers ? std::string() : said + " (its socket takes connections, but nothing there answers)";
}

namespace {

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

// The platforms Qt tries in turn: those QT_QPA_PLATFORM lists (each name without its options), else its
// default, X, tried after Wayland where a Wayland session or display is named.
std::vector<std::string> PlatformsTried() {
    std::vector<std::string> names;
    const std::string named = Env("QT_QPA_PLATFORM");
    if (named.empty()) {
        if (!Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == "wayland")
            names.push_back("wayland");
        names.push_back("xcb");
        return names;
    }
    for (size_t from = 0; from <= named.size();) {
        size_t end = named.find(';', from);
        if (end == std::string::npos)
            end = named.size();
        const std::string entry = named.substr(from, end - from);
        const std::string name = entry.substr(0, entry.find(':'));
        if (!name.empty())
            names.push_back(name);
        from = end + 1;
    }
    return names;
}

// The platforms Qt has a plugin for, as their plugins name them (lower case): read from each plugin's
// description without loading it, in the folders Qt looks in.
std::vector<std::string> PlatformsWithPlugins() {
    QStringList folders;
    const std::string own = Env("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!own.empty())
        folders << QString::fromLocal8Bit(own.c_str());
    // Qt's own order (QT_PLUGIN_PATH, then its plugin folder), gathered here without touching the
    // application's cached paths, as no application exists yet.
    for (const QString& path :
         QString::fromLocal8Bit(Env("QT_PLUGIN_PATH").c_str()).split(':', Qt::SkipEmptyParts))
        folders << path + "/platforms";
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
        folders << QFileInfo(QString::fromLocal8Bit(self, static_cast<int>(n))).absolutePath() + "/platforms";
    std::vector<std::string> keys;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
            if (!meta.value("IID").toString().contains("QPlatformIntegrationFactoryInterface"))
                continue;
            for (const QJsonValue key : meta.value("MetaData").toObject().value("Keys").toArray()) {
                const std::string k = key.toString().toLower().toStdString();
                if (std::find(keys.begin(), keys.end(), k) == keys.end())
                    keys.push_back(k);
            }
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::string DisplayProblem() {
    // Qt aborts where no platform of its list starts: a name it has no plugin for, or a display that does
    // not answer. Each is tried in turn as Qt does; the first that would start does.
    const std::vector<std::string> tried = PlatformsTried();
    if (tried.empty())
        return {};
    const std::vector<std::string> present = PlatformsWithPlugins();
    std::string problems;
    for (const std::string& name : tried) {
        const std::string platform = Lower(name);
        // The display first: where none answers, that is what the user can mend.
        std::string problem;
        if (platform == "xcb") {
            problem = XProblem();
        } else if (platform.rfind("wayland", 0) == 0) {
            const std::string wayland = Env("WAYLAND_DISPLAY");
            problem = WaylandProblem(wayland.empty() ? "wayland-0" : wayland);
        }
        if (problem.empty() && std::find(present.begin(), present.end(), platform) == present.end()) {
            std::string known;
            for (const std::string& p : present)
                known += (known.empty() ? "" : ", ") + p;
            problem =
                "Qt has no plugin for the platform \"" + name + "\"" +
                (Env("QT_QPA_PLATFORM").empty() ? "" : " (QT_QPA_PLATFORM=" + Env("QT_QPA_PLATFORM") + ")") +
                "; it has: " + (known.empty() ? "none" : known);
        }
        if (problem.empty()) return {};
        problems += (problems.empty() ? "" : ", and ") + problem;
    }
    return problems;
}

} // namespace plat
