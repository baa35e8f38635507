/*
 * Tests the KeyEvents and OZMEvents blocks by round trip and at their edges. Sample functions
 * supply field values, helpers from sor_test_util.h turn them into the bytes of a chosen revision,
 * and a block reads those bytes, has its fields compared and must write the same bytes again.
 * Other tests edit the event list in memory, feed event counts the data does not bear out, compare
 * printed text and check two calculations on a single event. A block holds its count (TNKE or TNE)
 * apart from its list, so many checks are about keeping the two in step.
 */
#include "common/sor/sorevents.h"
#include "common/sor/tests/sor_test_util.h"

#include <gtest/gtest.h>

using namespace sortest;

namespace {

// The second event has an empty comment and sets only ML[4], so mixing up the records or
// mishandling an empty string shows in the comparisons. ER of -45000 does not fit in 16 bits,
// which exposes a reader that takes too few bytes for it.
KeyEventsFields SampleKeyEvents() {
    KeyEventsFields k;
    KeyEventFields a;
    a.EN = 1;
    a.EPT = 12345;
    a.ACI = 330;
    a.EL = 150;
    a.ER = -45000;
    a.EC = "1F9999";
    a.LMT = "2P";
    for (int i = 0; i < 5; ++i)
        a.ML[i] = 12000 + i;
    a.CMT = "splice";
    KeyEventFields b;
    b.EN = 2;
    b.EPT = 99999;
    b.EL = -20;
    b.ER = -14000;
    b.EC = "2E9999";
    b.LMT = "LS";
    b.ML[4] = -7;
    b.CMT = "";
    k.events = {a, b};
    k.EEL = 5000;
    k.ELMP1 = 10;
    k.ELMP2 = 99999;
    k.ORL = 32000;
    k.RLMP1 = 0;
    k.RLMP2 = 99998;
    return k;
}

// The second event leaves EC unset; the read test expects the default GU9999 there. dCT and dLT
// are set here whatever the revision, but they come back from the block only at 201.
std::vector<OzmEventFields> SampleOzmEvents() {
    OzmEventFields a;
    a.EN = 1;
    a.EL = -300;
    a.EC = "1F";
    a.LMT = "LS";
    a.ML[0] = 5;
    a.ML[1] = 6;
    a.ML[2] = 7;
    a.CMT = "vendor";
    a.dCT = -2;
    a.dLT = 3;
    OzmEventFields b;
    b.EN = 2;
    b.CMT = "";
    b.dCT = 100;
    return {a, b};
}

} // namespace

// Runs the same values through a 1.x and a 2.x layout, with a new block each time so that nothing
// is left over from the other revision.
TEST(SorKeyEvents, BothRevisionsReadAndWriteBack) {
    for (uint16_t rev : {uint16_t(100), uint16_t(200)}) {
        const ByteVec bytes = KeyEvents(rev, SampleKeyEvents());
        TSorBlockKeyEvents ke;
        ASSERT_TRUE(ReadsAll(ke, bytes, rev)) << rev;
        // These counts are asserted, not just expected, because GetEvent(0) and GetEvent(1) are
        // dereferenced below.
        ASSERT_EQ(ke.TNKE, 2);
        ASSERT_EQ(ke.events.count, 2);
        const TSorBlockKeyEvents1E* a = ke.GetEvent(0);
        EXPECT_EQ(a->EN, 1);
        EXPECT_EQ(a->EPT, 12345);
        EXPECT_EQ(a->ACI, 330);
        EXPECT_EQ(a->EL, 150);
        // Reading fills unclampedLoss from EL, so the two agree until something sets unclampedLoss
        // by itself.
        EXPECT_EQ(a->unclampedLoss, 150);
        EXPECT_EQ(a->ER, -45000);
        EXPECT_EQ(a->EC, "1F9999");
        EXPECT_EQ(a->LMT, "2P");
        EXPECT_EQ(a->CMT, "splice");
        // The five ML values are stored only from 2.x on. At revision 100 the new event keeps its
        // zero, although the sample holds 12004.
        EXPECT_EQ(a->ML[4], rev >= 200 ? 12004 : 0);
        EXPECT_EQ(a->revision, rev);
        const TSorBlockKeyEvents1E* b = ke.GetEvent(1);
        EXPECT_EQ(b->EL, -20);
        EXPECT_EQ(b->unclampedLoss, -20);
        EXPECT_EQ(b->LMT, "LS");
        EXPECT_EQ(b->CMT, "");
        EXPECT_EQ(ke.EEL, 5000);
        EXPECT_EQ(ke.ELMP1, 10);
        EXPECT_EQ(ke.ELMP2, 99999);
        EXPECT_EQ(ke.ORL, 32000);
        EXPECT_EQ(ke.RLMP2, 99998);
        EXPECT_TRUE(WritesBack(ke, bytes, rev)) << rev;

        TSorBlockKeyEvents copy;
        copy.Assign(ke);
        EXPECT_EQ(copy.TNKE, 2);
        EXPECT_EQ(WriteToBytes(copy, rev), bytes);
        // Self-assignment must leave the events in place; an Assign that emptied its target before
        // copying would lose them here.
        copy.Assign(copy);
        EXPECT_EQ(WriteToBytes(copy, rev), bytes);
    }
}

