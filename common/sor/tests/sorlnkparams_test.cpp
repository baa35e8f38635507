/*
 * Checks the link parameters block from bytes to object and back. Sample landmarks are encoded by
 * the shared test helpers, read, compared field by field and written again to the same bytes. The
 * event tests skip the bytes: they build a block in memory from bare REN values, call one hook and
 * list the RENs that result. Defaults, wrong counts and the printed text are checked separately.
 */
#include "common/sor/sorlnkparams.h"
#include "common/sor/tests/sor_test_util.h"

#include <gtest/gtest.h>

#include <memory>

using namespace sortest;

namespace {

// The second landmark sets just LMN and CMT; the read test relies on the defaults for the rest,
// such as "?" for LMC.
std::vector<LandmarkFields> SampleLandmarks() {
    LandmarkFields a;
    a.LMN = 1;
    a.LMC = "MH";
    a.LML = 150000;
    a.REN = 2;
    a.longitude = 37617300;
    a.latitude = -55755800;
    a.FCI = 12;
    a.SMI = 1000;
    a.SML = 1010;
    a.USML = "MT";
    a.MFDL = 92;
    a.CMT = "manhole 4";
    LandmarkFields b;
    b.LMN = 2;
    b.CMT = "";
    return {a, b};
}

std::unique_ptr<TSorBlockLinkParameters> WithRens(std::initializer_list<int16_t> rens) {
    auto lp = std::make_unique<TSorBlockLinkParameters>();
    for (int16_t r : rens) {
        auto* l = new TSorBlockLinkParamLandmark();
        l->REN = r;
        lp->landmarks.Add(l);
    }
    // TNL is kept equal to the list's count, as it is after a read.
    lp->TNL = static_cast<int16_t>(lp->landmarks.count);
    return lp;
}

std::vector<int16_t> Rens(const TSorBlockLinkParameters& lp) {
    std::vector<int16_t> v;
    for (int i = 0; i < lp.landmarks.count; ++i)
        v.push_back(lp.landmarks.items[i]->REN);
    return v;
}

} // namespace

TEST(SorLnkParams, BothRevisionsReadAndWriteBack) {
    for (uint16_t rev : {uint16_t(100), uint16_t(200)}) {
        const ByteVec bytes = LnkParams(rev, SampleLandmarks());
        TSorBlockLinkParameters lp;
        ASSERT_TRUE(ReadsAll(lp, bytes, rev)) << rev;
        ASSERT_EQ(lp.GetCount(), 2);
        const TSorBlockLinkParamLandmark* a = lp.GetLandmark(0);
        EXPECT_EQ(a->LMC, "MH");
        EXPECT_EQ(a->LML, 150000);
        EXPECT_EQ(a->REN, 2);
        EXPECT_EQ(a->longitude, 37617300);
        EXPECT_EQ(a->latitude, -55755800);
        EXPECT_EQ(a->FCI, 12);
        EXPECT_EQ(a->SMI, 1000);
        EXPECT_EQ(a->SML, 1010);
        EXPECT_EQ(a->USML, "MT");
        EXPECT_EQ(a->MFDL, 92);
        EXPECT_EQ(a->CMT, "manhole 4");
        // An index past the end gives the last landmark: with two of them, 5 yields the same
        // pointer as 1.
        EXPECT_EQ(lp.GetLandmark(5), lp.GetLandmark(1));
        EXPECT_EQ(lp.GetLandmark(1)->LMC, "?");
        EXPECT_TRUE(WritesBack(lp, bytes, rev)) << rev;

        TSorBlockLinkParameters copy;
        copy.Assign(lp);
        EXPECT_EQ(WriteToBytes(copy, rev), bytes);
        // Self-assignment must keep the landmarks; an Assign that first emptied its target would
        // leave 0 here.
        copy.Assign(copy);
        EXPECT_EQ(copy.GetCount(), 2);
    }
}

