/*
 * Tests a whole trace: loading from memory and disk, the corrections made on load, saving, value
 * queries, copies and printing. Most tests encode a file with the sortest helpers, load it with
 * LoadBytes, and compare fields or the bytes from SaveBytes; the query tests fill a small trace in
 * memory instead. The clock is stopped for the whole suite, since a new trace takes its creation
 * time from it and that time ends up in the saved bytes. Raw points and the level values derived
 * from them are stored separately, so code that writes the raw points directly has to rebuild the
 * values.
 */
#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "common/base/tests/temp_dir.h"

#include "common/trace/tests/rich_fixture.h"
#include "common/trace/tests/trace_test_util.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sortest::ByteVec;
using tracetest::LoadBytes;
using tracetest::SaveBytes;

// Block names in the order of the map, which is how the tests check what was written and where.
std::vector<std::string> Ids(const ByteVec& file) {
    std::vector<std::string> ids;
    for (const auto& b : sortest::ParseMap(file)) ids.push_back(b.id);
    return ids;
}

// Returns void because ASSERT_NE needs it. A failed assertion leaves only this function, and the
// calling test goes on.
void WriteFile(const std::string& path, const ByteVec& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// A small standard trace: 100 points of one time unit each, point i at -0.01 x i dB.
void FillSimpleTrace(TSorData& t, int n = 100) {
    t.fxdParams->SetPulseCount(1);
    t.fxdParams->PWU[0] = 10;
    // With a spacing of 10000 a point covers one time unit, so times and point indices are the
    // same number in the query tests.
    t.fxdParams->DS[0] = 10000;
    t.fxdParams->NPPW[0] = n;
    t.fxdParams->AO = 0;
    t.fxdParams->GI = 150000;
    auto* set = t.dataPts->GetFirstSet();
    set->points.resize(static_cast<size_t>(n));
    // At the default scale factor a raw step of 10 is 0.01 dB. The cast wraps from point 6554 on,
    // so a longer trace needs its own points, as in the exact conversion test.
    for (int i = 0; i < n; ++i) set->points[static_cast<size_t>(i)] = static_cast<uint16_t>(10 * i);
    t.dataPts->RebuildValues();
}

// Gives every test the same time and zone, and with them the same saved bytes.
class TraceTest : public FixedClockTest {
protected:
    void SetUp() override {
        clock.SetZone("UTC");
        // In milliseconds; it is the 1700000000 seconds that the tests expect in LDTS.
        clock.Stop(1700000000000LL);
    }
};

} // namespace

// A file in the form this system writes loads with every block and item, and saves back byte for byte,
// from memory and through files on disk.
TEST_F(TraceTest, RichFileLoadsAndSavesBackIdentically) {
    const ByteVec file = sortest::RichFile();
    TSorData t;
    ASSERT_EQ(LoadBytes(t, file), SOR_OK);
    EXPECT_FALSE(t.modified) << "the stored fingerprint matches the points";
    EXPECT_EQ(t.revision, 200);
    EXPECT_EQ(t.genParams->CID, "cable 7");
    EXPECT_EQ(t.fxdParams->TPW, 2);
    EXPECT_EQ(t.keyEvents->TNKE, 2);
    EXPECT_EQ(t.lnkParams->TNL, 2);
    EXPECT_EQ(t.dataPts->GetPointCount(), 600);
    EXPECT_EQ(t.ozmEvents->TNE, 2);
    EXPECT_EQ(t.ozmParams->IntFiber, 25);
    EXPECT_EQ(t.rftsParams->TNL, 1);
    EXPECT_EQ(t.rftsEvents->LevelName, "Major");
    ASSERT_EQ(t.specialCount, 1);
    EXPECT_EQ(t.specials.items[0]->name, "VendorX");
    EXPECT_EQ(t.specials.items[0]->revision, 123);
    EXPECT_EQ(t.specials.items[0]->Size, 37);
    // The count includes an item that loading adds and saving leaves out, so it differs from the
    // three in the file.
    ASSERT_EQ(t.embData->TNED, 4) << "three stored items and the linear copy";
    // Embedded items are found whatever the case of the name: "sor" here, "linf" and "LINF" below.
    EXPECT_NE(t.embData->FindItem(TString("sor"))->GetSorData(), nullptr);
    // From the vendor block: MAX 65000 over Scale 1000.
    EXPECT_DOUBLE_EQ(t.levelMin, -65.0);
    EXPECT_DOUBLE_EQ(t.levelMax, 0.0);

    // The linear copy, one float per point, never saved.
    const auto* linear = static_cast<const float*>(t.GetEmbeddedData("linf"));
    ASSERT_NE(linear, nullptr);
    // The first and last points, and the peak at 300 with its neighbour, where a copy shifted by
    // one would differ most.
    for (int i : {0, 299, 300, 599})
        EXPECT_EQ(linear[i], static_cast<float>(t.ozmParams->LogToLinear(t.dataPts->GetPoint(i), false)));
    EXPECT_FALSE(t.embData->FindItem(TString("LINF"))->GetWriteFlag());

    EXPECT_EQ(SaveBytes(t), file);
    EXPECT_EQ(t.GetImageSize(), static_cast<int32_t>(file.size()));

    TempFolder dir;
    const std::string in = dir.path + "/in.sor", out = dir.path + "/out.sor";
    WriteFile(in, file);
    // A second trace, so the disk round trip owes nothing to the state of the first.
    TSorData d;
    ASSERT_EQ(d.LoadFromFile(in.c_str()), SOR_OK);
    ASSERT_EQ(d.SaveToFile(out.c_str(), "wb"), SOR_OK);
    EXPECT_EQ(tracetest::ReadFileBytes(out), file);
}

