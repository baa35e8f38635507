/*
 * Turns a port name into an open stream device and moves bytes over it. Open picks the "sim:" or
 * the "sock:" way by the name's prefix and leaves either a device in handle, or a nonzero status
 * with an errno value in lastOsError. Write and Reset use that device directly, while Read goes
 * through links::ContractRead, with SystemRead as its callback and the port itself as context. The
 * socket folder comes from the environment each time it is needed.
 */
#include "sim/kq5/lnk_usb/usbport.h"

#include "platform/core/clock.h"
#include "sim/kq5/kq5_sim.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace simusb {
namespace {

// The cast of context is unchecked: it must be the TUsbSimPort that Read passes as this. A result
// of 0 goes back as it is; only a negative one becomes an error.
int32_t SystemRead(void* context, uint8_t* buffer, int32_t max, links::ReadKind) {
    auto* self = static_cast<TUsbSimPort*>(context);
    if (!self->handle) {
        self->lastOsError = EBADF;
        return -1;
    }
    int err = 0;
    // A negative timeout means no wait; cast directly, -1 would become 4294967295.
    const uint32_t wait = self->timeout < 0 ? 0u : static_cast<uint32_t>(self->timeout);
    const long n = self->handle->Read(buffer, static_cast<size_t>(max), wait, err);
    if (n < 0) {
        self->lastOsError = static_cast<uint32_t>(err);
        return -1;
    }
    return static_cast<int32_t>(n);
}

// An unset variable and an empty one look the same to callers.
std::string SocketFolder() {
    const char* dir = std::getenv(kSocketFolderVariable);
    return dir ? dir : "";
}

// A socket name is one plain file name inside the folder.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

std::vector<std::string> ListSocketPorts() {
    std::vector<std::string> ports;
    const std::string dir = SocketFolder();
    if (dir.empty())
        return ports;
    // With ec given, a folder that cannot be opened yields an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // lstat looks at the entry itself, so a symbolic link to a socket is not listed.
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ports.push_back(kSocketPrefix + entry.path().filename().string());
    }
    // Directory order is unspecified; sorting gives the same order for the same sockets.
    std::sort(ports.begin(), ports.end());
    return ports;
}

TUsbSimPort::TUsbSimPort() = default;

TUsbSimPort::~TUsbSimPort() {
    Close();
}

void TUsbSimPort::SetPort(const char* name, int32_t newSpeed, int32_t newTimeout) {
    TPort::SetPort(name, newSpeed > 0 ? newSpeed : kDefaultSpeed, newTimeout);
}

int32_t TUsbSimPort::Open() {
    Close();
    status = 0;
    error_.clear();
    const std::string name = portName ? portName : "";
    int err = 0;
    if (name.rfind(kSimPrefix, 0) == 0) {
        const std::string profileName = name.substr(std::strlen(kSimPrefix));
        if (auto profile = sim::kq5::FindKq5Profile(profileName)) {
            driver_ = std::make_shared<sim::kq5::Kq5Driver>(std::move(*profile));
            handle = driver_->Open(err);
        } else {
            error_ = sim::kq5::UnknownKq5ProfileText(profileName);
            err = ENOENT;
        }
    } else if (name.rfind(kSocketPrefix, 0) == 0) {
        // "sock:../x" leaves "../x", whose slash makes PlainName refuse it before a path is built.
        const std::string socket = name.substr(std::strlen(kSocketPrefix));
        const std::string dir = SocketFolder();
        if (dir.empty()) {
            error_ = std::string(kSocketFolderVariable) + " names no folder of simulated instruments";
            err = ENOENT;
        } else if (!PlainName(socket)) {
            error_ = "not a socket name: \"" + socket + "\"";
            err = EINVAL;
        } else {
            handle = plat::OpenSocketDevice((std::filesystem::path(dir) / socket).string(), err);
            if (!handle)
                error_ = "no simulated instrument at \"" + socket + "\": " + std::strerror(err);
        }
    } else {
        error_ = "not a simulated USB instrument: \"" + name + "\" (use " + kSimPrefix + "<profile> or " +
                 kSocketPrefix + "<name>)";
        err = ENOENT;
    }
    if (handle)
        return status;
    // A "sim:" open may have made the driver and still got no device; dropping it keeps Driver()
    // null after a failure.
    driver_.reset();
    lastOsError = static_cast<uint32_t>(err ? err : ENOENT);
    status = 1;
    return status;
}

// Leaves driver_ alone, so Driver() still answers after a close.
void TUsbSimPort::Close() {
    handle.reset();
}

// Returns 1 for success and 0 for failure, the reverse of Open's status.
int32_t TUsbSimPort::Reset() {
    if (!handle)
        return 0;
    size_t returned = 0;
    int err = 0;
    if (!handle->Control(sim::kq5::kKq5ResetRequest, nullptr, 0, nullptr, 0, returned, err)) {
        lastOsError = static_cast<uint32_t>(err);
        return 0;
    }
    return 1;
}

int32_t TUsbSimPort::Write(const void* buffer, int32_t count) {
    if (count < 0 || (count > 0 && !buffer))
        return 0;
    if (!handle) {
        lastOsError = EBADF;
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    // The device may take less than offered: if it takes 4 of 10 bytes, the next call offers the
    // remaining 6 from p + 4.
    while (done < count) {
        int err = 0;
        const long w = handle->Write(p + done, static_cast<size_t>(count - done), err);
        // Zero progress counts as EIO, since going round again might never end.
        if (w <= 0) {
            lastOsError = static_cast<uint32_t>(w < 0 ? err : EIO);
            return 0;
        }
        done += static_cast<int32_t>(w);
    }
    return 1;
}

int32_t TUsbSimPort::Read(void* buffer, int32_t count) {
    return links::ContractRead(static_cast<uint8_t*>(buffer), count, SystemRead, this);
}

void TUsbSimPort::Sleep(int32_t ms) {
    plat::SleepMs(ms < 0 ? 0u : static_cast<uint32_t>(ms));
}

} // namespace simusb
