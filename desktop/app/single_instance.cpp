#include "desktop/app/single_instance.h"

#include "platform/core/paths.h"
#include "platform/core/socket_path.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kReadTimeoutMs = 10000;

// What tells one hand-off from another: the program root as the system resolves it (a relative
// LUMETRA_ROOT names the same root as its absolute path) and the display without its screen number.
std::string InstanceKey() {
    std::string root = plat::ProgramRoot();
    if (char* real = ::realpath(root.c_str(), nullptr)) {
        root = real;
        std::free(real);
    }
    std::string display;
    if (const char* x = std::getenv("DISPLAY"); x && *x) {
        display = x;
        const size_t colon = display.rfind(':');
        if (const size_t dot = display.find('.', colon == std::string::npos ? 0 : colon);
            dot != std::string::npos)
            display.erase(dot);
    } else if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) {
        display = std::string("wayland-") + w;
    }
    return root + '\0' + display;
}

// The socket's file name: short, as socket paths are limited, and the same for every build.
std::string SocketName() {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const char c : InstanceKey()) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "lumetra_T-%016llx", static_cast<unsigned long long>(h));
    return name;
}

// The socket of the listening instance, removed when a signal ends the process: a later start would
// otherwise find a socket nobody serves. Only what a signal handler may touch.
char g_listening[sizeof(sockaddr_un::sun_path)] = {};
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_before[std::size(kEndSignals)] = {};

void RemoveSocketAndEnd(int sig) {
    if (g_listening[0])
        ::unlink(g_listening);
    for (size_t i = 0; i < std::size(kEndSignals); ++i)
        if (kEndSignals[i] == sig)
            ::sigaction(sig, &g_before[i], nullptr);
    ::raise(sig);
}

void RemoveOnEndSignals(const std::string& path) {
    if (path.size() >= sizeof g_listening)
        return;
    std::memcpy(g_listening, path.c_str(), path.size() + 1);
    struct sigaction a {};
    a.sa_handler = RemoveSocketAndEnd;
    sigemptyset(&a.sa_mask);
    for (size_t i = 0; i < std::size(kEndSignals); ++i)
        ::sigaction(kEndSignals[i], &a, &g_before[i]);
}

void KeepOnEndSignals() {
    if (!g_listening[0])
        return;
    for (size_t i = 0; i < std::size(kEndSignals); ++i)
        ::sigaction(kEndSignals[i], &g_before[i], nullptr);
    g_listening[0] = 0;
}

bool WriteAll(int fd, const char* data, size_t size, int timeoutMs) {
    while (size) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// A connected socket to a listening instance, or -1.
int ConnectTo(const std::string& path) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !PeerIsUs(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string InstanceFolder(std::string* error) {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        folder = std::string(runtime) + "/lumetra";
    else
        folder = "/tmp/lumetra-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = folder + ": " + std::strerror(errno);
        return {};
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error)
            *error = folder + ": not a folder";
        return {};
    }
    if (st.st_uid != getuid() || (st.st_mode & 0777) != 0700) {
        if (error)
            *error = folder + ": not a private folder of this user";
        return {};
    }
    return folder;
}

std::string InstanceSocketPath() {
    const std::string folder = InstanceFolder();
    return folder.empty() ? std::string() : folder + "/" + SocketName();
}

bool FindRunningInstance(const std::string& commandLine, int timeoutMs) {
    if (commandLine.size() > kMaxHandOffBytes)
        return false;
    const int fd = ConnectTo(InstanceSocketPath());
    if (fd < 0)
        return false;
    bool accepted = false;
    const uint32_t n = static_cast<uint32_t>(commandLine.size());
    const char header[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                            static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
    if (WriteAll(fd, header, 4, timeoutMs) &&
        WriteAll(fd, commandLine.data(), commandLine.size(), timeoutMs)) {
        pollfd p{fd, POLLIN, 0};
        char reply = 0;
        int r;
        while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        if (r > 0 && recv(fd, &reply, 1, 0) == 1)
            accepted = reply == 1;
    }
    close(fd);
    return accepted;
}

TInstanceServer::TInstanceServer(QObject* parent) : QObject(parent) {}

TInstanceServer::~TInstanceServer() {
    if (server_ && server_->isListening()) {
        if (path_ == g_listening)
            KeepOnEndSignals();
        server_->close(); // removes the socket file
    }
}

bool TInstanceServer::IsListening() const {
    return server_ && server_->isListening();
}

bool TInstanceServer::Listen() {
    path_ = InstanceSocketPath();
    if (path_.empty())
        return false;
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &TInstanceServer::Accept);
    }
    if (server_->isListening())
        return true;
    // One start at a time looks and listens: of two at one moment, the later finds the first serving.
    struct Serialised {
        int fd;
        explicit Serialised(const std::string& path)
            : fd(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
            if (fd >= 0)
                while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
                }
        }
        ~Serialised() {
            if (fd >= 0)
                ::close(fd);
        }
    } serialised(path_);
    // A live instance answers; a socket file left by one that is gone does not and is replaced.
    int err = 0;
    otherListens_ = false;
    if (!plat::FreeSocketPath(path_, err)) {
        otherListens_ = err == EADDRINUSE;
        return false;
    }
    // Set before the socket appears: a signal right after must still find what to remove.
    const bool first = !g_listening[0];
    if (first)
        RemoveOnEndSignals(path_);
    if (server_->listen(QString::fromLocal8Bit(path_.c_str())))
        return true;
    // Two starts at one moment: the other one made the socket first.
    otherListens_ = server_->serverError() == QAbstractSocket::AddressInUseError;
    if (first)
        KeepOnEndSignals();
    return false;
}

void TInstanceServer::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!PeerIsUs(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setProperty("buffer", QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A sender that stalls is dropped.
        QPointer<QLocalSocket> guard(socket);
        QTimer::singleShot(kReadTimeoutMs, this, [guard] {
            if (guard && !guard->property("done").toBool())
                guard->abort();
        });
    }
}

void TInstanceServer::Read(QLocalSocket* socket) {
    if (socket->property("done").toBool())
        return;
    QByteArray buffer = socket->property("buffer").toByteArray();
    buffer += socket->readAll();
    if (buffer.size() < 4) {
        socket->setProperty("buffer", buffer);
        return;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.constData());
    const uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    if (n > kMaxHandOffBytes) {
        socket->setProperty("done", true);
        socket->abort();
        return;
    }
    if (static_cast<uint32_t>(buffer.size()) < 4 + n) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("done", true);
    socket->setProperty("buffer", QByteArray());
    // The text ends at its first zero byte, as a C string would.
    const QByteArray text = buffer.mid(4, static_cast<qsizetype>(n));
    const std::string line(text.constData());
    // Taken first, processed after: a box the command line raises must not hold the sender.
    const char ok = 1;
    socket->write(&ok, 1);
    socket->flush();
    socket->disconnectFromServer();
    QTimer::singleShot(0, this, [this, line] {
        if (OnCommandLine)
            OnCommandLine(line);
    });
}