TEST(SorKeyEvents, FreshBlockAndRecordSizes) {
    TSorBlockKeyEvents ke;
    Bytes expect;
    // With no events the block is its id, a zero count and 22 zero bytes for the closing fields:
    // three 4-byte values, the 2-byte ORL and two more 4-byte values.
    expect.Str("KeyEvents").I16(0).Raw(ByteVec(22, 0));
    EXPECT_EQ(WriteToBytes(ke, 209), expect.b);
    // A block without events still does not count as empty, whereas the new event below does.
    EXPECT_FALSE(ke.IsEmpty());

    TSorBlockKeyEvents1E e;
    EXPECT_EQ(e.EC, "0F9999");
    EXPECT_EQ(e.LMT, "2P");
    EXPECT_TRUE(e.IsEmpty());
    e.CMT = "abc";
    // The comment "abc" takes 4 bytes with its terminating NUL. The fixed part grows from 22 to 42
    // bytes at 2.x because of the five 4-byte ML values.
    EXPECT_EQ(WriteToBytes(e, 100).size(), 22u + 4);
    EXPECT_EQ(WriteToBytes(e, 200).size(), 42u + 4);
    // 40000 is above the 16-bit maximum of 32767, so this shows that Assign copies the wide value
    // itself and does not rebuild it from EL.
    e.unclampedLoss = 40000;
    TSorBlockKeyEvents1E copy;
    copy.Assign(e);
    EXPECT_EQ(copy.unclampedLoss, 40000);
    EXPECT_EQ(copy.revision, 200);
}

// The hooks renumber EN by position and do not touch the list or TNKE. A caller changes the list,
// then sets TNKE, then calls the hook.
TEST(SorKeyEvents, RenumberHooks) {
    TSorBlockKeyEvents ke;
    for (int i = 0; i < 5; ++i) {
        auto* e = new TSorBlockKeyEvents1E();
        e->EN = static_cast<int16_t>(i + 1);
        e->EPT = i;
        ke.events.Add(e);
    }
    ke.TNKE = 5;
    auto* added = new TSorBlockKeyEvents1E();
    added->EN = 99;
    added->EPT = 100;
    // EN runs 1, 2, 99, 3, 4, 5 after the insertion, and the hook must turn that into 1 to 6. EPT
    // of 100 then proves that the new event stayed at index 2 and only its number changed.
    ke.events.Insert(added, 2);
    ke.TNKE = 6;
    ke.AfterInsertEvent(2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ke.GetEvent(i)->EN, i + 1);
    EXPECT_EQ(ke.GetEvent(2)->EPT, 100);
    // Removing the first event leaves EN at 2 to 6, so all the remaining events have to move down
    // by one.
    ke.events.Delete(0);
    ke.TNKE = 5;
    ke.AfterDeleteEvent(0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ke.GetEvent(i)->EN, i + 1);
    ke.GetEvent(0)->EN = 9;
    ke.AfterClearEvents(); // nothing
    EXPECT_EQ(ke.GetEvent(0)->EN, 9);
}

