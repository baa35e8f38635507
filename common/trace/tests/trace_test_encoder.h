#pragma once
// Test encoder for the vendor, monitoring and embedded-data blocks, written field by field from their
// layouts (revision by revision, as a reader meets them) with the appends of the standard-block encoder.
// Whole files are built as pieces that remember where every "Cksum" value sits, so that nested images
// get the checksum the system writes: the running CRC of every byte before it on the same stream.
#include "common/sor/tests/sor_test_encoder.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace sortest {

// ---- OZMParams

struct OzmMmFields {
    int32_t NPMM = 0, AVMM = 0;
    int16_t PWU = 0, BWU1 = 0, BWU2 = 0, GU = 0, SER = 1;
    uint8_t SUMC = 1, TAKT = 2;
};

struct OzmParamsFields {
    uint16_t flags = 0;
    int16_t dOwt0 = 0, dOwt1 = 0;
    uint16_t ATP0 = 0, LFPO = 0;
    std::vector<std::pair<int32_t, int32_t>> gi; // GIU, NPGI
    std::vector<OzmMmFields> mm{OzmMmFields{}};
    uint16_t MAX = 0, ZERO = 0;
    std::vector<int16_t> mc;
    uint16_t NT = 200, CT = 300, BT = 3000, SNL = 0, NASF = 1, NLSF = 50;
    std::vector<std::pair<int8_t, int8_t>> navrSnr; // NAVR, SNR
    std::string COMM = " ";
    int16_t KQFL = 0;
    std::vector<std::pair<int16_t, int16_t>> kq; // TypeEvent, PosInPoint
    uint16_t TEMPK = 0;
    std::vector<std::u16string> names; // ASCII in tests: stored 8-bit before revision 207
    int16_t FLevel10 = 0;
    std::string TYP = "RL";
    uint16_t LF = 0, Xol = 0;
    int16_t PWM = -1;
    // valid, charger, battery, length, total RAM, free RAM, brightness, free flash, traces
    std::array<uint32_t, 9> service{0, 0, 0, 36, 0, 0, 0, 0, 0};
    int serviceWords = 9; // values actually stored (a short record stores fewer)
    ByteVec serviceExtra; // bytes after the values (a longer record)
    int32_t LDTS = 0;
    int16_t TEMP2 = 0, begLevel = 0;
    std::array<uint8_t, 16> fingerprint{};
    int16_t Scale = 1000;
    uint32_t ponEnabled = 0, splitterType = 1;
    uint16_t spare1 = 0, spare2 = 0;
    int16_t dM = 0;
    uint16_t spare3 = 0, spare4 = 4095, spare5 = 0, spare6 = 0;
    uint32_t spare7 = 0xFFFFFFFFu;
    std::array<uint32_t, 3> spanBegin{12, 0, 3}, spanEnd{12, 0, 4}; // length, value, type
    int spanWords = 3; // values stored in each span record
    ByteVec spanBeginExtra, spanEndExtra;
    int32_t IntFiber = 0;
    uint16_t spare8 = 0;
    int tgiOverride = -100000, tkqOverride = -100000, tmcOverride = -100000;
};

