// The DSP memory link against the simulated board, at every framing level.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "links/port/port.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace measT44;
using rig::Transport;
using sim::board::BlockRequest;
using Bytes = std::vector<uint8_t>;

// Runs the device's memory transfers, queries and speed measurement against a simulated board,
// once for each link that rig::AllLinks returns. A test builds a rig::Board from options, attaches
// a TAcqDevice2 to it, calls the device and then compares three things: the value returned, the
// device's error, and what the board saw as raw bytes, block requests or memory content. The
// framing level decides the expected bytes, and the transport decides block sizes and timing. The
// device's error is sticky: once set, later transfers send nothing, so failing cases use a new
// board and device.
class DspLink : public rig::ModuleTest<::testing::TestWithParam<rig::Link>> {
protected:
    // The link always comes from the test parameter; a test chooses only the board's DSP profile
    // and its faults.
    rig::Options With(sim::board::DspProfile dsp = {}, sim::board::DspFaults faults = {}) const {
        rig::Options o;
        o.link = GetParam();
        o.dsp = std::move(dsp);
        o.faults = faults;
        return o;
    }
    // The serial transport reads in smaller blocks and runs on real time, so several expectations
    // branch on it.
    bool Serial() const { return GetParam().transport == Transport::Serial; }
};

// Program words in memory order, high byte first.
Bytes Words(int n, uint32_t seed) {
    Bytes b;
    for (int i = 0; i < n; ++i) {
        // The step changes all three bytes from one word to the next: 0xA0B0C0 is followed by
        // 0xA1B2C3. Swapped bytes or a transfer shifted by one word therefore show up in the
        // comparison. The mask keeps the value within 24 bits.
        const uint32_t w = (seed + 0x010203u * static_cast<uint32_t>(i)) & 0xFFFFFF;
        b.insert(b.end(), {static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
    }
    return b;
}

TEST_P(DspLink, ProgramWordsAreWrittenInOneMessageAndReadBackInLinkBlocks) {
    rig::Board board(With());
    TAcqDevice2 d;
    board.Attach(d);
    Bytes words = Words(100, 0xA0B0C0);
    // The fourth argument is the mode: 1 writes, 0 reads, and 3, used further down, writes and
    // then reads back. The count is in words, so 100 program words take 300 bytes of the buffer.
    ASSERT_NE(d.TransferMemBlock(words.data(), TAcqDevice::kProgramMemory, 0x1000, 1, 100), 0);
    for (int i = 0; i < 100; ++i) {
        const uint8_t* w = words.data() + 3 * i;
        EXPECT_EQ(board.Dsp().PM(static_cast<uint16_t>(0x1000 + i)), uint32_t(w[0]) << 16 | uint32_t(w[1]) << 8 | w[2]);
    }
    Bytes back(300);
    EXPECT_NE(d.TransferMemBlock(back.data(), TAcqDevice::kProgramMemory, 0x1000, 0, 100), 0);
    EXPECT_EQ(back, words);
    EXPECT_EQ(d.error, 0);

    std::vector<uint16_t> reads;
    const auto requests = board.Dsp().BlockRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_TRUE(requests[0].write);
    EXPECT_EQ(requests[0].count, 100);
    // Follows the address through the reads: each must begin where the one before ended, with no
    // gap or overlap. In blocks of 21 words that is 0x1000, 0x1015, 0x102A and so on, and the last
    // block carries the 16 words left after 84.
    uint16_t next = 0x1000;
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_FALSE(requests[i].write);
        EXPECT_EQ(requests[i].address, next);
        next = static_cast<uint16_t>(next + requests[i].count);
        reads.push_back(requests[i].count);
    }
    // A link without a block size reads 64 bytes at a time: 21 program words.
    if (Serial())
        EXPECT_EQ(reads, (std::vector<uint16_t>{21, 21, 21, 21, 16}));
    else
        EXPECT_EQ(reads, std::vector<uint16_t>{100});

    // Data words, written with a read-back.
    Bytes data = {0x12, 0x34, 0xAB, 0xCD};
    EXPECT_NE(d.TransferMemBlock(data.data(), TAcqDevice::kDataMemory, 0x3F00, 3, 2), 0);
    EXPECT_EQ(board.Dsp().DM(0x3F00), 0x1234);
    EXPECT_EQ(board.Dsp().DM(0x3F01), 0xABCD);
    EXPECT_EQ(d.error, 0);
}

TEST_P(DspLink, Level3FramingHeaderAndChecks) {
    if (GetParam().version < 108)
        GTEST_SKIP() << "level-3 framing only";
    {
        rig::Board board(With());
        TAcqDevice2 d;
        board.Attach(d);
        // Empties the record of sent bytes, so that the transfer's header starts at index 0 below.
        board.TakeSent();
        Bytes words = Words(10, 0x102030);
        ASSERT_NE(d.TransferMemBlock(words.data(), TAcqDevice::kProgramMemory, 0x0100, 1, 10), 0);
        const Bytes sent = board.TakeSent();
        // Seven header bytes, then ten program words of four bytes each.
        ASSERT_EQ(sent.size(), 7u + 40u);
        // After the leading 0x23 come three 16-bit words, high byte first: the address 0x0100 with
        // 0xC000 added, the count 10, and a check word that brings their sum to zero modulo 65536.
        // Here 0xC100 + 0x000A + 0x3EF6 = 0x10000.
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 7), (Bytes{0x23, 0xC1, 0x00, 0x00, 0x0A, 0x3E, 0xF6}));
        // Each program word goes as high, middle, 0, low.
        EXPECT_EQ(Bytes(sent.begin() + 7, sent.begin() + 11), (Bytes{words[0], words[1], 0x00, words[2]}));
    }
    struct Case {
        const char* name;
        sim::board::DspFaults faults;
        int32_t mode;
    };
    // Each fault is set alone and tried in both directions, so neither the status nor the sum can
    // hide behind the other, and a write is shown to be checked just like a read.
    sim::board::DspFaults status, sum;
    status.blockStatus = 1;
    sum.blockSum = {1, false};
    const Case cases[] = {{"read, status", status, 0}, {"read, sum", sum, 0}, {"write, status", status, 1},
                          {"write, sum", sum, 1}};
    for (const auto& c : cases) {
        rig::Board board(With({}, c.faults));
        TAcqDevice2 d;
        board.Attach(d);
        Bytes words = Words(4, 0x55);
        // A non-zero status fails the transfer even though the sum that follows is right.
        EXPECT_EQ(d.TransferMemBlock(words.data(), TAcqDevice::kDataMemory, 0x2000, c.mode, 4), 0) << c.name;
        EXPECT_EQ(d.error, kErrBlockCheck) << c.name;
        // Nothing more goes out while the error is set.
        board.TakeSent();
        EXPECT_EQ(d.TransferMemBlock(words.data(), TAcqDevice::kDataMemory, 0x2000, 0, 4), 0) << c.name;
        EXPECT_TRUE(board.TakeSent().empty()) << c.name;
    }
}

