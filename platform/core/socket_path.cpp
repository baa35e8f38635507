#include "platform/core/socket_path.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

bool SocketIsServed(const std::string& path) {
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A listener of another socket type is live too: connect tells it apart from a stale file.
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        const int err = errno;
        ::close(fd);
        if (rc == 0 || err == EAGAIN || err == EINPROGRESS)
            return true;
        if (err != EPROTOTYPE)
            return false;
    }
    return false;
}

bool FreeSocketPath(const std::string& path, int& err) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode)) {
        err = EEXIST;
        return false;
    }
    if (SocketIsServed(path)) {
        err = EADDRINUSE;
        return false;
    }
    ::unlink(path.c_str());
    return true;
}

} // namespace plat
