/*
 * Drives a serial port through termios: exclusive open, raw line settings, timed reads, whole
 * writes and the RTS and DTR lines. Open yields a non-blocking descriptor, and settings, line
 * changes and transfers fail with EBADF without one. Because the descriptor does not block, Read
 * and Write do their waiting in poll. When a device lacks modem lines, SetModemLines looks up a
 * peer by the port's path in a mutex-guarded registry, which the bind functions fill, and tells
 * that peer the new state.
 */
#include "platform/serial/serial.h"

#include "platform/core/clock.h"
#include "platform/core/process.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace plat {
namespace {

// One registry for the program and the link libraries it loads.
struct PeerRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<ModemLinePeer>> peers;
};
PeerRegistry& Registry() {
    static PeerRegistry& r = ProcessObject<PeerRegistry>("plat.serial.modem_peers");
    return r;
}

// Falls back to the path as given when it cannot be resolved. Binding and lookup both go through
// here, so a symbolic link and its target meet at one entry.
std::string RealPath(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    if (!r)
        return path;
    std::string s(r);
    std::free(r);
    return s;
}

// Returns a copy of the shared pointer, so the caller can use the peer after the lock is released,
// even if it is unbound meanwhile.
std::shared_ptr<ModemLinePeer> PeerOf(const std::string& path) {
    std::lock_guard<std::mutex> lock(Registry().mutex);
    auto it = Registry().peers.find(RealPath(path));
    return it == Registry().peers.end() ? nullptr : it->second;
}

struct SpeedEntry {
    int32_t baud;
    speed_t constant;
};
// Serves both directions of the conversion: a speed missing here is refused by SetLine and read
// back as 0 by GetSettings.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
};

using SteadyClock = std::chrono::steady_clock;

// poll takes a negative time-out as endless, so a passed deadline must give 0. Fractions of a
// millisecond are cut off, and longer waits are capped at INT_MAX.
int RemainingMs(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

} // namespace

unsigned SpeedConstant(int32_t baud) {
    for (const auto& e : kSpeeds)
        if (e.baud == baud)
            return e.constant;
    return 0;
}

int32_t SpeedOfConstant(unsigned constant) {
    for (const auto& e : kSpeeds)
        if (e.constant == constant)
            return e.baud;
    return 0;
}

void BindModemLinePeer(const std::string& devicePath, std::shared_ptr<ModemLinePeer> peer) {
    std::lock_guard<std::mutex> lock(Registry().mutex);
    if (peer)
        Registry().peers[RealPath(devicePath)] = std::move(peer);
    else
        Registry().peers.erase(RealPath(devicePath));
}

void UnbindModemLinePeer(const std::string& devicePath) {
    BindModemLinePeer(devicePath, nullptr);
}

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(const std::string& path, int& err) {
    // The old port is given up first, so a failed open leaves this object closed.
    Close();
    // Non-blocking, so that neither a missing carrier nor a FIFO without a writer holds the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    struct stat st {};
    // Checks the descriptor rather than the path, so the answer concerns the file that was really
    // opened.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        err = ENODEV;
        ::close(fd);
        return false;
    }
    // The lock belongs to this one open of the device, so it also stops a second SerialPort in the
    // same program. Contention is reported as EBUSY, the code that an open refused by TIOCEXCL
    // gives.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    // Keeps out later opens by other programs; a device that is no terminal has no such mode.
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        err = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    rts_ = dtr_ = true; // opening a terminal raises both lines
    return true;
}

void SerialPort::Close() {
    if (fd_ < 0)
        return;
    // Exclusive mode belongs to the terminal, not the descriptor, and would stay on if another
    // descriptor kept the terminal open.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_); // also drops the advisory lock
    fd_ = -1;
    path_.clear();
}

bool SerialPort::GetSettings(SerialSettings& s, int& err) {
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) {
        err = fd_ < 0 ? EBADF : errno;
        return false;
    }
    s.baud = SpeedOfConstant(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    s.parity = (t.c_cflag & PARENB) != 0;
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    // A device without modem lines fails this query, and the remembered state is reported instead.
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) == 0) {
        rts_ = (lines & TIOCM_RTS) != 0;
        dtr_ = (lines & TIOCM_DTR) != 0;
    }
    s.rtsOn = rts_;
    s.dtrOn = dtr_;
    return true;
}