TEST_P(DspLink, AccumulatorReadsWithAndWithoutCheck) {
    rig::Board board(With());
    // A request of the test's own that answers five value bytes and a check.
    Bytes answer = {0x01, 0x02, 0x03, 0x04, 0x05, 0, 0};
    const int level = board.Level();
    // At level 3 the sum covers the first four value bytes as two low-byte-first words, 0x0201 +
    // 0x0403 = 0x0604; below that level the constant 0xFFFF takes its place. The fifth byte and
    // the seed 10 are then added and the result is cut to 16 bits: 0x0613 at level 3, and 0x1000E
    // cut to 0x000E below it.
    const uint32_t s = level >= 3 ? (0x0201 + 0x0403) : 0xFFFF;
    const uint16_t check = static_cast<uint16_t>(5 + s + 10);
    // The check travels low byte first, behind the five value bytes, which makes an answer of
    // seven bytes.
    answer[5] = static_cast<uint8_t>(check & 0xFF);
    answer[6] = static_cast<uint8_t>(check >> 8);
    // The answer is captured by reference, so changing answer[5] later alters what the board sends
    // without setting the command again.
    board.Sim().SetCommand(0x71, [&answer](sim::board::BoardSim& b, std::span<const uint8_t>) -> size_t {
        b.Answer(answer);
        return 1;
    });
    TAcqDevice2 d;
    board.Attach(d);
    uint64_t v = 0;
    d.link->WriteByte(0x71);
    EXPECT_EQ(d.ReadAccumulator(&v, 10), 7);
    // The five bytes form a 40-bit value with the lowest byte first.
    EXPECT_EQ(v, 0x0504030201ull);
    EXPECT_EQ(d.error, 0);

    // A negative seed takes the five value bytes only and never checks.
    answer[5] ^= 0xFF;
    d.link->WriteByte(0x71);
    EXPECT_EQ(d.ReadAccumulator(&v, -1), 5);
    EXPECT_EQ(d.error, 0);
    uint8_t rest[2] = {};
    // The two check bytes are still waiting in the link. They have to be taken out here, or the
    // next ReadAccumulator would read them as the start of its value.
    EXPECT_EQ(d.link->Read(rest, 2), 2);
    EXPECT_EQ(rest[0], answer[5]);

    d.link->WriteByte(0x71);
    // The low check byte is still inverted. All seven bytes are consumed and counted even though
    // the check fails, so a caller has to look at error and not at the count.
    EXPECT_EQ(d.ReadAccumulator(&v, 10), 7);
    EXPECT_EQ(d.error, kErrZeroCheck);
}

