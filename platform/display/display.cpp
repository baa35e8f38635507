#include "platform/display/display.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMessageLogContext>
#include <QPluginLoader>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <utility>
#include <xcb/xcb.h>

namespace plat {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// How long a display's server has to answer: a server that takes the connection and stays silent (one
// stopped, a socket some other program listens on) would hold the toolkit's first read for ever.
constexpr auto kAnswerWait = std::chrono::seconds(2);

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
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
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

// What one attempt at the X display came to, shared with the thread that makes it: that thread may outlive
// the wait for it, blocked on a server that never answers, until the process ends.
struct XAttempt {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
};

// Why the X display DISPLAY names cannot be used, or empty when it answers.
std::string XProblem() {
    const std::string display = Env("DISPLAY");
    if (display.empty()) return "no display is named (DISPLAY is not set)";
    // Connected and asked once, as the toolkit does first, on a thread of its own: the library's reads
    // block with no time limit, and where the server does not answer this one gives up in its stead.
    const auto attempt = std::make_shared<XAttempt>();
    std::thread([attempt, display] {
        int screen = 0;
        xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
        int error = xcb_connection_has_error(c);
        if (error == 0)
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (error == 0)
            error = xcb_connection_has_error(c);
        xcb_disconnect(c);
        const std::lock_guard<std::mutex> lock(attempt->mutex);
        attempt->finished = true;
        attempt->error = error;
        attempt->done.notify_all();
    }).detach();
    int error = 0;
    {
        std::unique_lock<std::mutex> lock(attempt->mutex);
        if (!attempt->done.wait_for(lock, kAnswerWait, [&] { return attempt->finished; }))
            return "no X server answers at DISPLAY=" + display +
                   " (its socket takes connections, but nothing there answers)";
        error = attempt->error;
    }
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
        return "QT_QPA_PLATFORM=\"" + Env("QT_QPA_PLATFORM") + "\" names no platform";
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

namespace {

// What Qt said while the platform started, held until it is known whether it started.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    std::string text;
};

struct StartGuard {
    std::mutex mutex;
    std::vector<HeldMessage> held;
    std::string lead;
    FILE* to = nullptr;
    QtMessageHandler previous = nullptr;
};

StartGuard& Guard() {
    static StartGuard guard;
    return guard;
}

// The held messages as one line: each line of each, trimmed, joined by "; ". Those about the runtime folder
// say nothing of the display, and Qt's closing word on a platform that did not start blames the
// installation: it is said plainly instead.
std::string SaidInOneLine(const std::vector<HeldMessage>& held) {
    std::string line;
    for (const HeldMessage& m : held) {
        std::string text = m.text;
        if (text.rfind("QStandardPaths:", 0) == 0)
            continue;
        if (text.find("no Qt platform plugin could be initialized") != std::string::npos)
            continue;
        for (size_t from = 0; from < text.size();) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos)
                end = text.size();
            std::string part = text.substr(from, end - from);
            from = end + 1;
            const size_t a = part.find_first_not_of(" \t\r");
            if (a == std::string::npos)
                continue;
            part = part.substr(a, part.find_last_not_of(" \t\r") - a + 1);
            line += (line.empty() ? "" : "; ") + part;
        }
    }
    return line;
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    StartGuard& guard = Guard();
    std::unique_lock<std::mutex> lock(guard.mutex);
    guard.held.push_back({type, context.category ? context.category : "", message.toLocal8Bit().toStdString()});
    if (type != QtFatalMsg)
        return;
    // Qt aborts once this returns: the program ends here, saying why.
    const std::string named = Env("QT_QPA_PLATFORM"), said = SaidInOneLine(guard.held);
    std::fprintf(guard.to, "%sQt could not start its platform%s%s%s\n", guard.lead.c_str(),
                 named.empty() ? "" : (" (QT_QPA_PLATFORM=" + named + ")").c_str(), said.empty() ? "" : ": ",
                 said.c_str());
    std::fflush(guard.to);
    std::_Exit(1);
}

} // namespace

void GuardPlatformStart(const std::string& lead, FILE* to) {
    StartGuard& guard = Guard();
    {
        const std::lock_guard<std::mutex> lock(guard.mutex);
        guard.held.clear();
        guard.lead = lead;
        guard.to = to;
    }
    guard.previous = qInstallMessageHandler(HoldMessage);
}

std::string EndPlatformStartGuard(bool started) {
    StartGuard& guard = Guard();
    qInstallMessageHandler(guard.previous);
    std::vector<HeldMessage> held;
    {
        const std::lock_guard<std::mutex> lock(guard.mutex);
        held = std::move(guard.held);
        guard.held.clear();
    }
    // A platform that stands: what Qt said on the way is said as it would have been.
    if (started)
        for (const HeldMessage& m : held) {
            const QMessageLogContext context(nullptr, 0, nullptr, m.category.empty() ? "default" : m.category.c_str());
            qt_message_output(m.type, context, QString::fromLocal8Bit(m.text.c_str()));
        }
    return SaidInOneLine(held);
}

void EndWithoutScreen(const std::string& lead, FILE* to, const std::string& platform, const std::string& said) {
    std::fprintf(to, "%sQt's platform \"%s\" started, but found no screen%s%s\n", lead.c_str(), platform.c_str(),
                 said.empty() ? "" : ": ", said.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace plat