// Applies speed and framing only; rtsOn and dtrOn are left to SetModemLines.
bool SerialPort::SetLine(const SerialSettings& s, int& err) {
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) {
        err = fd_ < 0 ? EBADF : errno;
        return false;
    }
    const speed_t sp = SpeedConstant(s.baud);
    if (sp == 0) {
        err = EINVAL;
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | CSIZE | PARENB | CSTOPB);
    switch (s.dataBits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
    if (s.parity)
        t.c_cflag |= PARENB;
    if (s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with whatever has arrived; Read does the timing
    // itself.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool SerialPort::SetModemLines(bool rts, bool dtr, int& err) {
    if (fd_ < 0) {
        err = EBADF;
        return false;
    }
    // Sorts each line into the set to raise or the set to lower: rts true and dtr false give on =
    // TIOCM_RTS and off = TIOCM_DTR.
    int on = 0, off = 0;
    (rts ? on : off) |= TIOCM_RTS;
    (dtr ? on : off) |= TIOCM_DTR;
    const bool setOk = ioctl(fd_, TIOCMBIS, &on) == 0;
    const int setErr = errno;
    if (setOk && ioctl(fd_, TIOCMBIC, &off) == 0) {
        rts_ = rts;
        dtr_ = dtr;
        return true;
    }
    const int e = setOk ? errno : setErr;
    if (e == ENOTTY || e == EINVAL) {
        // No modem lines here (a pseudo-terminal): the peer at the other end stands in for them.
        if (auto peer = PeerOf(path_)) {
            rts_ = rts;
            dtr_ = dtr;
            peer->ModemLinesChanged(rts, dtr);
            return true;
        }
    }
    err = e;
    return false;
}

long SerialPort::Read(uint8_t* buf, size_t max, int& err) {
    if (fd_ < 0) {
        err = EBADF;
        return -1;
    }
    if (max == 0)
        return 0;
    const auto start = SteadyClock::now();
    // A multiplier of 2, a constant of 50 and max 100 give 250 ms for the whole call. The 64-bit
    // product cannot wrap at 32 bits.
    const uint64_t totalMs = uint64_t(timeouts_.totalMultiplier) * max + timeouts_.totalConstant;
    const bool hasTotal = timeouts_.totalMultiplier || timeouts_.totalConstant;
    const auto deadline = start + std::chrono::milliseconds(hasTotal ? totalMs : 0);
    size_t got = 0;
    SteadyClock::time_point lastByte{};
    for (;;) {
        int waitMs = -1;
        uint32_t limitMs = 0; // the time-out that applies to this wait
        if (hasTotal) {
            waitMs = RemainingMs(deadline);
            limitMs = static_cast<uint32_t>(totalMs > UINT32_MAX ? UINT32_MAX : totalMs);
        }
        // The gap runs from the last bytes received, so it applies only once something came. The
        // earlier limit wins: with 150 ms of the total left and an interval of 20, poll waits 20
        // ms and limitMs becomes 20.
        if (got > 0 && timeouts_.interval) {
            const int gap = RemainingMs(lastByte + std::chrono::milliseconds(timeouts_.interval));
            if (waitMs < 0 || gap < waitMs) {
                waitMs = gap;
                limitMs = timeouts_.interval;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, waitMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return -1;
        }
        if (r == 0) {
            AdvanceFixedNow(limitMs);
            return static_cast<long>(got);
        }
        const ssize_t n = ::read(fd_, buf + got, max - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            err = errno;
            return -1;
        }
        // With VMIN at 0 an empty read does not by itself mean the end, so poll's hang-up and
        // error flags decide.
        if (n == 0) {
            // The other end is gone: nothing more will come.
            if (p.revents & (POLLHUP | POLLERR)) {
                err = EIO;
                return -1;
            }
            continue;
        }
        got += static_cast<size_t>(n);
        lastByte = SteadyClock::now();
        if (got >= max)
            return static_cast<long>(got);
    }
}

bool SerialPort::Write(const uint8_t* buf, size_t n, int& err) {
    if (fd_ < 0) {
        err = EBADF;
        return false;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd_, buf + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        // The output queue is full. poll sleeps until there is room instead of spinning, and an
        // interrupted poll just leads to another write attempt.
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
                err = errno;
                return false;
            }
            continue;
        }
        // A write that takes nothing yet reports no error counts as EIO; retrying it could loop
        // forever.
        err = w < 0 ? errno : EIO;
        return false;
    }
    return true;
}

} // namespace plat