TEST(SorKeyEvents, BadCountsFailCleanly) {
    KeyEventsFields k = SampleKeyEvents();
    TSorBlockKeyEvents ke;
    // Two events are loaded first, so the zero counts after the failed read show that old events
    // are dropped and not left beside a bad count.
    ASSERT_TRUE(ReadsAll(ke, KeyEvents(200, k), 200));
    k.tnkeOverride = -1;
    {
        const ByteVec bytes = KeyEvents(200, k);
        TSorFile f(bytes.data(), bytes.size());
        EXPECT_THROW(ke.Read(f, 200), ESorData);
        EXPECT_EQ(ke.events.count, 0);
        EXPECT_EQ(ke.TNKE, 0);
    }
    // A positive count that is too large is handled differently from a negative one: Read returns
    // normally with SOR_END_OF_DATA in the file status, and TNKE is brought down to the number of
    // events held.
    k.tnkeOverride = 32767;
    const ByteVec bytes = KeyEvents(200, k);
    TSorFile f(bytes.data(), bytes.size());
    ke.Read(f, 200);
    EXPECT_EQ(f.status, SOR_END_OF_DATA);
    EXPECT_EQ(ke.TNKE, ke.events.count);

    // A count the table does not hold is not written past it.
    TSorBlockKeyEvents odd;
    // TNKE claims three events but the list holds one. The written count has to follow the list,
    // or a reader would take the closing fields for events.
    odd.TNKE = 3;
    odd.events.Add(new TSorBlockKeyEvents1E());
    TSorBlockKeyEvents back;
    ASSERT_TRUE(ReadsAll(back, WriteToBytes(odd, 200), 200));
    EXPECT_EQ(back.TNKE, 1);
}

TEST(SorOzmEvents, BothRevisionsReadAndWriteBack) {
    for (uint16_t rev : {uint16_t(200), uint16_t(201)}) {
        const ByteVec bytes = OzmEvents(rev, SampleOzmEvents());
        TSorBlockOZMEvents oe;
        ASSERT_TRUE(ReadsAll(oe, bytes, rev)) << rev;
        ASSERT_EQ(oe.TNE, 2);
        const TSorBlockOZMEvents1E* a = oe.GetEvent(0);
        EXPECT_EQ(a->EL, -300);
        EXPECT_EQ(a->EC, "1F");
        EXPECT_EQ(a->LMT, "LS");
        EXPECT_EQ(a->ML[2], 7);
        EXPECT_EQ(a->CMT, "vendor");
        // dCT and dLT exist only from revision 201; at 200 they stay at zero in the new event.
        EXPECT_EQ(a->dCT, rev >= 201 ? -2 : 0);
        EXPECT_EQ(a->dLT, rev >= 201 ? 3 : 0);
        EXPECT_EQ(oe.GetEvent(1)->EC, "GU9999");
        EXPECT_TRUE(WritesBack(oe, bytes, rev)) << rev;

        TSorBlockOZMEvents copy;
        copy.Assign(oe);
        EXPECT_EQ(WriteToBytes(copy, rev), bytes);
    }
}

// Reading keeps EN as stored, even with duplicates (7, 7, 9), while writing numbers the events by
// position.
TEST(SorOzmEvents, NumberedOnWriteAndBadCounts) {
    std::vector<OzmEventFields> fields = SampleOzmEvents();
    fields.push_back(fields[1]);
    fields[0].EN = 7;
    fields[1].EN = 7;
    fields[2].EN = 9;
    TSorBlockOZMEvents oe;
    ASSERT_TRUE(ReadsAll(oe, OzmEvents(201, fields), 201));
    EXPECT_EQ(oe.GetEvent(2)->EN, 9);
    // Expected bytes are built with 1, 2, 3. The loop after the write shows that the events in
    // memory were renumbered too, so writing changes the block.
    fields[0].EN = 1;
    fields[1].EN = 2;
    fields[2].EN = 3;
    EXPECT_EQ(WriteToBytes(oe, 201), OzmEvents(201, fields));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(oe.GetEvent(i)->EN, i + 1);

    {
        const ByteVec bytes = OzmEvents(201, fields, true, -2);
        TSorFile f(bytes.data(), bytes.size());
        EXPECT_THROW(oe.Read(f, 201), ESorData);
        EXPECT_EQ(oe.events.count, 0);
    }
    // As with key events, too large a count ends in a status and not an exception, and TNE matches
    // what the list holds.
    const ByteVec bytes = OzmEvents(201, fields, true, 20000);
    TSorFile f(bytes.data(), bytes.size());
    oe.Read(f, 201);
    EXPECT_EQ(f.status, SOR_END_OF_DATA);
    EXPECT_EQ(oe.TNE, oe.events.count);
}

