/*
 * Tests the GenParams and SupParams blocks, which consist mostly of text fields. Sample values are
 * encoded for a revision, read into a block, compared and written back, and the bytes must match.
 * Beyond that the tests pin the size of a new block, the handling of two-character fields that are
 * too short or too long, copying, empty strings and the printed text.
 */
#include "common/sor/sorgenparams.h"
#include "common/sor/tests/sor_test_util.h"

#include <gtest/gtest.h>

using namespace sortest;

namespace {

// UO is negative to check the sign on reading, and the empty CMT comes last, so a missing
// terminator would shorten the block.
GenParamsFields SampleGen() {
    GenParamsFields g;
    g.LC = "RU";
    g.CID = "Cable-12";
    g.FID = "F07";
    g.FT = 655;
    g.NW = 1550;
    g.OL = "Station A";
    g.TL = "Station B";
    g.CCD = "CC";
    g.CDF = "RC";
    g.UO = -1500;
    g.UOD = 42;
    g.OP = "Ivanov";
    g.CMT = "";
    return g;
}

// The values are given by position, in the order in which the block prints them. All seven differ,
// so two swapped fields cannot pass unnoticed.
SupParamsFields SampleSup() {
    return {"Maker", "M-100", "SN0001", "OM-3", "OM0042", "1.2.3", "other text"};
}

} // namespace

TEST(SorGenParams, BothRevisionsReadAndWriteBack) {
    // Revision 209 is the one a new block carries; it has to read and write like 200.
    for (uint16_t rev : {uint16_t(100), uint16_t(200), uint16_t(209)}) {
        const GenParamsFields g = SampleGen();
        const ByteVec bytes = GenParams(rev, g);
        TSorBlockGeneralParameters gen;
        gen.FT = 111; // absent at 1.x: must stay
        gen.UOD = 222;
        ASSERT_TRUE(ReadsAll(gen, bytes, rev)) << rev;
        EXPECT_EQ(gen.LC, "RU");
        EXPECT_EQ(gen.CID, "Cable-12");
        EXPECT_EQ(gen.FID, "F07");
        EXPECT_EQ(gen.NW, 1550);
        EXPECT_EQ(gen.OL, "Station A");
        EXPECT_EQ(gen.TL, "Station B");
        EXPECT_EQ(gen.CCD, "CC");
        EXPECT_EQ(gen.CDF, "RC");
        EXPECT_EQ(gen.UO, -1500);
        EXPECT_EQ(gen.OP, "Ivanov");
        EXPECT_EQ(gen.CMT, "");
        // FT and UOD are not stored at 1.x. Reading must leave the values set beforehand, 111 and
        // 222, rather than clear them or take bytes of the next field.
        EXPECT_EQ(gen.FT, rev >= 200 ? 655 : 111);
        EXPECT_EQ(gen.UOD, rev >= 200 ? 42 : 222);
        EXPECT_TRUE(WritesBack(gen, bytes, rev)) << rev;
    }
}

TEST(SorGenParams, FreshBlockAndFixedTwoCharacterFields) {
    TSorBlockGeneralParameters gen;
    EXPECT_EQ(gen.revision, 209);
    EXPECT_EQ(WriteToBytes(gen, 209), GenParams(209, {}));
    // Adds up to 40 bytes in field order: the id with its NUL is 10, LC and CDF are 2 each, FT and
    // NW 2 each, UO and UOD 4 each. The seven free-length strings take 2 bytes each, so their
    // defaults hold one character before the NUL.
    EXPECT_EQ(WriteToBytes(gen, 209).size(), 10u + 2 + 2 * 2 + 2 + 2 + 3 * 2 + 2 + 4 + 4 + 2 * 2);

    // LC and CDF always fill exactly two bytes without a terminator. "E" is padded with a zero
    // byte and "ABC" is cut to "AB"; any other length would shift the fields that follow.
    gen.LC = "E";
    gen.CDF = "ABC";
    // Written at 1.x because that layout has no block id in front, so the first two bytes are LC
    // itself.
    const ByteVec out = WriteToBytes(gen, 100);
    EXPECT_EQ(out[0], 'E');
    EXPECT_EQ(out[1], 0);
    GenParamsFields g;
    g.LC = "E";
    g.CDF = "AB";
    EXPECT_EQ(out, GenParams(100, g));

    // A 2.x block stored without its id still reads.
    TSorBlockGeneralParameters noId;
    EXPECT_TRUE(ReadsAll(noId, GenParams(200, SampleGen(), false), 200));
    EXPECT_EQ(noId.CID, "Cable-12");
    EXPECT_EQ(noId.FT, 655);
}