TEST_P(DspLink, DescriptionText) {
    const std::string own = sim::board::DspProfile::DefaultDescriptionText();
    struct Case {
        const char* name;
        uint16_t passportWord;
        // With -1 the text is found at passportWord itself; the case with W = 400 places it at
        // 576, because that is where the reading starts.
        int32_t textAt;
        std::string text;
        std::string level0;   // a level-0 board's words from the start on, up to '$'
        std::string levels13; // blocks scanned for "MFID"
        uint16_t firstRead;
    };
    const Case cases[] = {
        {"the board's own", 576, -1, own, own.substr(0, own.size() - 1), own.substr(0, own.size() - 1), 576},
        {"from the first M", 1000, -1, "xyMFID=AB\r\nSN=7$", "xyMFID=AB\r\nSN=7", "MFID=AB\r\nSN=7", 1000},
        {"text not starting MFID is skipped", 1000, -1, "MOVE MFID=OK\r\nZ=1$", "MOVE MFID=OK\r\nZ=1",
         "MFID=OK\r\nZ=1", 1000},
        {"W inside 257..591 reads from 576", 400, 576, "MFID=W400\r\nA=1$", "MFID=W400\r\nA=1", "MFID=W400\r\nA=1",
         576},
        {"too short", 1000, -1, "MFID$", "MFID", "", 1000},
    };
    for (const auto& c : cases) {
        rig::Options o = With();
        o.board.passportWord = c.passportWord;
        o.dsp.textAddress = c.textAt;
        o.dsp.descriptionText = c.text;
        rig::Board board(o);
        TAcqDevice2 d;
        board.Attach(d);
        // ReadTextBlock is given no buffer size, so the array has to hold the longest text and its
        // closing zero. The count it returns leaves that zero out.
        char text[513];
        const int32_t n = d.ReadTextBlock(text);
        // Level 0 keeps everything from the start address up to '$', while the other levels drop
        // what stands before MFID: "xyMFID=AB" stays whole at level 0 and becomes "MFID=AB" above
        // it.
        const std::string& expected = board.Level() == 0 ? c.level0 : c.levels13;
        EXPECT_EQ(std::string(text), expected) << c.name;
        EXPECT_EQ(n, static_cast<int32_t>(expected.size())) << c.name;
        EXPECT_EQ(d.error, 0) << c.name;
        if (board.Level() > 0) {
            const auto requests = board.Dsp().BlockRequests();
            ASSERT_FALSE(requests.empty()) << c.name;
            EXPECT_EQ(requests[0].address, c.firstRead) << c.name;
            // A read from 576 asks for 256 words at once, and one from elsewhere for 21. The
            // serial link's block limit cuts both to 21.
            const uint16_t perBlock = c.firstRead == 576 ? 256 : 21;
            EXPECT_EQ(requests[0].count, Serial() ? std::min<uint16_t>(perBlock, 21) : perBlock) << c.name;
        }
    }
}