inline ByteVec OzmParams(uint16_t rev, const OzmParamsFields& o, bool withId = true) {
    auto count = [](int over, size_t n) { return static_cast<int16_t>(over != -100000 ? over : static_cast<int>(n)); };
    Bytes b;
    b.Header("OZMParams", rev, withId).U16(o.flags);
    if (rev >= 201) b.I16(o.dOwt0).I16(o.dOwt1).U16(o.ATP0);
    if (rev >= 202) b.U16(o.LFPO);
    b.I16(count(o.tgiOverride, o.gi.size()));
    for (const auto& g : o.gi) b.I32(g.first).I32(g.second);
    b.U16(static_cast<uint16_t>(o.mm.size()));
    for (size_t i = 0; i < o.mm.size(); ++i) {
        const OzmMmFields& m = o.mm[i];
        if (i > 0 || rev >= 201) b.I32(m.NPMM).I32(m.AVMM);
        b.I16(m.PWU).I16(m.BWU1).I16(m.BWU2).I16(m.GU).I16(m.SER).U8(m.SUMC).U8(m.TAKT);
    }
    b.U16(o.MAX).U16(o.ZERO).I16(count(o.tmcOverride, o.mc.size()));
    for (int16_t v : o.mc) b.I16(v);
    b.U16(o.NT).U16(o.CT).U16(o.BT).U16(static_cast<uint16_t>(o.navrSnr.size())).U16(o.SNL).U16(o.NASF).U16(o.NLSF);
    for (const auto& p : o.navrSnr) b.U8(static_cast<uint8_t>(p.first)).U8(static_cast<uint8_t>(p.second));
    b.Str(o.COMM);
    if (rev >= 203) {
        b.I16(o.KQFL).I16(count(o.tkqOverride, o.kq.size()));
        for (const auto& e : o.kq) b.I16(e.first).I16(e.second);
    }
    if (rev >= 204) b.U16(o.TEMPK);
    if (rev >= 205) {
        b.U16(static_cast<uint16_t>(o.names.size()));
        for (const auto& n : o.names) {
            if (rev >= 207) b.WStr(n);
            else b.Str(std::string(n.begin(), n.end()));
        }
    }
    if (rev >= 206) b.I16(o.FLevel10);
    if (rev >= 208) b.Str(o.TYP);
    if (rev >= 209) b.U16(o.LF);
    if (rev >= 210) b.U16(o.Xol);
    if (rev >= 211) b.I16(o.PWM);
    if (rev >= 212) {
        for (int k = 0; k < o.serviceWords; ++k) b.U32(o.service[static_cast<size_t>(k)]);
        b.Raw(o.serviceExtra);
    }
    if (rev >= 213) b.I32(o.LDTS);
    if (rev >= 214) b.I16(o.TEMP2).I16(o.begLevel);
    if (rev >= 215) b.Raw(o.fingerprint.data(), 16);
    if (rev >= 216) b.I16(o.Scale);
    if (rev >= 217) b.U32(o.ponEnabled).U32(o.splitterType);
    if (rev >= 218) b.U16(o.spare1).U16(o.spare2).I16(o.dM).U16(o.spare3).U16(o.spare4).U16(o.spare5).U16(o.spare6);
    if (rev >= 219) {
        b.U32(o.spare7);
        for (int k = 0; k < o.spanWords; ++k) b.U32(o.spanBegin[static_cast<size_t>(k)]);
        b.Raw(o.spanBeginExtra);
        for (int k = 0; k < o.spanWords; ++k) b.U32(o.spanEnd[static_cast<size_t>(k)]);
        b.Raw(o.spanEndExtra);
    }
    if (rev >= 220) b.I32(o.IntFiber);
    if (rev >= 221) b.U16(o.spare8);
    return b.b;
}

// ---- RFTSParams / RFTSEvents

struct ThresholdFields {
    uint16_t Absolute = 0, AbsoluteThreshold = 0, RelativeThreshold = 0;
};

struct ThresholdSetFields {
    uint16_t Enabled = 1;
    ThresholdFields slot[5]; // slot index 3 (the fourth) is never stored
};

struct RftsLevelFields {
    uint16_t Enabled = 0;
    std::string LevelName;
    ThresholdSetFields defaults;
    std::vector<ThresholdSetFields> sets;
    ThresholdFields overall;
};

struct RftsParameterFields {
    std::string Name = "?";
    int32_t Value = 0;
    uint16_t Scale = 1;
};

struct RftsParamsFields {
    ThresholdSetFields defaults;
    uint16_t ActiveLevel = 0xFFFF;
    std::vector<RftsLevelFields> levels;
    uint16_t Reserved = 0;
    std::vector<RftsParameterFields> params;
    int tnlOverride = -1;   // TNL as stored when >= 0
    int countOverride = -1; // parameter count as stored when >= 0
};

