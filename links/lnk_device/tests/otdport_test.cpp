// The board-driver link against the simulated "OTD1:" driver, in virtual time.
#include "links/lnk_device/otdport.h"
#include "links/port/devinfo.h"
#include "sim/board/driver.h"

#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using sim::board::SimBoardDriverScope;
using Kind = sim::board::TranscriptEntry::Kind;
using PortPtr = std::unique_ptr<TPort>;

// Milliseconds since 1970. The tests compare differences from this value, so they do not depend on
// the day they run.
constexpr int64_t kStart = 1'700'000'000'000;

// Links against the simulated driver in this process. A test that needs the driver creates its
// SimBoardDriverScope before connecting; one without a scope sees a system that has no such
// device.
class DeviceLink : public ::testing::Test {
protected:
    ScopedClock clock_{kStart};

    // A socket variable left in the environment would lead the link to a boardsim process instead
    // of the simulator here.
    void SetUp() override { unsetenv(plat::kOtdSocketVariable); }

    // The result goes through a parameter because the object is returned in any case: a failed
    // link still carries the status and error that a test wants to read.
    static PortPtr Connect(int32_t& result, int32_t timeout = 800) {
        TPort* p = nullptr;
        result = links::ConnectDevice(&p, "COM1:", 115200, timeout);
        return PortPtr(p);
    }
    // Picks the driver requests out of the transcript, in order, each with its time since kStart.
    // That start is right only while the fixture's clock is the one in force.
    static std::vector<std::pair<uint32_t, int64_t>> Requests(SimBoardDriverScope& scope) {
        std::vector<std::pair<uint32_t, int64_t>> r;
        for (const auto& e : scope.Sim().Transcript())
            if (e.kind == Kind::Control)
                r.emplace_back(e.code, e.timeMs - kStart);
        return r;
    }
};

