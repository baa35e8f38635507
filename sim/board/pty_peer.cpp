/*
 * Creates a pseudo-terminal pair and, on its own thread, carries bytes between the master side and
 * the simulated board. The port's RTS/DTR changes come in on the caller's thread through LinePeer
 * and drive the board's reset, so the hold flag and the reset counter shared with Serve are
 * atomic. New board output, or a stop request, writes to an eventfd that Serve polls beside the
 * master.
 */
#include "sim/board/pty_peer.h"

#include "platform/core/clock.h"
#include "platform/serial/serial.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace sim::board {

// Shared with the modem-line registry, so it can outlive the board peer; the mutex guards the
// pointer back.
class PtyBoardPeer::LinePeer : public plat::ModemLinePeer {
public:
    explicit LinePeer(PtyBoardPeer* owner) : owner_(owner) {}
    void ModemLinesChanged(bool rts, bool dtr) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (owner_)
            owner_->LinesChanged(rts, dtr);
    }
    // Waits for a callback in progress; later ones find null, so the owner can then be destroyed.
    void Detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    PtyBoardPeer* owner_;
};

PtyBoardPeer::PtyBoardPeer(BoardProfile profile, PtyOptions options)
    : sim_(std::move(profile)), options_(options) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("cannot name the pseudo-terminal");
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("cannot open " + slavePath_);
    // Raw from the start: no echo of what the board sends before the port sets its own line.
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    // Lets Serve write until the terminal is full and keep the rest, instead of blocking.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    sim_.SetOutputListener([this] { Wake(); });
    if (options_.bindModemLines) {
        linePeer_ = std::make_shared<LinePeer>(this);
        plat::BindModemLinePeer(slavePath_, linePeer_);
    }
    // Started last, because Serve uses the descriptors and the simulator set up above.
    thread_ = std::thread([this] { Serve(); });
}

// Line changes are cut off first, then the thread is joined, and only then are the descriptors it
// polls closed.
PtyBoardPeer::~PtyBoardPeer() {
    if (linePeer_) {
        plat::UnbindModemLinePeer(slavePath_);
        linePeer_->Detach();
    }
    stop_ = true;
    Wake();
    if (thread_.joinable())
        thread_.join();
    sim_.SetOutputListener(nullptr);
    if (wake_ >= 0)
        ::close(wake_);
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

// Several wakes before a read merge in the eventfd's counter into one.
void PtyBoardPeer::Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0)
        (void)!::write(wake_, &one, sizeof one);
}

std::vector<ModemEvent> PtyBoardPeer::ModemEvents() const {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    return events_;
}

// Terminal settings belong to the terminal, not to a descriptor, so the peer's own slave handle
// shows what the port set.
int32_t PtyBoardPeer::SlaveSpeed() const {
    termios t{};
    if (tcgetattr(slave_, &t) != 0)
        return 0;
    return plat::SpeedOfConstant(cfgetospeed(&t));
}

void PtyBoardPeer::LinesChanged(bool rts, bool dtr) {
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events_.push_back({plat::NowUnixMs(), rts, dtr});
    }
    // Without inversion, RTS off asserts reset. Only a change of this state acts below; a DTR
    // change alone is just recorded.
    const bool asserted = options_.invertedReset ? rts : !rts;
    if (asserted && !held_) {
        held_ = true;
        ++resetEpoch_;
        // Whatever was still on the wire is lost with the controller's state.
        tcflush(master_, TCIOFLUSH);
    } else if (!asserted && held_) {
        held_ = false;
        tcflush(master_, TCIOFLUSH);
        sim_.Reset();
    }
}

void PtyBoardPeer::Serve() {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    unsigned epoch = resetEpoch_;
    while (!stop_) {
        // POLLOUT is asked for only with output pending; an idle, writable master would otherwise
        // end every poll at once.
        pollfd p[2] = {{master_, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                       {wake_, POLLIN, 0}};
        // An answer that is not due yet is looked at again shortly (the clock may be virtual).
        const int waitMs = sim_.NextDue() ? 5 : 1000;
        if (::poll(p, 2, waitMs) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents & POLLIN) {
            // Reading zeroes the counter, so one wake does not keep poll returning.
            uint64_t v;
            (void)!::read(wake_, &v, sizeof v);
        }
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            // Bytes that reach a board held in reset are lost.
            if (n > 0 && !held_)
                sim_.Receive(buf, static_cast<size_t>(n));
        }
        // The counter reveals a reset pulse that began and ended between two passes, when the hold
        // flag already reads false again. Unsent output from before it is dropped.
        if (held_ || epoch != resetEpoch_) {
            out.clear();
            epoch = resetEpoch_;
        }
        // Answers queued by the board (also by a reset from the port's thread).
        for (size_t n; (n = sim_.Take(buf, sizeof buf)) > 0;)
            out.insert(out.end(), buf, buf + n);
        while (!out.empty()) {
            const ssize_t w = ::write(master_, out.data(), out.size());
            if (w <= 0)
                break; // full: waits for POLLOUT
            out.erase(out.begin(), out.begin() + w);
        }
    }
}

} // namespace sim::board
