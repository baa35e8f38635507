#include "links/lnk_device/otdport.h"

#include "platform/core/clock.h"

#include <cerrno>

namespace {

// A board that keeps talking is drained this many reads at most.
constexpr int kDrainReads = 64;

int32_t SystemRead(void* context, uint8_t* buffer, int32_t max, links::ReadKind kind) {
    auto* self = static_cast<TOtdPort*>(context);
    if (!self->handle) {
        self->lastOsError = EBADF;
        return -1;
    }
    int err = 0;
    const uint32_t wait = self->timeout < 0 ? 0u : static_cast<uint32_t>(self->timeout);
    const long n = self->handle->Read(buffer, static_cast<size_t>(max), wait, err);
    if (n < 0) {
        self->lastOsError = static_cast<uint32_t>(err);
        return -1;
    }
    // A first byte that never came is a time-out worth keeping; the rest of a round is not.
    if (n == 0 && kind == links::ReadKind::Single)
        self->lastOsError = ETIMEDOUT;
    return static_cast<int32_t>(n);
}

} // namespace

namespace links {

int32_t ConnectDevice(TPort** port, const char* name, int32_t speed, int32_t timeout) {
    return ConnectPort(new TOtdPort(), port, name, speed, timeout);
}

} // namespace links

TOtdPort::~TOtdPort() {
    Close();
}

void TOtdPort::SetPort(const char* name, int32_t, int32_t newTimeout) {
    // The driver has one speed, whatever the caller asks for.
    TPort::SetPort(name, links::kOtdSpeed, newTimeout);
}

bool TOtdPort::Request(uint32_t code) {
    if (!handle)
        return false;
    size_t returned = 0;
    int err = 0;
    return handle->Control(code, nullptr, 0, nullptr, 0, returned, err);
}

int32_t TOtdPort::Open() {
    status = 0;
    int err = 0;
    handle = plat::OpenDevice(links::kOtdDeviceName, err);
    if (!handle) {
        lastOsError = static_cast<uint32_t>(err);
        status = 1;
        return status;
    }
    Request(links::kOtdOpenSequence[0]);
    Request(links::kOtdOpenSequence[1]);
    Sleep(1000);
    Request(links::kOtdOpenSequence[2]);
    Request(links::kOtdOpenSequence[3]);
    Sleep(1000);
    return status;
}

void TOtdPort::Close() {
    handle.reset();
}

// The request is not checked: a board that did not reset shows up in its answers.
int32_t TOtdPort::Reset() {
    Request(links::kOtdReset);
    // Whatever the board says as it leaves the reset is not an answer to anything.
    if (handle) {
        uint8_t drained[256];
        int err = 0;
        for (int i = 0; i < kDrainReads && handle->Read(drained, sizeof drained, 0, err) > 0; ++i) {
        }
    }
    return 1;
}

int32_t TOtdPort::Control(uint32_t code) {
    Request(code == 1 ? links::kOtdIndicatorOn : links::kOtdIndicatorOff);
    return 1;
}

int32_t TOtdPort::Write(const void* buffer, int32_t count) {
    if (count < 0 || (count > 0 && !buffer))
        return 0;
    if (!handle) {
        lastOsError = EBADF;
        return count == 0 ? 1 : 0;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        int err = 0;
        const long w = handle->Write(p + done, static_cast<size_t>(count - done), err);
        if (w <= 0) {
            lastOsError = static_cast<uint32_t>(w < 0 ? err : EIO);
            return 0;
        }
        done += static_cast<int32_t>(w);
    }
    return 1;
}

int32_t TOtdPort::WriteByBlocks(const void* buffer, int32_t count) {
    return links::WriteInBlocks(*this, buffer, count);
}

int32_t TOtdPort::Read(void* buffer, int32_t count) {
    return links::ContractRead(static_cast<uint8_t*>(buffer), count, SystemRead, this);
}

void TOtdPort::Sleep(int32_t ms) {
    plat::SleepMs(ms < 0 ? 0u : static_cast<uint32_t>(ms));
}

int32_t TOtdPort::GetBlockSize() {
    return links::kOtdBlockSize;
}
