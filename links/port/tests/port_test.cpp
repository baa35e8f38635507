/*
 * Checks the port base class and the shared helpers for contract reads, block writes and
 * connecting, with in-memory ports in place of a device. ScriptedPort passes Read to
 * links::ContractRead, which calls back into System; System takes a chunk from the script and logs
 * what was asked, so a test can compare the result and also the sequence of system reads behind
 * it. Writes and sleeps are logged in the same way, so pauses cost no real time. Chunks must be
 * queued before the read that consumes them.
 */
#include "links/port/port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using links::ReadKind;
using Bytes = std::vector<uint8_t>;

// One request as ContractRead passed it to the system callback. The defaulted comparison lets a
// whole expected sequence be checked against the recorded one at once.
struct SystemCall {
    int32_t max;
    ReadKind kind;
    bool operator==(const SystemCall&) const = default;
};

// A link whose system reads deliver scripted chunks: each read takes the next chunk (a failing read
// is a chunk of -1), and delivers at most what it was asked for unless the script says it overshoots.
class ScriptedPort : public TPort {
public:
    std::deque<int32_t> chunks; // bytes each system read delivers
    bool overshoot = false;     // a read delivers its chunk whatever was asked
    std::vector<SystemCall> calls;
    std::vector<Bytes> writes;
    std::vector<int32_t> sleeps;
    // Compared with the number of writes recorded so far; -1 matches no such number, so nothing
    // fails. A failed write is not recorded, so the number stays put and later writes fail too.
    int failWriteAt = -1;
    uint8_t next = 1; // bytes delivered count up from here

    int32_t Read(void* buffer, int32_t count) override {
        return links::ContractRead(static_cast<uint8_t*>(buffer), count, &ScriptedPort::System, this);
    }
    int32_t Write(const void* buffer, int32_t count) override {
        if (static_cast<int>(writes.size()) == failWriteAt)
            return 0;
        const auto* p = static_cast<const uint8_t*>(buffer);
        writes.emplace_back(p, p + count);
        return 1;
    }
    int32_t WriteByBlocks(const void* buffer, int32_t count) override {
        return links::WriteInBlocks(*this, buffer, count);
    }
    void Sleep(int32_t ms) override { sleeps.push_back(ms); }

private:
    // Static because ContractRead takes a plain function and a context pointer, which brings the
    // object back. An exhausted script returns 0, just as a scripted time-out does.
    static int32_t System(void* context, uint8_t* buffer, int32_t max, ReadKind kind) {
        auto* self = static_cast<ScriptedPort*>(context);
        self->calls.push_back({max, kind});
        if (self->chunks.empty())
            return 0;
        const int32_t chunk = self->chunks.front();
        self->chunks.pop_front();
        if (chunk < 0)
            return -1;
        const int32_t n = self->overshoot ? chunk : std::min(chunk, max);
        // With overshoot the reported number may exceed max, but the copy stops at max: a chunk of
        // 7 for a request of 2 stores 2 bytes and reports 7.
        for (int32_t i = 0; i < std::min(n, max); ++i)
            buffer[i] = self->next++;
        return n;
    }
};

