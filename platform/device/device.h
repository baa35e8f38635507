#pragma once
// Stream devices opened by name ("OTD1:", "ATM1:"), as the handheld's drivers are: bytes read and written,
// and control requests with an input and an output block. A provider registered under a name stands in
// for the driver; a device without one can be reached over a local socket where a simulator serves it,
// named by the variable LUMETRA_<NAME>_SOCKET (LUMETRA_OTD1_SOCKET, LUMETRA_ATM1_SOCKET). The board's
// driver "OTD1:" is open at most once at a time; the others take several handles at once, as their
// drivers are opened by several programs.
#include "platform/core/socket_path.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

class StreamDevice {
public:
    virtual ~StreamDevice() = default;
    // Reads up to `max` bytes, waiting up to `waitMs` for the first. The count (0: nothing came), or -1
    // with an errno-style code in `err`.
    virtual long Read(uint8_t* buffer, size_t max, uint32_t waitMs, int& err) = 0;
    // Writes up to `n` bytes: the count written, or -1 with `err`.
    virtual long Write(const uint8_t* buffer, size_t n, int& err) = 0;
    // A control request. False with `err` when the device refused it; `returned` is the output size.
    virtual bool Control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize,
                         size_t& returned, int& err) = 0;
    // The longest a write or a control request waits for the driver's answer (0: the device's own
    // limit); a request that waits longer fails with ETIMEDOUT, its late answer is dropped.
    virtual void SetReplyTimeout(uint32_t ms) { (void)ms; }
};

class DeviceProvider {
public:
    virtual ~DeviceProvider() = default;
    virtual std::unique_ptr<StreamDevice> Open(int& err) = 0;
};

// The registry is shared by the program and the modules it loads. Names compare without regard to case.
void RegisterDevice(const std::string& name, std::shared_ptr<DeviceProvider> provider);
void UnregisterDevice(const std::string& name);

// Registers a provider for as long as it lives.
class DeviceRegistration {
public:
    DeviceRegistration(std::string name, std::shared_ptr<DeviceProvider> provider);
    ~DeviceRegistration();
    DeviceRegistration(const DeviceRegistration&) = delete;
    DeviceRegistration& operator=(const DeviceRegistration&) = delete;

private:
    std::string name_;
};

// The environment variable that names the socket where "OTD1:" is served.
constexpr const char* kOtdSocketVariable = "LUMETRA_OTD1_SOCKET";

// The variable that names the socket of a device: "LUMETRA_" + the name's letters and digits in upper
// case + "_SOCKET" ("ATM1:" -> LUMETRA_ATM1_SOCKET). Empty for a name with nothing else than those and a
// closing ':'.
std::string SocketVariable(const std::string& name);

// True for a device that one handle holds at a time ("OTD1:").
bool IsExclusiveDevice(const std::string& name);

// Opens a device: its registered provider, else the socket named by its variable. Fails with ENODEV
// when there is neither, EBUSY while an exclusive device is open already.
std::unique_ptr<StreamDevice> OpenDevice(const std::string& name, int& err);

// Messages between a socket device and the server that serves it (one message per packet).
namespace bridge {
constexpr uint8_t kOpen = 'O';    // -> 'o', i32 error (0: open)
constexpr uint8_t kWrite = 'W';   // bytes -> 'w', i32 count or -error
constexpr uint8_t kRead = 'R';    // u32 max, u32 wait ms -> 'r', i32 count or -error, the bytes
constexpr uint8_t kControl = 'C'; // u32 code, u32 output size, input bytes -> 'c', i32 1 or -error, output
constexpr size_t kMaxTransfer = 65536;
} // namespace bridge

// Opens a device served on the socket at `path`.
std::unique_ptr<StreamDevice> OpenSocketDevice(const std::string& path, int& err);

// Serves the devices of a provider on a SOCK_SEQPACKET socket: each connection that asks opens one
// device, one at a time (a second open while one is held gets EBUSY), or, for a shared device, each
// connection its own.
class DeviceServer {
public:
    explicit DeviceServer(std::shared_ptr<DeviceProvider> provider, bool shared = false);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Creates the socket. A socket file of this user that no process serves is replaced; one that a live
    // process serves (EADDRINUSE), another user's (EPERM), any other file (EEXIST) is not, nor is a socket
    // made in a folder others may write without a sticky bit (EACCES). False with `err` on failure, and
    // Problem() says why in words. The socket goes with the server, unless another took its path.
    bool Listen(const std::string& path, int& err);
    const std::string& Problem() const { return problem_; }
    // Serves until `stop` reads true (checked at least every 200 ms).
    void Run(const std::atomic<bool>& stop);
    // Serves what is waiting now, waiting at most `waitMs` for something to arrive.
    void Poll(int waitMs);

private:
    struct Client;
    void Handle(Client& c, const uint8_t* msg, size_t n);

    std::shared_ptr<DeviceProvider> provider_;
    int listen_ = -1;
    std::string path_;
    SocketFile made_;
    std::string problem_;
    std::unique_ptr<Client> clients_[8];
    bool shared_ = false;
    bool busy_ = false;
};

} // namespace plat
