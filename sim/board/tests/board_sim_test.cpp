/*
 * Drives the simulated board through its byte interface: requests go in with Receive, the board
 * looks up a handler by first byte and current mode, and the answers queue until they are due and
 * taken. The first tests check the built-in monitor requests and how fault settings alter their
 * answers. The later ones add handlers of their own to pin down what a handler may do: wait for
 * more bytes, change the mode, reset the board or answer later. A reset drops the queued answers
 * and returns to the monitor mode. Tests that depend on time stop the clock first.
 */
#include "sim/board/board_sim.h"

#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using sim::board::BoardFaults;
using sim::board::BoardProfile;
using sim::board::BoardSim;
using Kind = sim::board::TranscriptEntry::Kind;
using Bytes = std::vector<uint8_t>;

// Returns only the answers due now; an incomplete request or a later answer gives an empty result
// and stays with the board for the next call.
Bytes Ask(BoardSim& sim, Bytes request) {
    sim.Receive(request);
    return sim.TakeAll();
}

TEST(BoardMonitor, AnswersTypeVersionAndBothPassports) {
    BoardSim sim;
    EXPECT_EQ(Ask(sim, {0x80}), Bytes{'S'});
    EXPECT_EQ(Ask(sim, {0x08}), Bytes{108});
    // 'S': seven LE words: 620, 0, 4020, 0, 0, 576, and their sum.
    const uint16_t sum = 620 + 4020 + 576;
    // The words add up to 5216, or 0x1460, so the passport ends in 0x60, 0x14.
    EXPECT_EQ(Ask(sim, {'S'}), (Bytes{0x6C, 0x02, 0, 0, 0xB4, 0x0F, 0, 0, 0, 0, 0x40, 0x02,
                                      static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>(sum >> 8)}));
    // 'P': model and device number LE, clock 40 + 10000 × 0.00002, month counter, day, W high byte first.
    EXPECT_EQ(Ask(sim, {'P'}), (Bytes{0x6C, 0x02, 0x01, 0x00, 40, 0x10, 0x27, 13, 5, 0x02, 0x40}));
    // Several requests in one transfer are answered in order.
    EXPECT_EQ(Ask(sim, {0x80, 0x08}), (Bytes{'S', 108}));
}

TEST(BoardMonitor, FaultKnobs) {
    struct Case {
        const char* name;
        BoardFaults faults;
        Bytes request;
        size_t answerSize;
    };
    // Unfaulted, the type and the version take one byte each, 'S' 14 and 'P' 11. The expected
    // sizes follow from that: the short passports lose one byte, and dropping three leaves 13 of
    // 16.
    BoardFaults silent, noVersion, shortPassport, dropThree;
    silent.silent = true;
    noVersion.noVersion = true;
    shortPassport.shortPassport = true;
    dropThree.dropAnswerBytes = 3;
    const Case cases[] = {
        {"silent", silent, {0x80, 0x08, 'S'}, 0},
        {"no version", noVersion, {0x80, 0x08}, 1},
        {"short S", shortPassport, {'S'}, 13},
        {"short P", shortPassport, {'P'}, 10},
        {"drop three", dropThree, {0x80, 0x08, 'S'}, 16 - 3},
    };
    // Each case needs a fresh board, because the received bytes accumulate and are compared with
    // this one request.
    for (const auto& c : cases) {
        BoardSim sim;
        sim.SetFaults(c.faults);
        EXPECT_EQ(Ask(sim, c.request).size(), c.answerSize) << c.name;
        EXPECT_EQ(sim.ReceivedBytes(), c.request) << c.name; // the board still hears everything
    }

    BoardSim sim;
    BoardFaults wrong;
    wrong.wrongCheckWord = true;
    sim.SetFaults(wrong);
    const auto expected = BoardProfile{}.PassportS();
    const Bytes got = Ask(sim, {'S'});
    ASSERT_EQ(got.size(), 14u);
    // Only the low byte of the check word is off by one; the twelve bytes it covers stay correct,
    // so a reader can notice the fault only by adding them up.
    EXPECT_EQ(got[12], static_cast<uint8_t>(expected[12] + 1));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 12, expected.begin()));
}

TEST(BoardMonitor, ResetClearsTheLineAndGreets) {
    BoardProfile profile;
    profile.resetGreeting = {'O', 'K'};
    BoardSim sim(profile);
    int hooks = 0;
    sim.AddResetHook([&](BoardSim&) { ++hooks; });
    sim.Receive(Bytes{0x80});
    sim.Reset();
    EXPECT_EQ(sim.TakeAll(), (Bytes{'O', 'K'})); // the type answer was lost with the reset
    EXPECT_EQ(sim.ResetCount(), 1u);
    EXPECT_EQ(hooks, 1);

    // An ignored reset leaves everything as it was: the queued answer survives, and neither the
    // count nor the hook moves. Only the transcript tells of it.
    BoardFaults ignore;
    ignore.ignoreReset = true;
    sim.SetFaults(ignore);
    sim.Receive(Bytes{0x80});
    sim.Reset();
    EXPECT_EQ(sim.TakeAll(), Bytes{'S'});
    EXPECT_EQ(sim.ResetCount(), 1u);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(sim.Transcript().back().text, "reset ignored");
}