// With three or more bytes missing, one byte is read alone and then the rest is asked for; with
// one or two missing, a single request covers them. For 6 bytes and chunks 1, 2, 1, 2 the requests
// are 1 and 5, then, with 3 still missing, 1 and 2. A read that delivers nothing makes the result
// 0, even if earlier bytes had arrived.
TEST(PortRead, ContractRoundsAndCounts) {
    using K = ReadKind;
    struct Case {
        const char* name;
        int32_t count;
        std::deque<int32_t> chunks;
        int32_t result;
        std::vector<SystemCall> calls;
    };
    const Case cases[] = {
        {"one byte", 1, {1}, 1, {{1, K::Rest}}},
        {"two bytes: one read", 2, {2}, 2, {{2, K::Rest}}},
        {"three bytes: one byte alone, then two", 3, {1, 2}, 3, {{1, K::Single}, {2, K::Rest}}},
        {"a short round starts another",
         6,
         {1, 2, 1, 2},
         6,
         {{1, K::Single}, {5, K::Rest}, {1, K::Single}, {2, K::Rest}}},
        {"the last two bytes without a single read",
         5,
         {1, 2, 2},
         5,
         {{1, K::Single}, {4, K::Rest}, {2, K::Rest}}},
        {"first byte never comes", 4, {0}, 0, {{1, K::Single}}},
        {"partial, then a time-out", 5, {1, 2, 0}, 0, {{1, K::Single}, {4, K::Rest}, {2, K::Rest}}},
        {"partial first round of a long read",
         8,
         {1, 3, 0},
         0,
         {{1, K::Single}, {7, K::Rest}, {1, K::Single}}},
        {"system read fails", 2, {-1}, 0, {{2, K::Rest}}},
        {"negative: what arrives in one read", -10, {4}, 4, {{10, K::Once}}},
        {"negative: nothing", -10, {0}, 0, {{10, K::Once}}},
        {"negative: failure is 0", -10, {-1}, 0, {{10, K::Once}}},
        {"zero", 0, {5}, 0, {}},
    };
    for (const auto& c : cases) {
        ScriptedPort port;
        port.chunks = c.chunks;
        uint8_t buf[16] = {};
        EXPECT_EQ(port.Read(buf, c.count), c.result) << c.name;
        EXPECT_EQ(port.calls, c.calls) << c.name;
    }
}

TEST(PortRead, WhatArrivesBeyondTheRequestIsNotTaken) {
    ScriptedPort port;
    port.overshoot = true;
    port.chunks = {1, 7};
    uint8_t buf[16] = {};
    // The requests are 1 and then 2 bytes; the second is answered with 7, yet the total must stay
    // at 3.
    EXPECT_EQ(port.Read(buf, 3), 3);
    port.chunks = {12};
    EXPECT_EQ(port.Read(buf, -10), 10);
}

TEST(PortWords, ByteOrders) {
    ScriptedPort port;
    port.next = 0x34; // delivers 0x34, 0x35
    uint16_t v = 0;
    port.chunks = {2};
    ASSERT_EQ(port.ReadWordLE(&v), 1);
    EXPECT_EQ(v, 0x3534);
    port.next = 0x34;
    port.chunks = {2};
    ASSERT_EQ(port.ReadWordBE(&v), 1);
    EXPECT_EQ(v, 0x3435);
    // A failed read leaves the value as it was.
    port.chunks = {0};
    // The queued 0 serves the first call; the second finds the script empty, which reads as 0 too.
    EXPECT_EQ(port.ReadWordLE(&v), 0);
    EXPECT_EQ(port.ReadWordBE(&v), 0);
    EXPECT_EQ(v, 0x3435);
    uint8_t b = 0;
    port.chunks = {1};
    EXPECT_EQ(port.ReadByte(&b), 1);
    EXPECT_EQ(port.ReadByte(&b), 0);

    EXPECT_EQ(port.WriteWordBE(0x1234), 1);
    EXPECT_EQ(port.WriteByte(0x80), 1);
    ASSERT_EQ(port.writes.size(), 2u);
    EXPECT_EQ(port.writes[0], (Bytes{0x12, 0x34})); // one two-byte write, high byte first
    EXPECT_EQ(port.writes[1], Bytes{0x80});
}

TEST(PortWords, LittleEndianPairFromTheExample) {
    // 0x34, 0x12 read as LE is 0x1234, as BE 0x3412.
    struct Fixed : TPort {
        int32_t Read(void* buffer, int32_t count) override {
            // Any other count fails, so both word reads must fetch their two bytes in one request.
            if (count != 2)
                return 0;
            static_cast<uint8_t*>(buffer)[0] = 0x34;
            static_cast<uint8_t*>(buffer)[1] = 0x12;
            return 2;
        }
    } port;
    uint16_t le = 0, be = 0;
    ASSERT_EQ(port.ReadWordLE(&le), 1);
    ASSERT_EQ(port.ReadWordBE(&be), 1);
    EXPECT_EQ(le, 0x1234);
    EXPECT_EQ(be, 0x3412);
}