TEST_P(DspLink, QueriesAndWordRequests) {
    rig::Board board(With());
    TAcqDevice2 d;
    board.Attach(d);
    uint8_t v = 0xEE;
    EXPECT_EQ(d.QueryVersion(&v), 1);
    EXPECT_EQ(v, GetParam().version);
    // With an error set: 0 stored, nothing sent.
    board.TakeSent();
    d.error = kErrNoAnswer;
    EXPECT_EQ(d.QueryVersion(&v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(d.SetMemAddress(TAcqDevice::kProgramMemory, 0x100), 0);
    EXPECT_TRUE(board.TakeSent().empty());
    // The error stays until it is cleared, and the requests sent below would otherwise be dropped.
    d.error = 0;

    // Request forms into a buffer: the address, and a word in the framing of the level.
    uint8_t buf[4] = {};
    // Given a buffer, the call fills it and returns the number of bytes. 0x10 selects data memory,
    // and the address follows high byte first.
    EXPECT_EQ(d.SetMemAddress(TAcqDevice::kDataMemory, 0x3F01, buf), 3);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0x10, 0x3F, 0x01}));
    // An unknown memory name yields no bytes.
    EXPECT_EQ(d.SetMemAddress("XM", 0x3F01, buf), 0);
    // At level 0 each word carries its own command byte, and a program word goes low, high,
    // middle: 0x123456 becomes 0x33, 0x56, 0x12, 0x34. The higher levels emit just the word's
    // bytes, high byte first.
    if (board.Level() == 0) {
        EXPECT_EQ(d.WriteMemWord(TAcqDevice::kProgramMemory, 0x123456, buf), 4);
        EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x33, 0x56, 0x12, 0x34}));
        EXPECT_EQ(d.WriteMemWord(TAcqDevice::kDataMemory, 0xABCD, buf), 3);
        EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0x32, 0xAB, 0xCD}));
        // Sent and read back word by word.
        d.SetMemAddress(TAcqDevice::kProgramMemory, 0x0800);
        d.WriteMemWord(TAcqDevice::kProgramMemory, 0x123456);
        // The address moves on with each word written, so it has to be set again before the same
        // word can be read.
        d.SetMemAddress(TAcqDevice::kProgramMemory, 0x0800);
        uint32_t w = 0;
        EXPECT_EQ(d.ReadMemWord(TAcqDevice::kProgramMemory, &w), 3);
        EXPECT_EQ(w, 0x123456u);
    } else {
        EXPECT_EQ(d.WriteMemWord(TAcqDevice::kProgramMemory, 0x123456, buf), 3);
        EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0x12, 0x34, 0x56}));
        EXPECT_EQ(d.WriteMemWord(TAcqDevice::kDataMemory, 0xABCD, buf), 2);
        EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0xAB, 0xCD}));
    }
    board.Dsp().SetDM(0x0123, 0xBEEF);
    d.SetMemAddress(TAcqDevice::kDataMemory, 0x0123);
    uint32_t w = 0;
    EXPECT_EQ(d.ReadMemWord(TAcqDevice::kDataMemory, &w), 2);
    EXPECT_EQ(w, 0xBEEFu);
}

