/*
 * Checks reading, writing, copying, editing and printing of the RFTS parameter and event blocks
 * against bytes made by the test encoder. ParamsFields and EventsFields fill the encoder's structs
 * with values derived from their position, the encoder lays them out for one revision, ReadBlock
 * parses them, and Written turns the block back into bytes to compare. Since a number tells where
 * it came from, a field read from the wrong place shows as a wrong value. Arrays and their counts
 * (TNL, TNTS, TNRFTSE, ParameterCount) are separate members, so a test that calls Add itself also
 * sets the count.
 */
#include "common/trace/sorrfts.h"

#include "common/trace/tests/trace_test_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using sortest::ByteVec;

// Derives everything from base, so a check can work out what it expects: Set(501).slot[2] is
// {501+2, 501+12, 501+22} = {503, 513, 523}. Enabled is the parity of base, here 1.
sortest::ThresholdSetFields Set(uint16_t base) {
    sortest::ThresholdSetFields s;
    s.Enabled = static_cast<uint16_t>(base % 2);
    for (int k = 0; k < 5; ++k) s.slot[k] = {static_cast<uint16_t>(base + k), static_cast<uint16_t>(base + 10 + k),
                                             static_cast<uint16_t>(base + 20 + k)};
    return s;
}

sortest::RftsParamsFields ParamsFields() {
    sortest::RftsParamsFields p;
    p.defaults = Set(100);
    p.ActiveLevel = 1;
    for (int l = 0; l < 2; ++l) {
        sortest::RftsLevelFields level;
        level.Enabled = 1;
        level.LevelName = l == 0 ? "Minor" : "Major";
        level.defaults = Set(static_cast<uint16_t>(200 + l));
        // Only 501 is odd, so the third set alone is enabled; a reader that mixed up the order of
        // the sets would fail the Enabled check on items[2].
        level.sets = {Set(300), Set(400), Set(501)};
        level.overall = {1, 2, 3};
        p.levels.push_back(level);
    }
    p.Reserved = 9;
    // The negative value shows that Value is read as a signed number.
    p.params = {{"EvtDetectDeltaLen", 1500, 1000}, {"AutoLT", -3, 1}};
    return p;
}

sortest::RftsEventsFields EventsFields() {
    sortest::RftsEventsFields e;
    e.BaseSorName = "base.sor";
    e.LevelName = "Major";
    e.MonitorVersion = "2.1";
    e.Flags = 0x14;
    for (int i = 0; i < 3; ++i) {
        sortest::RftsEventFields r;
        // Event 2, index 4 gives {24, 1024}, the pair the events test looks up.
        for (int k = 0; k < 5; ++k) r.dev[k] = {static_cast<uint16_t>(i * 10 + k), static_cast<uint16_t>(1000 + i * 10 + k)};
        r.Flags = static_cast<uint16_t>(2 * i);
        e.events.push_back(r);
    }
    e.overall = {5, 6};
    e.MonitorResult = 10004;
    return e;
}

// Parses bytes into a fresh block as the given revision. The two optional outputs tell different
// things: status is the file object's error state after the read, and end is where the reader
// stopped, which shows whether it consumed exactly the encoded bytes.
template <class Block>
Block ReadBlock(uint16_t rev, const ByteVec& bytes, int32_t* status = nullptr, int32_t* end = nullptr) {
    Block b;
    TSorFile f(bytes.data(), bytes.size());
    b.Read(f, rev);
    if (status) *status = f.status;
    if (end) *end = f.Tell();
    return b;
}

// With no input data the file object writes to memory. The bytes are copied out before it goes out
// of scope, so the result does not depend on its buffer.
ByteVec Written(TSorBlock& b) {
    TSorFile f(nullptr, "m");
    b.WriteBody(f);
    return ByteVec(f.GetMemoryData(), f.GetMemoryData() + f.GetMemorySize());
}

std::string Printed(TSorBlock& b) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    b.Print(out);
    // The stream sets buf and len only on a flush or close, so it must be closed before they are
    // read. The buffer then belongs to the caller, hence the free below.
    std::fclose(out);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

} // namespace

