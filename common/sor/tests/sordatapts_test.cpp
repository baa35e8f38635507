/*
 * Checks the MD5 code and the data points block, from reading raw 16-bit counts to levels in dB,
 * editing, extremes, copying, printing and the fingerprint. A set holds the raw points and their
 * scale SF, and the block keeps a second array of decoded values. RebuildValues fills that array
 * from the raw points, using the scale and the data mode. Some calls change only one of the two
 * arrays, so many checks look at both the stored count and the decoded level.
 */
#include "common/sor/md5.h"
#include "common/sor/sordatapts.h"
#include "common/sor/tests/sor_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace sortest;

namespace {

std::string Hex(const TSorFingerprint& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        // The high half of the byte goes first, so 0xd4 becomes "d4" as digests are usually
        // printed.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A block holding the given raw points with SF 1000 (decoded).
std::unique_ptr<TSorBlockDataPoints> Holding(const std::vector<uint16_t>& raw, int32_t mode = 0,
                                             int16_t sf = 1000) {
    auto dp = std::make_unique<TSorBlockDataPoints>();
    dp->dataMode = mode;
    dp->GetFirstSet()->points = raw;
    dp->GetFirstSet()->SF = sf;
    // Decoding uses the mode, the points and the scale, so it comes after all three are set. In
    // mode 0 a level is minus raw * SF / 1000000, so with SF 1000 a raw 3000 is -3 dB.
    dp->RebuildValues();
    return dp;
}

} // namespace

TEST(SorMd5, Rfc1321TestSuite) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        TMd5 md5;
        md5.Update(c.text, std::strlen(c.text));
        EXPECT_EQ(Hex(md5.Finish()), c.digest) << c.text;
        // Fed in uneven pieces the digest is the same.
        TMd5 pieces;
        const size_t n = std::strlen(c.text);
        // MD5 works on blocks of 64 bytes, which pieces of 7 do not divide. In the 80-digit text
        // the tenth piece covers bytes 63 to 69 and so crosses from one block to the next.
        for (size_t i = 0; i < n; i += 7)
            pieces.Update(c.text + i, n - i < 7 ? n - i : 7);
        EXPECT_EQ(Hex(pieces.Finish()), c.digest) << c.text;
        if (n) {
            EXPECT_EQ(Hex(TMd5::Of(c.text, n)), c.digest);
        }
    }
    // For no data, Of returns a value-initialized fingerprint and not the MD5 of an empty message,
    // which is why the loop above leaves the empty text out of its Of check.
    EXPECT_EQ(TMd5::Of("", 0), TSorFingerprint{});
}

TEST(SorDataPts, BothRevisionsReadAndWriteBack) {
    const std::vector<uint16_t> points = {0, 1, 40000, 65535, 12500, 7, 999, 1000, 30000, 2};
    for (uint16_t rev : {uint16_t(100), uint16_t(200)}) {
        // Different scales show that the stored one is used: raw 40000 is -40 dB at SF 1000 and
        // -80 dB at SF 2000.
        const int16_t sf = rev >= 200 ? 1000 : 2000;
        const ByteVec bytes = DataPts(rev, sf, points);
        TSorBlockDataPoints dp;
        ASSERT_TRUE(ReadsAll(dp, bytes, rev)) << rev;
        ASSERT_EQ(dp.sets.count, 1);
        EXPECT_EQ(dp.GetFirstSet()->SF, sf);
        EXPECT_EQ(dp.GetFirstSet()->points, points);
        ASSERT_EQ(dp.values.size(), points.size());
        EXPECT_FLOAT_EQ(dp.GetPointF(2), rev >= 200 ? -40.0f : -80.0f);
        EXPECT_FLOAT_EQ(dp.GetPointF(0), 0.0f);
        EXPECT_TRUE(WritesBack(dp, bytes, rev)) << rev;
    }
}

