/*
 * Gives programs byte-stream devices by name and lets one process serve its device to others over
 * a Unix socket. OpenDevice prefers a provider registered in this process and otherwise connects
 * to the socket named by an environment variable; DeviceServer answers at the far end by driving
 * its own provider. Each request is one packet that starts with its kind, and the reply carries a
 * kind byte, a 32-bit status and any data. Providers and the names of open exclusive devices sit
 * in one registry under a mutex. A server needs a successful Listen before Poll or Run can serve
 * anyone.
 */
#include "platform/device/device.h"

#include "platform/core/clock.h"
#include "platform/core/process.h"
#include "platform/core/socket_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <chrono>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale. Registry keys go
// through here, which makes device names case-insensitive.
std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// The mutex guards both containers. `open` holds exclusive names only; other devices may be opened
// any number of times without an entry.
struct Devices {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<DeviceProvider>> providers;
    std::set<std::string> open;
};

Devices& Registry() {
    static Devices& d = ProcessObject<Devices>("plat.devices");
    return d;
}

// Holds the device's name as open until it is closed.
class OpenDeviceGuard : public StreamDevice {
public:
    OpenDeviceGuard(std::string name, std::unique_ptr<StreamDevice> inner)
        : name_(std::move(name)), inner_(std::move(inner)) {}
    // The inner device is closed before the name is released, so a new open cannot start while the
    // old one is still closing. The lock is taken only afterwards, so a slow close does not hold
    // up the registry.
    ~OpenDeviceGuard() override {
        inner_.reset();
        std::lock_guard<std::mutex> lock(Registry().mutex);
        Registry().open.erase(name_);
    }
    long Read(uint8_t* b, size_t max, uint32_t waitMs, int& err) override {
        return inner_->Read(b, max, waitMs, err);
    }
    long Write(const uint8_t* b, size_t n, int& err) override { return inner_->Write(b, n, err); }
    bool Control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize, size_t& returned,
                 int& err) override {
        return inner_->Control(code, in, inSize, out, outSize, returned, err);
    }
    void SetReplyTimeout(uint32_t ms) override { inner_->SetReplyTimeout(ms); }

private:
    std::string name_;
    std::unique_ptr<StreamDevice> inner_;
};

// Low byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01. GetU32 is its
// inverse.
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// A packet socket takes a message whole or not at all, so there is no remainder to send.
// MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a signal that would end the
// process.
bool SendMessage(int fd, const std::vector<uint8_t>& msg, int& err) {
    for (;;) {
        if (::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size()))
            return true;
        if (errno == EINTR)
            continue;
        err = errno;
        return false;
    }
}