inline void Threshold(Bytes& b, const ThresholdFields& t) {
    b.U16(t.Absolute).U16(t.AbsoluteThreshold).U16(t.RelativeThreshold);
}

inline void ThresholdSet(Bytes& b, const ThresholdSetFields& s) {
    b.U16(s.Enabled);
    for (int k : {0, 1, 2, 4}) Threshold(b, s.slot[k]);
}

inline ByteVec RftsParams(uint16_t rev, const RftsParamsFields& p, bool withId = true) {
    Bytes b;
    b.Header("RFTSParams", rev, withId);
    if (rev >= 201) {
        ThresholdSet(b, p.defaults);
        b.U16(p.ActiveLevel).U16(static_cast<uint16_t>(p.tnlOverride >= 0 ? p.tnlOverride : static_cast<int>(p.levels.size())));
        for (const auto& l : p.levels) {
            b.U16(l.Enabled).Str(l.LevelName);
            ThresholdSet(b, l.defaults);
            b.U16(static_cast<uint16_t>(l.sets.size()));
            for (const auto& s : l.sets) ThresholdSet(b, s);
            if (rev >= 203) Threshold(b, l.overall);
        }
    }
    if (rev >= 202) {
        b.U16(p.Reserved).U16(static_cast<uint16_t>(p.countOverride >= 0 ? p.countOverride : static_cast<int>(p.params.size())));
        for (const auto& q : p.params) b.Str(q.Name).I32(q.Value).U16(q.Scale);
    }
    return b.b;
}

struct DeviationFields {
    uint16_t Flags = 0, Deviation = 0;
};

struct RftsEventFields {
    DeviationFields dev[5]; // index 3 never stored
    uint16_t Flags = 0;
};

struct RftsEventsFields {
    std::string BaseSorName, LevelName, MonitorVersion;
    uint16_t Flags = 0;
    std::vector<RftsEventFields> events;
    DeviationFields overall;
    int32_t MonitorResult = 0;
    int countOverride = -1;
};

inline ByteVec RftsEvents(uint16_t rev, const RftsEventsFields& e, bool withId = true) {
    Bytes b;
    b.Header("RFTSEvents", rev, withId);
    if (rev >= 201) {
        b.Str(e.BaseSorName).Str(e.LevelName).Str(e.MonitorVersion).U16(e.Flags);
        b.U16(static_cast<uint16_t>(e.countOverride >= 0 ? e.countOverride : static_cast<int>(e.events.size())));
        for (const auto& r : e.events) {
            for (int k : {0, 1, 2, 4}) b.U16(r.dev[k].Flags).U16(r.dev[k].Deviation);
            b.U16(r.Flags);
        }
    }
    if (rev >= 202) b.U16(e.overall.Flags).U16(e.overall.Deviation);
    if (rev >= 204) b.I32(e.MonitorResult);
    return b.b;
}

// ---- pieces that carry the places of their checksums

struct Piece {
    ByteVec bytes;
    std::vector<size_t> crcAt; // offsets of "Cksum" values (2 bytes) inside `bytes`

    static Piece Of(ByteVec b) { return Piece{std::move(b), {}}; }
    void Append(const Piece& p) {
        for (size_t o : p.crcAt) crcAt.push_back(bytes.size() + o);
        bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
    }
};

// ---- EmbData

struct EmbItem {
    std::string ID, comment, description;
    int32_t size = 0;
    Piece data;
};

inline EmbItem RawItem(const std::string& id, const std::string& comment, const std::string& description,
                       const ByteVec& bytes) {
    return EmbItem{id, comment, description, static_cast<int32_t>(bytes.size()), Piece::Of(bytes)};
}

// An "RFTSEVENTS" item: the block's revision, then the block as written at that revision.
inline EmbItem RftsItem(const std::string& id, const std::string& comment, uint16_t rev, const ByteVec& block,
                        const std::string& description = "RFTSEVENTS") {
    Bytes b;
    b.U16(rev).Raw(block);
    return EmbItem{id, comment, description, static_cast<int32_t>(block.size()) + 2, Piece::Of(b.b)};
}

