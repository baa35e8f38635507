/*
 * Encodes and decodes length-prefixed little-endian messages and opens the Unix sockets that carry
 * them. A payload is built with a Writer, sent by SendFrame, taken in by ReceiveFrame and picked
 * apart by a Reader over the same bytes, so each Writer call needs the matching Reader call in the
 * same order. Socket setup is separate: SocketPath picks the path, which ListenSocket or
 * ConnectSocket turns into a descriptor the caller then owns. Failures come back as return values,
 * with errno text where an error string is offered.
 */
#include "platform/rapi/protocol.h"

#include "platform/core/socket_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rapi::wire {
namespace {

// Indexed by Op, so the order must follow the enum; the empty first entry fills slot 0, since
// operations start at 1.
const char* const kOpNames[] = {"",
                                "Hello",
                                "CreateFile",
                                "ReadFile",
                                "WriteFile",
                                "SetFilePointer",
                                "CloseHandle",
                                "GetFileSize",
                                "FindFirstFile",
                                "FindNextFile",
                                "FindClose",
                                "DeleteFile",
                                "MoveFile",
                                "CopyFile",
                                "CreateDirectory",
                                "RemoveDirectory",
                                "GetFileAttributes",
                                "CreateProcess",
                                "RegCreateKeyEx",
                                "RegOpenKeyEx",
                                "RegCloseKey",
                                "RegQueryValueEx",
                                "RegSetValueEx",
                                "RegDeleteKey",
                                "RegDeleteValue",
                                "RegEnumKeyEx",
                                "RegEnumValue",
                                "RegQueryInfoKey",
                                "Invoke",
                                "StreamRead",
                                "StreamWrite",
                                "StreamClose"};
// Catches an operation added without a name or the reverse, but not two names in swapped order.
static_assert(sizeof kOpNames / sizeof kOpNames[0] == OpCount);

// A stream socket may take only part of the data, so this loops until all n bytes are gone.
// MSG_NOSIGNAL turns the SIGPIPE of a closed peer into an ordinary error return.
bool SendAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Fills the buffer completely or fails; a peer that closes midway counts as failure. With n zero
// it succeeds without touching the socket, which is how an empty payload passes.
bool ReceiveAll(int fd, uint8_t* p, size_t n) {
    while (n) {
        const ssize_t k = recv(fd, p, n, 0);
        if (k == 0)
            return false;
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

uint32_t Le32(const uint8_t* p) {
    // The top byte is widened to unsigned first, because shifting an int of 0x80 or more by 24
    // would reach the sign bit. Replies need this: 01 00 00 80 gives 0x80000001, Hello with
    // kReplyBit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    // The size must stay below that of sun_path, leaving room for the terminator copied along with
    // the path.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::string OpName(uint32_t op) {
    return op > 0 && op < OpCount ? kOpNames[op] : "";
}

uint32_t OpByName(const std::string& name) {
    for (uint32_t op = 1; op < OpCount; ++op) {
        if (strcasecmp(kOpNames[op], name.c_str()) == 0)
            return op;
    }
    return 0;
}

Writer& Writer::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
        data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    return U32(static_cast<uint32_t>(v >> 32));
}

// The count is in 16-bit units, not bytes, and no terminator is written: "AB" becomes 02 00 00 00
// 41 00 42 00.
Writer& Writer::Text(const std::u16string& s) {
    U32(static_cast<uint32_t>(s.size()));
    for (char16_t c : s) {
        data_.push_back(static_cast<uint8_t>(c));
        data_.push_back(static_cast<uint8_t>(c >> 8));
    }
    return *this;
}

Writer& Writer::Bytes(const void* data, size_t n) {
    U32(static_cast<uint32_t>(n));
    const auto* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + n);
    return *this;
}

// After a failure this keeps returning 0 without moving, so a caller can read several fields and
// test Ok() once at the end.
uint32_t Reader::U32() {
    if (!ok_ || left_ < 4) {
        ok_ = false;
        return 0;
    }
    const uint32_t v = Le32(p_);
    p_ += 4;
    left_ -= 4;
    return v;
}

uint64_t Reader::U64() {
    // The low half is read in its own statement because the operands of | have no fixed evaluation
    // order, and the halves must be consumed low first.
    const uint64_t lo = U32();
    return lo | (uint64_t(U32()) << 32);
}

std::u16string Reader::Text(size_t maxUnits) {
    const uint32_t n = U32();
    // Checked before the string is allocated. Halving left_ instead of doubling n avoids overflow:
    // with n 3 and 5 bytes left, 5 / 2 is 2, so the read fails.
    if (!ok_ || n > maxUnits || n > left_ / 2) {
        ok_ = false;
        return {};
    }
    std::u16string s(n, u'\0');
    for (uint32_t i = 0; i < n; ++i)
        s[i] = static_cast<char16_t>(p_[2 * i] | (p_[2 * i + 1] << 8));
    p_ += 2 * size_t(n);
    left_ -= 2 * size_t(n);
    return s;
}

std::vector<uint8_t> Reader::Bytes(size_t maxBytes) {
    const uint32_t n = U32();
    if (!ok_ || n > maxBytes || n > left_) {
        ok_ = false;
        return {};
    }
    std::vector<uint8_t> v(p_, p_ + n);
    p_ += n;
    left_ -= n;
    return v;
}

// Header and payload go out from one buffer, but SendAll may need several sends, so threads
// sharing a descriptor must not call this at the same time.
bool SendFrame(int fd, uint32_t op, const std::vector<uint8_t>& payload) {
    if (payload.size() > kMaxFrame)
        return false;
    std::vector<uint8_t> frame;
    frame.reserve(8 + payload.size());
    Writer header;
    header.U32(static_cast<uint32_t>(payload.size())).U32(op);
    frame = header.Data();
    frame.insert(frame.end(), payload.begin(), payload.end());
    return SendAll(fd, frame.data(), frame.size());
}

// The frame's contents count only when this returns true: op and the payload size are already set
// if the payload then fails to arrive.
bool ReceiveFrame(int fd, Frame& frame) {
    uint8_t header[8];
    if (!ReceiveAll(fd, header, sizeof header))
        return false;
    const uint32_t length = Le32(header);
    if (length > kMaxFrame)
        return false;
    frame.op = Le32(header + 4);
    frame.payload.resize(length);
    return ReceiveAll(fd, frame.payload.data(), length);
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

std::string SocketPath(std::string* error) {
    const char* given = std::getenv(kSocketVariable);
    // A path from the environment is returned as it is, without creating or checking its folder.
    if (given && *given)
        return given;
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
    // An existing folder passes mkdir above, so its type, owner and exact mode are checked here.
    // lstat does not follow a symbolic link, so a link placed under that name is refused even if
    // it leads to a suitable folder.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 0777) != 0700) {
        if (error)
            *error = folder + ": not a private folder of this user";
        return {};
    }
    return folder + "/rapi.sock";
}

int ConnectSocket(const std::string& path) {
    sockaddr_un addr;
    if (!FillAddress(path, addr))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The peer's user can be asked for only once connected, so a server run by someone else is
    // dropped here before any frame is sent.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !PeerIsSameUser(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

int ListenSocket(const std::string& path, std::string& error, plat::SocketFile* made) {
    sockaddr_un addr;
    if (!FillAddress(path, addr)) {
        error = path + ": not a usable socket path";
        return -1;
    }
    const size_t slash = path.rfind('/');
    // A bare file name or one directly under the root has no folder to make. Only the last folder
    // is created; a missing parent makes mkdir fail.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = folder + ": " + std::strerror(errno);
            return -1;
        }
    }
    // A live handheld keeps its socket; a stale one is replaced.
    int err = 0;
    if (!plat::FreeSocketPath(path, err, &error)) {
        error = path + ": " + error;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // The socket is made 0600: no moment in which another user could connect.
    const mode_t old = umask(0177);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Saved before later calls can change errno. The mask is put back on success and failure
    // alike, as it belongs to the whole process and affects files made by other threads too.
    const int bindErr = errno;
    umask(old);
    if (bound != 0) {
        error = path + ": " + std::strerror(bindErr);
        close(fd);
        return -1;
    }
    // Noted right after bind, so that both the cleanup below and the caller's later removal can
    // name the file made here.
    const plat::SocketFile socketFile = plat::SocketFileAt(path);
    if (listen(fd, 8) != 0) {
        error = path + ": " + std::strerror(errno);
        plat::RemoveOwnSocket(path, socketFile);
        close(fd);
        return -1;
    }
    if (made)
        *made = socketFile;
    return fd;
}

} // namespace rapi::wire
