/*
 * Assembles the sample file from the inside out: TracePoints makes the raw points, RichOzm and the
 * field structs describe them, RichImage lays the encoded blocks out in order, and RichFile turns
 * the finished image into bytes. The point vector is shared by the data block, the vendor block
 * and the fingerprint, so those three agree unless an option makes them differ. RichOptions
 * changes single fields, by which a test reaches one particular rule of loading.
 */
#pragma once
// A rich SOR file in the form this system writes it: every block the library knows, an unknown block,
// and embedded items of every kind (raw bytes, a monitoring-events block, a nested trace that embeds
// raw bytes itself). Built by the test encoder; loading it and saving it again gives the same bytes.
#include "common/sor/sordatapts.h"
#include "common/trace/tests/trace_test_encoder.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace sortest {

// A trace of n raw points: a sloped backscatter with a reflective event.
inline std::vector<uint16_t> TracePoints(int n, uint16_t start = 2000) {
    // Repeatable by design, with no random part. Smaller raw values are higher levels, so the 1500
    // taken off the middle point makes a peak. For n = 600, point 300 is 2000 + 900 + 23 - 1500 =
    // 1423.
    std::vector<uint16_t> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        int v = start + i * 3 + static_cast<int>(50 * std::sin(i * 0.7));
        if (i == n / 2) v -= 1500;
        // Clamped before the cast, which would otherwise wrap a negative or too large value round
        // to the other end of the range.
        p[static_cast<size_t>(i)] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    }
    return p;
}

// Uses the library's own calculation, so the stored fingerprint matches what loading computes over
// the same points.
inline std::array<uint8_t, 16> FingerprintOf(const std::vector<uint16_t>& points) {
    TSorBlockDataPoints1SF set;
    set.points = points;
    return set.GetFingerprint();
}

inline OzmParamsFields RichOzm(const std::vector<uint16_t>& points, bool matchingFingerprint) {
    OzmParamsFields o;
    o.flags = 0x1002; // filtered, below-zero factor 2
    o.ATP0 = 52;
    // The point count is repeated here and in NPMM below; both are taken from the vector so that
    // they follow its length.
    o.gi = {{146800, static_cast<int32_t>(points.size())}};
    o.mm[0].NPMM = static_cast<int32_t>(points.size());
    o.mm[0].AVMM = 4096;
    o.mm[0].PWU = 10;
    // Together with Scale this sets the lowest level of the loaded trace: -65000 / 1000 = -65.0
    // dB.
    o.MAX = 65000;
    o.mc = {7, 8};
    o.navrSnr = {{4, 20}};
    o.COMM = "rich";
    o.kq = {{1, 40}};
    o.TEMPK = 298;
    o.names = {u"1550 nm"};
    o.FLevel10 = 20;
    o.TYP = "RL";
    o.service = {1, 1, 4000, 36, 1, 2, 3, 4, 5};
    o.LDTS = 1700000000;
    o.TEMP2 = 29800;
    if (matchingFingerprint) o.fingerprint = FingerprintOf(points);
    o.Scale = 1000;
    o.ponEnabled = 1;
    o.splitterType = 16;
    o.spare7 = 0x12345678;
    o.spanBegin = {12, 100, 3};
    o.spanEnd = {12, 900, 4};
    o.IntFiber = 25;
    return o;
}

// A small nested trace that embeds raw bytes of its own.
inline Piece NestedImage() {
    // The length has to agree with NPPW below, which states 40 points for the only pulse width.
    const std::vector<uint16_t> points = TracePoints(40, 5000);
    FxdParamsFields x;
    x.DTS = 1600000000;
    x.AW = 13100;
    x.PWU = {30};
    x.DS = {100000};
    x.NPPW = {40};
    x.GI = 146850;
    x.NAV = 64;
    OzmParamsFields o;
    o.LDTS = 1600000001;
    o.TYP = "RL";
    // Returned as a Piece and not passed through Finish; only the outermost file is finished, once
    // this image has its place inside it.
    return FileImage(200, {{"GenParams", 200, Piece::Of(GenParams(200, {}))},
                           {"SupParams", 200, Piece::Of(SupParams(200, {}))},
                           {"FxdParams", 200, Piece::Of(FxdParams(200, x))},
                           {"KeyEvents", 200, Piece::Of(KeyEvents(200, {}))},
                           {"DataPts", 200, Piece::Of(DataPts(200, 1000, points))},
                           {"OZMEvents", 201, Piece::Of(OzmEvents(201, {}))},
                           {"OZMParams", 223, Piece::Of(OzmParams(223, o))},
                           {"EmbData", 200, EmbData(200, {RawItem("n1", "", "note", {1, 2, 3})})}});
}

// Used twice in the rich file, as a block of its own and as the content of an embedded item.
inline RftsEventsFields RichRftsEvents() {
    RftsEventsFields e;
    e.BaseSorName = "base.sor";
    e.LevelName = "Major";
    e.MonitorVersion = "m1";
    e.Flags = 4;
    RftsEventFields r;
    r.dev[0] = {1, 250};
    r.Flags = 2;
    e.events = {r, r};
    e.overall = {1, 300};
    e.MonitorResult = 10004;
    return e;
}