TEST(RftsParams, RevisionsAndRoundTrip) {
    const sortest::RftsParamsFields fields = ParamsFields();
    for (uint16_t rev : {200, 201, 202, 203}) {
        SCOPED_TRACE(rev);
        const ByteVec bytes = sortest::RftsParams(rev, fields);
        // Both start at -1, so an output that was never filled in cannot pass for a good result.
        int32_t status = -1, end = -1;
        auto p = ReadBlock<TSorBlockRFTSParameters>(rev, bytes, &status, &end);
        EXPECT_EQ(status, SOR_OK);
        EXPECT_EQ(end, static_cast<int32_t>(bytes.size()));
        // Below 201 the block keeps its defaults, yet the read still has to succeed and end at the
        // last byte.
        if (rev < 201) {
            EXPECT_EQ(p.TNL, 0);
            EXPECT_EQ(p.ActiveLevel, 0xFFFF);
            EXPECT_TRUE(p.IsEmpty());
            continue;
        }
        EXPECT_EQ(p.ActiveLevel, 1);
        ASSERT_EQ(p.TNL, 2);
        ASSERT_EQ(p.Levels.count, 2);
        TRFTSLevel* major = p.Levels.items[1];
        EXPECT_EQ(major->LevelName, "Major");
        // The level at index 1 was built from Set(201), so index 4 has the relative threshold 201
        // + 20 + 4 = 225.
        EXPECT_EQ(major->DefaultThresholds.Thresholds[4].RelativeThreshold, 201 + 24);
        ASSERT_EQ(major->TNTS, 3);
        EXPECT_EQ(major->EventThresholds.items[2]->Enabled, 1);
        EXPECT_EQ(major->EventThresholds.items[2]->Thresholds[2].AbsoluteThreshold, 501 + 12);
        EXPECT_EQ(major->EventThresholds.items[2]->Thresholds[3].Absolute, 0) << "slot 4 is never stored";
        // Each revision adds fields: the parameters and Reserved arrive with 202, the overall
        // threshold with 203. Older input must leave them at 0 and must not take the bytes that
        // follow for them.
        EXPECT_EQ(major->OverallThreshold.RelativeThreshold, rev >= 203 ? 3 : 0);
        EXPECT_EQ(p.ParameterCount, rev >= 202 ? 2 : 0);
        EXPECT_EQ(p.Reserved, rev >= 202 ? 9 : 0);
        if (rev >= 202) {
            EXPECT_EQ(p.Parameters.items[0]->Name, "EvtDetectDeltaLen");
            EXPECT_EQ(p.Parameters.items[1]->Value, -3);
            EXPECT_EQ(p.Parameters.items[0]->Scale, 1000);
        }
        if (rev < 202) continue; // the parameter fields are written at every revision
        EXPECT_EQ(Written(p), bytes) << "written back at the revision it was read with";
        EXPECT_EQ(p.GetSize(), static_cast<int32_t>(bytes.size()));
    }
}