inline EmbItem SorItem(const std::string& id, const std::string& comment, const Piece& image,
                       const std::string& description = "SOR") {
    return EmbItem{id, comment, description, static_cast<int32_t>(image.bytes.size()), image};
}

inline Piece EmbData(uint16_t rev, const std::vector<EmbItem>& items, bool withId = true) {
    Bytes b;
    b.Header("EmbData", rev, withId).U16(static_cast<uint16_t>(items.size()));
    Piece p = Piece::Of(b.b);
    for (const auto& it : items) {
        Bytes h;
        h.Str(it.ID).Str(it.comment).Str(it.description).I32(it.size);
        p.Append(Piece::Of(h.b));
        p.Append(it.data);
    }
    return p;
}

// ---- whole images

struct PieceBlock {
    std::string id;
    uint16_t rev = 0;
    Piece piece;
};

// Map, the blocks in order, then "Cksum" at the file revision (its value left for Finish).
inline Piece FileImage(uint16_t rev, const std::vector<PieceBlock>& blocks) {
    std::vector<MapEntry> entries;
    for (const auto& blk : blocks) entries.push_back({blk.id, blk.rev, static_cast<int32_t>(blk.piece.bytes.size())});
    entries.push_back({"Cksum", rev, rev >= 200 ? 8 : 2});
    Piece p = Piece::Of(Map(rev, entries));
    for (const auto& blk : blocks) p.Append(blk.piece);
    Bytes c;
    c.Header("Cksum", rev).U16(0);
    p.Append(Piece::Of(c.b));
    p.crcAt.push_back(p.bytes.size() - 2);
    return p;
}

// The finished bytes: every checksum value is the CRC-16 of all the bytes before it.
inline ByteVec Finish(Piece p) {
    std::sort(p.crcAt.begin(), p.crcAt.end());
    for (size_t o : p.crcAt) {
        const uint16_t crc = Crc16(p.bytes.data(), o);
        p.bytes[o] = static_cast<uint8_t>(crc & 0xFF);
        p.bytes[o + 1] = static_cast<uint8_t>(crc >> 8);
    }
    return p.bytes;
}

// ---- reading a Map back (for tests that look into files written by the library)

struct ParsedBlock {
    std::string id;
    uint16_t rev = 0;
    int32_t size = 0;
    size_t offset = 0; // where the block starts
};

// The directory of an image starting at `start`; empty when it cannot be parsed.
inline std::vector<ParsedBlock> ParseMap(const ByteVec& f, size_t start = 0) {
    std::vector<ParsedBlock> out;
    size_t p = start;
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(f[at] | (f[at + 1] << 8)); };
    auto i32 = [&](size_t at) {
        return static_cast<int32_t>(static_cast<uint32_t>(f[at]) | (static_cast<uint32_t>(f[at + 1]) << 8) |
                                    (static_cast<uint32_t>(f[at + 2]) << 16) | (static_cast<uint32_t>(f[at + 3]) << 24));
    };
    if (f.size() < p + 4) return out;
    if (f[p] == 'M' && f[p + 1] == 'a' && f[p + 2] == 'p' && f[p + 3] == 0) p += 4;
    if (f.size() < p + 8) return out;
    const int32_t mapSize = i32(p + 2);
    const int16_t nb = static_cast<int16_t>(u16(p + 6));
    p += 8;
    size_t offset = start + static_cast<size_t>(mapSize);
    for (int i = 1; i < nb; ++i) {
        ParsedBlock b;
        while (p < f.size() && f[p] != 0) b.id.push_back(static_cast<char>(f[p++]));
        ++p;
        if (f.size() < p + 6) return {};
        b.rev = u16(p);
        b.size = i32(p + 2);
        p += 6;
        b.offset = offset;
        if (b.size > 0) offset += static_cast<size_t>(b.size);
        out.push_back(b);
    }
    return out;
}

} // namespace sortest