// The text is compared exactly, including column padding and the space that ends each title line.
// One event is kept per block to limit the expected text.
TEST(SorEvents, Print) {
    TSorBlockKeyEvents ke;
    KeyEventsFields k = SampleKeyEvents();
    k.events.resize(1);
    ASSERT_TRUE(ReadsAll(ke, KeyEvents(200, k), 200));
    EXPECT_EQ(PrintText(ke), "//===========================================\n"
                             "// KeyEvents \n"
                             "//===========================================\n"
                             "BID   = 'KeyEvents'\n"
                             "TNKE  = 1\n"
                             "//-------------------------------------------\n"
                             "// event #1 \n"
                             "//-------------------------------------------\n"
                             "EN  = 1\n"
                             "EPT = 12345\n"
                             "ACI = 330\n"
                             "EL  = 150\n"
                             "ER  = -45000\n"
                             "EC  = '1F9999'\n"
                             "LMT = '2P'\n"
                             "CMT = 'splice'\n"
                             "ML0 = 12000\n"
                             "ML1 = 12001\n"
                             "ML2 = 12002\n"
                             "ML3 = 12003\n"
                             "ML4 = 12004\n"
                             "//-------------------------------------------\n"
                             "EEL   = 5000\n"
                             "ELMP1 = 10\n"
                             "ELMP2 = 99999\n"
                             "ORL   = 32000\n"
                             "RLMP1 = 0\n"
                             "RLMP2 = 99998\n");
    TSorBlockOZMEvents oe;
    std::vector<OzmEventFields> fields = SampleOzmEvents();
    fields.resize(1);
    ASSERT_TRUE(ReadsAll(oe, OzmEvents(201, fields), 201));
    EXPECT_EQ(PrintText(oe), "//===========================================\n"
                             "// OZMEvents \n"
                             "//===========================================\n"
                             "BID  = 'OZMEvents'\n"
                             "TNE  = 1\n"
                             "//-------------------------------------------\n"
                             "// event #1 \n"
                             "//-------------------------------------------\n"
                             "EN  = 1\n"
                             "EL  = -300\n"
                             "EC  = '1F'\n"
                             "LMT = 'LS'\n"
                             "ML0 = 5\n"
                             "ML1 = 6\n"
                             "ML2 = 7\n"
                             "CMT = 'vendor'\n"
                             "dCT  = -2\n"
                             "dLT  = 3\n"
                             "//-------------------------------------------\n");
}

TEST(SorKeyEvents, AttenuationIsHeldAtTheFieldLimitsAndEndCodes) {
    // ACI is the dB/km value times 1000, cut toward zero and held to the 16-bit range. For
    // example, -0.2349 gives -234 where rounding would give -235, and 40.0 would be 40000 but
    // stops at 32767.
    struct Case {
        double dBkm;
        int16_t aci;
    } cases[] = {{0.2345, 234}, {-0.2349, -234}, {32.767, 32767}, {40.0, 32767}, {-999.0, -32768}, {-32.7689, -32768}};
    for (const Case& c : cases) {
        TSorBlockKeyEvents1E e;
        e.SetAttenuation(c.dBkm);
        EXPECT_EQ(e.ACI, c.aci) << c.dBkm;
    }
    // The second character decides: E, D or O marks an end event, whatever digit comes first. The
    // one-character code "E" has no second character and must give false without reading past it.
    struct Code {
        const char* code;
        bool end;
    } codes[] = {{"0E9999", true}, {"1D9999", true}, {"2O9999", true}, {"0F9999", false}, {"1A9999", false}, {"E", false}};
    for (const Code& c : codes) {
        TSorBlockKeyEvents1E e;
        e.EC = c.code;
        EXPECT_EQ(e.IsEndEvent(), c.end) << c.code;
    }
}