// Covers the 16-bit path overloads, with Cyrillic names that plain ASCII handling would not get
// through. A path that does not exist gives the same status as with the narrow overload.
TEST_F(TraceTest, HandheldWidePathLoadsAndSaves) {
    const ByteVec file = sortest::RichFile({});
    TempFolder dir;
    const std::string in = dir.path + "/Трасса 1550.sor";
    WriteFile(in, file);
    TSorData d;
    ASSERT_EQ(d.LoadFromFile(plat::Utf8ToUtf16(in).c_str()), SOR_OK);
    const std::u16string out = plat::Utf8ToUtf16(dir.path + "/Копия.sor");
    ASSERT_EQ(d.SaveToFile(out.c_str()), SOR_OK);
    EXPECT_EQ(tracetest::ReadFileBytes(dir.path + "/Копия.sor"), file);
    TSorData none;
    EXPECT_EQ(none.LoadFromFile(plat::Utf8ToUtf16(dir.path + "/нет.sor").c_str()), SOR_OPEN_FAILED);
}

TEST_F(TraceTest, FingerprintDecidesModified) {
    // A stored fingerprint that does not match: modified, and saved with that fingerprint as read.
    const ByteVec foreign = sortest::RichFile({.matchingFingerprint = false});
    TSorData t;
    ASSERT_EQ(LoadBytes(t, foreign), SOR_OK);
    EXPECT_TRUE(t.modified);
    // Sealing it anew here would make points that were changed elsewhere look untouched on the
    // next load.
    EXPECT_EQ(SaveBytes(t), foreign);

    // Untouched points edited in memory: the next save seals them again.
    TSorData u;
    ASSERT_EQ(LoadBytes(u, sortest::RichFile()), SOR_OK);
    // -7.5 dB is exactly raw 7500 at this scale, so the value survives the trip through the file
    // without rounding.
    u.dataPts->SetPoint(3, -7.5);
    TSorData back;
    ASSERT_EQ(LoadBytes(back, SaveBytes(u)), SOR_OK);
    EXPECT_FALSE(back.modified);
    EXPECT_DOUBLE_EQ(back.dataPts->GetPoint(3), -7.5);

    // The unprocessed copy is what the fingerprint covers: filtering alone changes nothing.
    TSorData f;
    ASSERT_EQ(LoadBytes(f, sortest::RichFile()), SOR_OK);
    const std::vector<uint8_t> before = f.GetDataFingerprint();
    // The processed points are edited while the unprocessed copy stays, and the fingerprint must
    // follow the copy.
    f.unprocessedDataPts = new TSorBlockDataPoints();
    f.unprocessedDataPts->Assign(*f.dataPts);
    f.dataPts->SetPoint(1, -1.0);
    EXPECT_EQ(f.GetDataFingerprint(), before);
    TSorData empty;
    EXPECT_TRUE(empty.GetDataFingerprint().empty());
    // Even as an unmodified trace there is nothing to fingerprint without points, and the file
    // then holds zero bytes in its place.
    empty.modified = false;
    const ByteVec saved = SaveBytes(empty);
    TSorData reloaded;
    ASSERT_EQ(LoadBytes(reloaded, saved), SOR_OK);
    for (uint8_t byte : reloaded.ozmParams->fingerprint) EXPECT_EQ(byte, 0);
}

