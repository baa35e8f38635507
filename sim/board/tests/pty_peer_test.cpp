// The board on a pseudo-terminal, driven through the serial layer as a link drives it.
#include "sim/board/pty_peer.h"

#include "common/base/tests/temp_dir.h"
#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/serial/serial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using sim::board::PtyBoardPeer;
using sim::board::PtyOptions;
using Bytes = std::vector<uint8_t>;

// Opens the slave side of a simulated board's pseudo-terminal with the serial layer and checks
// data, modem lines, time-outs and open errors from the host's end. A test creates the peer first,
// because its slave path is what the port opens, then sets faults or options and exchanges bytes.
// The helpers give the tests a common line speed and a read loop that ends on a time-out. Tests
// about time stop the inherited clock and read the elapsed wait from it, so the order of stopping
// and reading matters.
class PtyLine : public FixedClockTest {
protected:

    // The current settings are read first so that only the speed changes. The time-out serves both
    // as the gap allowed between bytes and as the total wait. A failed assertion returns from this
    // helper only, and the calling test goes on.
    static void OpenRaw(plat::SerialPort& port, const std::string& path, uint32_t timeoutMs) {
        int err = 0;
        ASSERT_TRUE(port.Open(path, err)) << err;
        plat::SerialSettings s;
        ASSERT_TRUE(port.GetSettings(s, err));
        s.baud = 460800;
        ASSERT_TRUE(port.SetLine(s, err));
        port.SetTimeouts({timeoutMs, 0, timeoutMs, 0, 0});
    }

    // Collects the answer in as many reads as it takes, since a terminal may deliver it in pieces.
    // A time-out or error ends the loop and the result is cut to what came, so a short answer
    // shows up as a mismatch. An empty request just reads.
    static Bytes Exchange(plat::SerialPort& port, Bytes request, size_t answer) {
        int err = 0;
        EXPECT_TRUE(port.Write(request.data(), request.size(), err));
        Bytes got(answer);
        size_t have = 0;
        while (have < answer) {
            const long n = port.Read(got.data() + have, answer - have, err);
            if (n <= 0)
                break;
            have += static_cast<size_t>(n);
        }
        got.resize(have);
        return got;
    }
};

TEST_F(PtyLine, BoardAnswersOnTheLineAtTheSpeedSet) {
    PtyBoardPeer peer;
    plat::SerialPort port;
    OpenRaw(port, peer.SlavePath(), 1000);
    EXPECT_EQ(peer.SlaveSpeed(), 460800);
    EXPECT_EQ(Exchange(port, {0x80, 0x08}, 2), (Bytes{'S', 108}));
    EXPECT_EQ(Exchange(port, {'S'}, 14).size(), 14u);
}

TEST_F(PtyLine, ResetPulseOnRtsReachesTheBoard) {
    sim::board::BoardProfile profile;
    // The greeting gives the test something to read that only a reset produces.
    profile.resetGreeting = {0x55};
    PtyBoardPeer peer(profile);
    plat::SerialPort port;
    OpenRaw(port, peer.SlavePath(), 1000);
    int err = 0;
    ASSERT_TRUE(port.SetModemLines(true, true, err));
    // Raising RTS from its initial state is not a reset; the count moves only after the line has
    // been dropped and raised again.
    EXPECT_EQ(peer.Sim().ResetCount(), 0u);
    ASSERT_TRUE(port.SetModemLines(false, true, err)); // held in reset
    EXPECT_TRUE(peer.InReset());
    ASSERT_TRUE(port.SetModemLines(true, true, err)); // released: the monitor starts and greets
    EXPECT_EQ(peer.Sim().ResetCount(), 1u);
    EXPECT_EQ(Exchange(port, {}, 1), Bytes{0x55});
    const auto events = peer.ModemEvents();
    // One event for each SetModemLines call, so opening the port recorded none. Asserted because
    // the entries are indexed next.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].rts);
    EXPECT_FALSE(events[1].rts);
    EXPECT_TRUE(events[2].rts);
}

// The same pulse with the opposite sense: RTS off lets the board run, RTS on holds it, and one
// on-off cycle counts as one reset. DTR stays off throughout.
TEST_F(PtyLine, InvertedResetIsHeldByRtsOn) {
    PtyOptions options;
    options.invertedReset = true;
    PtyBoardPeer peer({}, options);
    plat::SerialPort port;
    OpenRaw(port, peer.SlavePath(), 1000);
    int err = 0;
    ASSERT_TRUE(port.SetModemLines(false, false, err));
    EXPECT_FALSE(peer.InReset());
    ASSERT_TRUE(port.SetModemLines(true, false, err));
    EXPECT_TRUE(peer.InReset());
    ASSERT_TRUE(port.SetModemLines(false, false, err));
    EXPECT_EQ(peer.Sim().ResetCount(), 1u);
}

