/*
 * Checks how the OZM parameters block is read at many format revisions, written back in one
 * layout, converted between logarithmic and linear values, and printed. RichFields supplies a full
 * set of distinctive values, the sortest encoder turns it into bytes for a chosen revision, ReadAt
 * parses them, and WriteBody gives bytes to compare with a fresh encoding. The logarithm law is a
 * process-wide switch, so a test that turns it on must turn it off again before later tests run.
 */
#include "common/trace/sorozmparams.h"

#include "common/base/fixedlog.h"
#include "common/trace/tests/trace_test_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using sortest::ByteVec;

// Every field away from its default, so a field that is read shows.
sortest::OzmParamsFields RichFields() {
    sortest::OzmParamsFields o;
    // 0x1842 sets bit 1 (filtered), the value 2 in level bits 5 and 6, bit 11, and bit 12, which
    // selects the below-zero factor.
    o.flags = 0x1842;
    o.dOwt0 = -7;
    o.dOwt1 = 9;
    o.ATP0 = 52;
    o.LFPO = 33;
    o.gi = {{146800, 1000}, {146850, 2000}};
    sortest::OzmMmFields m1;
    m1.NPMM = 30000;
    m1.AVMM = 512;
    m1.PWU = 10;
    m1.BWU1 = 3;
    m1.BWU2 = -4;
    m1.GU = 5;
    m1.SER = 6;
    m1.SUMC = 7;
    m1.TAKT = 8;
    // The second record differs only in its first and last fields, enough to show a reader that
    // mixes up records or loses its place between them.
    sortest::OzmMmFields m2 = m1;
    m2.NPMM = 1234;
    m2.TAKT = 200;
    o.mm = {m1, m2};
    o.MAX = 65000;
    o.ZERO = 1000;
    o.mc = {1, -2, 3};
    o.NT = 11;
    o.CT = 12;
    o.BT = 13;
    o.SNL = 14;
    o.NASF = 15;
    o.NLSF = 16;
    o.navrSnr = {{1, 2}, {-3, 4}};
    o.COMM = "comment";
    o.KQFL = 2;
    o.kq = {{1, 100}, {2, -200}};
    o.TEMPK = 300;
    o.names = {u"1310", u"1550"};
    o.FLevel10 = 25;
    o.TYP = "AS";
    o.LF = 17;
    o.Xol = 18;
    o.PWM = 19;
    // The fourth value is the record's own length in bytes: nine 4-byte values make 36.
    // ExtensibleRecords overwrites it to state other lengths.
    o.service = {1, 1, 4100, 36, 64000000, 3200000, 80, 1000000, 42};
    o.LDTS = 1700000000;
    o.TEMP2 = 29815;
    o.begLevel = -3;
    // The bytes run from 0xA0 to 0xAF, so checking the last one for 0xAF shows that all sixteen
    // were stepped over in order.
    for (int i = 0; i < 16; ++i) o.fingerprint[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
    o.Scale = 1001;
    o.ponEnabled = 1;
    o.splitterType = 32;
    o.spare1 = 21;
    o.spare2 = 22;
    o.dM = -23;
    o.spare3 = 24;
    o.spare4 = 25;
    o.spare5 = 26;
    o.spare6 = 27;
    o.spare7 = 28;
    // The order is length, value, type; 12 bytes are three 4-byte values.
    o.spanBegin = {12, 1000, 5};
    o.spanEnd = {12, 9000, 6};
    o.IntFiber = -4000;
    o.spare8 = 29;
    return o;
}

// Returns the block even when the read failed, so a caller interested in failure must pass a
// status pointer. The preset LDTS of 5 is neither the stored value nor the -1 expected below
// revision 213, which proves that Read itself resets the field. An ESorData from Read passes
// through.
TSorBlockOZMParameters ReadAt(uint16_t rev, const ByteVec& bytes, int32_t* status = nullptr, int32_t* end = nullptr) {
    TSorBlockOZMParameters p;
    p.LDTS = 5; // a creation stamp, to see what a revision leaves alone
    TSorFile f(bytes.data(), bytes.size());
    p.Read(f, rev);
    if (status) *status = f.status;
    if (end) *end = f.Tell();
    return p;
}

// The parameter is non-const because the member WriteBody is; AssignCopiesEverything has to cast
// constness away for it.
ByteVec WriteBody(TSorBlockOZMParameters& p) {
    TSorFile f(nullptr, "m");
    p.WriteBody(f);
    return ByteVec(f.GetMemoryData(), f.GetMemoryData() + f.GetMemorySize());
}

} // namespace