TEST_P(DspLink, ReidentificationOfTheBoard) {
    if (Serial())
        GTEST_SKIP() << "the failing cases wait out real time-outs on the pseudo-terminal";
    struct Case {
        const char* name;
        sim::board::BoardFaults faults;
        uint8_t type;
        int32_t result;
        int32_t error;
        Bytes sent;
    };
    const bool sPassport = GetParam().version >= 108;
    // From version 108 on the passport is requested with 'S', before that with 'P'; it is the last
    // of the three requests.
    const uint8_t passport = sPassport ? 'S' : 'P';
    sim::board::BoardFaults none, silent, noVersion, shortPassport;
    silent.silent = true;
    noVersion.noVersion = true;
    shortPassport.shortPassport = true;
    // The sent bytes show the order, type 0x80, version 0x08, then passport, and that the sequence
    // ends at the first step that fails. A type of 0 is asked for once more and then accepted,
    // which makes four requests instead of three.
    const Case cases[] = {
        {"identified", none, 'S', 1, 0, {0x80, 0x08, passport}},
        {"type 0 asked twice", none, 0, 1, 0, {0x80, 0x80, 0x08, passport}},
        {"silent", silent, 'S', 0, kErrNoType, {0x80}},
        {"no version", noVersion, 'S', 0, kErrNoVersion, {0x80, 0x08}},
        {"short passport", shortPassport, 'S', 0, kErrPassport, {0x80, 0x08, passport}},
    };
    for (const auto& c : cases) {
        rig::Options o = With();
        o.board.deviceType = c.type;
        o.board.modelId = 642;
        rig::Board board(o);
        board.Sim().SetFaults(c.faults);
        TAcqDevice2 d;
        board.Attach(d);
        // Overwrites what may already be known about the board, so that the values checked below
        // come from ReadDeviceCode. The number 9 is there for the short passport case, which must
        // reset it to 0 rather than keep it.
        d.devInfo.modelId = 0;
        d.devInfo.deviceNumber = 9;
        d.protocolLevel = 0;
        board.TakeSent();
        EXPECT_EQ(d.ReadDeviceCode(), c.result) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_EQ(board.TakeSent(), c.sent) << c.name;
        if (c.result) {
            EXPECT_EQ(d.devInfo.modelId, 642) << c.name;
            EXPECT_EQ(d.protocolLevel, board.Level()) << c.name;
        }
        if (c.error == kErrPassport) {
            EXPECT_EQ(d.devInfo.deviceNumber, 0) << c.name;
        }
    }
}

TEST_P(DspLink, LinkSpeed) {
    rig::Board board(With());
    TAcqDevice2 d;
    board.Attach(d);
    if (board.Level() == 0) {
        // Level 0 gives the fixed result 1 for both kinds of measurement.
        EXPECT_EQ(d.MeasureLinkSpeed(0), 1);
        EXPECT_EQ(d.MeasureLinkSpeed(1), 1);
        return;
    }
    if (!Serial()) {
        // The driver's line: 1 500 000 bit/s, ten bits a byte, so eight data bits in ten.
        const double line = 1500000.0 * 8 / 10;
        // Bulk: 2048 data words a round, framed by the request and, at level 3, status and sum.
        const double framing = board.Level() == 3 ? 7 + 4 : 6;
        const int64_t wireBefore = board.WireMs();
        const int64_t before = plat::NowUnixMs();
        const int32_t bulk = d.MeasureLinkSpeed(0);
        // The line carries 1 200 000 data bits a second. At level 3, eleven framing bytes come on
        // top of 4096 data bytes, so about 1 196 800 is expected, with 2 percent of the line rate,
        // 24 000, allowed either way.
        EXPECT_NEAR(bulk, line * 4096 / (4096 + framing), line * 0.02);
        // The bulk result is also stored as the link's speed override, which GetSpeed then
        // returns. The request measurement below goes into spareWord instead.
        EXPECT_EQ(d.link->speedOverride, bulk);
        EXPECT_EQ(d.link->GetSpeed(), bulk);
        // The whole test ran on the line's time: the clock moved as the wire was busy.
        EXPECT_EQ(plat::NowUnixMs() - before, board.WireMs() - wireBefore);
        // Requests: five version exchanges, two bytes each, a round.
        const int32_t requests = d.MeasureLinkSpeed(1);
        // No framing is taken off here: request and answer bytes both count, ten in a round.
        EXPECT_NEAR(requests, line, line * 0.02);
        EXPECT_EQ(d.link->spareWord, requests);
        EXPECT_EQ(d.error, 0);
        return;
    }
    // The serial link takes no virtual time: measured on the real clock.
    plat::SetFixedNow(std::nullopt);
    const int32_t bulk = d.MeasureLinkSpeed(0);
    // Real time varies from run to run, so only a positive result and the place it is stored can
    // be checked.
    EXPECT_GT(bulk, 0);
    EXPECT_EQ(d.link->speedOverride, bulk);
    const int32_t requests = d.MeasureLinkSpeed(1);
    EXPECT_GT(requests, 0);
    EXPECT_EQ(d.link->spareWord, requests);
    EXPECT_EQ(d.error, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, DspLink, ::testing::ValuesIn(rig::AllLinks()),
                         [](const auto& info) { return rig::Name(info.param); });

} // namespace
