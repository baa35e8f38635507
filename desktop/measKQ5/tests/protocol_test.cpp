// The instrument command protocol byte for byte, against the simulated instrument, and the module's
// errors when replies are missing or wrong.
#include "desktop/measKQ5/tests/rig.h"

#include "links/port/port.h"

#include <cstring>
#include <deque>

namespace {

using sim::kq5::Kq5Faults;
using sim::kq5::Kq5Profile;

// Gives the whole vector when it holds fewer than n bytes, so a transcript that is too short fails
// the comparison instead of reading before its start.
std::vector<uint8_t> Tail(const std::vector<uint8_t>& v, size_t n) {
    return std::vector<uint8_t>(v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end());
}

// A link that answers from a script: the bytes queued are read in order.
class TScriptPort : public TPort {
public:
    std::vector<uint8_t> written;
    std::deque<uint8_t> replies;
    int32_t Reset() override { return 1; }
    int32_t Write(const void* b, int32_t n) override {
        written.insert(written.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        return 1;
    }
    // A positive n is all or nothing, a negative one takes up to -n bytes. With three bytes
    // queued, Read(b, 4) returns 0 and leaves them queued, while Read(b, -4) returns 3 and empties
    // the queue.
    int32_t Read(void* b, int32_t n) override {
        const size_t want = static_cast<size_t>(n < 0 ? -n : n);
        if (replies.size() < want && n > 0)
            return 0;
        const size_t k = std::min(want, replies.size());
        for (size_t i = 0; i < k; ++i) {
            static_cast<uint8_t*>(b)[i] = replies.front();
            replies.pop_front();
        }
        return static_cast<int32_t>(k);
    }
};

class Kq5Protocol : public Kq5Test {};

TEST_F(Kq5Protocol, CommandsGoOutAsSpecified) {
    Kq5Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    // INFO: four single bytes after the reset.
    std::vector<size_t> sizes;
    // Received() joins the bytes, so how they were split can be seen from the sizes of the
    // transcript's entries alone.
    for (const auto& e : rig.driver->Board().Transcript())
        if (e.kind == sim::board::TranscriptEntry::Kind::In)
            sizes.push_back(e.bytes.size());
    ASSERT_GE(sizes.size(), 4u);
    // The last four entries are compared, so anything logged before INFO does not matter.
    EXPECT_EQ(std::vector<size_t>(sizes.end() - 4, sizes.end()), (std::vector<size_t>{1, 1, 1, 1}));
    EXPECT_EQ(Tail(rig.Received(), 4), (std::vector<uint8_t>{'I', 'N', 'F', 'O'}));

    TKQ5& d = rig.device;
    d.laserChannel = 1;
    d.dataMode = 2;
    d.rangeTime = 20 * 10000.0;
    d.pulseWidth = 100;
    d.accumulations = 4096;
    d.Setp();
    EXPECT_EQ(d.error, 0);
    // After the channel and mode bytes come words with the high byte first: 0x0FA0 is 4000, the
    // rangeTime of 200000 divided by 50; 0x0064 is the pulse width of 100; 0x1000 is 4096
    // accumulations.
    EXPECT_EQ(Tail(rig.Received(), 12),
              (std::vector<uint8_t>{0x53, 0x45, 0x54, 0x50, 0x01, 0x02, 0x0F, 0xA0, 0x00, 0x64, 0x10, 0x00}));
    EXPECT_EQ(d.pointCount, 8000); // the samples of 20 km
    // 8000 points at a step of 25 cover the rangeTime of 200000 exactly.
    EXPECT_DOUBLE_EQ(d.sampleStep, 25.0);
    EXPECT_EQ(d.unit->currentLaser, 0); // channel 1 of a two-laser unit is its first laser

    // DATA type 0 announces one value more than it reads; the reply's two words and ack are taken.
    d.dataMode = 0;
    TLinCode run;
    d.Data(100, 3, 10, run);
    EXPECT_EQ(d.error, 0);
    // The type byte is followed by start, step and count as words with the high byte first: 0 100,
    // 0 3 and 0 11, the last being the 10 requested values plus one.
    EXPECT_EQ(Tail(rig.Received(), 11), (std::vector<uint8_t>{'D', 'A', 'T', 'A', 0, 0, 100, 0, 3, 0, 11}));
    EXPECT_EQ(run.count, 10);
    EXPECT_EQ(run.values.size(), 10u);
    EXPECT_EQ(run.start, 100);
    EXPECT_EQ(run.step, 3);
    // A byte left over here would be read as the beginning of the next reply.
    EXPECT_EQ(rig.driver->Board().Pending(), 0u);
}

TEST_F(Kq5Protocol, FloatSamplesAreKeptInThousandths) {
    // The port is declared before the device so that it outlives the pointer in d.link. InitDevice
    // is not called, so the script needs to hold the DATA reply and nothing else.
    TScriptPort port;
    TKQ5 d;
    d.link = &port;
    d.dataMode = 2;
    const float x = 1.2345f;
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    // The float's bit pattern is queued with the high byte first, whatever the byte order of the
    // machine running the test.
    for (int shift : {24, 16, 8, 0})
        port.replies.push_back(static_cast<uint8_t>(bits >> shift));
    // 6 is the ASCII ACK that closes the reply.
    port.replies.push_back(6);
    TLinCode run;
    d.Data(0, 1, 1, run);
    ASSERT_EQ(d.error, 0);
    ASSERT_EQ(run.values.size(), 1u);
    // 1.2345 times 1000 is 1234.5, so 1235 shows that the value is rounded; cutting it off would
    // give 1234.
    EXPECT_EQ(run.values[0], 1235u);
}

TEST_F(Kq5Protocol, MissingRepliesAndWrongAcknowledgements) {
    {
        Kq5Faults f;
        f.noInfo = true;
        Kq5Rig rig({}, f);
        std::string text;
        // Info is called here without InitDevice, so the test resets the port and sets the link
        // itself.
        ASSERT_TRUE(rig.port.Reset());
        rig.device.link = &rig.port;
        EXPECT_FALSE(rig.device.Info(text));
        EXPECT_EQ(rig.device.error, 1);
        EXPECT_EQ(rig.Init(), 4); // device initialisation names it
    }
    {
        Kq5Faults f;
        f.wrongSetpAck = true;
        f.divisorZero = true;
        Kq5Rig rig({}, f);
        ASSERT_EQ(rig.Init(), 0);
        // The 1 and the 5 are planted so that the checks below can tell values taken from the
        // reply from values left alone.
        rig.device.pointCount = 1;
        rig.device.divisor = 5;
        rig.device.Setp();
        EXPECT_EQ(rig.device.error, 22);
        EXPECT_EQ(rig.device.pointCount, 2000); // the reply's values stay (those of the range)
        EXPECT_EQ(rig.device.divisor, 0);
        // A zero divisor has to give a step of 0.0, not the result of a division by zero.
        EXPECT_EQ(rig.device.sampleStep, 0.0);
    }
    {
        Kq5Faults f;
        f.wrongCalcAck = true;
        Kq5Rig rig({}, f);
        ASSERT_EQ(rig.Init(), 0);
        rig.device.Calc();
        EXPECT_EQ(rig.device.error, 22);
    }
    {
        Kq5Faults f;
        f.wrongReportAck = true;
        Kq5Rig rig({}, f);
        ASSERT_EQ(rig.Init(), 0);
        rig.device.rangeTime = 1000;
        rig.device.accumulations = 1;
        rig.device.Meas();
        rig.device.WaitReport();
        // A wrong completion byte counts as no report at all: the error is 1, as after a time-out,
        // and not the 22 that Setp and Calc give for a wrong acknowledgement.
        EXPECT_EQ(rig.device.error, 1);
    }
}

// The completion report is awaited (expected ms x 2 / 600 + 2) reads, each one time-out long.
TEST_F(Kq5Protocol, TheReportWaitIsBoundedByTheExpectedCycle) {
    // expectedMs is range times accumulations in whole milliseconds: 200000 ns x 4096 is 819.2 ms,
    // kept as 819. The reads follow in integer arithmetic: 819 x 2 / 600 is 2, plus 2 makes 4;
    // 4915 gives 16 + 2 = 18; 0 still gives 2.
    const struct {
        double rangeNs;
        int accumulations;
        uint16_t expectedMs;
        uint64_t reads;
    } cases[] = {{200000, 4096, 819, 4}, {100, 1, 0, 2}, {1200000, 4096, 4915, 18}};
    for (const auto& c : cases) {
        Kq5Faults f;
        f.noReport = true;
        Kq5Rig rig({}, f);
        ASSERT_EQ(rig.Init(), 0);
        rig.device.rangeTime = c.rangeNs;
        rig.device.accumulations = c.accumulations;
        rig.device.Meas();
        ASSERT_EQ(rig.device.error, 0);
        EXPECT_EQ(rig.device.expectedMs, c.expectedMs);
        // Taken after Meas, so the reads of the initialisation and of the command itself stay out
        // of the difference.
        const uint64_t before = rig.driver->Reads();
        const int64_t start = plat::NowUnixMs();
        rig.device.WaitReport();
        EXPECT_EQ(rig.device.error, 1);
        EXPECT_EQ(rig.driver->Reads() - before, c.reads) << c.expectedMs;
        // The fixture fixes the clock, so the elapsed time can be compared exactly. The rig sets
        // its port to 800, so 4 reads make 3200 ms.
        EXPECT_EQ(plat::NowUnixMs() - start, static_cast<int64_t>(c.reads) * 800);
    }
}

TEST_F(Kq5Protocol, DataIsAskedFourTimesThenFails) {
    Kq5Faults f;
    f.silentAfter = 1; // INFO only
    Kq5Rig rig({}, f);
    ASSERT_EQ(rig.Init(), 0);
    rig.device.dataMode = 1;
    TLinCode run;
    rig.device.Data(0, 1, 100, run);
    EXPECT_EQ(rig.device.error, 1);
    // The first request and three repeats.
    EXPECT_EQ(rig.Count("DATA"), 4);
    EXPECT_TRUE(run.values.empty());

    // A short reply is as good as none.
    Kq5Faults s;
    s.shortData = true;
    Kq5Rig shortRig({}, s);
    ASSERT_EQ(shortRig.Init(), 0);
    shortRig.device.dataMode = 1;
    shortRig.device.Data(0, 1, 100, run);
    EXPECT_EQ(shortRig.device.error, 1);
}

TEST_F(Kq5Protocol, AWrongDataAcknowledgementOnlyStopsTheSmoothing) {
    for (bool wrong : {false, true}) {
        Kq5Faults f;
        f.wrongDataAck = wrong;
        Kq5Rig rig({}, f);
        ASSERT_EQ(rig.Init(), 0);
        TKQ5& d = rig.device;
        d.laserChannel = 1;
        d.dataMode = 0;
        d.rangeTime = 200000;
        d.pulseWidth = 5000;
        d.accumulations = 16;
        d.Setp();
        d.Meas();
        d.WaitReport();
        TLinCode run;
        d.Data(0, 1, 2000, run);
        // The wrong acknowledgement is no error here: the count and the values are delivered as
        // usual.
        EXPECT_EQ(d.error, 0);
        ASSERT_EQ(run.values.size(), 2000u);
        // Smoothing with weights 0.25 / 0.75 lowers the sample-to-sample spread of the noise.
        double spread = 0;
        // Indices 1001 to 1999 give 999 differences, hence the divisor below.
        for (size_t i = 1001; i < 2000; ++i)
            spread += std::abs(static_cast<double>(run.values[i]) - static_cast<double>(run.values[i - 1]));
        if (wrong)
            EXPECT_GT(spread / 999, 60.0);
        else
            EXPECT_LT(spread / 999, 60.0);
    }
}

TEST_F(Kq5Protocol, AfterAnErrorNothingGoesOut) {
    Kq5Faults f;
    f.wrongSetpAck = true;
    Kq5Rig rig({}, f);
    ASSERT_EQ(rig.Init(), 0);
    rig.device.Setp();
    ASSERT_EQ(rig.device.error, 22);
    // Counted after the failing Setp, whose own bytes did go out.
    const size_t sent = rig.Received().size();
    TLinCode run;
    rig.device.Setp();
    rig.device.Meas();
    rig.device.WaitReport();
    rig.device.Calc();
    rig.device.Data(0, 1, 10, run);
    std::string text;
    EXPECT_FALSE(rig.device.Info(text));
    EXPECT_EQ(rig.Received().size(), sent);
    // The first error is kept; the refused calls do not replace it.
    EXPECT_EQ(rig.device.error, 22);
}

// The codes expected from InitDevice: 3 for a port with status 1 or no port at all, 1 when the
// reset fails, 4 when INFO gets no answer.
TEST_F(Kq5Protocol, DeviceInitialisationFailures) {
    {
        Kq5Rig rig;
        rig.port.status = 1;
        EXPECT_EQ(rig.Init(), 3);
        EXPECT_EQ(rig.device.InitDevice(nullptr, nullptr), 3);
    }
    {
        Kq5Faults f;
        f.noReset = true;
        Kq5Rig rig({}, f);
        EXPECT_EQ(rig.Init(), 1);
    }
    {
        // Initialisation starts over: a clean instrument clears the kept error.
        Kq5Faults f;
        f.silent = true;
        Kq5Rig rig({}, f);
        EXPECT_EQ(rig.Init(), 4);
        // Only the faults change; device and port are the same objects that just failed.
        rig.driver->SetFaults({});
        EXPECT_EQ(rig.Init(), 0);
    }
}

} // namespace