TEST_F(DeviceLink, OpensTheDriverWithItsRequestSequence) {
    SimBoardDriverScope scope;
    int32_t r = -1;
    PortPtr p = Connect(r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(p->status, 0);
    EXPECT_EQ(p->GetSpeed(), 1500000);
    EXPECT_EQ(p->GetBlockSize(), 4096);
    EXPECT_EQ(p->timeout, 800);
    // The caller's name is kept for show; Open goes to "OTD1:" whatever it says.
    EXPECT_STREQ(p->portName, "COM1:");
    // TOtdPort does not override SetupBuffers, so this is the base class's answer.
    EXPECT_EQ(p->SetupBuffers(32768, 1024), -1);
    // Open sends two requests, sleeps 1000 ms, sends two more and sleeps again. The second pair is
    // therefore stamped 1000, and the clock stands at 2000 when Connect returns.
    const std::vector<std::pair<uint32_t, int64_t>> expected = {
        {0x8001201A, 0}, {0x80012007, 0}, {0x80012003, 1000}, {0x8001201E, 1000}};
    EXPECT_EQ(Requests(scope), expected);
    EXPECT_EQ(plat::NowUnixMs() - kStart, 2000);
}

TEST_F(DeviceLink, ResetAndIndicatorRequests) {
    SimBoardDriverScope scope;
    int32_t r = -1;
    PortPtr p = Connect(r);
    ASSERT_EQ(r, 0);
    // Drops the four requests of the open, so that the list below holds only what this test sends.
    scope.Sim().ClearTranscript();
    EXPECT_EQ(p->Control(1), 1);
    EXPECT_EQ(p->Control(0), 1);
    // Only 1 switches the indicator on; any other code, 2 included, sends the off request.
    EXPECT_EQ(p->Control(2), 1);
    EXPECT_EQ(p->Reset(), 1);
    sim::board::DriverFaults fail;
    fail.failControls = true;
    scope.Driver().SetFaults(fail);
    EXPECT_EQ(p->Reset(), 1); // whatever the driver answered
    std::vector<uint32_t> codes;
    for (const auto& [code, t] : Requests(scope))
        codes.push_back(code);
    // On, off, off and two resets. The refused reset is in the transcript too, but the board
    // counts only the one that reached it.
    EXPECT_EQ(codes, (std::vector<uint32_t>{0x8001200F, 0x80012013, 0x80012013, 0x8001200B, 0x8001200B}));
    EXPECT_EQ(scope.Sim().ResetCount(), 1u);
}

TEST_F(DeviceLink, WithoutTheDriverTheObjectIsHandedOutFailed) {
    int32_t r = -1;
    PortPtr p = Connect(r);
    EXPECT_EQ(r, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 1);
    EXPECT_EQ(p->lastOsError, static_cast<uint32_t>(ENODEV));
    // Open returns as soon as the device is missing, before its first request and its two
    // one-second pauses.
    EXPECT_EQ(plat::NowUnixMs(), kStart); // no requests, no pauses
    EXPECT_EQ(p->Write("x", 1), 0);
    uint8_t b;
    // With no handle the system read reports an error at once, so no time-out is waited out here.
    EXPECT_EQ(p->ReadByte(&b), 0);

    // The driver opens once: a second link fails while the first holds it.
    SimBoardDriverScope scope;
    // Locals are destroyed in reverse order, so both ports are gone before the driver scope they
    // were opened against.
    PortPtr first = Connect(r);
    EXPECT_EQ(r, 0);
    PortPtr second = Connect(r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(second->lastOsError, static_cast<uint32_t>(EBUSY));
}

TEST_F(DeviceLink, IdentifiesTheBoard) {
    sim::board::BoardProfile profile;
    // The profile has to be complete before the scope is built from it.
    profile.modelId = 642;
    SimBoardDriverScope scope(profile);
    int32_t r = -1;
    PortPtr p = Connect(r);
    ASSERT_EQ(r, 0);
    auto info = std::make_unique<TOZMDevInfo>();
    const int64_t before = plat::NowUnixMs();
    EXPECT_EQ(links::Identify(p.get(), info.get()), links::kIdentified);
    EXPECT_EQ(info->modelId, 642);
    EXPECT_DOUBLE_EQ(info->clock, 40.20);
    EXPECT_EQ(info->passportWord, 576);
    EXPECT_EQ(scope.Sim().ResetCount(), 1u);
    // The drain in Reset reads with a wait of 0 and an empty queue ends it at once; the serial
    // link, by contrast, waits out a whole time-out there.
    EXPECT_LT(plat::NowUnixMs() - before, 5); // no waits, only wire time
}

TEST_F(DeviceLink, WhatTheBoardSaysLeavingTheResetIsNoAnswer) {
    struct Case {
        std::vector<uint8_t> greeting;
        uint8_t version;
    };
    // The last case is longer than one drain read: 1000 bytes take four reads of up to 256 if each
    // is filled, 768 and then 232, well under the limit of 64 reads.
    for (const Case& c : {Case{{'O', 'K'}, 108}, Case{{'O', 'K'}, 107}, Case{{'M', 'O', 'N', '>'}, 108},
                          Case{std::vector<uint8_t>(1000, 0x55), 107}}) {
        // Names the failing case by at most four characters of its greeting; the min keeps the
        // two-byte ones within bounds.
        SCOPED_TRACE(std::string(c.greeting.begin(), c.greeting.begin() + std::min<size_t>(4, c.greeting.size())) +
                     " v" + std::to_string(c.version));
        sim::board::BoardProfile profile;
        profile.version = c.version;
        profile.resetGreeting = c.greeting;
        SimBoardDriverScope scope(profile);
        int32_t r = -1;
        PortPtr p = Connect(r);
        ASSERT_EQ(r, 0);
        auto info = std::make_unique<TOZMDevInfo>();
        EXPECT_EQ(links::Identify(p.get(), info.get()), links::kIdentified);
        EXPECT_EQ(info->deviceType, 'S');
        EXPECT_EQ(info->protocolVersion, c.version);
        EXPECT_EQ(info->modelId, 620);
        EXPECT_DOUBLE_EQ(info->clock, 40.20);
    }
}

TEST_F(DeviceLink, ReadTimeOutsAndTheLastError) {
    SimBoardDriverScope scope;
    sim::board::BoardFaults silent;
    silent.silent = true;
    // The silence is the board's, not the driver's, so connecting still succeeds: Open does not
    // look at what its requests return.
    scope.Sim().SetFaults(silent);
    int32_t r = -1;
    PortPtr p = Connect(r, 300);
    ASSERT_EQ(r, 0);
    uint8_t b[8];
    // The first byte of a longer answer never came: the time-out is kept.
    int64_t before = plat::NowUnixMs();
    // A count of 3 starts with a read for a single byte, the one kind whose time-out SystemRead
    // stores.
    EXPECT_EQ(p->Read(b, 3), 0);
    EXPECT_EQ(p->lastOsError, static_cast<uint32_t>(ETIMEDOUT));
    EXPECT_EQ(plat::NowUnixMs() - before, 300);
    // A short answer's main read that brings nothing leaves the error as it was.
    p->lastOsError = 0;
    // Cleared just before, the field shows whether this read wrote to it. Storing every empty read
    // would turn it into ETIMEDOUT.
    EXPECT_EQ(p->Read(b, 2), 0);
    EXPECT_EQ(p->lastOsError, 0u);
    // A negative count: what is there after one wait.
    before = plat::NowUnixMs();
    EXPECT_EQ(p->Read(b, -8), 0);
    // One wait of 300 ms, not one for each of the eight bytes.
    EXPECT_EQ(plat::NowUnixMs() - before, 300);
}

TEST_F(DeviceLink, WritesInBlocksOf255WithPauses) {
    SimBoardDriverScope scope;
    int32_t r = -1;
    PortPtr p = Connect(r);
    ASSERT_EQ(r, 0);
    // The handler claims all the bytes it is offered, so the payload is not taken for monitor
    // commands.
    scope.Sim().SetDefaultCommand(
        [](sim::board::BoardSim&, std::span<const uint8_t> in) { return in.size(); });
    scope.Sim().ClearTranscript();
    std::vector<uint8_t> data(600, 0x41);
    const int64_t before = plat::NowUnixMs();
    EXPECT_EQ(p->WriteByBlocks(data.data(), 600), 1);
    std::vector<size_t> pieces;
    for (const auto& e : scope.Sim().Transcript())
        if (e.kind == Kind::In)
            pieces.push_back(e.bytes.size());
    EXPECT_EQ(pieces, (std::vector<size_t>{255, 255, 90}));
    // Three pauses of 300 ms make 900. On the wire 600 bytes at 10 bits each are 6000 bits, which
    // take 4 ms at 1500000 bits a second.
    EXPECT_EQ(plat::NowUnixMs() - before, 900 + 4); // the pauses and 6000 bits on the wire
}

} // namespace