// Each revision reads exactly its own fields (the rest keep the defaults) and consumes the whole block.
TEST(OzmParams, EachRevisionReadsItsFields) {
    const sortest::OzmParamsFields o = RichFields();
    // Revisions missing here lie between listed neighbours. For 214, the run at 213 expects TEMP2
    // to be 0 and the run at 215 expects 29815, so the change is known to fall between them
    // without 214 itself being tried.
    for (uint16_t rev : {200, 201, 203, 205, 206, 207, 208, 212, 213, 215, 216, 217, 219, 221, 223}) {
        SCOPED_TRACE(rev);
        const ByteVec bytes = sortest::OzmParams(rev, o);
        int32_t status = -1, end = -1;
        const TSorBlockOZMParameters p = ReadAt(rev, bytes, &status, &end);
        const TSorBlockOZMParameters d;
        EXPECT_EQ(status, SOR_OK);
        // The end position matters as much as the values: a field read at the wrong revision would
        // shift it even if the fields before it were right.
        EXPECT_EQ(end, static_cast<int32_t>(bytes.size()));

        // Present at every revision.
        EXPECT_EQ(p.flags, o.flags);
        ASSERT_EQ(p.TGI, 2);
        // Last elements are checked rather than first ones, since a wrong element size shows only
        // after the first record.
        EXPECT_EQ(p.GI[1].GIU, 146850);
        EXPECT_EQ(p.GI[1].NPGI, 2000);
        ASSERT_EQ(p.TMM, 2);
        EXPECT_EQ(p.MM[0].NPMM, rev >= 201 ? 30000 : 0); // the first record's counts came at 201
        EXPECT_EQ(p.MM[0].AVMM, rev >= 201 ? 512 : 0);
        EXPECT_EQ(p.MM[0].BWU2, -4);
        EXPECT_EQ(p.MM[0].TAKT, 8);
        EXPECT_EQ(p.MM[1].NPMM, 1234);
        EXPECT_EQ(p.MM[1].TAKT, 200);
        EXPECT_EQ(p.MAX, 65000);
        EXPECT_EQ(p.ZERO, 1000);
        ASSERT_EQ(p.TMC, 3);
        EXPECT_EQ(p.MC[1], -2);
        EXPECT_EQ(p.NT, 11);
        EXPECT_EQ(p.BT, 13);
        EXPECT_EQ(p.NLSF, 16);
        ASSERT_EQ(p.TNL, 2);
        EXPECT_EQ(p.NAVR_SNR[1].NAVR, -3);
        EXPECT_EQ(p.NAVR_SNR[1].SNR, 4);
        EXPECT_EQ(p.COMM, "comment");

        // Mirrors the reader's thresholds. At rev 206, from(206) holds, so FLevel10 is 25, while
        // from(208) does not, so TYP keeps "RL".
        auto from = [rev](int r) { return rev >= r; };
        EXPECT_EQ(p.dOwt0, from(201) ? -7 : d.dOwt0);
        EXPECT_EQ(p.ATP0, from(201) ? 52 : d.ATP0);
        EXPECT_EQ(p.LFPO, from(202) ? 33 : d.LFPO);
        EXPECT_EQ(p.KQFL, from(203) ? 2 : d.KQFL);
        EXPECT_EQ(p.TKQ, from(203) ? 2 : 0);
        if (from(203)) {
            EXPECT_EQ(p.KQEvents[1].PosInPoint, -200);
        }
        EXPECT_EQ(p.TEMPK, from(204) ? 300 : 0);
        // ASSERT rather than EXPECT, because the lines below index the second name and would run
        // past the vectors if the count were wrong.
        ASSERT_EQ(p.TNWL, from(205) ? 2 : 0);
        if (from(205)) {
            // Both forms of each name must be filled whichever one the file stores: 8-bit at 205
            // and 206, wide from 207.
            EXPECT_EQ(p.WLNames[1], "1550");
            EXPECT_EQ(p.WLNamesW[1], u"1550");
        }
        EXPECT_EQ(p.FLevel10, from(206) ? 25 : 0);
        EXPECT_EQ(p.TYP, from(208) ? "AS" : "RL");
        EXPECT_EQ(p.LF, from(209) ? 17 : 0);
        EXPECT_EQ(p.Xol, from(210) ? 18 : 0);
        EXPECT_EQ(p.PWM, from(211) ? 19 : -1);
        EXPECT_EQ(p.serviceInfo.valid, from(212));
        EXPECT_EQ(p.serviceInfo.tracesInBuffer, from(212) ? 42u : 0u);
        EXPECT_EQ(p.LDTS, from(213) ? 1700000000 : -1);
        EXPECT_EQ(p.TEMP2, from(214) ? 29815 : 0);
        EXPECT_EQ(p.begLevel, from(214) ? -3 : 0);
        EXPECT_EQ(p.fingerprint[15], from(215) ? 0xAF : 0);
        EXPECT_EQ(p.Scale, from(216) ? 1001 : 1000);
        EXPECT_EQ(p.pon.enabled, from(217));
        EXPECT_EQ(p.pon.splitterType, from(217) ? 32u : 1u);
        EXPECT_EQ(p.dM, from(218) ? -23 : 0);
        EXPECT_EQ(p.spare4, from(218) ? 25 : 4095);
        // Several defaults are not zero: spare4 is 4095, spare7 is all ones, and the two span
        // types are 3 and 4. Clearing the whole object before reading would therefore break old
        // files.
        EXPECT_EQ(p.spare7, from(219) ? 28u : 0xFFFFFFFFu);
        EXPECT_EQ(p.spanBegin.value, from(219) ? 1000u : 0u);
        EXPECT_EQ(p.spanEnd.type, from(219) ? 6u : 4u);
        EXPECT_EQ(p.IntFiber, from(220) ? -4000 : 0);
        EXPECT_EQ(p.spare8, from(221) ? 29 : 0);
    }
}

