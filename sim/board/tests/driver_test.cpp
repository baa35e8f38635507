// The simulated "OTD1:" driver behind the device layer, in-process and over the socket bridge.
#include "sim/board/driver.h"

#include "common/base/tests/temp_dir.h"
#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/device/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using sim::board::BoardSim;
using sim::board::SimBoardDriverScope;
using Kind = sim::board::TranscriptEntry::Kind;
using Bytes = std::vector<uint8_t>;

// Opens the driver inside the test process and moves bytes through the device layer, on a clock
// that the tests stop and read to measure how long a call took.
class SimDriver : public FixedClockTest {
protected:
    // A socket path left in the environment would lead "OTD1:" to a device server instead of the
    // driver in this process.
    void SetUp() override { unsetenv(plat::kOtdSocketVariable); }

    // Sends a control code without data either way. Only success is reported; the error number is
    // dropped.
    static bool Request(plat::StreamDevice& d, uint32_t code) {
        size_t returned = 0;
        int err = 0;
        return d.Control(code, nullptr, 0, nullptr, 0, returned, err);
    }
    // The result is cut to the bytes that came. A failed read gives an empty result just like one
    // that timed out, so an empty answer alone does not tell them apart.
    static Bytes ReadSome(plat::StreamDevice& d, size_t max, uint32_t waitMs) {
        Bytes b(max);
        int err = 0;
        const long n = d.Read(b.data(), max, waitMs, err);
        b.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return b;
    }
    // A partial write counts as a failure. The assertion leaves only this helper, so the calling
    // test still runs on after it.
    static void Send(plat::StreamDevice& d, Bytes bytes) {
        int err = 0;
        ASSERT_EQ(d.Write(bytes.data(), bytes.size(), err), static_cast<long>(bytes.size()));
    }
};

// The scope is what makes the name known: before it exists, opening gives ENODEV. Names are
// matched without regard to case, so "otd1:" keeps "OTD1:" busy until the handle is released.
TEST_F(SimDriver, OpensByNameOnceAtATime) {
    int err = 0;
    EXPECT_EQ(plat::OpenDevice("OTD1:", err), nullptr);
    EXPECT_EQ(err, ENODEV);
    SimBoardDriverScope scope;
    auto first = plat::OpenDevice("otd1:", err);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(plat::OpenDevice("OTD1:", err), nullptr);
    EXPECT_EQ(err, EBUSY);
    first.reset();
    // The handle is a temporary and is closed at the end of the statement, which leaves the device
    // free for the steps below.
    EXPECT_NE(plat::OpenDevice("OTD1:", err), nullptr);

    sim::board::DriverFaults refuse;
    refuse.refuseOpen = true;
    scope.Driver().SetFaults(refuse);
    EXPECT_EQ(plat::OpenDevice("OTD1:", err), nullptr);
    EXPECT_EQ(err, ENODEV);
    scope.Driver().SetFaults({});
    EXPECT_NE(plat::OpenDevice("OTD1:", err), nullptr); // the failed open left nothing held
}

