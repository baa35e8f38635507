#pragma once
// A board on the far end of a pseudo-terminal: a serial link opens the slave as its port, a thread
// serves a BoardSim on the master. A pty has no modem lines, so the peer registers itself for the
// slave's path and receives the RTS/DTR changes the link makes: the reset pulse reaches the board.
#include "sim/board/board_sim.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sim::board {

struct PtyOptions {
    bool bindModemLines = true; // false: the port finds no modem lines (a reset cannot be driven)
    // The level of RTS that holds the board in reset: off when not inverted (a port opened plainly
    // holds RTS on when idle), on when inverted.
    bool invertedReset = false;
};

struct ModemEvent {
    int64_t timeMs = 0;
    bool rts = false;
    bool dtr = false;
};

class PtyBoardPeer {
public:
    explicit PtyBoardPeer(BoardProfile profile = {}, PtyOptions options = {});
    ~PtyBoardPeer();
    PtyBoardPeer(const PtyBoardPeer&) = delete;
    PtyBoardPeer& operator=(const PtyBoardPeer&) = delete;

    // The path a link opens ("/dev/pts/N").
    const std::string& SlavePath() const { return slavePath_; }
    BoardSim& Sim() { return sim_; }

    // Every modem-line change the port made, in order.
    std::vector<ModemEvent> ModemEvents() const;
    // The line speed the port set on the slave (bits per second; 0 when not a known speed).
    int32_t SlaveSpeed() const;
    // True while the board is held in reset.
    bool InReset() const { return held_; }

private:
    class LinePeer;
    void Serve();
    void LinesChanged(bool rts, bool dtr);
    void Wake();

    BoardSim sim_;
    PtyOptions options_;
    int master_ = -1;
    int slave_ = -1; // kept open so the master never sees a hang-up between the port's opens
    int wake_ = -1;  // eventfd
    std::string slavePath_;
    std::shared_ptr<LinePeer> linePeer_;
    mutable std::mutex eventsMutex_;
    std::vector<ModemEvent> events_;
    std::atomic<bool> held_{false};
    std::atomic<unsigned> resetEpoch_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace sim::board
