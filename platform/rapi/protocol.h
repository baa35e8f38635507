#pragma once
// The wire between the PC's remote-API layer and the handheld that serves it: a Unix stream socket that
// only the user can reach (the socket 0600, by default in a 0700 folder, both ends check the peer's
// user). Every
// message is a frame {u32 length, u32 operation, payload}, little-endian, with `length` the payload's
// size; a frame above kMaxFrame ends the connection before anything is allocated for it.
// A request's payload starts with a u32 call number; the reply (operation | kReplyBit) starts with the
// same number, the u32 result and the handheld's u32 last error, then the operation's data. Calls may
// overlap (a call into a handheld library can block for the whole session), so replies come in the
// order they finish.
#include "platform/core/socket_path.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rapi::wire {

constexpr uint32_t kMaxFrame = 1u << 20;
constexpr uint32_t kReplyBit = 0x80000000u;
constexpr uint32_t kVersion = 1;
constexpr size_t kMaxName = 259; // a find name's units, without the terminator

enum Op : uint32_t {
    Hello = 1,
    CreateFile,
    ReadFile,
    WriteFile,
    SetFilePointer,
    CloseHandle,
    GetFileSize,
    FindFirstFile,
    FindNextFile,
    FindClose,
    DeleteFile,
    MoveFile,
    CopyFile,
    CreateDirectory,
    RemoveDirectory,
    GetFileAttributes,
    CreateProcess,
    RegCreateKeyEx,
    RegOpenKeyEx,
    RegCloseKey,
    RegQueryValueEx,
    RegSetValueEx,
    RegDeleteKey,
    RegDeleteValue,
    RegEnumKeyEx,
    RegEnumValue,
    RegQueryInfoKey,
    Invoke,
    StreamRead,
    StreamWrite,
    StreamClose,
    OpCount
};

// The name of an operation for logs and knobs ("ReadFile"); empty for an unknown number.
std::string OpName(uint32_t op);
// The operation called `name` (case ignored), or 0.
uint32_t OpByName(const std::string& name);

// Builds a payload.
class Writer {
public:
    Writer& U32(uint32_t v);
    Writer& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Writer& U64(uint64_t v);
    Writer& Text(const std::u16string& s); // u32 unit count, the units
    Writer& Bytes(const void* data, size_t n); // u32 count, the bytes
    const std::vector<uint8_t>& Data() const { return data_; }

private:
    std::vector<uint8_t> data_;
};

// Reads a payload; every read checks what remains, and a short payload makes Ok() false for good.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    std::u16string Text(size_t maxUnits = kMaxFrame / 2);
    std::vector<uint8_t> Bytes(size_t maxBytes = kMaxFrame);
    bool Ok() const { return ok_; }
    size_t Left() const { return left_; }

private:
    const uint8_t* p_;
    size_t left_;
    bool ok_ = true;
};

struct Frame {
    uint32_t op = 0;
    std::vector<uint8_t> payload;
};

// Sends one frame (the whole of it, or false). Safe against a closed peer (no signal).
bool SendFrame(int fd, uint32_t op, const std::vector<uint8_t>& payload);
// Receives one frame; false at the end of the stream, on an error, or for a frame above kMaxFrame.
bool ReceiveFrame(int fd, Frame& frame);

// True when the peer of a connected Unix socket runs as this process's user.
bool PeerIsSameUser(int fd);

// The socket's path: LUMETRA_RAPI_SOCKET when set, else "rapi.sock" in the user's private runtime
// folder ($XDG_RUNTIME_DIR/lumetra, else /tmp/lumetra-<uid>), made 0700 when missing. Empty (the reason
// in `error`) when that folder is not a private folder of this user.
std::string SocketPath(std::string* error = nullptr);
constexpr const char* kSocketVariable = "LUMETRA_RAPI_SOCKET";

// A connected socket to `path`, checked to be served by this user; -1 when there is none.
int ConnectSocket(const std::string& path);
// A listening socket at `path`: its folder is made 0700 when missing, a stale socket of this user there
// is replaced (any other file is not; see plat::FreeSocketPath), the socket is 0600 from the start; `made`
// gets the file it was made as, for its removal at the end. -1 with `error`.
int ListenSocket(const std::string& path, std::string& error, plat::SocketFile* made = nullptr);

} // namespace rapi::wire