TEST_F(SimDriver, ReadsWaitInVirtualTime) {
    SimBoardDriverScope scope;
    int err = 0;
    auto d = plat::OpenDevice("OTD1:", err);
    ASSERT_NE(d, nullptr);
    clock.Stop(100'000);
    // The wait is spent by moving the stopped clock, so the test can check it to the millisecond
    // without waiting that long.
    EXPECT_TRUE(ReadSome(*d, 4, 800).empty()); // nothing due: the whole wait
    EXPECT_EQ(plat::NowUnixMs(), 100'800);

    // An answer that falls due within the wait ends it then; one beyond the wait does not.
    scope.Sim().SetCommand(0x30, [](BoardSim& b, std::span<const uint8_t>) -> size_t {
        const uint8_t word[] = {0x12, 0x34};
        b.AnswerAt(plat::NowUnixMs() + 300, word);
        return 1;
    });
    // Sent at 100,800, the answer is due at 101,100, and the read returns then instead of at
    // 101,600.
    Send(*d, {0x30});
    EXPECT_EQ(ReadSome(*d, 4, 800), (Bytes{0x12, 0x34}));
    EXPECT_EQ(plat::NowUnixMs(), 101'100);
    // Sent at 101,100, the answer is due at 101,400. The first read gives up at 101,300 and leaves
    // it queued; the second needs only 100 of its 200 ms. The few bytes moved here take
    // microseconds on the wire and do not show in the times.
    Send(*d, {0x30});
    EXPECT_TRUE(ReadSome(*d, 4, 200).empty());
    EXPECT_EQ(plat::NowUnixMs(), 101'300);
    EXPECT_EQ(ReadSome(*d, 4, 200), (Bytes{0x12, 0x34}));
    EXPECT_EQ(plat::NowUnixMs(), 101'400);
}

TEST_F(SimDriver, TransfersTakeTheirWireTime) {
    SimBoardDriverScope scope;
    int err = 0;
    auto d = plat::OpenDevice("OTD1:", err);
    ASSERT_NE(d, nullptr);
    clock.Stop(0);
    // 1500 type requests out and 1500 answers back: 15000 bits each way at 1 500 000 bit/s.
    Send(*d, Bytes(1500, 0x80));
    EXPECT_EQ(plat::NowUnixMs(), 10);
    EXPECT_EQ(ReadSome(*d, 4096, 800).size(), 1500u);
    EXPECT_EQ(plat::NowUnixMs(), 20);
    // Partial milliseconds add up.
    for (int i = 0; i < 300; ++i)
        Send(*d, {0x08});
    // One byte is 10 bits, about 6.7 microseconds, so the 300 single writes come to 2 ms. Rounding
    // each write by itself would give either nothing or 300 ms. The version answers are left
    // unread and cost no time.
    EXPECT_EQ(plat::NowUnixMs(), 22);
    EXPECT_EQ(scope.Driver().WireMs(), 22);
}

TEST_F(SimDriver, RequestsAreRecordedAndTheResetReachesTheBoard) {
    SimBoardDriverScope scope;
    int err = 0;
    auto d = plat::OpenDevice("OTD1:", err);
    ASSERT_NE(d, nullptr);
    clock.Stop(5000);
    Send(*d, {0x80});
    EXPECT_TRUE(Request(*d, sim::board::kOtdIndicatorOn));
    plat::SleepMs(100);
    EXPECT_TRUE(Request(*d, sim::board::kOtdReset));
    EXPECT_TRUE(ReadSome(*d, 1, 10).empty()); // the type answer went with the reset
    EXPECT_EQ(scope.Sim().ResetCount(), 1u);
    // A refused control reports failure and does not reach the board, so the reset count stays at
    // one.
    sim::board::DriverFaults fail;
    fail.failControls = true;
    scope.Driver().SetFaults(fail);
    EXPECT_FALSE(Request(*d, sim::board::kOtdReset));
    EXPECT_EQ(scope.Sim().ResetCount(), 1u);

    std::vector<std::pair<uint32_t, int64_t>> controls;
    // The transcript also holds the traffic and an entry for the reset itself, so the control
    // entries are picked out before they are counted.
    for (const auto& e : scope.Sim().Transcript())
        if (e.kind == Kind::Control)
            controls.emplace_back(e.code, e.timeMs);
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0], std::make_pair(sim::board::kOtdIndicatorOn, int64_t(5000)));
    EXPECT_EQ(controls[1], std::make_pair(sim::board::kOtdReset, int64_t(5100)));
    EXPECT_EQ(controls[2].first, sim::board::kOtdReset); // recorded although refused
}

// The bridge: a device server on a socket, the device layer at the other end.
class Bridge : public SimDriver {
protected:
    // The socket listens before the thread starts, so a test can connect as soon as this returns.
    // If a step fails, the thread is not started, which is why the teardown checks that it can be
    // joined.
    void SetUp() override {
        SimDriver::SetUp();
        ASSERT_FALSE(dir_.path.empty());
        path_ = dir_.Path("otd1.sock");
        driver_ = std::make_shared<sim::board::SimBoardDriver>();
        server_ = std::make_unique<plat::DeviceServer>(driver_);
        int err = 0;
        ASSERT_TRUE(server_->Listen(path_, err)) << err;
        thread_ = std::thread([this] { server_->Run(stop_); });
    }
    // The order matters: the thread runs inside the server object, so it is told to stop and
    // joined before the server is destroyed. The variable is cleared so that it does not redirect
    // a later test.
    void TearDown() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        server_.reset();
        unsetenv(plat::kOtdSocketVariable);
    }

    TempFolder dir_;
    std::string path_;
    std::shared_ptr<sim::board::SimBoardDriver> driver_;
    std::unique_ptr<plat::DeviceServer> server_;
    // Set by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Bridge, CarriesDataAndRequests) {
    int err = 0;
    auto d = plat::OpenSocketDevice(path_, err);
    ASSERT_NE(d, nullptr) << err;
    Send(*d, {0x80, 0x08});
    EXPECT_EQ(ReadSome(*d, 8, 500), (Bytes{'S', 108}));
    EXPECT_TRUE(ReadSome(*d, 8, 20).empty());
    EXPECT_TRUE(Request(*d, sim::board::kOtdReset));
    // The server was given this same driver, so its board can be inspected directly while the
    // requests travel over the socket.
    EXPECT_EQ(driver_->Sim().ResetCount(), 1u);
    // One open at a time, also across the socket.
    EXPECT_EQ(plat::OpenSocketDevice(path_, err), nullptr);
    EXPECT_EQ(err, EBUSY);
    d.reset();
    // The server notices the closed connection on its own thread, so the device may stay busy for
    // a moment after the handle is gone. The loop retries for about a second in real time before
    // the test fails.
    for (int i = 0; i < 100 && !d; ++i) {
        d = plat::OpenSocketDevice(path_, err); // once the server has seen the hang-up
        if (!d)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(d, nullptr);
}

TEST_F(Bridge, ReachedAsOtd1ThroughTheEnvironment) {
    // With the variable set, the ordinary open by name goes through the socket; no driver scope is
    // registered in this test.
    setenv(plat::kOtdSocketVariable, path_.c_str(), 1);
    int err = 0;
    auto d = plat::OpenDevice("OTD1:", err);
    ASSERT_NE(d, nullptr) << err;
    Send(*d, {'S'});
    EXPECT_EQ(ReadSome(*d, 14, 500).size(), 14u);
    EXPECT_EQ(plat::OpenDevice("OTD2:", err), nullptr); // only "OTD1:" has a socket
    EXPECT_EQ(err, ENODEV);
}

TEST_F(Bridge, ServesOnlyWhereNothingElseIs) {
    plat::DeviceServer other(driver_);
    int err = 0;
    // A plain file already at the path makes Listen fail with EEXIST instead of taking the path
    // over. Connecting where nothing exists gives ENOENT.
    const std::string file = dir_.Path("plain");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(other.Listen(file, err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(plat::OpenSocketDevice(dir_.Path("none.sock"), err), nullptr);
    EXPECT_EQ(err, ENOENT);
}

} // namespace
