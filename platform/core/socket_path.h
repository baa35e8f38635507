#pragma once
// The path of a local socket that a server is about to take: one that a live process serves is left to
// it, a stale one (its server gone) of this user is removed, any other file stays. And at the server's
// stop only the socket it made goes: a socket put in its place meanwhile belongs to another server.
#include <string>
#include <sys/types.h>

namespace plat {

// True when a process accepts connections on the socket at `path` (of any socket type).
bool SocketIsServed(const std::string& path);

// Why a socket in the folder of `path` is not safe ("its folder ... may be written by others ..."): a
// folder that others may write and that has no sticky bit lets anyone replace the socket under its server.
// Empty when the folder is fit (or missing).
std::string UnsafeSocketFolder(const std::string& path);

// Makes `path` free for a new socket. False with `err` and, when asked, the reason in words about the
// path ("another process serves it"):
// EADDRINUSE while a live process serves it, EEXIST for a file that is no socket, EPERM for a socket
// of another user (stale or not, it is not this user's to remove), EACCES for an unsafe folder.
bool FreeSocketPath(const std::string& path, int& err, std::string* reason = nullptr);

// The file a socket was made as.
struct SocketFile {
    dev_t device = 0;
    ino_t inode = 0;
    bool Valid() const { return inode != 0; }
};
// The socket file at `path` now; an invalid one when no socket is there.
SocketFile SocketFileAt(const std::string& path);
// Removes the socket at `path` when it still is `made`; true when it went.
bool RemoveOwnSocket(const std::string& path, const SocketFile& made);

} // namespace plat
