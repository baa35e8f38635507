/*
 * Clears a Unix socket path for a new server and later removes that server's socket.
 * FreeSocketPath checks the folder, the kind of file, a live listener and the owner, in that
 * order, before it unlinks anything. SocketFileAt notes device and inode, by which RemoveOwnSocket
 * recognises the socket when the server ends.
 */
#include "platform/core/socket_path.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

namespace {

// No trailing slash here: "/run/x/a.sock" gives "/run/x", "/a.sock" gives "/" and "a.sock" gives
// ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Falls back to the bare number when the lookup fails, also when the entry does not fit the
// buffer.
std::string UserName(uid_t uid) {
    passwd pw {};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

} // namespace

bool SocketIsServed(const std::string& path) {
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path and its closing zero must both fit; with the 108 bytes of Linux that allows 107
    // characters.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A listener of another socket type is live too: connect tells it apart from a stale file.
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
        // Non-blocking, so a server with a full queue answers EAGAIN at once instead of holding
        // the caller; that counts as served.
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        const int err = errno;
        ::close(fd);
        if (rc == 0 || err == EAGAIN || err == EINPROGRESS)
            return true;
        // EPROTOTYPE means a listener of the other type, worth the second try. Other errors, such
        // as a refused connection, end the search.
        if (err != EPROTOTYPE)
            return false;
    }
    return false;
}

std::string UnsafeSocketFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    // The sticky bit lets only owners remove or rename entries, so mode 1777 passes and 0777 is
    // refused.
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
        return "its folder " + folder +
               " may be written by others and has no sticky bit: anyone could replace the socket; use a "
               "private folder";
    return {};
}

bool FreeSocketPath(const std::string& path, int& err, std::string* reason) {
    // Sets `err` and, if wanted, the reason; on success both stay as the caller left them.
    auto fail = [&](int e, const std::string& why) {
        err = e;
        if (reason)
            *reason = why;
        return false;
    };
    if (const std::string unsafe = UnsafeSocketFolder(path); !unsafe.empty())
        return fail(EACCES, unsafe);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode))
        return fail(EEXIST, "it exists and is not a socket");
    if (SocketIsServed(path))
        return fail(EADDRINUSE, "another process serves it");
    // Whether its server is gone cannot always be told (its rights may keep us from connecting): either
    // way the socket is its user's to remove.
    if (st.st_uid != ::geteuid())
        return fail(EPERM, "it is a socket of user " + UserName(st.st_uid) +
                               ", not this user's to replace; that user may remove it, or choose another path");
    // ENOENT means someone removed it meanwhile, and the path is free all the same.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(errno, std::string("the stale socket cannot be removed: ") + std::strerror(errno));
    return true;
}

SocketFile SocketFileAt(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link to a socket yields the empty result.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return {st.st_dev, st.st_ino};
}

bool RemoveOwnSocket(const std::string& path, const SocketFile& made) {
    if (!made.Valid())
        return false;
    const SocketFile now = SocketFileAt(path);
    // A different identity means another server has since bound the same path, and its socket must
    // stay.
    if (now.device != made.device || now.inode != made.inode)
        return false;
    return ::unlink(path.c_str()) == 0;
}

} // namespace plat