// The block is always written in the newest layout; a 223 file reads and writes back byte for byte.
TEST(OzmParams, WritesNewestLayoutByteForByte) {
    const ByteVec bytes = sortest::OzmParams(223, RichFields());
    TSorBlockOZMParameters p = ReadAt(223, bytes);
    EXPECT_EQ(WriteBody(p), bytes);
    // GetSize has to agree with what WriteBody produces, with no difference between predicted and
    // actual length.
    EXPECT_EQ(p.GetSize(), static_cast<int32_t>(bytes.size()));

    // Read at 205 (8-bit names, no later fields), written at 223 with every field.
    TSorBlockOZMParameters old = ReadAt(205, sortest::OzmParams(205, RichFields()));
    // The writer consults the revision for the early fields, as the last case of this test shows,
    // so it is raised here to have them all written.
    old.revision = 223;
    sortest::OzmParamsFields expect = RichFields();
    expect.FLevel10 = 0;
    expect.TYP = "RL";
    expect.LF = expect.Xol = 0;
    expect.PWM = -1;
    // Even an unread service record is written with length 36, because a reader uses that length
    // to find the next field. The spans below likewise keep 12.
    expect.service = {0, 0, 0, 36, 0, 0, 0, 0, 0};
    expect.LDTS = -1;
    expect.TEMP2 = expect.begLevel = 0;
    expect.fingerprint = {};
    expect.Scale = 1000;
    expect.ponEnabled = 0;
    expect.splitterType = 1;
    expect.spare1 = expect.spare2 = expect.spare3 = expect.spare5 = expect.spare6 = 0;
    expect.dM = 0;
    expect.spare4 = 4095;
    expect.spare7 = 0xFFFFFFFFu;
    expect.spanBegin = {12, 0, 3};
    expect.spanEnd = {12, 0, 4};
    expect.IntFiber = 0;
    expect.spare8 = 0;
    EXPECT_EQ(WriteBody(old), sortest::OzmParams(223, expect));

    // Below 201 the instrument values of row 3 and below 202 LFPO are not written either.
    TSorBlockOZMParameters fresh;
    fresh.LDTS = 0;
    fresh.revision = 200;
    sortest::OzmParamsFields plain;
    ByteVec at223 = sortest::OzmParams(223, plain);
    ByteVec written = WriteBody(fresh);
    // Both bodies use the newest layout, yet the omitted early fields make this one eight bytes
    // shorter; only the sizes are compared.
    ASSERT_EQ(written.size() + 8, at223.size());
}

TEST(OzmParams, SpecialReadingRules) {
    sortest::OzmParamsFields o;
    // 150 is out of range and is replaced by 10, while 100 is still accepted further down, so the
    // upper limit lies at 100 or somewhere below 150.
    o.FLevel10 = 150;
    o.Scale = 0;
    EXPECT_EQ(ReadAt(223, sortest::OzmParams(223, o)).FLevel10, 10);
    EXPECT_EQ(ReadAt(223, sortest::OzmParams(223, o)).Scale, 1000) << "a stored Scale of 0 is not taken";
    o.FLevel10 = 100;
    EXPECT_EQ(ReadAt(223, sortest::OzmParams(223, o)).FLevel10, 100);

    // Flags stored as 32-bit numbers: any non-zero value is true, written back as 1.
    o.service[1] = 5;
    o.ponEnabled = 7;
    TSorBlockOZMParameters flags = ReadAt(223, sortest::OzmParams(223, o));
    EXPECT_TRUE(flags.serviceInfo.chargerConnected);
    EXPECT_TRUE(flags.pon.enabled);
    // The expected bytes are built from normalised inputs: 5 and 7 become 1, and the Scale of 0
    // becomes 1000, because the writer stores what the reader kept, not what the file held.
    o.service[1] = 1;
    o.ponEnabled = 1;
    o.FLevel10 = 100;
    o.Scale = 1000;
    EXPECT_EQ(WriteBody(flags), sortest::OzmParams(223, o));

    // 8-bit names (205, 206) get wide copies; wide ones (207 on) 8-bit copies.
    o.names = {u"SM-1"};
    const TSorBlockOZMParameters n205 = ReadAt(205, sortest::OzmParams(205, o));
    EXPECT_EQ(n205.WLNamesW[0], u"SM-1");
    // U+0424 has the single-byte code 0xD4 in code page 1251. The hyphen also ends the hex escape
    // in the expected literal; a hex digit there would be taken into it.
    o.names = {u"\u0424-2"};
    const TSorBlockOZMParameters n207 = ReadAt(207, sortest::OzmParams(207, o));
    EXPECT_EQ(n207.WLNames[0], "\xD4-2"); // code page 1251
}