// Vendor blocks of revision 214 are judged by other signs than a fingerprint: the supplier, a mark
// in OT, and whether the pulse widths of two blocks agree. Each row changes one of these from the
// accepted first row. Against the stored 10, a pulse width of 14 still passes and 100 does not.
TEST_F(TraceTest, LegacyUntouchedTest) {
    struct Case {
        const char* name;
        sortest::RichOptions opt;
        bool modified;
    };
    const Case cases[] = {
        {"own file", {.ozmRev = 214}, false},
        {"other supplier", {.ozmRev = 214, .supplier = "Somebody"}, true},
        {"no sign in OT", {.ozmRev = 214, .other = "note [7]"}, true},
        {"no closing delimiter", {.ozmRev = 214, .other = "note [#7"}, true},
        {"pulse widths disagree", {.ozmRev = 214, .pwu0 = 100}, true},
        {"pulse within tolerance", {.ozmRev = 214, .pwu0 = 14}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSorData t;
        ASSERT_EQ(LoadBytes(t, sortest::RichFile(c.opt)), SOR_OK);
        EXPECT_EQ(t.modified, c.modified);
    }
}

// A 1.x file is saved again in the 1.x layout; only the vendor blocks keep their own revisions and ids.
TEST_F(TraceTest, RevisionOneFileKeepsItsLayout) {
    sortest::KeyEventsFields k;
    sortest::KeyEventFields e;
    e.EPT = 1234;
    k.events = {e};
    const std::vector<uint16_t> points = sortest::TracePoints(50);
    // Kept as a list because it is also the beginning of the expected output: loading and saving
    // must not alter these blocks.
    const std::vector<sortest::PieceBlock> standard = {
        {"GenParams", 100, sortest::Piece::Of(sortest::GenParams(100, {}))},
        {"SupParams", 100, sortest::Piece::Of(sortest::SupParams(100, {}))},
        {"FxdParams", 100, sortest::Piece::Of(sortest::FxdParams(100, {}))},
        {"KeyEvents", 100, sortest::Piece::Of(sortest::KeyEvents(100, k))},
        {"DataPts", 100, sortest::Piece::Of(sortest::DataPts(100, 1000, points))}};
    const ByteVec file = sortest::Finish(sortest::FileImage(100, standard));
    TSorData t;
    ASSERT_EQ(LoadBytes(t, file), SOR_OK);
    EXPECT_EQ(t.revision, 100);
    EXPECT_EQ(t.keyEvents->events.items[0]->EPT, 1234);

    sortest::OzmParamsFields ozm;
    // The file has no vendor block, so this time comes from the stopped clock and the other fields
    // are the encoder's defaults.
    ozm.LDTS = 1700000000; // the clock when the trace was created
    std::vector<sortest::PieceBlock> expected = standard;
    expected.push_back({"OZMEvents", 201, sortest::Piece::Of(sortest::OzmEvents(201, {}))});
    expected.push_back({"OZMParams", 223, sortest::Piece::Of(sortest::OzmParams(223, ozm))});
    // Vendor blocks are written even though the file had none, at revisions 201, 223 and 200
    // inside a file of revision 100.
    expected.push_back({"EmbData", 200, sortest::EmbData(200, {})});
    EXPECT_EQ(SaveBytes(t), sortest::Finish(sortest::FileImage(100, expected)));
}

TEST_F(TraceTest, BlockOrderAndConditionsOnSave) {
    // An unknown block first in the file, and an entry of size 0 that is skipped.
    const std::vector<uint16_t> points = sortest::TracePoints(20);
    // Raw bytes with no block header of their own, so what is saved can be compared with them
    // directly.
    ByteVec odd(40, 0x5A);
    const ByteVec file = sortest::Finish(sortest::FileImage(
        200, {{"Odd", 7, sortest::Piece::Of(odd)},
              {"GenParams", 200, sortest::Piece::Of(sortest::GenParams(200, {}))},
              {"Nothing", 200, sortest::Piece::Of({})},
              {"FxdParams", 200, sortest::Piece::Of(sortest::FxdParams(200, {}))},
              {"DataPts", 200, sortest::Piece::Of(sortest::DataPts(200, 1000, points))}}));
    TSorData t;
    ASSERT_EQ(LoadBytes(t, file), SOR_OK);
    ASSERT_EQ(t.specialCount, 1) << "the entry of size 0 is skipped, and the block after it read in its place";
    EXPECT_EQ(t.dataPts->GetPointCount(), 20);
    const ByteVec saved = SaveBytes(t);
    using V = std::vector<std::string>;
    // The unknown block was first in the file and now follows DataPts. SupParams and KeyEvents
    // were absent but are written all the same.
    EXPECT_EQ(Ids(saved), (V{"GenParams", "SupParams", "FxdParams", "KeyEvents", "DataPts", "Odd", "OZMEvents",
                             "OZMParams", "EmbData", "Cksum"}));
    const auto blocks = sortest::ParseMap(saved);
    EXPECT_EQ(blocks[5].rev, 7);
    EXPECT_EQ(ByteVec(saved.begin() + static_cast<long>(blocks[5].offset),
                      saved.begin() + static_cast<long>(blocks[5].offset) + 40),
              odd);

    // Turns off the three vendor blocks and leaves the unknown one, which has a switch of its own
    // below. Both switches stay off for the last check.
    t.writeVendorBlocks = 0;
    EXPECT_EQ(Ids(SaveBytes(t)), (V{"GenParams", "SupParams", "FxdParams", "KeyEvents", "DataPts", "Odd", "Cksum"}));
    t.writeSpecialBlocks = 0;
    EXPECT_EQ(Ids(SaveBytes(t)), (V{"GenParams", "SupParams", "FxdParams", "KeyEvents", "DataPts", "Cksum"}));

    // No points, no DataPts; an unprocessed copy without points hides the processed points too.
    TSorData fresh;
    EXPECT_EQ(Ids(SaveBytes(fresh)), (V{"GenParams", "SupParams", "FxdParams", "KeyEvents", "OZMEvents", "OZMParams",
                                        "EmbData", "Cksum"}));
    FillSimpleTrace(fresh);
    fresh.unprocessedDataPts = new TSorBlockDataPoints();
    // Index 4 is the place of DataPts; OZMEvents standing there shows that it was left out,
    // although the processed points exist.
    EXPECT_EQ(Ids(SaveBytes(fresh))[4], "OZMEvents");

    // With points, the unprocessed copy is what is saved.
    fresh.unprocessedDataPts->Assign(*fresh.dataPts);
    fresh.dataPts->SetPoint(0, -30.0);
    TSorData back;
    ASSERT_EQ(LoadBytes(back, SaveBytes(fresh)), SOR_OK);
    // The level from the unprocessed copy, not the -30 set on the processed points.
    EXPECT_DOUBLE_EQ(back.dataPts->GetPoint(0), 0.0);
}

TEST_F(TraceTest, LoadFixesUpTheTrace) {
    // A negative user offset becomes positive and moves every stored position with it.
    TSorData t;
    ASSERT_EQ(LoadBytes(t, sortest::RichFile({.userOffset = -1500})), SOR_OK);
    EXPECT_EQ(t.genParams->UO, 1500);
    // 40000 + 1500. The sign of the offset is turned and its size added to the positions, the
    // markers included.
    EXPECT_EQ(t.keyEvents->events.items[1]->EPT, 41500);
    EXPECT_EQ(t.keyEvents->events.items[1]->ML[1], 40500);
    // This marker was 0 in the file; it is shifted like the others and not taken for unset.
    EXPECT_EQ(t.keyEvents->events.items[0]->ML[4], 1500);
    EXPECT_EQ(t.ozmEvents->events.items[1]->ML[2], 41500);
    EXPECT_EQ(t.lnkParams->landmarks.items[0]->LML, 2000);

    // A temperature trace: signed values, the old scale factor fixed, its own levels, no linear copy.
    TSorData tc;
    // The type counts as a temperature trace although "TC" is only part of it.
    ASSERT_EQ(LoadBytes(tc, sortest::RichFile({.typ = "xTCx", .sf = 100})), SOR_OK);
    EXPECT_EQ(tc.GetDataMode(), 2);
    // 100 in the file, raised a hundredfold. The raw 2000 of the first point then reads as 2000 *
    // 10000 * 1e-6 = 20.
    EXPECT_EQ(tc.dataPts->GetFirstSet()->SF, 10000);
    EXPECT_EQ(tc.dataPts->dataMode, 2);
    const uint16_t raw = tc.dataPts->GetFirstSet()->points[0];
    EXPECT_FLOAT_EQ(tc.dataPts->GetPointF(0), static_cast<float>(static_cast<int16_t>(raw) * 10000 * 1e-6));
    EXPECT_EQ(tc.GetEmbeddedData("LINF"), nullptr);
    // Loading leaves the linear copy out for this kind of trace, but an explicit call still builds
    // it.
    EXPECT_EQ(tc.BuildLinearData(), 600);
    EXPECT_DOUBLE_EQ(tc.levelMin, -60.0);
    EXPECT_DOUBLE_EQ(tc.levelMax, 140.0);

    // The noise floor scale of older files.
    TSorData nf;
    ASSERT_EQ(LoadBytes(nf, sortest::RichFile({.nfsf = 100})), SOR_OK);
    // The same factor of one hundred as for the data scale above.
    EXPECT_EQ(nf.fxdParams->NFSF, 10000);
}

TEST_F(TraceTest, LevelsPulseWidthsAndLinearCopy) {
    TSorData t;
    FillSimpleTrace(t);
    t.ozmParams->MAX = 200;
    t.ozmParams->Scale = 1000;
    t.InitLevels();
    // -MAX / Scale, so -200 / 1000.
    EXPECT_DOUBLE_EQ(t.levelMin, -0.2);
    EXPECT_DOUBLE_EQ(t.levelMax, 0.0);
    t.ozmParams->MAX = 0;
    t.InitLevels();
    // Without MAX the lowest level comes from the points: the last of the 100 lies at -0.99.
    EXPECT_FLOAT_EQ(static_cast<float>(t.levelMin), -0.99f);
    t.ozmParams->TYP = "AS";
    EXPECT_EQ(t.GetDataMode(), 1);

    EXPECT_EQ(t.BuildLinearData(), 0) << "no zero level, no linear copy";
    EXPECT_EQ(t.GetEmbeddedData("LINF"), nullptr);
    t.ozmParams->MAX = 65000;
    // Called twice on purpose: the second call must refill the existing item and not add another.
    EXPECT_EQ(t.BuildLinearData(), 100);
    EXPECT_EQ(t.BuildLinearData(), 100);
    EXPECT_EQ(t.embData->TNED, 1) << "the item is reused";
    // 100 points of 4 bytes.
    EXPECT_EQ(t.embData->FindItem(TString("LINF"))->dataSize, 400);

    t.ozmParams->ATP0 = 52;
    t.fxdParams->PWU[0] = 12000;
    // With ATP0 set, the stored 12000 gives 52 * 0.2 = 10.4, while 20000 is returned as it is.
    // Without ATP0 the stored width is returned.
    EXPECT_DOUBLE_EQ(t.GetPulseWidthAt(10), 52 * 0.2);
    t.fxdParams->PWU[0] = 20000;
    EXPECT_DOUBLE_EQ(t.GetPulseWidthAt(10), 20000);
    t.fxdParams->PWU[0] = 10;
    t.ozmParams->ATP0 = 0;
    EXPECT_DOUBLE_EQ(t.GetPulseWidthAt(10), 10);
}

// The linear copy is float(LogToLinear(level, false)) bit for bit, for every raw value, under several
// scales and below-zero factors, edited points included.
TEST_F(TraceTest, LinearCopyIsTheConversionExactly) {
    struct Case {
        uint16_t max;
        int16_t scale;
        int belowZeroFactor;
        int16_t sf;
    };
    for (const Case& c : {Case{65000, 1000, 1, 1000}, Case{20000, 3000, 4, 1000}, Case{1, 1, 2, 2000}, Case{65535, 1000, 3, 1},
                          Case{30000, -1000, 1, 500}}) {
        SCOPED_TRACE(c.max);
        TSorData t;
        // Twice the range of a raw value, so every value occurs once untouched in the first half,
        // even where its twin in the second half is edited.
        FillSimpleTrace(t, 2 * 65536);
        auto* set = t.dataPts->GetFirstSet();
        // Set before RebuildValues, which works the levels out from the raw points and this
        // factor.
        set->SF = c.sf;
        for (size_t i = 0; i < set->points.size(); ++i) set->points[i] = static_cast<uint16_t>(i % 65536);
        t.dataPts->RebuildValues();
        t.dataPts->SetPoint(70000, -12.3456);  // a level beside a raw value that only approximates it
        // Changes the level alone and leaves the raw point as it was. A conversion that looked
        // only at raw values would miss both edits.
        t.dataPts->values[70001] = t.dataPts->values[70001] - 1.0f;
        t.ozmParams->MAX = c.max;
        t.ozmParams->Scale = c.scale;
        // The flags hold the factor less one from bit 12 up: factor 4 is stored as 0x3000.
        t.ozmParams->flags = static_cast<uint16_t>((c.belowZeroFactor - 1) << 12);
        ASSERT_EQ(t.BuildLinearData(), 2 * 65536);
        const auto* linear = static_cast<const float*>(t.GetEmbeddedData("LINF"));
        int wrong = 0;
        for (int32_t i = 0; i < 2 * 65536; ++i) {
            const float expect = static_cast<float>(t.ozmParams->LogToLinear(t.dataPts->GetPoint(i), false));
            // Compares bits, not values, so even a difference in the last place counts. Only the
            // first four mismatches are reported; the total is checked below.
            if (std::memcmp(&linear[i], &expect, 4) != 0 && ++wrong < 5) ADD_FAILURE() << "point " << i;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(TraceTest, Queries) {
    TSorData t;
    FillSimpleTrace(t);
    EXPECT_DOUBLE_EQ(t.GetStartTime(), 0.0);
    EXPECT_DOUBLE_EQ(t.GetEndTime(), 100.0);
    EXPECT_DOUBLE_EQ(t.GetValueAtTime(5, 1), t.dataPts->GetPoint(5));
    // Halfway between two points a second argument of 1 gives their mean, and 0 gives the point
    // before.
    EXPECT_DOUBLE_EQ(t.GetValueAtTime(5.5, 1), (t.dataPts->GetPoint(5) + t.dataPts->GetPoint(6)) / 2);
    EXPECT_DOUBLE_EQ(t.GetValueAtTime(5.5, 0), t.dataPts->GetPoint(5));
    // Times before the first and after the last point give -65.5, as does a trace without points.
    EXPECT_DOUBLE_EQ(t.GetValueAtTime(-10, 0), -65.5);
    EXPECT_DOUBLE_EQ(t.GetValueAtTime(1000, 1), -65.5);

    // Point 10 lies at 19.986e-5 km: a distance on its grid step gives its exact value.
    EXPECT_DOUBLE_EQ(t.GetValueAtDistance(20, 100000), t.dataPts->GetPoint(10));
    // Step 21 is about 10.51 time units, between points 10 and 11, so here the value is
    // interpolated.
    const double t21 = (21 / 100000.0) / (299792.5 / 1.5 * 1e-10);
    EXPECT_DOUBLE_EQ(t.GetValueAtDistance(21, 100000), t.GetValueAtTime(t21, 1));

    // Locations count from the user offset; a group index that is not positive reads as vacuum.
    const auto offset = t.genParams->UO;
    t.genParams->UO = 40;
    EXPECT_EQ(t.LocationKm(40), 0.0);
    // 140 is 100 time units past the offset of 40; at an index of 1.5 that is just under 0.002 km.
    EXPECT_EQ(t.LocationKm(140), 299792.5 / 1.5 * 100 * 1e-10);
    EXPECT_EQ(t.LocationTime(0.0), 40.0);
    EXPECT_NEAR(t.LocationTime(t.LocationKm(12345.0)), 12345.0, 1e-6);
    for (int32_t gi : {0, -150000}) {
        t.fxdParams->GI = gi;
        EXPECT_EQ(t.LocationKm(140), 299792.5 / 1.0 * 100 * 1e-10);
        EXPECT_NEAR(t.LocationTime(0.003), 0.003 / (299792.5 * 1e-10) + 40, 1e-9);
    }
    // Both are put back, since the checks that follow use the same trace.
    t.fxdParams->GI = 150000;
    t.genParams->UO = offset;

    // Higher than everything else between 30 and 60, where the levels start at -0.30, so the
    // search must return its index.
    t.dataPts->SetPoint(42, -0.001);
    int at = 0;
    EXPECT_NEAR(t.GetMaxInRange(30, 60, at), -0.001, 1e-9);
    EXPECT_EQ(at, 42);
    float mn = 0, mx = 0;
    // The end is exclusive: 0 to 4 covers the points 0 to 3, with a mean of -0.015.
    const float mean = t.GetMinMaxMeanInRange(0, 4, mn, mx);
    EXPECT_FLOAT_EQ(mean, (0.0f - 0.01f - 0.02f - 0.03f) / 4);
    EXPECT_FLOAT_EQ(mn, -0.03f);
    EXPECT_FLOAT_EQ(mx, 0.0f);

    t.ozmParams->SNL = 1000;
    t.fxdParams->PO = 1000;
    t.fxdParams->NAV = 4;
    t.ozmParams->NASF = 16;
    EXPECT_DOUBLE_EQ(t.GetEnob(), -1.0);
    // With no averages the answer is 0.0.
    t.fxdParams->NAV = 0;
    EXPECT_DOUBLE_EQ(t.GetEnob(), 0.0);

    TSorData empty;
    EXPECT_DOUBLE_EQ(empty.GetValueAtTime(0, 1), -65.5);

    // A broken time axis from a file (segments claiming two billion points, no spacing) keeps the range
    // scans within the points instead of walking the claimed range.
    t.fxdParams->NPPW[0] = 2000000000;
    t.fxdParams->DS[0] = 0;
    EXPECT_LE(t.GetMaxInRange(0, 1000, at), 0.0);
    // The results of these calls do not matter; they only have to return, and without reading
    // outside the points.
    t.GetMinMaxMeanInRange(-1000000, 1000000, mn, mx);
    t.GetValueAtTime(1e300, 1);
    t.GetValueAtDistance(1, 0);
}

// The measurement figures come from the work record while a measurement fills the trace, else from
// the blocks (averages scaled by the vendor block's factor, which reads as 1 when 0).
TEST_F(TraceTest, MeasurementFiguresPreferTheRunningMeasurement) {
    TSorData t;
    FillSimpleTrace(t);
    t.fxdParams->NAV = 65536;
    t.fxdParams->AT = 1234;
    t.ozmParams->NASF = 4096;
    EXPECT_DOUBLE_EQ(GetResolution(t), t.fxdParams->GetPointSpacingKm());
    // 65536 / 4096. With the factor at 0 the count is returned undivided and nothing is divided by
    // zero.
    EXPECT_EQ(GetAveragingCount(t), 16);
    EXPECT_EQ(GetAveragingTime(t), 1234);
    t.ozmParams->NASF = 0;
    EXPECT_EQ(GetAveragingCount(t), 65536);

    t.workRecord.PointSpacingKm = 0.25;
    t.workRecord.Averages = 7;
    t.workRecord.AvgTime = 90;
    EXPECT_EQ(GetAveragingCount(t), 65536); // stored but not running: the blocks still count
    // The record was already filled; this state alone makes the three figures switch over to it.
    t.workRecord.AcqState = 1;
    EXPECT_DOUBLE_EQ(GetResolution(t), 0.25);
    EXPECT_EQ(GetAveragingCount(t), 7);
    EXPECT_EQ(GetAveragingTime(t), 90);
}

// A file that stores no backscatter coefficient (0) is measured with the typical one of its fibre type
// (multimode fibre scatters some 10 dB more back at 850 nm) and wavelength, never with 0 dB; one that
// stores a coefficient keeps it, whatever its fibre and wavelength.
TEST_F(TraceTest, BackscatterCoefficientInUse) {
    // FT stands last with a default so that only the multimode rows have to give it.
    struct Case {
        int16_t BC, NW, AW;
        double dB;
        int16_t FT = 652;
    };
    // A stored 800 reads as -80.0 dB. For a stored 0, either wavelength field will do when the
    // other is 0, AW being in tenths of a nanometre. One without an entry of its own takes a near
    // one: 1490 gives the 1550 figure, 1300 the 1310 figure.
    for (const Case& c : {Case{800, 1550, 15500, -80.0}, Case{600, 1310, 13100, -60.0}, Case{0, 1310, 13100, -79.4},
                          Case{0, 1550, 15500, -81.7}, Case{0, 1625, 16250, -82.3}, Case{0, 0, 15500, -81.7},
                          Case{0, 1490, 0, -81.7}, Case{0, 1300, 0, -79.4}, Case{0, 850, 8500, -68.0, 651},
                          Case{0, 1300, 13000, -76.0, 651}, Case{0, 0, 8500, -68.0, 651},
                          Case{700, 850, 8500, -70.0, 651}}) {
        SCOPED_TRACE(testing::Message() << "BC " << c.BC << " NW " << c.NW << " AW " << c.AW << " FT " << c.FT);
        TSorData t;
        t.genParams->FT = c.FT;
        t.fxdParams->BC = c.BC;
        t.genParams->NW = c.NW;
        t.fxdParams->AW = c.AW;
        EXPECT_NEAR(GetBackscatterCoefficient(t), c.dB, 1e-9);
        // The typical value is only returned, never written into the trace, so a later save does
        // not store it.
        EXPECT_EQ(t.fxdParams->BC, c.BC);
    }
}

TEST_F(TraceTest, CopiesAreDeep) {
    TSorData src;
    ASSERT_EQ(LoadBytes(src, sortest::RichFile()), SOR_OK);
    // Every field gets a value other than zero, so one that the copy misses shows in the
    // comparison.
    src.workRecord.AcqState = 2;
    src.workRecord.PlannedSteps = 7;
    src.workRecord.PointSpacingKm = 0.0025;
    src.workRecord.Averages = 4096;
    src.workRecord.AvgTime = 150;
    src.workRecord.RangePoints = 8000;
    src.workRecord.RangeStartNs = 10.5;
    src.workRecord.RangeEndNs = 200000.25;
    // Not what the vendor block would give, which tells a copied level from one worked out again.
    src.levelMin = -12.5;
    src.unprocessedDataPts = new TSorBlockDataPoints();
    src.unprocessedDataPts->Assign(*src.dataPts);
    TSorData copy;
    copy.writeVendorBlocks = 0;
    copy.Assign(&src);
    EXPECT_EQ(copy.writeVendorBlocks, 0) << "not copied";
    // Switched back on before comparing, or the copy would be saved without its vendor blocks.
    copy.writeVendorBlocks = 1;
    EXPECT_EQ(SaveBytes(copy), SaveBytes(src));
    EXPECT_EQ(std::memcmp(&copy.workRecord, &src.workRecord, sizeof copy.workRecord), 0);
    EXPECT_EQ(copy.workRecord.AcqState, 2);
    EXPECT_DOUBLE_EQ(copy.workRecord.RangeEndNs, 200000.25);
    EXPECT_DOUBLE_EQ(copy.levelMin, -12.5);
    EXPECT_FALSE(copy.modified);
    // Both traces need an object of their own here, as with the embedded trace below; a shared one
    // would tie an edit of one to the other.
    EXPECT_NE(copy.unprocessedDataPts, src.unprocessedDataPts);
    EXPECT_NE(copy.embData->FindItem(TString("SOR"))->GetSorData(), src.embData->FindItem(TString("SOR"))->GetSorData());
    EXPECT_EQ(copy.ozmParams->pon.splitterType, 16u) << "vendor settings survive a copy";
    // Assigning a trace to itself or assigning null changes nothing. The RFTS blocks differ: their
    // Assign throws on null.
    copy.Assign(&copy);
    copy.Assign(nullptr);
    EXPECT_EQ(copy.specialCount, 1);

    // AssignTrace takes the measurement, not the link settings of the target.
    TSorData target;
    // Differs from the 16 in the source, so the check shows which of the two survived.
    target.ozmParams->pon.splitterType = 64;
    target.genParams->CID = "mine";
    target.AssignTrace(&src);
    EXPECT_EQ(target.ozmParams->pon.splitterType, 64u);
    EXPECT_EQ(target.ozmParams->IntFiber, 25);
    EXPECT_EQ(target.dataPts->GetPointCount(), 600);
    EXPECT_EQ(target.fxdParams->TPW, 2);
    EXPECT_EQ(target.genParams->CID, "mine");

    // The second argument decides whether OMSN is taken over too, as the second call shows.
    target.CopyDescription(&src, false);
    EXPECT_EQ(target.genParams->CID, "cable 7");
    EXPECT_EQ(target.genParams->NW, 1550);
    EXPECT_EQ(target.supParams->OMSN, " ");
    src.supParams->OMSN = "sn";
    target.CopyDescription(&src, true);
    EXPECT_EQ(target.supParams->OMSN, "sn");
}

TEST_F(TraceTest, SaveToFileReplacesTheFileWhole) {
    TempFolder dir;
    const std::string path = dir.path + "/trace.sor";
    // Much longer than the trace saved over it, so old bytes left at the end would show in the
    // comparison.
    WriteFile(path, ByteVec(100000, 0xAB));
    TSorData t;
    FillSimpleTrace(t);
    ASSERT_EQ(t.SaveToFile(path.c_str(), "wb"), SOR_OK);
    EXPECT_EQ(tracetest::ReadFileBytes(path), SaveBytes(t));
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"trace.sor"}) << "no temporary file left behind";

    EXPECT_EQ(t.SaveToFile((dir.path + "/missing/x.sor").c_str(), "wb"), SOR_OPEN_FAILED);
    TSorData none;
    EXPECT_EQ(none.LoadFromFile((dir.path + "/absent.sor").c_str()), SOR_OPEN_FAILED);
}

// Every proper prefix of a file fails to load, cleanly (the sanitizers watch for the rest).
TEST_F(TraceTest, EveryPrefixOfTheRichFileFails) {
    const ByteVec file = sortest::RichFile();
    // Starts with no data at all and stops one byte short of the whole file. Each length gets a
    // new trace, so nothing from an earlier attempt can help a later one.
    for (size_t n = 0; n < file.size(); ++n) {
        const ByteVec cut(file.begin(), file.begin() + static_cast<long>(n));
        TSorData t;
        ASSERT_NE(LoadBytes(t, cut), SOR_OK) << "prefix of " << n << " bytes";
    }
}

// Data that does not begin with a map block is no trace, whatever its length: zeros, a text, a map naming
// no block. The rich file and every corpus file (Corpus.LoadsAndResavesStably) still load.
TEST_F(TraceTest, DataWithoutAMapBlockIsNoTrace) {
    const std::string text = "[MEAS]\nModel=620\nTakt=2\n";
    // A well-formed map header: the name with its ending zero, revision 200, size 12, and a block
    // count of 0. The 12 is the length of exactly these bytes.
    ByteVec noBlocks = {'M', 'a', 'p', 0, 200, 0, 12, 0, 0, 0, 0, 0};
    noBlocks.resize(64, 0);
    // The right name, but the revision and everything after it are zero.
    ByteVec zeroRevision = {'M', 'a', 'p', 0};
    zeroRevision.resize(64, 0);
    const ByteVec cases[] = {ByteVec(8, 0), ByteVec(100, 0), ByteVec(70000, 0), ByteVec(text.begin(), text.end()),
                             noBlocks, zeroRevision};
    for (const ByteVec& bytes : cases) {
        TSorData t;
        // The status must be this one and not a general read error, so a caller can tell a foreign
        // file from a damaged trace.
        EXPECT_EQ(LoadBytes(t, bytes), SOR_NOT_TRACE) << bytes.size() << " bytes";
    }
    TempFolder dir;
    const std::string path = dir.path + "/zeros.sor";
    WriteFile(path, ByteVec(4096, 0));
    TSorData t;
    EXPECT_EQ(t.LoadFromFile(path.c_str()), SOR_NOT_TRACE);
    EXPECT_STREQ(SorStatusText(SOR_NOT_TRACE), "not a trace file (no SOR map block)");
    // The counterpart: the same check must let a real trace through.
    TSorData rich;
    EXPECT_EQ(LoadBytes(rich, sortest::RichFile()), SOR_OK);
}

TEST_F(TraceTest, PrintsEveryBlockInOrder) {
    TSorData t;
    ASSERT_EQ(LoadBytes(t, sortest::RichFile()), SOR_OK);
    const std::string all = tracetest::Capture([&](FILE* out) { t.Print(out, false); });
    const std::string header = tracetest::Capture([&](FILE* out) { t.Print(out, true); });
    size_t at = 0;
    for (const char* title : {"// Map ", "// GeneralParameters ", "// SupplierParameters ", "// FixedParameters ",
                              "// KeyEvents ", "// LinkParameters ", "// TSorBlockRFTSParameters ",
                              "// TSorBlockRFTSEvents ", "// TSorBlockEmbData ", "// OZMEvents ", "// OZMParameters ",
                              "// DataPoints ", "// Special ", "// CRC "}) {
        // Searches on from the last hit, so a title that exists but comes too early is not found.
        const size_t found = all.find(title, at);
        ASSERT_NE(found, std::string::npos) << title;
        at = found;
    }
    // Leaving out the points only shortens the dump at its end; what comes before is the same
    // text.
    EXPECT_EQ(all.compare(0, header.size(), header), 0);
    // Only the embedded trace's points are in the header dump (embedded traces dump whole).
    EXPECT_LT(header.rfind("// DataPoints "), header.rfind("// OZMParameters "));
    EXPECT_GT(all.rfind("// DataPoints "), all.rfind("// OZMParameters "));
    EXPECT_NE(all.find("Linear Points Dump skipped!"), std::string::npos);
}