// Receives one message, waiting up to `waitMs`; false with `err` on failure, time-out or hang-up.
bool ReceiveMessage(int fd, std::vector<uint8_t>& msg, int waitMs, int& err) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, waitMs)) < 0 && errno == EINTR) {
    }
    if (r <= 0) {
        err = r == 0 ? ETIMEDOUT : errno;
        return false;
    }
    // Room for the largest transfer plus its header, which is at most 9 bytes (kind and two 32-bit
    // words). One recv returns one message, because the socket type keeps message boundaries.
    msg.resize(bridge::kMaxTransfer + 16);
    ssize_t n;
    while ((n = ::recv(fd, msg.data(), msg.size(), 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) {
        err = n == 0 ? EPIPE : errno;
        return false;
    }
    msg.resize(static_cast<size_t>(n));
    return true;
}

// The answer of the server to a request: the kind, the status word and what follows.
constexpr int kServerGraceMs = 5000;

// Client end of the bridge; owns the descriptor. It has no lock, and replies are matched to
// requests by order alone, so calls on one object must not overlap.
class SocketDevice : public StreamDevice {
public:
    explicit SocketDevice(int fd) : fd_(fd) {}
    ~SocketDevice() override { ::close(fd_); }

    // Capped at the grace time before the cast, so a huge value cannot turn negative. Zero selects
    // the default in ReplyLimit.
    void SetReplyTimeout(uint32_t ms) override { replyTimeoutMs_ = static_cast<int>(std::min<uint32_t>(ms, kServerGraceMs)); }

    // Sends one request and waits for its own answer, with a single deadline covering the stale
    // answers too. If two earlier requests timed out, `unanswered_` is 2 and becomes 3 here; two
    // replies are dropped and the third is the one wanted. A time-out leaves the count raised, so
    // a later call drops the late answer.
    bool Exchange(const std::vector<uint8_t>& request, uint8_t kind, int waitMs, int32_t& status,
                  std::vector<uint8_t>& reply, int& err) {
        if (!SendMessage(fd_, request, err))
            return false;
        // The server answers in order: the answers of requests that timed out come first and are dropped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // Clamped at zero because a negative time makes poll wait forever. With zero, a reply that
        // has already arrived is still picked up.
        auto left = [&deadline] {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            return static_cast<int>(std::max<int64_t>(0, ms.count()));
        };
        ++unanswered_;
        while (unanswered_ > 1) {
            if (!ReceiveMessage(fd_, reply, left(), err))
                return false;
            --unanswered_;
        }
        if (!ReceiveMessage(fd_, reply, left(), err))
            return false;
        --unanswered_;
        // Five bytes are the kind and the status word. Callers subtract 5 from the reply's size
        // and rely on this check. The '?' reply to an unknown request also ends here as EPROTO.
        if (reply.size() < 5 || reply[0] != kind) {
            err = EPROTO;
            return false;
        }
        status = static_cast<int32_t>(GetU32(reply.data() + 1));
        return true;
    }

    long Read(uint8_t* buffer, size_t max, uint32_t waitMs, int& err) override {
        std::vector<uint8_t> req{bridge::kRead}, reply;
        PutU32(req, static_cast<uint32_t>(std::min(max, bridge::kMaxTransfer)));
        PutU32(req, waitMs);
        int32_t status = 0;
        // The server may use up the whole `waitMs` before it answers, so the grace time comes on
        // top: 200 gives 5200. The sum is made in 64 bits and capped to fit an int.
        const int limit = static_cast<int>(std::min<uint64_t>(uint64_t(waitMs) + kServerGraceMs, INT32_MAX));
        if (!Exchange(req, 'r', limit, status, reply, err))
            return -1;
        if (status < 0) {
            err = -status;
            return -1;
        }
        // The status is only the count the server claims; the bytes received and the caller's
        // buffer limit it too. A status of 10 with a 12-byte reply copies 7.
        const size_t n = std::min({static_cast<size_t>(status), reply.size() - 5, max});
        std::memcpy(buffer, reply.data() + 5, n);
        // The wait happened on the other side: the program's own (virtual) clock moves by it.
        if (n == 0)
            AdvanceFixedNow(waitMs);
        return static_cast<long>(n);
    }

    // Sends at most one transfer's worth and returns the count the far device took, which may be
    // less than `n`; the caller has to send the rest.
    long Write(const uint8_t* buffer, size_t n, int& err) override {
        const size_t piece = std::min(n, bridge::kMaxTransfer);
        std::vector<uint8_t> req{bridge::kWrite}, reply;
        req.insert(req.end(), buffer, buffer + piece);
        int32_t status = 0;
        if (!Exchange(req, 'w', ReplyLimit(), status, reply, err))
            return -1;
        if (status < 0) {
            err = -status;
            return -1;
        }
        return status;
    }

    bool Control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize, size_t& returned,
                 int& err) override {
        returned = 0;
        // Too large a request is refused here, where Read and Write shorten theirs: a control call
        // cut in pieces would not be the same call.
        if (inSize > bridge::kMaxTransfer || outSize > bridge::kMaxTransfer) {
            err = EINVAL;
            return false;
        }
        std::vector<uint8_t> req{bridge::kControl}, reply;
        PutU32(req, code);
        PutU32(req, static_cast<uint32_t>(outSize));
        if (inSize)
            req.insert(req.end(), static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
        int32_t status = 0;
        if (!Exchange(req, 'c', ReplyLimit(), status, reply, err))
            return false;
        if (status < 0) {
            err = -status;
            return false;
        }
        // The length comes from the reply itself, since the status of a successful control call is
        // just 1.
        returned = std::min(outSize, reply.size() - 5);
        if (returned)
            std::memcpy(out, reply.data() + 5, returned);
        return true;
    }

private:
    int ReplyLimit() const { return replyTimeoutMs_ > 0 ? replyTimeoutMs_ : kServerGraceMs; }

    int fd_;
    int replyTimeoutMs_ = 0;
    int unanswered_ = 0; // requests sent whose answers have not been read
};

bool MakeAddress(const std::string& path, sockaddr_un& addr, int& err) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminator in `sun_path`. An empty path is refused with the
    // same error.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        err = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

// Builds the variable's name from the device's: "otd1:" gives "LUMETRA_OTD1_SOCKET". One trailing
// colon is dropped; if anything but letters and digits remains, or nothing at all, the result is
// empty and OpenDevice looks up no variable.
std::string SocketVariable(const std::string& name) {
    std::string core = Upper(name);
    if (!core.empty() && core.back() == ':')
        core.pop_back();
    if (core.empty())
        return {};
    for (char c : core)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};
    return "LUMETRA_" + core + "_SOCKET";
}