TEST(RftsEvents, RevisionsAndRoundTrip) {
    const sortest::RftsEventsFields fields = EventsFields();
    for (uint16_t rev : {201, 202, 203, 204}) {
        SCOPED_TRACE(rev);
        const ByteVec bytes = sortest::RftsEvents(rev, fields);
        int32_t status = -1, end = -1;
        auto e = ReadBlock<TSorBlockRFTSEvents>(rev, bytes, &status, &end);
        EXPECT_EQ(status, SOR_OK);
        EXPECT_EQ(end, static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(e.BaseSorName, "base.sor");
        EXPECT_EQ(e.MonitorVersion, "2.1");
        EXPECT_EQ(e.Flags, 0x14);
        ASSERT_EQ(e.TNRFTSE, 3);
        // 1000 + 2 * 10 + 4. Index 3 of the same event was encoded from 1023 and must come back as
        // 0.
        EXPECT_EQ(e.Events.items[2]->Deviations[4].Deviation, 1024);
        EXPECT_EQ(e.Events.items[2]->Deviations[3].Deviation, 0) << "slot 4 is never stored";
        EXPECT_EQ(e.Events.items[2]->Flags, 4);
        EXPECT_EQ(e.OverallDeviation.Deviation, rev >= 202 ? 6 : 0);
        EXPECT_EQ(e.MonitorResult, rev >= 204 ? 10004 : 0);
        EXPECT_EQ(Written(e), bytes);
    }
    // Revision 200 or less reads nothing after the header and leaves the block as it was.
    TSorBlockRFTSEvents e;
    // A marker value: a reader that reset the block before looking at the revision would wipe it.
    e.LevelName = "kept";
    const ByteVec old = sortest::RftsEvents(200, fields);
    TSorFile f(old.data(), old.size());
    e.Read(f, 200);
    EXPECT_EQ(e.LevelName, "kept");
}

// Slot 4 lives in memory only: copies keep it, a file round trip drops it.
TEST(Rfts, SlotFourIsMemoryOnly) {
    TSorBlockRFTSParameters p;
    // This block was not read from a file, so its revision is set by hand; writing goes by it, and
    // the bytes are read back below as 203.
    p.revision = 203;
    p.Levels.Add(new TRFTSLevel());
    p.TNL = 1;
    p.Levels.items[0]->LevelName = "L";
    p.Levels.items[0]->DefaultThresholds.Thresholds[3].AbsoluteThreshold = 77;
    // The new set starts as a copy of the level's default thresholds, so the 77 set above is now
    // in both places and both are checked after the round trip.
    p.InsertEventThresholds(0);
    TSorBlockRFTSParameters copy(p);
    EXPECT_EQ(copy.Levels.items[0]->EventThresholds.items[0]->Thresholds[3].AbsoluteThreshold, 77);
    EXPECT_NE(copy.Levels.items[0], p.Levels.items[0]) << "deep copy";
    const ByteVec bytes = Written(p);
    auto back = ReadBlock<TSorBlockRFTSParameters>(203, bytes);
    EXPECT_EQ(back.Levels.items[0]->EventThresholds.items[0]->Thresholds[3].AbsoluteThreshold, 0);
    EXPECT_EQ(back.Levels.items[0]->DefaultThresholds.Thresholds[3].AbsoluteThreshold, 0);

    TSorBlockRFTSEvents1E r;
    r.Deviations[3].Deviation = 9;
    r.Deviations[4].Deviation = 8;
    TSorBlockRFTSEvents1E r2(r);
    EXPECT_EQ(r2.Deviations[3].Deviation, 9);
}

TEST(Rfts, EmptinessAndPerEventEditing) {
    TSorBlockRFTSParameters p;
    p.Parameters.Add(new TRFTSUniversalParameter());
    p.ParameterCount = 1;
    EXPECT_TRUE(p.IsEmpty()) << "parameters alone do not count";
    EXPECT_EQ(p.Parameters.items[0]->Name, "?");
    EXPECT_EQ(p.Parameters.items[0]->Scale, 1);

    for (int l = 0; l < 2; ++l) {
        auto* level = new TRFTSLevel();
        // Levels 0 and 1 get the defaults 10 and 11, which makes a set copied from the wrong level
        // visible.
        level->DefaultThresholds.Enabled = static_cast<uint16_t>(10 + l);
        p.Levels.Add(level);
    }
    p.TNL = 2;
    EXPECT_FALSE(p.IsEmpty());
    // Inserting works on every level at once, so the levels keep the same number of sets.
    p.InsertEventThresholds(0);
    p.InsertEventThresholds(99); // past the end: appended
    p.Levels.items[1]->EventThresholds.items[0]->Enabled = 5;
    // Goes between the two existing sets of level 1: the edited 5 stays at index 0, the new 11
    // takes index 1 and the older 11 moves to index 2.
    p.InsertEventThresholds(1);
    EXPECT_EQ(p.Levels.items[1]->TNTS, 3);
    EXPECT_EQ(p.Levels.items[1]->EventThresholds.items[0]->Enabled, 5);
    EXPECT_EQ(p.Levels.items[1]->EventThresholds.items[2]->Enabled, 11);
    p.DeleteEventThresholds(0);
    EXPECT_EQ(p.Levels.items[0]->TNTS, 2);
    p.ClearEventThresholds();
    EXPECT_EQ(p.Levels.items[1]->TNTS, 0);
    p.DeleteEventThresholds(0); // nothing on an empty array
    EXPECT_EQ(p.Levels.items[1]->TNTS, 0);

    TSorBlockRFTSEvents e;
    e.InsertEvent(0);
    e.DeleteEvent(0);
    e.ClearEvents();
    EXPECT_EQ(e.TNRFTSE, 0);
    EXPECT_EQ(e.Events.count, 0) << "an empty block ignores the per-event operations";
    // With a level name the block no longer counts as empty, and the same InsertEvent call now
    // takes effect.
    e.LevelName = "Major";
    e.InsertEvent(0);
    e.Events.items[0]->Flags = 2;
    e.InsertEvent(-1); // taken as 65535: appended
    EXPECT_EQ(e.TNRFTSE, 2);
    EXPECT_EQ(e.Events.items[0]->Flags, 2);
    e.DeleteEvent(70000); // 70000 & 0xFFFF = 4464, clamped to the last
    ASSERT_EQ(e.TNRFTSE, 1);
    // The event at index 1 was the one removed, so the marked event is still there.
    EXPECT_EQ(e.Events.items[0]->Flags, 2);
    e.ClearEvents();
    EXPECT_EQ(e.TNRFTSE, 0);
}

TEST(Rfts, Lookups) {
    auto p = ReadBlock<TSorBlockRFTSParameters>(203, sortest::RftsParams(203, ParamsFields()));
    EXPECT_EQ(p.FindLevel("Major"), 1);
    // Level names are compared with regard to case, and a miss gives -1 from the Find methods and
    // a null pointer from the Get methods.
    EXPECT_EQ(p.FindLevel("major"), -1);
    EXPECT_EQ(p.GetLevel("Minor"), p.Levels.items[0]);
    EXPECT_EQ(p.GetLevel("x"), nullptr);
    EXPECT_EQ(p.FindParameter("  AutoLT \t"), 1);
    EXPECT_EQ(p.GetParameter("AutoLT")->Value, -3);
    // Blanks are trimmed from the name asked for but not from the stored one, so this lookup
    // compares "Padded" with " Padded".
    p.Parameters.items[0]->Name = " Padded";
    EXPECT_EQ(p.FindParameter(" Padded"), -1) << "a stored name with blanks is never found";
}

TEST(Rfts, AssignAndNullSource) {
    auto src = ReadBlock<TSorBlockRFTSParameters>(203, sortest::RftsParams(203, ParamsFields()));
    TSorBlockRFTSParameters dst;
    dst.Assign(&src);
    EXPECT_EQ(Written(dst), Written(src));
    EXPECT_THROW(dst.Assign(nullptr), ESorData);
    auto ev = ReadBlock<TSorBlockRFTSEvents>(204, sortest::RftsEvents(204, EventsFields()));
    TSorBlockRFTSEvents evCopy;
    // Goes through the assignment operator, while the parameter block above uses Assign; both must
    // give a block that writes the same bytes.
    evCopy = ev;
    EXPECT_EQ(Written(evCopy), Written(ev));
    try {
        evCopy.Assign(nullptr);
        FAIL();
    } catch (const ESorData& e) {
        EXPECT_STREQ(e.what(), "Null pointer exception");
    }
}

// Counts larger than the data fail at once instead of re-reading the last values 65535 x 65535 times.
TEST(Rfts, HostileCountsFailFast) {
    sortest::RftsParamsFields p;
    sortest::RftsLevelFields level;
    level.LevelName = "L";
    p.levels = {level};
    // One level is encoded but 65535 are announced, so the reader runs out of data after the
    // first.
    p.tnlOverride = 65535;
    ByteVec bytes = sortest::RftsParams(203, p);
    int32_t status = 0;
    ReadBlock<TSorBlockRFTSParameters>(203, bytes, &status);
    EXPECT_EQ(status, SOR_END_OF_DATA);

    // The level's own set count is checked as well.
    p.tnlOverride = -1;
    bytes = sortest::RftsParams(203, p);
    // Counted back from the end: three 16-bit thresholds take 6 bytes, Reserved and the parameter
    // count 4, and the set count itself 2. This holds only while the level has no sets and there
    // are no parameters, since either would lie in between.
    const size_t tntsAt = bytes.size() - 6 - 4 - 2; // before OverallThreshold, Reserved and the count
    bytes[tntsAt] = 0xFF;
    bytes[tntsAt + 1] = 0xFF;
    ReadBlock<TSorBlockRFTSParameters>(203, bytes, &status);
    EXPECT_EQ(status, SOR_END_OF_DATA);

    sortest::RftsEventsFields e;
    e.LevelName = "L";
    e.countOverride = 65535;
    ReadBlock<TSorBlockRFTSEvents>(204, sortest::RftsEvents(204, e), &status);
    EXPECT_EQ(status, SOR_END_OF_DATA);
}

TEST(Rfts, PrintFormats) {
    TSorBlockRFTSEvents e;
    // Set first, because InsertEvent does nothing on an empty block.
    e.LevelName = "L";
    e.Flags = 0x1F;
    e.InsertEvent(0);
    e.Events.items[0]->Flags = 6;
    const std::string dash = "//-------------------------------------------\n";
    const std::string rule = "//===========================================\n";
    // Starts with its own dash line, so a dash placed before it in the expected text gives two in
    // a row. An event prints five of these, the slot that is never stored included.
    std::string dev = dash + "// TShortDeviation \nFlags=0\tDeviation=0\t\n";
    std::string expected = rule + "// TSorBlockRFTSEvents \nBID='RFTSEvents'\nBaseSorName=\tLevelName=L\t"
                                  "MonitorVersion=\tFlags=1f\tTNRFTSE=1\t\n" +
                           dash + "// TSorBlockRFTSEvents1E \n" + dev + dev + dev + dev + dev +
                           "Flags=6(Base=true;Fail=true)\t" + dash + dev + dash + "MonitorResult=0\t\n";
    EXPECT_EQ(Printed(e), expected);

    TRFTSUniversalParameter u;
    u.Value = -5;
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    u.Print(out);
    std::fclose(out);
    EXPECT_EQ(std::string(buf, len), dash + "// TRFTSUniversalParameter \nName=?\tValue=-5\tScale=1\t\n");
    std::free(buf);
}