TEST(SorGenParams, AssignCopiesButNotFromItself) {
    TSorBlockGeneralParameters src;
    ASSERT_TRUE(ReadsAll(src, GenParams(200, SampleGen()), 200));
    TSorBlockGeneralParameters dst;
    dst.Assign(src);
    EXPECT_EQ(WriteToBytes(dst, 200), GenParams(200, SampleGen()));
    EXPECT_EQ(dst.revision, 200);
    // A block assigned to itself must still write the same bytes, which fails if Assign resets its
    // target first.
    dst.Assign(dst);
    EXPECT_EQ(WriteToBytes(dst, 200), GenParams(200, SampleGen()));
}

// Holds nothing but strings that end in a NUL, so the two layouts carry the same seven fields.
TEST(SorSupParams, BothRevisionsReadAndWriteBack) {
    for (uint16_t rev : {uint16_t(100), uint16_t(200)}) {
        const ByteVec bytes = SupParams(rev, SampleSup());
        TSorBlockSupplierParameters sup;
        ASSERT_TRUE(ReadsAll(sup, bytes, rev)) << rev;
        EXPECT_EQ(sup.SN, "Maker");
        EXPECT_EQ(sup.MFID, "M-100");
        EXPECT_EQ(sup.OTDR, "SN0001");
        EXPECT_EQ(sup.OMID, "OM-3");
        EXPECT_EQ(sup.OMSN, "OM0042");
        EXPECT_EQ(sup.SR, "1.2.3");
        EXPECT_EQ(sup.OT, "other text");
        EXPECT_TRUE(WritesBack(sup, bytes, rev)) << rev;

        TSorBlockSupplierParameters copy;
        copy.Assign(sup);
        EXPECT_EQ(WriteToBytes(copy, rev), bytes);
    }
    TSorBlockSupplierParameters empty;
    // Each empty string is still written, as a lone NUL. Leaving one out would make a reader take
    // the next field in its place, so seven zero bytes must follow the id.
    empty.SN = empty.MFID = empty.OTDR = empty.OMID = empty.OMSN = empty.SR = empty.OT = "";
    Bytes expect;
    expect.Str("SupParams").Raw(ByteVec(7, 0));
    EXPECT_EQ(WriteToBytes(empty, 200), expect.b);
}

// Text is printed in quotes, so the empty CMT shows as '' and cannot be taken for a missing line.
// The padding before the equals sign differs between the blocks because it follows the longest
// field name.
TEST(SorGenSupParams, Print) {
    TSorBlockGeneralParameters gen;
    ASSERT_TRUE(ReadsAll(gen, GenParams(200, SampleGen()), 200));
    EXPECT_EQ(PrintText(gen), "//===========================================\n"
                              "// GeneralParameters \n"
                              "//===========================================\n"
                              "BID = 'GenParams'\n"
                              "LC  = 'RU'\n"
                              "CID = 'Cable-12'\n"
                              "FID = 'F07'\n"
                              "FT  = 655\n"
                              "NW  = 1550\n"
                              "OL  = 'Station A'\n"
                              "TL  = 'Station B'\n"
                              "CCD = 'CC'\n"
                              "CDF = 'RC'\n"
                              "UO  = -1500\n"
                              "UOD = 42\n"
                              "OP  = 'Ivanov'\n"
                              "CMT = ''\n");
    TSorBlockSupplierParameters sup;
    ASSERT_TRUE(ReadsAll(sup, SupParams(200, SampleSup()), 200));
    EXPECT_EQ(PrintText(sup), "//===========================================\n"
                              "// SupplierParameters \n"
                              "//===========================================\n"
                              "BID  = 'SupParams'\n"
                              "SN   = 'Maker'\n"
                              "MFID = 'M-100'\n"
                              "OTDR = 'SN0001'\n"
                              "OMID = 'OM-3'\n"
                              "OMSN = 'OM0042'\n"
                              "SR   = '1.2.3'\n"
                              "OT   = 'other text'\n");
}