// Longer records are skipped past; shorter ones are read by their stated length.
TEST(OzmParams, ExtensibleRecords) {
    // For each record type, Length is what the record claims, Words is how many 4-byte values are
    // encoded, and Extra is the number of filler bytes after them. In these cases Length equals 4
    // * Words + Extra.
    struct Case {
        const char* name;
        uint32_t serviceLength;
        int serviceWords;
        size_t serviceExtra;
        uint32_t spanLength;
        int spanWords;
        size_t spanExtra;
    };
    // Traced for the service record: 44 is 36 known bytes plus 8 to skip, 20 is five values, and
    // 22 is five values plus two bytes. Those two bytes cannot form the sixth value, so freeRam
    // stays 0, but they must still be consumed.
    const Case cases[] = {
        {"known sizes", 36, 9, 0, 12, 3, 0},
        {"longer records", 44, 9, 8, 16, 3, 4},
        {"shorter records", 20, 5, 0, 8, 2, 0},
        {"length inside a value", 22, 5, 2, 12, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sortest::OzmParamsFields o = RichFields();
        // The length is the fourth value, so it is present even in the shortest case, which
        // encodes five.
        o.service[3] = c.serviceLength;
        o.serviceWords = c.serviceWords;
        // Non-zero filler makes a mistake visible: if it were taken for a field, the checks after
        // the record would fail.
        o.serviceExtra.assign(c.serviceExtra, 0xEE);
        o.spanBegin = {c.spanLength, 1000, 77};
        o.spanEnd = {c.spanLength, 9000, 78};
        o.spanWords = c.spanWords;
        o.spanBeginExtra.assign(c.spanExtra, 0xDD);
        o.spanEndExtra.assign(c.spanExtra, 0xDD);
        const ByteVec fixed = sortest::OzmParams(223, o);
        int32_t status = -1, end = -1;
        const TSorBlockOZMParameters p = ReadAt(223, fixed, &status, &end);
        EXPECT_EQ(status, SOR_OK);
        EXPECT_EQ(end, static_cast<int32_t>(fixed.size()));
        // The stated length is used only for stepping through the file. In memory the record takes
        // the known size, 36, which is also what a later write stores.
        EXPECT_EQ(p.serviceInfo.length, 36u);
        EXPECT_EQ(p.serviceInfo.freeRam, c.serviceWords > 5 ? 3200000u : 0u);
        EXPECT_EQ(p.serviceInfo.tracesInBuffer, c.serviceWords == 9 ? 42u : 0u);
        EXPECT_EQ(p.LDTS, 1700000000) << "the field after the service record";
        EXPECT_EQ(p.spanBegin.length, 12u);
        EXPECT_EQ(p.spanBegin.value, 1000u);
        // A span of 8 bytes holds length and value only, so the type keeps its default: 3 for the
        // beginning, 4 for the end.
        EXPECT_EQ(p.spanBegin.type, c.spanWords == 3 ? 77u : 3u);
        EXPECT_EQ(p.spanEnd.type, c.spanWords == 3 ? 78u : 4u);
        EXPECT_EQ(p.spanEnd.value, 9000u);
        EXPECT_EQ(p.IntFiber, -4000) << "the field after the span records";
        EXPECT_EQ(p.spare8, 29);
    }
}

// Two kinds of failure are kept apart. A negative count is impossible and raises ESorData; a count
// or length that is merely larger than the data leaves an error status in the file.
TEST(OzmParams, HostileCountsAndLengthsFailCleanly) {
    for (const char* which : {"TGI", "TKQ", "TMC"}) {
        SCOPED_TRACE(which);
        sortest::OzmParamsFields o;
        if (std::string(which) == "TGI") o.tgiOverride = -1;
        if (std::string(which) == "TKQ") o.tkqOverride = -5;
        if (std::string(which) == "TMC") o.tmcOverride = -32768;
        const ByteVec bytes = sortest::OzmParams(223, o);
        EXPECT_THROW(ReadAt(223, bytes), ESorData);
    }
    {
        sortest::OzmParamsFields o;
        o.tgiOverride = 32767; // far more than the bytes hold
        int32_t status = 0;
        ReadAt(223, sortest::OzmParams(223, o), &status);
        EXPECT_EQ(status, SOR_END_OF_DATA);
    }
    {
        sortest::OzmParamsFields o;
        // Added to a 32-bit position, this length would wrap round to 16 bytes earlier, so a skip
        // that did not check it could move backwards and appear to succeed.
        o.service[3] = 0xFFFFFFF0u; // a service record "longer" than the file
        int32_t status = 0;
        ReadAt(223, sortest::OzmParams(223, o), &status);
        EXPECT_EQ(status, SOR_END_OF_DATA);
    }
    {
        sortest::OzmParamsFields o;
        o.names.assign(3, u"x");
        const ByteVec whole = sortest::OzmParams(207, o);
        const ByteVec bytes(whole.begin(), whole.end() - 6); // ends inside the names
        int32_t status = 0;
        ReadAt(207, bytes, &status);
        // Any error status will do here; the test asks only that the cut is noticed.
        EXPECT_NE(status, SOR_OK);
    }
}

// Revision 223 stores wide names, but only the 8-bit ones are filled in here. The writer has to
// derive the wide text from them, or the file would hold empty names.
TEST(OzmParams, WideNamesAreRebuiltFromNarrowOnes) {
    TSorBlockOZMParameters p;
    p.SetWavelengthNameCount(2);
    p.WLNames[0] = "1310";
    p.WLNames[1] = "1625";
    const ByteVec bytes = WriteBody(p);
    const TSorBlockOZMParameters back = ReadAt(223, bytes);
    ASSERT_EQ(back.TNWL, 2);
    EXPECT_EQ(back.WLNamesW[1], u"1625");
    EXPECT_EQ(back.WLNames[1], "1625");
}

TEST(OzmParams, Conversions) {
    TSorBlockOZMParameters p;
    p.MAX = 65000;
    p.Scale = 1000;
    // The zero level is -(MAX * Scale) / 1000000, here -(65000 * 1000) / 1000000 = -65.
    EXPECT_DOUBLE_EQ(p.GetZeroLevel(), -65.0);
    EXPECT_DOUBLE_EQ(p.LogToLinear(-65, false), 0.0);
    // Distances from the zero level follow two pieces. Near zero the law is a straight line, so
    // one unit up gives 1 / 0.752575 = 1.32877. Further out it is 5 * log10, so ten units up give
    // 10^(10/5) = 100.
    EXPECT_NEAR(p.LogToLinear(-64, false), 1.328771237954945, 1e-12);
    EXPECT_NEAR(p.LogToLinear(-55, false), 100.0, 1e-9);
    EXPECT_NEAR(p.LinearToLevel(100), -55.0, 1e-9);
    // 5 * log10(1e14) is 70, and 70 - 65 would give 5, so the result is capped at 0.
    EXPECT_DOUBLE_EQ(p.LinearToLevel(1e14), 0.0);
    EXPECT_DOUBLE_EQ(p.LinearToLog(0, 1), 0.0);
    // The pieces join at 2, where 0.752575 * 2 and 5 * log10(2) both give 1.50515; a gap there
    // would put a step into a converted curve.
    EXPECT_NEAR(p.LinearToLog(2, 1), 1.50515, 1e-5) << "both pieces meet at 2";
    EXPECT_NEAR(p.LinearToLog(2.0000001, 1), 1.50515, 1e-5);

    p.flags = 1 << 12; // below-zero factor 2
    EXPECT_EQ(p.GetBelowZeroFactor(), 2);
    // -66 lies one unit below the zero level. Factor 2 stretches that to two units, giving
    // -10^(2/5); with keep set it stays one unit and falls on the straight piece.
    EXPECT_NEAR(p.LogToLinear(-66, false), -std::pow(10.0, 0.4), 1e-9);
    EXPECT_NEAR(p.LogToLinear(-66, true), -1.328771237954945, 1e-12) << "keep: not stretched";
    EXPECT_NEAR(p.LinearToLevel(-std::pow(10.0, 0.4)), -66.0, 1e-6); // the logarithm takes a float
    // The distance below zero is doubled, -65 - 2 * 1 = -67, while -60 lies above the zero level
    // and is left alone.
    EXPECT_DOUBLE_EQ(p.ExpandBelowZero(-66), -67.0);
    EXPECT_DOUBLE_EQ(p.ExpandBelowZero(-60), -60.0);

    // The float variants follow the same law.
    for (float x : {-80.0f, -66.0f, -64.5f, -55.0f, -20.0f}) {
        EXPECT_NEAR(p.LogToLinearF(x, false), p.LogToLinear(x, false), std::fabs(p.LogToLinear(x, false)) * 1e-5 + 1e-5);
        const double y = p.LogToLinear(x, false);
        EXPECT_NEAR(p.LinearToLevelF(static_cast<float>(y)), p.LinearToLevel(y), 1e-3);
    }

    // The zero level maps to ZERO / 65535 and 0 dB to 1.
    p.flags = 0;
    // Integer division gives 16383, so the zero level maps to about a quarter of full scale.
    p.ZERO = 65535 / 4;
    EXPECT_NEAR(p.GetNormalizedLinear(-65), p.GetZeroFraction(), 1e-12);
    EXPECT_NEAR(p.GetNormalizedLinear(0), 1.0, 1e-12);
    p.ZERO = 65535;
    EXPECT_DOUBLE_EQ(p.GetZeroFraction(), 1.0);

    // MAX and Scale form a 32-bit product: Scale is signed.
    p.MAX = 200;
    p.Scale = -1000;
    // 200 * -1000 = -200000, which gives +0.2. Read as unsigned, the same Scale would produce a
    // huge negative level.
    EXPECT_DOUBLE_EQ(p.GetZeroLevel(), 0.2);
}

TEST(OzmParams, HandheldLogUsesFixedPoint) {
    TSorBlockOZMParameters p;
    // The switch is static and affects all blocks, so it goes back off before the checks; the last
    // two also need the ordinary logarithm to compare with.
    TSorBlockOZMParameters::SetHandheldLog(true);
    const double fixed = p.LinearToLog(12345.0, 1);
    const float fixedF = p.LinearToLogF(12345.0f, 1);
    TSorBlockOZMParameters::SetHandheldLog(false);
    EXPECT_DOUBLE_EQ(fixed, FixedLog10Times5(12345.0f));
    EXPECT_FLOAT_EQ(fixedF, FixedLog10Times5(12345.0f));
    EXPECT_NEAR(fixed, p.LinearToLog(12345.0, 1), 1e-3);
    // Without this inequality the test would also pass if the switch had no effect.
    EXPECT_NE(fixed, p.LinearToLog(12345.0, 1));
}

TEST(HandheldFiveLog10, BlockMembers) {
    EXPECT_EQ(TSorBlockOZMParameters::FiveLog10Fixed(1.0f), 0);
    // Results are integers in units of 0.00001: 5 * log10(2) = 1.50515 becomes 150515.
    EXPECT_EQ(TSorBlockOZMParameters::FiveLog10Fixed(2.0f), 150515);
    EXPECT_EQ(TSorBlockOZMParameters::FiveLog10Fixed(10.0f), 500000);
    // 3.0e9 does not fit a signed 32-bit integer, which makes it a check on how large arguments
    // are converted.
    EXPECT_NEAR(TSorBlockOZMParameters::FiveLog10Fixed(3.0e9f), 500000.0 * std::log10(3.0e9), 5);
    // The exact value is about 2.38561, outside the tolerance, so this pins the approximation's
    // own result and not the true logarithm.
    EXPECT_NEAR(TSorBlockOZMParameters::FiveLog10(3.0f), 2.38558f, 1e-5f);
    EXPECT_EQ(g_FiveLog10Table[64], 150514);
}

TEST(OzmParams, FlagsLevelsAndSums) {
    TSorBlockOZMParameters p;
    p.flags = 2 << 5;
    // With FLevel10 at 0 the level comes from the flag bits, where 2 means 3.0; once the field is
    // non-zero it takes precedence, and 25 means 2.5.
    EXPECT_DOUBLE_EQ(p.GetFLevel(), 3.0);
    p.FLevel10 = 25;
    EXPECT_DOUBLE_EQ(p.GetFLevel(), 2.5);
    p.SetFiltered(true);
    p.SetTemperatureTrace(true);
    p.SetFlagBit11(true);
    EXPECT_TRUE(p.IsFiltered());
    EXPECT_EQ(p.GetFlags(), (2 << 5) | 0x2 | 0x4000 | 0x0800);
    p.SetFiltered(false);
    EXPECT_FALSE(p.IsFiltered());

    p.SetSnrPairCount(3);
    p.NAVR_SNR = {{2, 10}, {3, -4}, {5, 1}};
    p.NLSF = 50;
    p.SNL = 100;
    p.NASF = 4;
    uint16_t snr = 0;
    uint32_t navr = 0;
    // Over the first two pairs the NAVR steps sum to 5, times NASF 4 gives 20; the SNR steps sum
    // to 10 - 4 = 6, times NLSF 50 plus SNL 100 gives 400.
    EXPECT_EQ(p.GetAveragingSums(2, snr, navr), 20u);
    EXPECT_EQ(snr, 6 * 50 + 100);
    EXPECT_EQ(navr, 20u);
    // As an unsigned number -1 exceeds the list length, so all three pairs are summed: (2 + 3 + 5)
    // * 4 = 40.
    EXPECT_EQ(p.GetAveragingSums(-1, snr, navr), 40u) << "the count is compared unsigned";
    EXPECT_NEAR(p.GetSnrDb(), (7 * 50 + 100) * 0.001, 1e-12);
    EXPECT_NEAR(p.GetSnrReserve(), 2.4 - 0.45, 1e-12);

    p.SetMmCount(3);
    EXPECT_EQ(p.TMM, 3);
    // Newly added records are not zeroed: SER starts at 1 and TAKT at 2.
    EXPECT_EQ(p.MM[2].SER, 1);
    EXPECT_EQ(p.MM[2].TAKT, 2);
}

TEST(OzmParams, SetFLevelWritesFieldAndLevelBits) {
    struct Case {
        double v;
        int16_t field;
        uint16_t bits; // flag bits 4-6 afterwards
    } cases[] = {{0.5, 5, 0}, {0.89, 9, 0}, {0.9, 9, 0x20}, {1.0, 10, 0x20}, {1.49, 15, 0x20},
                 {1.5, 15, 0x40}, {2.5, 25, 0x40}, {-0.3, -2, 0}, {6553.6, static_cast<int16_t>(65536 % 65536), 0x40}};
    // The field is rounded, but the bits follow the unrounded value: 0.89 and 0.9 both store 9,
    // yet only 0.9 sets 0x20, and 1.49 stores 15 without reaching 0x40. For -0.3, -3 + 0.5 = -2.5
    // is cut toward zero to -2; 6553.6 gives 65536, which wraps to 0 in 16 bits.
    for (const Case& c : cases) {
        TSorBlockOZMParameters p;
        // Starting with all bits set shows both halves of the rule: old level bits are cleared
        // before new ones go in, and the others survive.
        p.flags = 0xFFFF;
        p.SetFLevel(c.v);
        EXPECT_EQ(p.FLevel10, c.field) << c.v;
        EXPECT_EQ(p.flags & 0x70, c.bits) << c.v;
        EXPECT_EQ(p.flags | 0x70, 0xFFFF) << "other bits stay";
    }
    // Without the field the bits read back as the level class they stand for.
    TSorBlockOZMParameters p;
    // The bits lose precision: 1.5 sets 0x40, which reads back as 3.0, and 0.9 sets 0x20, which
    // reads back as 2.0.
    p.SetFLevel(1.5);
    p.FLevel10 = 0;
    EXPECT_DOUBLE_EQ(p.GetFLevel(), 3.0);
    p.SetFLevel(0.9);
    p.FLevel10 = 0;
    EXPECT_DOUBLE_EQ(p.GetFLevel(), 2.0);
}

// The list spells the figures as steps; what GetAveragingSums adds up is what was appended, big steps
// spread over pairs of 127, rounding never accumulating.
TEST(OzmParams, AddNavrSnrKeepsTheTotals) {
    TSorBlockOZMParameters p;
    p.NLSF = 10;
    p.SNL = 21000;
    p.NASF = 64;
    // The first pair is measured from SNL and from zero averages: (21000 - 21000) / 10 = 0 and 64
    // / 64 = 1.
    p.AddNavrSnr(21000, 64);
    ASSERT_EQ(p.TNL, 1);
    EXPECT_EQ(p.NAVR_SNR[0].NAVR, 1);
    EXPECT_EQ(p.NAVR_SNR[0].SNR, 0);

    // snr and navr are running totals, not increments.
    struct Step {
        int32_t snr, navr;
        int pairsAdded;
    } steps[] = {{21504, 128, 1}, {22004, 256, 1}, {24600, 640, 3}, {24606, 1024, 1}, {20000, 1088, 4}};
    // Going from 22000 to 24600 takes 260 steps of 10, split as 127 + 127 + 6, hence three pairs.
    // The last entry drops from a stored 24610 to 20000, which is 461 steps down: 3 * 127 + 80,
    // hence four.
    int pairs = 1;
    for (const Step& st : steps) {
        p.AddNavrSnr(st.snr, st.navr);
        pairs += st.pairsAdded;
        EXPECT_EQ(p.TNL, pairs) << st.snr;
        EXPECT_EQ(p.NAVR_SNR.size(), static_cast<size_t>(pairs));
        uint16_t snr = 0;
        uint32_t navr = 0;
        p.GetAveragingSums(p.TNL, snr, navr);
        // Each step has to be taken from the total already stored, not from the previous argument;
        // otherwise rounding errors would add up beyond 5, half of NLSF.
        EXPECT_NEAR(snr, st.snr, 5) << "within half a step of NLSF";
        EXPECT_EQ(navr, static_cast<uint32_t>(st.navr));
        EXPECT_NEAR(p.GetSnrDb(), st.snr * 0.001, 0.005);
    }
    for (const auto& pair : p.NAVR_SNR) {
        EXPECT_LE(std::abs(pair.SNR), 127);
        EXPECT_LE(std::abs(pair.NAVR), 127);
    }
    // Zero scale factors cannot spell a step: the pair is appended without one.
    TSorBlockOZMParameters z;
    // The factors act as divisors when a step is computed, so zero needs its own path; the pair
    // still counts in TNL.
    z.NLSF = 0;
    z.NASF = 0;
    z.AddNavrSnr(5000, 10);
    ASSERT_EQ(z.TNL, 1);
    EXPECT_EQ(z.NAVR_SNR[0].SNR, 0);
    EXPECT_EQ(z.NAVR_SNR[0].NAVR, 0);
}

// The vendor fields named by role are the spare members: a file reads and writes exactly as before.
TEST(OzmParams, VendorFieldsByRoleAreTheSpares) {
    TSorBlockOZMParameters p = ReadAt(223, sortest::OzmParams(223, RichFields()));
    EXPECT_EQ(p.ShortPulseDelta(), 21);
    EXPECT_EQ(p.FillDelta(), 22);
    EXPECT_EQ(p.GainStepG(), 24) << "the field after dM";
    EXPECT_EQ(p.AdcFullScale(), 25);
    EXPECT_EQ(p.DescValueA(), 26);
    EXPECT_EQ(p.DescValueB(), 27);
    EXPECT_EQ(p.RangeTime(), 28u);
    EXPECT_EQ(TSorBlockOZMParameters().AdcFullScale(), 4095);

    // The accessors return references to the stored members. Each gets a different number, so two
    // of them swapped would change the written bytes, and comparing the whole block also shows
    // that no neighbour moved.
    p.ShortPulseDelta() = 1;
    p.FillDelta() = 2;
    p.GainStepG() = 3;
    p.AdcFullScale() = 4;
    p.DescValueA() = 5;
    p.DescValueB() = 6;
    // Four different bytes, so a field cut to 16 bits or written in the wrong byte order would
    // show.
    p.RangeTime() = 0x12345678u;
    sortest::OzmParamsFields expect = RichFields();
    expect.spare1 = 1;
    expect.spare2 = 2;
    expect.spare3 = 3;
    expect.spare4 = 4;
    expect.spare5 = 5;
    expect.spare6 = 6;
    expect.spare7 = 0x12345678u;
    EXPECT_EQ(WriteBody(p), sortest::OzmParams(223, expect));
}

// A caller may name the logarithm; the process-wide switch then changes nothing for it.
TEST(OzmParams, ExplicitLogLaw) {
    TSorBlockOZMParameters p;
    p.MAX = 40000;
    const float fixed = FixedLog10Times5(12345.0f);
    for (bool handheld : {false, true}) {
        TSorBlockOZMParameters::SetHandheldLog(handheld);
        // The second argument scales the result, so 1000 gives a thousand times the fixed-point
        // logarithm.
        EXPECT_DOUBLE_EQ(p.LinearToLog(12345.0, 1000.0, TSorLogLaw::FixedPoint), fixed * 1000.0);
        // Negative input gives the mirrored result, the logarithm of the magnitude with the sign
        // put back.
        EXPECT_FLOAT_EQ(p.LinearToLogF(-12345.0f, 1.0f, TSorLogLaw::FixedPoint), -fixed);
        // MAX 40000 with the default Scale of 1000 puts the zero level at -40, hence the
        // subtraction.
        EXPECT_FLOAT_EQ(p.LinearToLevelF(12345.0f, TSorLogLaw::FixedPoint), fixed - 40.0f);
        EXPECT_NEAR(p.LinearToLog(12345.0, 1.0, TSorLogLaw::FloatingPoint), 5 * std::log10(12345.0), 1e-5);
        EXPECT_DOUBLE_EQ(p.LinearToLog(1.5, 1.0, TSorLogLaw::FixedPoint), 0.752574989159953 * 1.5)
            << "the straight piece is the same for every law";
    }
    TSorBlockOZMParameters::SetHandheldLog(false);
}

// A copy is whole: PON, spare7 and span settings included (a copy that dropped them saved defaults).
TEST(OzmParams, AssignCopiesEverything) {
    const TSorBlockOZMParameters src = ReadAt(223, sortest::OzmParams(223, RichFields()));
    TSorBlockOZMParameters dst;
    dst.Assign(src);
    EXPECT_EQ(WriteBody(dst), WriteBody(const_cast<TSorBlockOZMParameters&>(src)));
    // Self-assignment must leave the lists and records intact, which an Assign that cleared its
    // target first would not.
    dst.Assign(dst);
    EXPECT_EQ(dst.pon.splitterType, 32u);
    EXPECT_EQ(dst.spanEnd.value, 9000u);
}

TEST(OzmParams, PrintFormats) {
    // The dump prints LDTS as local time, so the zone is fixed to keep second 0 at 01.01.1970
    // 00:00:00 on every machine; tzset makes the new value take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    sortest::OzmParamsFields o;
    o.gi = {{146800, 100}};
    o.MAX = 65000;
    o.mc = {-1};
    o.navrSnr = {{1, -2}};
    o.kq = {{3, 4}};
    o.names = {u"1550"};
    // Stored in hundredths of a kelvin and printed in hundredths of a degree Celsius: 29815 -
    // 27315 = 2500.
    o.TEMP2 = 29815;
    o.LDTS = 0;
    // These two values pin how each number is printed: Scale -1 appears unsigned as 4294967295,
    // while ZERO 65535 appears signed as -1.
    o.Scale = -1;
    o.ZERO = 65535;
    TSorBlockOZMParameters p = ReadAt(223, sortest::OzmParams(223, o));
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    p.Print(out);
    // The stream must be closed before buf and len are used, because open_memstream only
    // guarantees them after a flush or close. The buffer then belongs to the caller, hence the
    // free.
    std::fclose(out);
    const std::string text(buf, len);
    std::free(buf);
    const std::string rule = "//===========================================\n";
    // The text after "length:" is a fixed phrase and not the stored number, and the single
    // wavelength name yields two lines.
    const std::string expected =
        rule + "// OZMParameters \n" + rule + "BID  = 'OZMParams'\n" + "Fast:Time  = 0:0\n" + "dOwt0 = 0\n" +
        "dOwt1 = 0\n" + "IntFiber = 0\n" + "ATP0(nS) = 0.0\n" + rule + "TGI  = 1\n" + "GIU  = 146800, NPGI  = 100, \n" +
        rule + "TMM  = 1\n" + "NPMM  = 0, \nAVMM  = 0, \nPWU  = 0, \nBWU1  = 0, \nBWU2  = 0, \nGU    = 0, \nSER   = 1, " +
        "\nSUMC  = 1, \nTAKT  = 2, \n" + rule + "MAX  = 65000\n" + "Scale = 4294967295\n" + "ZERO  = -1\n" +
        "TMC  = 1\n" + "MC  = -1, \n" + rule + "NT  = 200\n" + "CT  = 300\n" + "BT  = 3000\n" + rule +
        "TNL  = 1\n" + "SNL  = 0\n" + "NASF = 1\n" + "NLSF = 50\n" + "NAVR:SNR  = 1:-2, LFPO = 0\n" +
        "\nCOMM = ' '\n" + rule + "KQFL = 0\n" + "TKQ  = 1\n" + "TypeEvent:PosInPoint  = 3:4, \n" + rule +
        "TNWL  = 1\n" + "1550:\n" + "1550:\n" + "TEMP(K) = 0\n" + "TEMP2(C) = 2500\n" + "TYP = RL\n" +
        "FLevel*10 = 0\n" + "Xol = 0\n" + "PWM = -1\n" + "dM = 0\n" + rule + "Service Information:\n" +
        "valid: 0\n" + "charger connected:  0\n" + "battery voltage: 0 mV\n" + "length: length of ServiceInfo Block\n" +
        "total RAM: 0 bytes\n" + "free RAM: 0 bytes\n" + "display brightness: 0%\n" + "free flash disk space: 0 bytes\n" +
        "reflectogramms in buffer: 0\n" + rule + "LDTS  = 0 =01.01.1970   00:00:00\n" + rule + "Pon parameters\n" +
        "pon enabled: 0\n" + "splitter type: 1\n" + rule + "Span parameters\n" + "Span Begin Value: 0\n" +
        "Span Begin Type: 3\n" + "Span End Value: 0\n" + "Span End Type: 4\n";
    EXPECT_EQ(text, expected);
}
