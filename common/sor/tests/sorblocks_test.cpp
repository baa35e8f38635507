// Behaviour every file block shares: too new a revision, and data cut short anywhere.
#include "common/sor/sordatapts.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/sor/sorlnkparams.h"
#include "common/sor/tests/sor_test_util.h"

#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <memory>

using namespace sortest;

namespace {

// One row for each kind of block, so that the tests below can treat them alike: make builds a
// block in its default state, and bytes encodes a matching fixture at the revision asked for.
struct BlockCase {
    const char* name;
    std::function<std::unique_ptr<TSorBlock>()> make;
    std::function<ByteVec(uint16_t rev)> bytes;
    // Two bytes of a cut id also read as a checksum value: only a clean failure or read is asked.
    bool shortPrefixMayRead = false;
};

// The fixtures are also compared with what the blocks write back. Fields that writing works out
// anew, such as event numbers and the checksum, must therefore already hold the value that Write
// would give them.
std::vector<BlockCase> Cases() {
    return {
        {"GenParams", [] { return std::make_unique<TSorBlockGeneralParameters>(); },
         [](uint16_t rev) {
             GenParamsFields g;
             g.CID = "cable";
             g.CMT = "comment";
             return GenParams(rev, g);
         }},
        {"SupParams", [] { return std::make_unique<TSorBlockSupplierParameters>(); },
         [](uint16_t rev) {
             return SupParams(rev, {"a", "b", "c", "d", "e", "f", "g"});
         }},
        {"FxdParams", [] { return std::make_unique<TSorBlockFixedParameters>(); },
         [](uint16_t rev) {
             FxdParamsFields x;
             x.PWU = {10, 20};
             x.DS = {100, 200};
             x.NPPW = {5, 6};
             return FxdParams(rev, x);
         }},
        {"DataPts", [] { return std::make_unique<TSorBlockDataPoints>(); },
         [](uint16_t rev) {
             return DataPts(rev, 1000, {1, 2, 3, 4});
         }},
        {"KeyEvents", [] { return std::make_unique<TSorBlockKeyEvents>(); },
         [](uint16_t rev) {
             KeyEventsFields k;
             k.events.resize(2);
             k.events[1].EN = 2;
             return KeyEvents(rev, k);
         }},
        {"OZMEvents", [] { return std::make_unique<TSorBlockOZMEvents>(); },
         [](uint16_t rev) {
             std::vector<OzmEventFields> e(2);
             e[1].EN = 2; // written numbered 1..TNE
             return OzmEvents(rev, e);
         }},
        {"LnkParams", [] { return std::make_unique<TSorBlockLinkParameters>(); },
         [](uint16_t rev) { return LnkParams(rev, std::vector<LandmarkFields>(2)); }},
        {"Cksum", [] { return std::make_unique<TSorBlockCRC>(); },
         [](uint16_t rev) {
             // The value a lone block gets: the CRC of its own id (none at 1.x) from the initial register.
             const uint8_t id[] = {'C', 'k', 's', 'u', 'm', 0};
             return Cksum(rev, rev >= 200 ? Crc16(id, sizeof id) : 0xFFFF);
         },
         true},
    };
}

} // namespace

TEST(SorBlocks, TooNewRevisionIsLoggedAndKeepsDefaults) {
    // Two blocks made one after the other are compared below, so the clock is held still in case a
    // default is taken from the current time.
    ScopedClock clock(int64_t(1500000000) * 1000);
    for (const auto& c : Cases()) {
        // A new log for each case starts with no lines, so the count of one below belongs to this
        // block alone.
        RecordingLog log;
        auto fresh = c.make();
        auto block = c.make();
        // The bytes are a valid block at 209 and only the argument of Read says 300, so the
        // refusal can rest on nothing but the revision passed in.
        const ByteVec bytes = c.bytes(209);
        TSorFile f(bytes.data(), bytes.size());
        block->Read(f, 300);
        EXPECT_EQ(f.status, SOR_OK) << c.name;
        EXPECT_EQ(f.Tell(), 0) << c.name;
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_EQ(log.lines[0], std::string("D|") + c.name + "|read error: RevNo=300 > 209");
        // Comparing the written bytes with those of an untouched block checks all the written
        // fields at once, without naming them for each type.
        EXPECT_EQ(WriteToBytes(*block, 209), WriteToBytes(*fresh, 209)) << c.name;
    }
}

TEST(SorBlocks, EveryRevisionRoundTripsAndSizes) {
    for (const auto& c : Cases()) {
        // 100 has no id in front of the fields, 200 has one, and 209 is the highest revision that
        // is accepted.
        for (uint16_t rev : {uint16_t(100), uint16_t(200), uint16_t(209)}) {
            auto block = c.make();
            const ByteVec bytes = c.bytes(rev);
            ASSERT_TRUE(ReadsAll(*block, bytes, rev)) << c.name << " " << rev;
            EXPECT_EQ(block->revision, rev);
            EXPECT_TRUE(WritesBack(*block, bytes, rev)) << c.name << " " << rev;
        }
    }
}

// Every strict prefix of a block fails as end of data: no exception, no crash, no hang.
TEST(SorBlocks, DataCutShortAnywhereFailsCleanly) {
    for (const auto& c : Cases()) {
        for (uint16_t rev : {uint16_t(100), uint16_t(201)}) {
            const ByteVec bytes = c.bytes(rev);
            // Starts with no bytes at all and stops one short of the full block, so a cut falls
            // inside each field as well as between fields.
            for (size_t n = 0; n < bytes.size(); ++n) {
                auto block = c.make();
                const ByteVec cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
                TSorFile f(cut.data(), cut.size());
                EXPECT_NO_THROW(block->Read(f, rev)) << c.name << " " << rev << " " << n;
                // A Cksum cut to between two and five bytes no longer holds its whole id, so the
                // first two letters are read as the value and the status stays fine. The other
                // blocks need more bytes than such a cut leaves.
                if (!c.shortPrefixMayRead) {
                    EXPECT_NE(f.status, SOR_OK) << c.name << " " << rev << " " << n;
                }
                (void)block->GetSize();
            }
        }
    }
}

// Seeded random damage to each block: reading fails cleanly (a status or ESorData) or succeeds, and a
// block read from damaged bytes still sizes and writes itself.
TEST(SorBlocks, DamagedBytesNeverCrash) {
    // The fixed seed makes a failure repeatable. One generator serves all cases in turn, so adding
    // or moving a case changes the damage done to those after it.
    std::mt19937 rng(20240613);
    for (const auto& c : Cases()) {
        for (uint16_t rev : {uint16_t(100), uint16_t(209)}) {
            const ByteVec clean = c.bytes(rev);
            for (int round = 0; round < 300; ++round) {
                ByteVec bytes = clean;
                // One to four hits. Two may land on the same byte, or a new value may equal the
                // old one, so a round can also leave the block undamaged.
                const int hits = 1 + static_cast<int>(rng() % 4);
                for (int h = 0; h < hits; ++h)
                    bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
                auto block = c.make();
                TSorFile f(bytes.data(), bytes.size());
                try {
                    // Only ESorData is accepted here; an exception of another type ends the test
                    // as a failure.
                    block->Read(f, rev);
                } catch (const ESorData&) {
                }
                // This runs after a failed read too, so a half-filled block must keep its counts
                // and contents in step: GetSize has to match the number of bytes written exactly.
                const int32_t size = block->GetSize();
                EXPECT_EQ(static_cast<int32_t>(WriteToBytes(*block, rev).size()), size) << c.name;
            }
        }
    }
}