// The defaults give a file that loads unmodified and saves back the same. The older scale factors,
// a foreign supplier or a differing pulse width each make loading correct the trace or mark it as
// modified.
struct RichOptions {
    bool matchingFingerprint = true;
    int32_t userOffset = 0;
    std::string typ = "RL";
    int16_t sf = 1000;
    uint16_t ozmRev = 223;
    int16_t nfsf = 1000;
    int16_t pwu0 = 10;
    std::string supplier = "Lumetra";
    std::string other = "note [#7]";
};

inline Piece RichImage(const RichOptions& opt = {}) {
    const std::vector<uint16_t> points = TracePoints(600);

    GenParamsFields g;
    g.CID = "cable 7";
    g.FID = "fibre 3";
    g.NW = 1550;
    g.OL = "A";
    g.TL = "B";
    g.UO = opt.userOffset;
    g.OP = "op";
    g.CMT = "rich fixture";
    SupParamsFields s;
    s.SN = opt.supplier;
    s.MFID = "LT-1";
    s.OTDR = "0042";
    s.SR = "1.0";
    s.OT = opt.other;
    FxdParamsFields x;
    x.DTS = 1700000000;
    x.AW = 15500;
    x.AO = 100;
    // One entry per pulse width in each of the three lists. The points of both segments, 400 +
    // 200, add up to the 600 made above.
    x.PWU = {opt.pwu0, 100};
    x.DS = {50000, 100000};
    x.NPPW = {400, 200};
    x.GI = 146800;
    x.NAV = 4096;
    x.AR = 60000;
    x.NF = 30000;
    x.NFSF = opt.nfsf;
    x.PO = 1000;
    KeyEventsFields k;
    KeyEventFields e1;
    e1.EN = 1;
    e1.EPT = 0;
    e1.EC = "1F9999";
    e1.ML[0] = 10;
    KeyEventFields e2;
    e2.EN = 2;
    // The positions here and in the landmarks and vendor events are what a negative user offset
    // shifts: with -1500, 40000 becomes 41500.
    e2.EPT = 40000;
    e2.EL = 250;
    e2.ER = -45000;
    e2.EC = "0E9999";
    e2.ML[1] = 39000;
    k.events = {e1, e2};
    k.EEL = 5000;
    k.ORL = 32000;
    LandmarkFields l1;
    l1.LML = 500;
    l1.REN = 1;
    LandmarkFields l2;
    l2.LMN = 2;
    l2.LML = 40000;
    l2.REN = 2;
    l2.CMT = "end";
    OzmEventFields oe1;
    oe1.EN = 1;
    oe1.ML[0] = 10;
    OzmEventFields oe2;
    oe2.EN = 2;
    oe2.EL = 120;
    oe2.ML[2] = 40000;
    oe2.dCT = 3;
    RftsParamsFields rp;
    rp.ActiveLevel = 0;
    RftsLevelFields level;
    level.Enabled = 1;
    level.LevelName = "Major";
    level.sets.resize(2);
    level.overall = {1, 500, 600};
    rp.levels = {level};
    rp.params = {{"AutoLT", 1, 1}};

    OzmParamsFields ozm = RichOzm(points, opt.matchingFingerprint);
    // Replaces the type set by RichOzm, so it must come after that call.
    ozm.TYP = opt.typ;

    ByteVec unknown(37);
    // The cast wraps after 16 bytes: 0xF0 to 0xFF, then 0x00 to 0x14. Zero bytes and high bytes
    // both occur, so the block cannot be handled as text without loss.
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = static_cast<uint8_t>(0xF0 + i);

    const Piece emb = EmbData(200, {RawItem("photo", "a picture", "JPG", {0x41, 0xF0, 0x00, 0x7F}),
                                    RftsItem("ev", "", 204, RftsEvents(204, RichRftsEvents())),
                                    SorItem("ref", "reference", NestedImage())});

    // The order is the one saving uses, with the unknown block between DataPts and OZMEvents. A
    // block moved elsewhere would still load, but the saved bytes would no longer equal the input.
    return FileImage(200, {{"GenParams", 200, Piece::Of(GenParams(200, g))},
                           {"SupParams", 200, Piece::Of(SupParams(200, s))},
                           {"FxdParams", 200, Piece::Of(FxdParams(200, x))},
                           {"KeyEvents", 200, Piece::Of(KeyEvents(200, k))},
                           {"LnkParams", 200, Piece::Of(LnkParams(200, {l1, l2}))},
                           {"DataPts", 200, Piece::Of(DataPts(200, opt.sf, points))},
                           {"VendorX", 123, Piece::Of(unknown)},
                           {"OZMEvents", 201, Piece::Of(OzmEvents(201, {oe1, oe2}))},
                           {"OZMParams", opt.ozmRev, Piece::Of(OzmParams(opt.ozmRev, ozm))},
                           {"RFTSParams", 203, Piece::Of(RftsParams(203, rp))},
                           {"RFTSEvents", 204, Piece::Of(RftsEvents(204, RichRftsEvents()))},
                           {"EmbData", 200, emb}});
}

inline ByteVec RichFile(const RichOptions& opt = {}) { return Finish(RichImage(opt)); }

} // namespace sortest
