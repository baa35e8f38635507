#pragma once
// One running program takes the command lines of later starts of the same program root on the same
// display; other roots and displays have hand-offs of their own. The hand-off is a local socket in a
// folder only the user can enter (0700, owned by the user), and the receiver checks the peer's user
// too, so no other user can feed a command line in. A message is a 32-bit little-endian length and
// that many bytes of command line; the receiver answers one byte 1 when it has taken the line and
// processes it right after, so a question the line raises never holds the sender.
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

constexpr size_t kMaxHandOffBytes = 64 * 1024;

// $XDG_RUNTIME_DIR/lumetra when that is set, else /tmp/lumetra-<uid>; created when missing. Empty
// when the folder is not a directory of this user with mode 0700 (the reason goes to `error`).
std::string InstanceFolder(std::string* error = nullptr);
// The socket path inside InstanceFolder() of this program root (LUMETRA_ROOT or the executable's folder)
// on this display (DISPLAY, else WAYLAND_DISPLAY); empty when the folder is unsafe.
std::string InstanceSocketPath();

// Offers the command line to a running instance; true when it took it. Needs no application object,
// so a later start can hand over before it opens a display.
bool FindRunningInstance(const std::string& commandLine, int timeoutMs = 60000);

class TInstanceServer : public QObject {
    Q_OBJECT
public:
    // Processes a handed-over command line; runs on the GUI thread.
    std::function<void(const std::string& commandLine)> OnCommandLine;

    explicit TInstanceServer(QObject* parent = nullptr);
    ~TInstanceServer() override;

    // Starts listening; false when the folder is unsafe or another live instance listens already. A
    // socket left by an instance that is gone is replaced. Until the server goes, an end by SIGTERM,
    // SIGINT or SIGHUP removes the socket first.
    bool Listen();
    bool IsListening() const;
    // After a failed Listen: another live instance of this root and display listens.
    bool OtherListens() const { return otherListens_; }
    std::string SocketPath() const { return path_; }

private:
    void Accept();
    void Read(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
    std::string path_;
    bool otherListens_ = false;
};