TEST_F(PtyLine, WithoutAPeerTheModemLinesCannotBeDriven) {
    PtyOptions options;
    options.bindModemLines = false;
    PtyBoardPeer peer({}, options);
    plat::SerialPort port;
    OpenRaw(port, peer.SlavePath(), 1000);
    int err = 0;
    EXPECT_FALSE(port.SetModemLines(false, true, err));
    EXPECT_EQ(err, ENOTTY);
    EXPECT_EQ(Exchange(port, {0x80}, 1), Bytes{'S'}); // the data still flows
}

TEST_F(PtyLine, ReadTimeOutMovesAFixedClock) {
    sim::board::BoardFaults silent;
    silent.silent = true;
    PtyBoardPeer peer;
    peer.Sim().SetFaults(silent);
    plat::SerialPort port;
    OpenRaw(port, peer.SlavePath(), 30);
    // Stopped only after the port is open, so the 30 ms on the clock come from the read alone. The
    // silent board makes sure that no byte cuts the wait short.
    clock.Stop(1'000'000);
    uint8_t b[4];
    int err = 0;
    // Running out of time gives 0 bytes, not an error.
    EXPECT_EQ(port.Read(b, sizeof b, err), 0);
    EXPECT_EQ(plat::NowUnixMs(), 1'000'030);
}

TEST_F(PtyLine, APartialAnswerEndsAfterTheInterval) {
    sim::board::BoardFaults shortPassport;
    shortPassport.shortPassport = true;
    PtyBoardPeer peer;
    peer.Sim().SetFaults(shortPassport);
    plat::SerialPort port;
    OpenRaw(port, peer.SlavePath(), 2000);
    port.SetTimeouts({30, 0, 2000, 0, 0}); // pieces of the answer are read on until 13 came
    int err = 0;
    const uint8_t s = 'S';
    ASSERT_TRUE(port.Write(&s, 1, err));
    uint8_t b[14];
    size_t have = 0;
    // Asks for up to 14 bytes though it stops at 13, so an unexpected last byte arriving with the
    // others would make the count wrong.
    for (long n; have < 13 && (n = port.Read(b + have, 14 - have, err)) > 0;)
        have += static_cast<size_t>(n);
    EXPECT_EQ(have, 13u);
    // The fourteenth byte never comes: a read ends after the total time with nothing.
    port.SetTimeouts({30, 0, 30, 0, 0});
    // Restarted at zero after the 13 bytes are in, so the two waits below add up on it: 30 ms,
    // then 60 ms.
    clock.Stop(0);
    EXPECT_EQ(port.Read(b + have, 1, err), 0);
    EXPECT_EQ(plat::NowUnixMs(), 30);
    // Once a byte came, the interval ends the read.
    port.SetTimeouts({30, 0, 5000, 0, 0});
    uint8_t two[2];
    const uint8_t v = 0x08;
    ASSERT_TRUE(port.Write(&v, 1, err));
    // Two bytes are wanted but the version request brings one. The 30 ms interval ends the read,
    // not the 5000 ms total.
    EXPECT_EQ(port.Read(two, 2, err), 1);
    EXPECT_EQ(plat::NowUnixMs(), 60);
}

// A port is held exclusively until closed, and each kind of unsuitable path has its own error:
// ENODEV for something that exists but is no character device, ENOENT for nothing at all.
TEST_F(PtyLine, OpensOnlyCharacterDevicesAndOnlyOnce) {
    PtyBoardPeer peer;
    plat::SerialPort first, second;
    int err = 0;
    ASSERT_TRUE(first.Open(peer.SlavePath(), err));
    EXPECT_FALSE(second.Open(peer.SlavePath(), err));
    EXPECT_EQ(err, EBUSY);
    first.Close();
    EXPECT_TRUE(second.Open(peer.SlavePath(), err));

    TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir.Path("file"), fifo = dir.Path("fifo");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    plat::SerialPort port;
    EXPECT_FALSE(port.Open(file, err));
    EXPECT_EQ(err, ENODEV);
    EXPECT_FALSE(port.Open(fifo, err));
    EXPECT_EQ(err, ENODEV);
    EXPECT_FALSE(port.Open(dir.Path("none"), err));
    EXPECT_EQ(err, ENOENT);
    // A character device that is no terminal opens, but has no line settings.
    ASSERT_TRUE(port.Open("/dev/null", err));
    plat::SerialSettings s;
    EXPECT_FALSE(port.GetSettings(s, err));
    port.Close();
}

TEST(SerialSpeeds, KnownSpeedsUpToOneAndAHalfMegabit) {
    for (int32_t baud : {9600, 115200, 460800, 921600, 1500000}) {
        EXPECT_NE(plat::SpeedConstant(baud), 0u) << baud;
        // The round trip catches a table entry that maps to the wrong constant in one direction.
        EXPECT_EQ(plat::SpeedOfConstant(plat::SpeedConstant(baud)), baud);
    }
    // Zero stands for a speed that has no constant.
    EXPECT_EQ(plat::SpeedConstant(12345), 0u);
}

} // namespace