bool IsExclusiveDevice(const std::string& name) {
    return Upper(name) == "OTD1:";
}

// A second registration under the same name replaces the first, and a null provider removes the
// entry.
void RegisterDevice(const std::string& name, std::shared_ptr<DeviceProvider> provider) {
    std::lock_guard<std::mutex> lock(Registry().mutex);
    if (provider)
        Registry().providers[Upper(name)] = std::move(provider);
    else
        Registry().providers.erase(Upper(name));
}

void UnregisterDevice(const std::string& name) {
    RegisterDevice(name, nullptr);
}

DeviceRegistration::DeviceRegistration(std::string name, std::shared_ptr<DeviceProvider> provider)
    : name_(std::move(name)) {
    RegisterDevice(name_, std::move(provider));
}

// Unregisters by name, so the entry goes whichever provider it holds by then.
DeviceRegistration::~DeviceRegistration() {
    UnregisterDevice(name_);
}

// Connecting is not enough: the device counts as open only once the server has answered the open
// request with status 0.
std::unique_ptr<StreamDevice> OpenSocketDevice(const std::string& path, int& err) {
    sockaddr_un addr;
    if (!MakeAddress(path, addr, err))
        return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        err = errno;
        ::close(fd);
        return nullptr;
    }
    // From here the object owns the descriptor, so the failure returns below close it.
    auto device = std::make_unique<SocketDevice>(fd);
    int32_t status = 0;
    std::vector<uint8_t> reply;
    if (!device->Exchange({bridge::kOpen}, 'o', kServerGraceMs, status, reply, err))
        return nullptr;
    // An open reply carries a positive errno, unlike read, write and control, whose errors are
    // negative because their other values mean success.
    if (status != 0) {
        err = status;
        return nullptr;
    }
    return device;
}

// An exclusive name is reserved under the lock, then the device is opened without it, as a socket
// open can wait for seconds. The reservation then passes to an OpenDeviceGuard, or is withdrawn if
// the open failed.
std::unique_ptr<StreamDevice> OpenDevice(const std::string& name, int& err) {
    const std::string key = Upper(name);
    const bool exclusive = IsExclusiveDevice(key);
    std::shared_ptr<DeviceProvider> provider;
    {
        std::lock_guard<std::mutex> lock(Registry().mutex);
        if (exclusive && Registry().open.count(key)) {
            err = EBUSY;
            return nullptr;
        }
        // Copying the shared pointer keeps the provider alive if it is unregistered while Open
        // runs.
        auto it = Registry().providers.find(key);
        if (it != Registry().providers.end())
            provider = it->second;
        if (exclusive)
            Registry().open.insert(key); // held while opening
    }
    std::unique_ptr<StreamDevice> device;
    const std::string variable = SocketVariable(key);
    const char* socket = variable.empty() ? nullptr : std::getenv(variable.c_str());
    if (provider) {
        device = provider->Open(err);
    } else if (socket && *socket) {
        device = OpenSocketDevice(socket, err);
    } else {
        err = ENODEV;
    }
    if (!exclusive)
        return device;
    if (!device) {
        std::lock_guard<std::mutex> lock(Registry().mutex);
        Registry().open.erase(key);
        return nullptr;
    }
    return std::make_unique<OpenDeviceGuard>(key, std::move(device));
}

