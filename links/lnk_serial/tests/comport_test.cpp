// The serial link against the board simulator on a pseudo-terminal, in virtual time.
#include "links/lnk_serial/comport.h"
#include "common/base/tests/temp_dir.h"
#include "links/port/devinfo.h"
#include "sim/board/pty_peer.h"

#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using sim::board::BoardFaults;
using sim::board::BoardProfile;
using sim::board::PtyBoardPeer;
using sim::board::PtyOptions;

// The clock starts here and moves only as the code sleeps or waits, so durations can be compared
// exactly.
constexpr int64_t kStart = 1'700'000'000'000;
// A time-out long enough for the board's thread to answer on a busy machine; every identification
// waits it out once (the drain after the reset).
constexpr int32_t kAnswerWait = 250;

// The link runs in virtual time while the simulated board answers from a thread of its own, which
// is why some tests also sleep in real time before looking at what the board received.
class SerialLink : public ::testing::Test {
protected:
    ScopedClock clock_{kStart};

    static int64_t Elapsed() { return plat::NowUnixMs() - kStart; }
};

using PortPtr = std::unique_ptr<TPort>;

// The returned pointer owns the port whether or not the open worked; the result tells which.
PortPtr Connect(const std::string& name, int32_t speed, int32_t timeout, int32_t& result) {
    TPort* p = nullptr;
    result = links::ConnectSerial(&p, name.c_str(), speed, timeout);
    return PortPtr(p);
}

TEST_F(SerialLink, ConnectsAtTheDefaultSpeedAndIdentifiesTheBoard) {
    PtyBoardPeer peer;
    int32_t r = -1;
    PortPtr p = Connect(peer.SlavePath(), 0, 800, r);
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 0);
    // A requested speed of 0 is replaced in Open. The next check looks from the other end of the
    // terminal, to see that the value reached the line too.
    EXPECT_EQ(p->speed, 460800);
    EXPECT_EQ(peer.SlaveSpeed(), 460800);
    // This and the next answer come from TPort: the serial link overrides neither GetBlockSize nor
    // Control.
    EXPECT_EQ(p->GetBlockSize(), 0);
    EXPECT_EQ(p->Control(1), -1);

    auto info = std::make_unique<TOZMDevInfo>();
    EXPECT_EQ(links::Identify(p.get(), info.get()), links::kIdentified);
    EXPECT_EQ(info->modelId, 620);
    EXPECT_DOUBLE_EQ(info->clock, 40.20);
    EXPECT_EQ(info->passportWord, 576);
    EXPECT_EQ(peer.Sim().ResetCount(), 1u);
    // The whole dialogue in order, with nothing sent before or during the drain. The failure cases
    // below stop at different points of the same three requests.
    EXPECT_EQ(peer.Sim().ReceivedBytes(), (std::vector<uint8_t>{0x80, 0x08, 'S'}));
    // The reset pulse (300 ms), the wait before the drain (800 ms), the drain's read that timed out.
    EXPECT_EQ(Elapsed(), 300 + 800 + 800);
}

TEST_F(SerialLink, OlderBoardGivesAPPassport) {
    BoardProfile profile;
    profile.version = 107;
    profile.resetGreeting = {'M', 'O', 'N', '>'}; // drained, never taken for an answer
    PtyBoardPeer peer(profile);
    int32_t r = -1;
    PortPtr p = Connect(peer.SlavePath(), 115200, kAnswerWait, r);
    ASSERT_EQ(r, 0);
    auto info = std::make_unique<TOZMDevInfo>();
    // A mark that shows whether the field was written: without the option it must still be -1
    // afterwards.
    info->passportDate = -1;
    ASSERT_EQ(links::Identify(p.get(), info.get()), links::kIdentified);
    EXPECT_EQ(info->protocolVersion, 107);
    EXPECT_DOUBLE_EQ(info->clock, 40.2);
    EXPECT_EQ(info->deviceNumber, 1);
    EXPECT_EQ(info->passportDate, -1);
    // The option for the desktop measurement module stores the date: 5 January 1991.
    ASSERT_EQ(links::Identify(p.get(), info.get(), {.reset = true, .storeDate = true}), links::kIdentified);
    // Seconds since 1970 for midnight UTC of that day.
    EXPECT_EQ(info->passportDate, 663033600);
}