TEST(SorLnkParams, DefaultLandmarkAndEmptyBlock) {
    TSorBlockLinkParamLandmark l;
    // The single "?" is padded with a zero to two bytes, "FT" fills its two without a terminator,
    // and the final space is a zero-terminated text.
    const ByteVec expect = {0x01, 0x00, '?', 0x00, 0,   0,   0,    0,    0x01, 0x00, 0, 0,
                            0,    0,    0,   0,    0,   0,   0x00, 0x00, 0,    0,    0, 0,
                            0,    0,    0,   0,    'F', 'T', 0x00, 0x00, ' ',  0x00};
    EXPECT_EQ(WriteToBytes(l, 0), expect);
    EXPECT_EQ(expect.size(), 34u);

    TSorBlockLinkParameters lp;
    EXPECT_TRUE(lp.IsEmpty());
    EXPECT_EQ(lp.GetLandmark(0), nullptr);
    lp.AfterInsertEvent(0); // nothing to adjust
    lp.AfterDeleteEvent(0);
    lp.AfterClearEvents();
    EXPECT_FALSE(WithRens({1})->IsEmpty());
}

TEST(SorLnkParams, EventHooksKeepLandmarksOnTheirEvents) {
    // The hooks take an event index counted from 0, while REN counts from 1. Inserting at index 2
    // moves REN 3 to 4 and 5 to 6; deleting index 2 sets REN 3 to 0 and moves 5 to 4.
    auto ins = WithRens({0, 2, 3, 5});
    ins->AfterInsertEvent(2);
    EXPECT_EQ(Rens(*ins), (std::vector<int16_t>{0, 2, 4, 6}));
    auto del = WithRens({0, 2, 3, 5});
    del->AfterDeleteEvent(2);
    EXPECT_EQ(Rens(*del), (std::vector<int16_t>{0, 2, 0, 4}));
    // Clearing resets positive references to 0 and leaves the negative one alone.
    auto clr = WithRens({4, 1, 0, -3});
    clr->AfterClearEvents();
    EXPECT_EQ(Rens(*clr), (std::vector<int16_t>{0, 0, 0, -3}));
}

TEST(SorLnkParams, BadCountsFailCleanly) {
    TSorBlockLinkParameters lp;
    {
        const ByteVec bytes = LnkParams(200, SampleLandmarks(), true, -1);
        TSorFile f(bytes.data(), bytes.size());
        EXPECT_THROW(lp.Read(f, 200), ESorData);
        EXPECT_TRUE(lp.IsEmpty());
    }
    // Too large a count does not throw: the read stops with a status, and TNL is brought down to
    // the landmarks kept. The block is reused after the throw above.
    const ByteVec bytes = LnkParams(200, SampleLandmarks(), true, 30000);
    TSorFile f(bytes.data(), bytes.size());
    lp.Read(f, 200);
    EXPECT_EQ(f.status, SOR_END_OF_DATA);
    EXPECT_EQ(lp.TNL, lp.landmarks.count);
}

TEST(SorLnkParams, Print) {
    TSorBlockLinkParameters lp;
    std::vector<LandmarkFields> one = SampleLandmarks();
    one.resize(1);
    ASSERT_TRUE(ReadsAll(lp, LnkParams(200, one), 200));
    EXPECT_EQ(PrintText(lp), "//===========================================\n"
                             "// LinkParameters \n"
                             "//===========================================\n"
                             "BID = 'LnkParams'\n"
                             "TNL = 1\n"
                             "//-------------------------------------------\n"
                             "// Landmark #0\n"
                             "//-------------------------------------------\n"
                             "LMN  = 1\n"
                             "LMC  = 'MH'\n"
                             "LML  = 150000\n"
                             "REN  = 2\n"
                             "Longitude = 37617300\t Latitude = -55755800\n"
                             "FCI  = 12\n"
                             "SMI  = 1000\n"
                             "SML  = 1010\n"
                             "USML = 'MT'\n"
                             "MFDL = 92\n"
                             "CMT  = 'manhole 4'\n");
}