TEST(PortBase, DefaultsAndOperationsWithoutADevice) {
    TPort port;
    EXPECT_EQ(port.portName, nullptr);
    EXPECT_EQ(port.speed, 9600);
    EXPECT_EQ(port.timeout, 300);
    EXPECT_EQ(port.status, 0);
    // Without a device the operations answer -1, while the reserved calls and the block size
    // answer 0.
    EXPECT_EQ(port.Open(), -1);
    EXPECT_EQ(port.Reset(), -1);
    EXPECT_EQ(port.Control(1), -1);
    EXPECT_EQ(port.Write("x", 1), -1);
    EXPECT_EQ(port.WriteAlt("x", 1), -1);
    EXPECT_EQ(port.WriteByBlocks("x", 1), -1);
    uint8_t b[4];
    EXPECT_EQ(port.Read(b, 1), -1);
    EXPECT_EQ(port.ReadAlt(b, 1), -1);
    EXPECT_EQ(port.ReservedB(), 0);
    EXPECT_EQ(port.ReservedC(), 0);
    EXPECT_EQ(port.GetBlockSize(), 0);
    EXPECT_EQ(port.SetupBuffers(1, 1), -1);
}

TEST(PortBase, SpeedOverrideAndPortNameCopies) {
    TPort port;
    char name[] = "COM2:";
    port.SetPort(name, 9600, 800);
    name[3] = '7'; // the port keeps its own copy
    EXPECT_STREQ(port.portName, "COM2:");
    EXPECT_EQ(port.timeout, 800);
    EXPECT_EQ(port.GetSpeed(), 9600);
    // A speed override takes precedence over the speed given to SetPort.
    port.speedOverride = 115200;
    EXPECT_EQ(port.GetSpeed(), 115200);
    // A second name replaces (and frees) the first.
    port.SetPort("COM3:", 19200, 300);
    EXPECT_STREQ(port.portName, "COM3:");
    port.SetPort(nullptr, 19200, 300);
    EXPECT_EQ(port.portName, nullptr);
}

TEST(PortBlocks, PiecesOf255WithAPauseAfterEach) {
    ScriptedPort port;
    Bytes data(600, 0x5A);
    EXPECT_EQ(port.WriteByBlocks(data.data(), 600), 1);
    ASSERT_EQ(port.writes.size(), 3u);
    EXPECT_EQ(port.writes[0].size(), 255u);
    EXPECT_EQ(port.writes[1].size(), 255u);
    EXPECT_EQ(port.writes[2].size(), 90u);
    // The last piece is followed by a pause as well: 600 bytes are 255 + 255 + 90, so three
    // pauses.
    EXPECT_EQ(port.sleeps, (std::vector<int32_t>{300, 300, 300}));

    ScriptedPort failing;
    // The first piece goes through and the second fails: one write and one pause are left on
    // record, and the third piece is not tried.
    failing.failWriteAt = 1;
    EXPECT_EQ(failing.WriteByBlocks(data.data(), 600), 0);
    EXPECT_EQ(failing.writes.size(), 1u);
    EXPECT_EQ(failing.sleeps.size(), 1u);
}

TEST(PortConnect, HandsTheObjectOutEvenWhenTheOpenFails) {
    struct Failing : TPort {
        // Sets status as well as the result, so the test can see that Open ran on the very object
        // handed out.
        int32_t Open() override { return status = 1; }
    };
    TPort* p = nullptr;
    EXPECT_EQ(links::ConnectPort(new Failing, &p, "X", 1, 2), 1);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->portName, "X");
    EXPECT_EQ(p->status, 1);
    // The caller owns the object even though the open failed.
    delete p;
    EXPECT_EQ(links::ConnectPort(new Failing, nullptr, "X", 1, 2), 1); // destroyed, not leaked
}

} // namespace