TEST_F(SerialLink, IdentificationFailures) {
    // Each case names a fault, the result expected and the bytes that should have reached the
    // board by then, which shows where the identification gave up.
    struct Case {
        const char* name;
        BoardFaults faults;
        bool bindModemLines;
        int32_t result;
        std::vector<uint8_t> sent;
    };
    BoardFaults none, silent, noVersion, shortPassport, wrongCheck;
    silent.silent = true;
    noVersion.noVersion = true;
    shortPassport.shortPassport = true;
    wrongCheck.wrongCheckWord = true;
    // A silent board is left after the first request with 3, one without a version after the
    // second with 4; a bad passport needs all three and gives 7. When the reset cannot be driven
    // the result is 3 as well, but nothing was sent.
    const Case cases[] = {
        {"wrong check word", wrongCheck, true, 7, {0x80, 0x08, 'S'}},
        {"silent", silent, true, 3, {0x80}},
        {"no version", noVersion, true, 4, {0x80, 0x08}},
        {"short passport", shortPassport, true, 7, {0x80, 0x08, 'S'}},
        {"reset cannot be driven", none, false, 3, {}},
    };
    for (const auto& c : cases) {
        PtyOptions options;
        options.bindModemLines = c.bindModemLines;
        PtyBoardPeer peer({}, options);
        peer.Sim().SetFaults(c.faults);
        int32_t r = -1;
        PortPtr p = Connect(peer.SlavePath(), 0, kAnswerWait, r);
        ASSERT_EQ(r, 0) << c.name; // a port without modem lines opens all the same
        auto info = std::make_unique<TOZMDevInfo>();
        EXPECT_EQ(links::Identify(p.get(), info.get()), c.result) << c.name;
        // A failed identification must not leave a model behind, even when the passport had
        // arrived and only its check failed.
        EXPECT_EQ(info->modelId, 0) << c.name;
        EXPECT_EQ(info->passportWord, 1024) << c.name;
        // What reached the board: wait for the peer's thread to hand over the last bytes sent.
        for (int i = 0; i < 200 && peer.Sim().ReceivedBytes().size() < c.sent.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(peer.Sim().ReceivedBytes(), c.sent) << c.name;
        // Open accepted the port, so this status was set later by Reset, when it could not put RTS
        // back to idle.
        if (!c.bindModemLines) {
            EXPECT_EQ(p->status, links::kSerialCannotWriteLine) << c.name;
            EXPECT_NE(p->lastOsError, 0u) << c.name;
        }
    }
}

TEST_F(SerialLink, ResetOnASilentLine) {
    PtyBoardPeer peer;
    BoardFaults silent;
    silent.silent = true;
    peer.Sim().SetFaults(silent);
    int32_t r = -1;
    PortPtr p = Connect(peer.SlavePath(), 0, 40, r);
    ASSERT_EQ(r, 0);
    const int64_t before = plat::NowUnixMs();
    EXPECT_EQ(p->Reset(), 1);
    // The 300 ms pulse, the 800 ms of drainWait and one read of the drain that runs into the 40 ms
    // time-out.
    EXPECT_EQ(plat::NowUnixMs() - before, 300 + 800 + 40);
    const auto events = peer.ModemEvents();
    ASSERT_GE(events.size(), 3u); // open, then the pulse
    // Event 0 is the idle level set by Open, event 1 the start of the pulse and event 2 its end.
    // RTS idles on here, so the pulse is the stretch where it is off.
    EXPECT_TRUE(events[0].rts);
    EXPECT_FALSE(events[1].rts);
    EXPECT_TRUE(events[2].rts);
    EXPECT_EQ(events[2].timeMs - events[1].timeMs, 300);
    EXPECT_FALSE(events[1].dtr); // mode 0 keeps DTR off
}

TEST_F(SerialLink, ResetModeOnePulsesDtrAndSkipsTheDrain) {
    PtyBoardPeer peer;
    int32_t r = -1;
    PortPtr p = Connect(peer.SlavePath(), 0, 40, r);
    ASSERT_EQ(r, 0);
    // Reset looks at the mode on every call, so setting it after the connection is early enough.
    p->resetMode = 1;
    const int64_t before = plat::NowUnixMs();
    EXPECT_EQ(p->Reset(), 1);
    // With no drain neither drainWait nor the 40 ms time-out is spent: only the pulse and the 25
    // ms that DTR stays on after it.
    EXPECT_EQ(plat::NowUnixMs() - before, 300 + 25);
    const auto events = peer.ModemEvents();
    // The open, then three changes: DTR on with RTS off, RTS back on while DTR holds, and DTR off
    // last.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[1].dtr && !events[1].rts);
    EXPECT_TRUE(events[2].dtr && events[2].rts);
    EXPECT_TRUE(!events[3].dtr && events[3].rts);
    EXPECT_EQ(peer.Sim().ResetCount(), 1u);
}

TEST_F(SerialLink, InvertedPortHoldsRtsOffAndPulsesItOn) {
    PtyOptions options;
    options.invertedReset = true;
    PtyBoardPeer peer({}, options);
    int32_t r = -1;
    PortPtr p = Connect(peer.SlavePath() + "@INVERTED", 0, kAnswerWait, r);
    ASSERT_EQ(r, 0);
    // The cast is valid because ConnectSerial creates a TComPort.
    auto* com = static_cast<TComPort*>(p.get());
    EXPECT_EQ(com->inverted, 1);
    // The device is opened by the name without the suffix, while portName keeps what the caller
    // gave.
    EXPECT_EQ(std::string(com->nameBuffer), peer.SlavePath());
    EXPECT_STREQ(p->portName, (peer.SlavePath() + "@INVERTED").c_str());
    // back() on an empty vector is undefined, so the test stops here if no event came.
    ASSERT_FALSE(peer.ModemEvents().empty());
    EXPECT_FALSE(peer.ModemEvents().back().rts);

    auto info = std::make_unique<TOZMDevInfo>();
    EXPECT_EQ(links::Identify(p.get(), info.get()), links::kIdentified);
    const auto events = peer.ModemEvents();
    // One event from the open and two from the single reset, with the levels of the normal port
    // turned round.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(events[0].rts);
    EXPECT_TRUE(events[1].rts);
    EXPECT_FALSE(events[2].rts);
    EXPECT_EQ(peer.Sim().ResetCount(), 1u);
}

// Records the pieces written and the pauses, then does what the link does.
class SpyComPort : public TComPort {
public:
    // Both lists fill because Open and the block writer call Write and Sleep as virtual methods,
    // even from inside the base class.
    std::vector<int32_t> writes;
    std::vector<int32_t> sleeps;
    int32_t Write(const void* buffer, int32_t count) override {
        writes.push_back(count);
        return TComPort::Write(buffer, count);
    }
    void Sleep(int32_t ms) override {
        sleeps.push_back(ms);
        TComPort::Sleep(ms);
    }
};

TEST_F(SerialLink, WritesInBlocksOf255WithPauses) {
    PtyBoardPeer peer;
    SpyComPort port;
    // SetPort and Open are called by hand, because Connect would create a plain TComPort. The spy
    // lives on the stack and is closed by its destructor.
    port.SetPort(peer.SlavePath().c_str(), 0, 100);
    ASSERT_EQ(port.Open(), 0);
    std::vector<uint8_t> data(600);
    // The values run from 0x40 to 0x46 and start again. As 255 is no multiple of 7, the blocks
    // begin with 0x40, 0x43 and 0x46, so a lost or swapped block shows in the final comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0x40 + i % 7); // no monitor requests
    const int64_t before = plat::NowUnixMs();
    EXPECT_EQ(port.WriteByBlocks(data.data(), 600), 1);
    EXPECT_EQ(port.writes, (std::vector<int32_t>{255, 255, 90}));
    // The last, shorter block is followed by a pause as well.
    EXPECT_EQ(port.sleeps, (std::vector<int32_t>{300, 300, 300}));
    // Only the pauses count: unlike the simulated driver, the pseudo-terminal adds no wire time to
    // the virtual clock.
    EXPECT_EQ(plat::NowUnixMs() - before, 900);
    // Up to two seconds of real time for the board's thread to collect the bytes.
    for (int i = 0; i < 400 && peer.Sim().ReceivedBytes().size() < 600; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(peer.Sim().ReceivedBytes(), data);
}

TEST_F(SerialLink, PortsThatCannotBeOpened) {
    TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir.Path("ttyFile"), fifo = dir.Path("ttyFifo");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Mode 0600 lets the owner read and write, so the refusal tested below is about the kind of
    // file and not about permissions.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    for (const std::string& name : {dir.Path("missing"), file, fifo}) {
        // ConnectPort stores this same object in p, so the single delete at the end of the round
        // frees it.
        SpyComPort* spy = new SpyComPort;
        TPort* p = nullptr;
        const int64_t before = plat::NowUnixMs();
        EXPECT_EQ(links::ConnectPort(spy, &p, name.c_str(), 0, 100), links::kSerialCannotOpen) << name;
        EXPECT_EQ(p, spy) << name; // handed out all the same
        EXPECT_EQ(p->status, 1) << name;
        EXPECT_NE(p->lastOsError, 0u) << name;
        EXPECT_EQ(spy->sleeps, (std::vector<int32_t>{200, 200})) << name; // two attempts
        // The pause follows the second failure too: 200 ms twice.
        EXPECT_EQ(plat::NowUnixMs() - before, 400) << name;
        delete p;
    }
    // A character device that is no serial line.
    int32_t r = -1;
    PortPtr p = Connect("/dev/null", 0, 100, r);
    // The open itself works on a character device; reading its line settings is what fails.
    EXPECT_EQ(r, links::kSerialCannotReadLine);
    // No name at all.
    p = Connect("", 0, 100, r);
    // An empty name still counts as a name: Open tries the empty path and fails there. Only a null
    // pointer gives kSerialNoName, and that without an attempt to open.
    EXPECT_EQ(r, links::kSerialCannotOpen);
    TPort* none = nullptr;
    EXPECT_EQ(links::ConnectSerial(&none, nullptr, 0, 100), links::kSerialNoName);
    EXPECT_EQ(none->status, links::kSerialNoName);
    delete none;
}

TEST_F(SerialLink, APortOpensOnce) {
    PtyBoardPeer peer;
    int32_t r1 = -1, r2 = -1;
    PortPtr a = Connect(peer.SlavePath(), 0, 100, r1);
    PortPtr b = Connect(peer.SlavePath(), 0, 100, r2);
    EXPECT_EQ(r1, 0);
    // The second object exists but holds no open port, so it does not stand in the way of the
    // third connection.
    EXPECT_EQ(r2, links::kSerialCannotOpen);
    // Deleting the port closes the device, which makes it available again.
    a.reset();
    PortPtr c = Connect(peer.SlavePath(), 0, 100, r2);
    EXPECT_EQ(r2, 0);
}

TEST(SerialNames, ComNamesMapToTheSerialDevices) {
    // Upper and lower case and one closing colon are accepted. Number 0, a missing number, letters
    // in its place or text after the colon make the name an ordinary path, returned unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "/dev/ttyS0"},    {"COM1:", "/dev/ttyS0"},
        {"com12:", "/dev/ttyS11"}, {"COM0", "COM0"},
        {"COMX:", "COMX:"},        {"COM", "COM"},
        {"COM1:x", "COM1:x"},      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(links::SerialDevicePath(name), path) << name;
}

} // namespace