// ---- server ----

struct DeviceServer::Client {
    int fd = -1;
    std::unique_ptr<StreamDevice> device;
    // The device goes first, so by the time the peer sees the hang-up it has been released.
    ~Client() {
        device.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

// Each client that sends an open request gets its own device from the provider. Unless `shared` is
// set, only one client at a time may hold one.
DeviceServer::DeviceServer(std::shared_ptr<DeviceProvider> provider, bool shared)
    : provider_(std::move(provider)), shared_(shared) {}

// Clients and their devices go before the socket path does, so whoever finds the path free does
// not meet a device still held here.
DeviceServer::~DeviceServer() {
    for (auto& c : clients_)
        c.reset();
    if (listen_ >= 0) {
        ::close(listen_);
        // Only the socket this server made goes: a path taken over meanwhile is another's.
        RemoveOwnSocket(path_, made_);
    }
}

bool DeviceServer::Listen(const std::string& path, int& err) {
    problem_.clear();
    sockaddr_un addr;
    if (!MakeAddress(path, addr, err)) {
        problem_ = std::strerror(err);
        return false;
    }
    // A path a live server holds stays its own; a stale socket of this user is replaced.
    if (!FreeSocketPath(path, err, &problem_))
        return false;
    // The socket is bound under a passing name and linked to the path once it listens: a client that
    // sees the path can always connect (between bind and listen it would be refused), and of two
    // servers starting at once only one gets the path.
    const std::string passing = path + "." + std::to_string(::getpid()) + ".new";
    sockaddr_un bound;
    int unused = 0;
    // The suffix can push the name past the address limit although the path itself fits. The
    // socket is then bound directly under the path and `publish` is skipped.
    const bool renamed = MakeAddress(passing, bound, unused);
    if (!renamed)
        bound = addr;
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool isBound =
        listen_ >= 0 && ::bind(listen_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0;
    // A file system without hard links takes a rename instead.
    auto publish = [&] {
        if (::link(passing.c_str(), path.c_str()) == 0) {
            ::unlink(passing.c_str());
            return true;
        }
        // link fails with EEXIST when the path is taken, whereas rename would overwrite it, so
        // rename is tried only after other errors. The EEXIST left in errno is what the caller
        // turns into EADDRINUSE.
        return errno != EEXIST && ::rename(passing.c_str(), path.c_str()) == 0;
    };
    // Owner-only before it gets its name: nobody else may drive the instrument, and a client that sees
    // the path never sees it with wider rights.
    if (!isBound || ::chmod(bound.sun_path, 0600) != 0 || ::listen(listen_, 4) != 0 || (renamed && !publish())) {
        // The chain above stops at its first failure, so errno belongs to that step. It must be
        // read before the clean-up calls, which can change it.
        err = errno == EEXIST ? EADDRINUSE : errno;
        problem_ = err == EADDRINUSE ? "another server took it meanwhile" : std::strerror(err);
        if (isBound)
            ::unlink(bound.sun_path);
        if (listen_ >= 0)
            ::close(listen_);
        listen_ = -1;
        return false;
    }
    // Remembers which socket file is this server's own, for the comparison in the destructor.
    made_ = SocketFileAt(path);
    path_ = path;
    return true;
}

// The 200 ms limit on each round bounds how long an idle server takes to notice `stop`.
void DeviceServer::Run(const std::atomic<bool>& stop) {
    while (!stop)
        Poll(200);
}

void DeviceServer::Poll(int waitMs) {
    // One entry for the listener and eight for clients; `clients_` must not have more slots than
    // that.
    pollfd p[9];
    size_t n = 0;
    p[n++] = {listen_, POLLIN, 0};
    for (auto& c : clients_)
        if (c)
            p[n++] = {c->fd, POLLIN, 0};
    if (::poll(p, n, waitMs) <= 0)
        return;
    if (p[0].revents & POLLIN) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // With all slots taken the connection is accepted and closed at once, so the client
            // gets a hang-up instead of waiting in the queue.
            auto slot = std::find_if(std::begin(clients_), std::end(clients_), [](auto& c) { return !c; });
            if (slot == std::end(clients_)) {
                ::close(fd);
            } else {
                *slot = std::make_unique<Client>();
                (*slot)->fd = fd;
            }
        }
    }
    std::vector<uint8_t> msg;
    // Covers only the descriptors polled above; a client accepted in this round is first served in
    // the next.
    for (size_t i = 1; i < n; ++i) {
        // Hang-ups and errors count too, so that a dead connection reaches ReceiveMessage, fails
        // there and frees its slot.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // Found by descriptor, because empty slots are left out of `p`: with slots 0 and 2 in use,
        // slot 2 is p[2], not p[3].
        auto it = std::find_if(std::begin(clients_), std::end(clients_),
                               [&](auto& c) { return c && c->fd == p[i].fd; });
        if (it == std::end(clients_))
            continue;
        int err = 0;
        if (!ReceiveMessage((*it)->fd, msg, 0, err)) {
            // Only a client that holds the device may clear `busy_`; one that was refused and
            // leaves must not free it for others.
            if ((*it)->device && !shared_)
                busy_ = false;
            it->reset();
            continue;
        }
        Handle(**it, msg.data(), msg.size());
    }
}

// Sends one reply for each non-empty request, failures included, because the client's
// `unanswered_` count depends on it.
void DeviceServer::Handle(Client& c, const uint8_t* msg, size_t n) {
    std::vector<uint8_t> reply;
    // Starts the reply afresh, so data has to be appended after this call.
    auto status = [&](uint8_t kind, int32_t s) {
        reply.assign({kind});
        PutU32(reply, static_cast<uint32_t>(s));
    };
    int err = 0;
    if (n == 0)
        return;
    switch (msg[0]) {
    case bridge::kOpen:
        // A repeated open succeeds and keeps the device the client already has.
        if (c.device) {
            status('o', 0);
        } else if (busy_ && !shared_) {
            status('o', EBUSY);
        } else if ((c.device = provider_->Open(err))) {
            busy_ = !shared_;
            status('o', 0);
        } else {
            // A provider may fail without setting `err`; a plain 0 would tell the client that the
            // open had worked.
            status('o', err ? err : ENODEV);
        }
        break;
    case bridge::kWrite:
        if (!c.device) {
            status('w', -EBADF);
        } else {
            const long w = c.device->Write(msg + 1, n - 1, err);
            status('w', w < 0 ? -err : static_cast<int32_t>(w));
        }
        break;
    case bridge::kRead: {
        if (n < 9 || !c.device) {
            // Nine bytes hold the kind, the size limit at offset 1 and the wait at offset 5. A
            // short message is reported before a missing device.
            status('r', n < 9 ? -EINVAL : -EBADF);
            break;
        }
        // The limit keeps the buffer, and with it the reply, within what the client is ready to
        // receive.
        const size_t max = std::min<size_t>(GetU32(msg + 1), bridge::kMaxTransfer);
        std::vector<uint8_t> data(max);
        const long r = c.device->Read(data.data(), max, GetU32(msg + 5), err);
        status('r', r < 0 ? -err : static_cast<int32_t>(r));
        if (r > 0)
            reply.insert(reply.end(), data.begin(), data.begin() + r);
        break;
    }
    case bridge::kControl: {
        if (n < 9 || !c.device) {
            status('c', n < 9 ? -EINVAL : -EBADF);
            break;
        }
        // The control code is at offset 1, the output size at 5, and the input runs from 9 to the
        // end of the message.
        const size_t outSize = std::min<size_t>(GetU32(msg + 5), bridge::kMaxTransfer);
        std::vector<uint8_t> out(outSize);
        size_t returned = 0;
        const bool ok =
            c.device->Control(GetU32(msg + 1), msg + 9, n - 9, out.data(), outSize, returned, err);
        // Without the EIO fallback a failure with no `err` would be sent as 0, which the client
        // takes for success.
        status('c', ok ? 1 : -(err ? err : EIO));
        if (ok)
            reply.insert(reply.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(returned));
        break;
    }
    default:
        status('?', -EPROTO);
        break;
    }
    // The result is not needed: a client that has gone shows up as a hang-up in a later Poll.
    SendMessage(c.fd, reply, err);
}

} // namespace plat