// How later parts of the board add their requests: a three-byte read request in the monitor, and a
// mode of their own that a reset leaves.
TEST(BoardCommands, TableIsExtendedByFirstByteAndModes) {
    BoardSim sim;
    // A handler sees the waiting bytes from its command byte on and returns how many it has used.
    // Zero means the request is incomplete: the bytes are kept and offered again when more arrive.
    sim.SetCommand(0x28, [](BoardSim& b, std::span<const uint8_t> in) -> size_t {
        if (in.size() < 3)
            return 0;
        const uint16_t address = static_cast<uint16_t>((in[1] << 8) | in[2]);
        b.Answer({static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)});
        return 3;
    });
    // The mode changes in the middle of a transfer, so the 0x80 that follows 0x01 in the same
    // request is already answered from the table of "other", with 0xAA instead of 'S'.
    sim.SetCommand(0x01, [](BoardSim& b, std::span<const uint8_t>) -> size_t {
        b.EnterMode("other");
        return 1;
    });
    sim.SetCommand(
        0x80,
        [](BoardSim& b, std::span<const uint8_t>) -> size_t {
            b.Answer({0xAA});
            return 1;
        },
        "other");

    // A request that arrives in pieces is answered once it is complete.
    EXPECT_TRUE(Ask(sim, {0x28}).empty());
    EXPECT_TRUE(Ask(sim, {0x12}).empty());
    EXPECT_EQ(Ask(sim, {0x34, 0x80}), (Bytes{0x34, 0x12, 'S'}));

    EXPECT_EQ(Ask(sim, {0x01, 0x80}), Bytes{0xAA});
    EXPECT_EQ(sim.Mode(), "other");
    EXPECT_TRUE(Ask(sim, {0x08}).empty()); // not known in this mode: taken and noted
    EXPECT_EQ(sim.Transcript().back().text, "unknown command 0x08 in other");
    sim.Reset();
    EXPECT_EQ(sim.Mode(), BoardSim::kMonitor);
    EXPECT_EQ(Ask(sim, {0x80}), Bytes{'S'});
}

TEST(BoardCommands, ARequestMayResetTheBoard) {
    BoardSim sim;
    // The handler still returns 1 after the reset has emptied the line beneath it. The board has
    // to cope with that count and go on to answer the next request.
    sim.SetCommand(0x7F, [](BoardSim& b, std::span<const uint8_t>) -> size_t {
        b.Reset();
        return 1;
    });
    EXPECT_TRUE(Ask(sim, {0x80, 0x7F, 0x80}).empty()); // what followed the reset is gone with it
    EXPECT_EQ(sim.ResetCount(), 1u);
    EXPECT_EQ(Ask(sim, {0x80}), Bytes{'S'});
}

TEST(BoardCommands, LaterAnswersBecomeReadableWhenDue) {
    ScopedClock clock(10'000);
    BoardSim sim;
    sim.SetCommand(0x30, [](BoardSim& b, std::span<const uint8_t>) -> size_t {
        const uint8_t done[] = {0xC0, 0xDE};
        b.AnswerAt(plat::NowUnixMs() + 500, done); // a cycle that ends after 500 ms
        return 1;
    });
    sim.Receive(Bytes{0x30, 0x80}); // the type answer queues behind the cycle's
    EXPECT_EQ(sim.Pending(), 0u);
    EXPECT_EQ(sim.NextDue(), 10'500);
    EXPECT_TRUE(sim.TakeAll().empty());
    // The answer is due at 10,500 exactly: at 10,499 nothing can be read, one millisecond later
    // everything can.
    plat::SleepMs(499);
    EXPECT_TRUE(sim.TakeAll().empty());
    plat::SleepMs(1);
    uint8_t b[2];
    // Taking one byte of a two-byte answer leaves the other at the head of the queue, ahead of the
    // type answer.
    EXPECT_EQ(sim.Take(b, 1), 1u);
    EXPECT_EQ(sim.TakeAll(), (Bytes{0xDE, 'S'}));
    EXPECT_EQ(sim.NextDue(), std::nullopt);
}

TEST(BoardTranscript, RecordsTrafficControlsAndTimes) {
    ScopedClock clock(5000);
    BoardSim sim;
    sim.Receive(Bytes{0x80});
    plat::SleepMs(250);
    sim.RecordControl(0x8001200F, "indicator on");
    sim.Reset();
    // Entries carry the time at which they were recorded, so the clock may be let go before they
    // are read. The type answer was not taken before the reset, yet it has its Out entry.
    clock.Run();

    const auto t = sim.Transcript();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].kind, Kind::In);
    EXPECT_EQ(t[0].bytes, Bytes{0x80});
    EXPECT_EQ(t[1].kind, Kind::Out);
    EXPECT_EQ(t[1].timeMs, 5000);
    EXPECT_EQ(t[2].kind, Kind::Control);
    EXPECT_EQ(t[2].code, 0x8001200Fu);
    EXPECT_EQ(t[2].timeMs, 5250);
    EXPECT_EQ(t[3].kind, Kind::Reset);
}

} // namespace