TEST(SorDataPts, FreshBlockAndSetCounts) {
    TSorBlockDataPoints fresh;
    EXPECT_EQ(fresh.GetPointCount(), 0);
    EXPECT_TRUE(fresh.IsEmpty());
    // A block without points still writes one set, with no points and a scale of 1000.
    EXPECT_EQ(WriteToBytes(fresh, 200), DataPts(200, 1000, {}));

    // TSF 0 still reads one set.
    DataPtsSet a;
    a.points = {5, 6, 7};
    {
        TSorBlockDataPoints dp;
        ASSERT_TRUE(ReadsAll(dp, DataPts(200, 3, 0, {a}), 200));
        EXPECT_EQ(dp.sets.count, 1);
        EXPECT_EQ(dp.GetPointCount(), 3);
    }
    // TSF at 32768 and up is negative as a signed count: one set.
    {
        TSorBlockDataPoints dp;
        // Read as a signed 16-bit number, 40000 is 40000 - 65536 = -25536.
        ASSERT_TRUE(ReadsAll(dp, DataPts(200, 3, static_cast<int16_t>(40000), {a}), 200));
        EXPECT_EQ(dp.sets.count, 1);
    }
    // TSF 2: both read and dumped, the first decoded, only the first written back (TSF 1).
    DataPtsSet b;
    b.SF = 500;
    b.points = {9, 8};
    TSorBlockDataPoints dp;
    ASSERT_TRUE(ReadsAll(dp, DataPts(200, 5, 2, {a, b}), 200));
    ASSERT_EQ(dp.sets.count, 2);
    EXPECT_EQ(dp.sets.items[1]->points, (std::vector<uint16_t>{9, 8}));
    EXPECT_EQ(dp.values.size(), 3u);
    EXPECT_EQ(WriteToBytes(dp, 200), DataPts(200, 1000, {5, 6, 7}));
    // TNDP prints as 3, the points of the first set, although the stream announced 5 for both sets
    // together. TSF still shows the two sets held.
    EXPECT_EQ(PrintText(dp), "//===========================================\n"
                             "// DataPoints \n"
                             "//===========================================\n"
                             "BID  = 'DataPts'\n"
                             "TNDP = 3\n"
                             "TSF  = 2\n"
                             "//-------------------------------------------\n"
                             "// data block #1 \n"
                             "//-------------------------------------------\n"
                             "TPS = 3\n"
                             "SF  = 1000\n"
                             "\n5\t6\t7\t\n"
                             "//-------------------------------------------\n"
                             "// data block #2 \n"
                             "//-------------------------------------------\n"
                             "TPS = 2\n"
                             "SF  = 500\n"
                             "\n9\t8\t\n");
}

TEST(SorDataPts, PrintTenValuesALine) {
    std::vector<uint16_t> raw;
    for (uint16_t i = 0; i < 12; ++i)
        raw.push_back(static_cast<uint16_t>(i * 1000));
    auto dp = Holding(raw);
    // The line break comes before each group of ten and a tab follows each value, so the eleventh
    // value opens a new row. One more break closes the set.
    EXPECT_EQ(PrintText(*dp), "//===========================================\n"
                              "// DataPoints \n"
                              "//===========================================\n"
                              "BID  = 'DataPts'\n"
                              "TNDP = 12\n"
                              "TSF  = 1\n"
                              "//-------------------------------------------\n"
                              "// data block #1 \n"
                              "//-------------------------------------------\n"
                              "TPS = 12\n"
                              "SF  = 1000\n"
                              "\n0\t1000\t2000\t3000\t4000\t5000\t6000\t7000\t8000\t9000\t"
                              "\n10000\t11000\t\n");
    TSorBlockDataPoints empty;
    // A set without points gets no section of its own, although TSF still counts it.
    EXPECT_EQ(PrintText(empty), "//===========================================\n"
                                "// DataPoints \n"
                                "//===========================================\n"
                                "BID  = 'DataPts'\n"
                                "TNDP = 0\n"
                                "TSF  = 1\n");
}

