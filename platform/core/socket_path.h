#pragma once
// The path of a local socket that a server is about to take: one that a live process serves is left to
// it, a stale one (its server gone) is removed, any other file stays.
#include <string>

namespace plat {

// True when a process accepts connections on the socket at `path` (of any socket type).
bool SocketIsServed(const std::string& path);

// Makes `path` free for a new socket. False with `err`: EADDRINUSE while a live process serves it,
// EEXIST for a file that is no socket.
bool FreeSocketPath(const std::string& path, int& err);

} // namespace plat