TEST(SorDataPts, PointCodingExamples) {
    auto dp = Holding({40000, 0xFFFF, 0, 0, 0, 0});
    EXPECT_FLOAT_EQ(dp->GetPointF(0), -40.0f);
    EXPECT_FLOAT_EQ(dp->GetPointF(1), -65.535f);
    // Changing the mode decodes the values again, so no call to RebuildValues is needed here.
    dp->SetDataMode(2);
    EXPECT_FLOAT_EQ(dp->GetPointF(1), -0.001f); // 0xFFFF is -1
    dp->SetDataMode(0);

    const struct {
        double level;
        uint16_t raw;
    } cases[] = {
        {-12.5, 12500},   {-70.0, 65535}, {-40.0, 40000},
        {0.0, 0},         {0.5, 0}, // above 0 dB: clamped to the top instead of wrapping to 65036
        {-0.0014, 1},               // nearest count
        {-65.535, 65535},
    };
    for (const auto& c : cases) {
        dp->SetPoint(2, c.level);
        EXPECT_EQ(dp->GetFirstSet()->points[2], c.raw) << c.level;
        // SetPoint puts the level it was given into the decoded values, even when the stored count
        // was clamped or rounded. Asking for -70 stores 65535, yet GetPointF returns -70 until the
        // values are rebuilt.
        EXPECT_FLOAT_EQ(dp->GetPointF(2), static_cast<float>(c.level)) << c.level;
    }
    dp->SetRawPoint(3, -1.25);
    EXPECT_EQ(dp->GetFirstSet()->points[3], 1250);
    EXPECT_FLOAT_EQ(dp->GetPointF(3), 0.0f); // raw only

    // Mode 2 keeps the sign of the level: +25 is stored as +25000 and reads back as +25.
    auto tc = Holding({0, 0}, 2);
    tc->SetPoint(0, 25.0);
    tc->SetPoint(1, -3.5);
    EXPECT_EQ(tc->GetFirstSet()->points[0], 25000);
    EXPECT_EQ(static_cast<int16_t>(tc->GetFirstSet()->points[1]), -3500);
    // SetPoint has already put the levels into the decoded values, so only a rebuild proves that
    // the stored counts lead back to them.
    tc->RebuildValues();
    EXPECT_FLOAT_EQ(tc->GetPointF(0), 25.0f);
    EXPECT_FLOAT_EQ(tc->GetPointF(1), -3.5f);
    // At SF 1000 this level would need a count of 1000000, far above the signed limit of 32767.
    tc->SetPoint(0, 1000.0); // saturates at the largest signed count
    EXPECT_EQ(tc->GetFirstSet()->points[0], 32767);
}

// Every stored raw value decodes and encodes back to itself, in both codings and at several scales.
TEST(SorDataPts, DecodeEncodeRoundTripsEveryRawValue) {
    for (int32_t mode : {0, 2}) {
        for (int16_t sf : {int16_t(1), int16_t(500), int16_t(1000), int16_t(2000), int16_t(10000),
                           int16_t(32767), int16_t(-1000)}) {
            auto dp = Holding({0}, mode, sf);
            int bad = 0;
            // The counter is wider than the raw value, because a 16-bit one would wrap from 0xFFFF
            // to 0 and the loop would not end.
            for (uint32_t r = 0; r <= 0xFFFF; ++r) {
                const uint16_t back = dp->Encode(dp->Decode(static_cast<uint16_t>(r), sf), sf);
                // Each mismatch is counted but only the first three are reported, so a broken
                // scale does not print up to 65536 lines.
                if (back != r && ++bad <= 3)
                    ADD_FAILURE() << "mode " << mode << " SF " << sf << " raw " << r << " -> " << back;
            }
            EXPECT_EQ(bad, 0) << "mode " << mode << " SF " << sf;
        }
    }
    // A zero scale decodes everything to 0 and encodes everything to 0.
    auto zero = Holding({123}, 0, 0);
    EXPECT_FLOAT_EQ(zero->GetPointF(0), 0.0f);
    // With a scale of zero no count can stand for -3 dB, and working one out would divide by zero,
    // so the stored count becomes 0.
    zero->SetPoint(0, -3.0);
    EXPECT_EQ(zero->GetFirstSet()->points[0], 0);
}

TEST(SorDataPts, PointsOutsideAndExtremes) {
    auto dp = Holding({3000, 1000, 1000, 5000, 5000});
    // An index outside the points gives the fixed level -65.5, and so does the minimum of a block
    // without points.
    EXPECT_DOUBLE_EQ(dp->GetPoint(-1), -65.5);
    EXPECT_DOUBLE_EQ(dp->GetPoint(5), -65.5);
    EXPECT_FLOAT_EQ(dp->GetPointF(5), -65.5f);
    dp->SetPoint(5, -1.0); // ignored, not a write past the end
    dp->SetPoint(-1, -1.0);
    EXPECT_EQ(dp->GetPointCount(), 5);

    // Levels are negated: raw (3,1,1,5,5) thousand are -3,-1,-1,-5,-5 dB.
    double lo, hi;
    int32_t ilo, ihi;
    // The end index is not part of the range, so 0 to 5 covers all five points.
    dp->GetMinMax(0, 5, lo, hi, ilo, ihi);
    EXPECT_DOUBLE_EQ(lo, -5.0);
    EXPECT_EQ(ilo, 3); // ties keep the earliest
    EXPECT_DOUBLE_EQ(hi, -1.0);
    EXPECT_EQ(ihi, 1);
    // With start and end both 2 there is nothing to scan, so the results come from point 2 itself:
    // raw 1000, which is -1 dB.
    dp->GetMinMax(2, 2, lo, hi, ilo, ihi); // empty range: the first point
    EXPECT_DOUBLE_EQ(lo, -1.0);
    EXPECT_EQ(ihi, 2);
    EXPECT_DOUBLE_EQ(dp->GetMinValue(), -5.0);
    EXPECT_DOUBLE_EQ(TSorBlockDataPoints().GetMinValue(), -65.5);

    // Mode 2 does not negate, so raw 3 is +0.003. The mean is (3 + 1 + 1 + 5 + 5) / 5 = 3 counts,
    // or 0.003.
    auto values = Holding({3, 1, 1, 5, 5}, 2); // signed counts
    float fl, fh;
    const float mean = values->GetMinMaxMean(0, 5, fl, fh, ilo, ihi);
    EXPECT_FLOAT_EQ(fl, 0.001f);
    EXPECT_EQ(ilo, 1);
    EXPECT_FLOAT_EQ(fh, 0.005f);
    EXPECT_EQ(ihi, 3);
    EXPECT_FLOAT_EQ(mean, 0.003f);
    // For an empty range the mean is the value at the start index: raw 5 at index 4, or 0.005.
    EXPECT_FLOAT_EQ(values->GetMinMaxMean(4, 4, fl, fh, ilo, ihi), 0.005f);
}

TEST(SorDataPts, AssignAndAssignRange) {
    std::vector<uint16_t> raw(1000);
    // Points start at 1 and none is zero, so a zero in a copy can only mean a point that was not
    // copied.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint16_t>(i + 1);
    auto src = Holding(raw, 0, 2000);
    src->revision = 100;

    TSorBlockDataPoints range;
    // The copy keeps the full length of the source, so indexes still match, and fills the points
    // outside 100 to 199 with zero.
    range.AssignRange(*src, 100, 200);
    EXPECT_EQ(range.revision, 100);
    ASSERT_EQ(range.GetPointCount(), 1000);
    EXPECT_EQ(range.GetFirstSet()->SF, 2000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(range.GetFirstSet()->points[static_cast<size_t>(i)], i >= 100 && i < 200 ? i + 1 : 0) << i;
    // Point 150 holds raw 151, and 151 * 2000 / 1000000 is 0.302. The decoded values are therefore
    // ready without a separate rebuild.
    EXPECT_FLOAT_EQ(range.GetPointF(150), -0.302f);

    // Bounds beyond the source are clipped; reversed bounds copy from the smaller.
    TSorBlockDataPoints1SF set;
    set.AssignRange(*src->GetFirstSet(), 990, 5000);
    EXPECT_EQ(set.points[999], 1000);
    EXPECT_EQ(set.points[989], 0);
    TSorBlockDataPoints1SF rev;
    rev.AssignRange(*src->GetFirstSet(), 20, 10);
    EXPECT_EQ(rev.points[15], 0);

    // Assign copies the first set and the decoded values as they are (no rebuild).
    src->values[0] = 42.0f;
    TSorBlockDataPoints copy;
    copy.Assign(*src);
    EXPECT_EQ(copy.GetFirstSet()->points, raw);
    EXPECT_FLOAT_EQ(copy.GetPointF(0), 42.0f);
    copy.Assign(copy);
    EXPECT_EQ(copy.GetPointCount(), 1000);
}

TEST(SorDataPts, FingerprintIsFixed) {
    // Values computed independently from the algorithm as written down where it is implemented.
    EXPECT_EQ(Hex(Holding({1, 2, 3, 40000, 65535})->GetFingerprint()), "93eae301d7998c5b2ba6115eed96bf4b");
    EXPECT_EQ(Hex(Holding({12345})->GetFingerprint()), "e94b2933b2c8b1cb6d288dd7dabfdfd0");
    std::vector<uint16_t> raw(3000);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint16_t>(i * 7);
    const TSorFingerprint base = Holding(raw)->GetFingerprint();
    EXPECT_EQ(Hex(base), "9acb22cf6f2159e27c300a6d29b56dd9");

    // Without points there is nothing to digest, and the result is a value-initialized
    // fingerprint.
    EXPECT_EQ(Holding({})->GetFingerprint(), TSorFingerprint{});
    EXPECT_EQ(Holding(raw, 2, 10)->GetFingerprint(), base); // not SF, not the data mode

    std::vector<uint16_t> tail = raw;
    // Only the first 1024 points enter the fingerprint. Changes at 1024 and 2999 leave it alone,
    // while one at 1023 alters it.
    tail[1024] ^= 1;
    tail[2999] = 0;
    EXPECT_EQ(Holding(tail)->GetFingerprint(), base);
    for (size_t i : {size_t(0), size_t(500), size_t(1023)}) {
        std::vector<uint16_t> changed = raw;
        // Flipping the top bit shows that the high byte of a point counts as well as the low one.
        changed[i] ^= 0x8000;
        EXPECT_NE(Holding(changed)->GetFingerprint(), base) << i;
    }
}

TEST(SorDataPts, BadCountsFailCleanly) {
    auto dp = Holding({1, 2, 3});
    for (int32_t tps : {-1, SOR_MAX_SET_POINTS + 1, INT32_MIN}) {
        DataPtsSet s;
        // The raw count replaces the true number of points in the encoded set, which lets the
        // fixture announce more than it holds or a negative number.
        s.useRaw = true;
        s.tpsRaw = tps;
        const ByteVec bytes = DataPts(200, 0, 1, {s});
        TSorFile f(bytes.data(), bytes.size());
        // A count outside the allowed range throws before the old points are given up. The same
        // block therefore still has its three points and values when the next bad count is tried.
        EXPECT_THROW(dp->Read(f, 200), ESorData) << tps;
        EXPECT_EQ(dp->GetPointCount(), 3); // the block keeps a valid first set
        EXPECT_EQ(dp->values.size(), 3u);
    }
    // A count the data cannot hold: status 3, no points, still one set.
    DataPtsSet s;
    s.useRaw = true;
    // The largest allowed count passes the range check and then meets the end of the data. Here
    // the old points are gone and the two that are present are not kept, so the block is left with
    // an empty set.
    s.tpsRaw = SOR_MAX_SET_POINTS;
    s.points = {1, 2};
    const ByteVec bytes = DataPts(200, 0, 1, {s});
    TSorFile f(bytes.data(), bytes.size());
    dp->Read(f, 200);
    EXPECT_EQ(f.status, SOR_END_OF_DATA);
    ASSERT_EQ(dp->sets.count, 1);
    EXPECT_EQ(dp->GetPointCount(), 0);
    EXPECT_DOUBLE_EQ(dp->GetPoint(0), -65.5);
    // Many sets announced over a few bytes.
    const ByteVec many = DataPts(200, 0, 32767, {});
    TSorFile g(many.data(), many.size());
    dp->Read(g, 200);
    EXPECT_EQ(g.status, SOR_END_OF_DATA);
    // The announced sets are not created ahead of their data, and one set remains so that
    // GetFirstSet still has something to return.
    EXPECT_EQ(dp->sets.count, 1);
}
