#pragma once
// Test encoder for SOR byte fixtures. It lays the fields out straight from the block layouts with its
// own little-endian appends and its own CRC, and shares no code with the library's stream or blocks,
// so a reader and writer that agree on a wrong layout cannot pass the tests together.
//
//   sortest::Bytes b;  b.Str("GenParams").Fixed("EN", 2).I16(652) ...        // field by field
//   auto gen = sortest::GenParams(200, {});                                  // a whole block
//   auto file = sortest::File(200, {{"GenParams", 200, gen}, ...});          // Map + blocks + Cksum
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sortest {

using ByteVec = std::vector<uint8_t>;

class Bytes {
public:
    ByteVec b;

    Bytes& U8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v & 0xFF)).U8(static_cast<uint8_t>(v >> 8)); }
    Bytes& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
    Bytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    // Characters and one zero byte.
    Bytes& Str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return U8(0);
    }
    // Exactly n bytes: the text cut to n, zero-padded.
    Bytes& Fixed(const std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i)
            U8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
    // UTF-16 little-endian units and one zero unit.
    Bytes& WStr(const std::u16string& s) {
        for (char16_t c : s)
            U16(static_cast<uint16_t>(c));
        return U16(0);
    }
    Bytes& Raw(const ByteVec& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& Raw(const void* p, size_t n) {
        const uint8_t* s = static_cast<const uint8_t*>(p);
        b.insert(b.end(), s, s + n);
        return *this;
    }
    // The block id and its zero byte when the revision is 200 or more (or when forced).
    Bytes& Header(const std::string& id, uint16_t rev, bool withId = true) {
        if (rev >= 200 && withId)
            Str(id);
        return *this;
    }
    size_t size() const { return b.size(); }
};

// CRC-16 register update, bit by bit: polynomial 0x1021, most significant bit first, start 0xFFFF.
inline uint16_t Crc16(const uint8_t* p, size_t n, uint16_t reg = 0xFFFF) {
    for (size_t i = 0; i < n; ++i) {
        reg = static_cast<uint16_t>(reg ^ (static_cast<uint16_t>(p[i]) << 8));
        for (int k = 0; k < 8; ++k)
            reg = static_cast<uint16_t>((reg & 0x8000) ? ((reg << 1) ^ 0x1021) : (reg << 1));
    }
    return reg;
}

// ---- GenParams

struct GenParamsFields {
    std::string LC = "EN", CID = " ", FID = " ";
    int16_t FT = 652, NW = 1310;
    std::string OL = " ", TL = " ", CCD = " ", CDF = "BC";
    int32_t UO = 0, UOD = 0;
    std::string OP = " ", CMT = " ";
};

inline ByteVec GenParams(uint16_t rev, const GenParamsFields& g, bool withId = true) {
    Bytes b;
    b.Header("GenParams", rev, withId).Fixed(g.LC, 2).Str(g.CID).Str(g.FID);
    if (rev >= 200)
        b.I16(g.FT);
    b.I16(g.NW).Str(g.OL).Str(g.TL).Str(g.CCD).Fixed(g.CDF, 2).I32(g.UO);
    if (rev >= 200)
        b.I32(g.UOD);
    b.Str(g.OP).Str(g.CMT);
    return b.b;
}

// ---- SupParams

struct SupParamsFields {
    std::string SN = " ", MFID = " ", OTDR = " ", OMID = " ", OMSN = " ", SR = " ", OT = " ";
};

inline ByteVec SupParams(uint16_t rev, const SupParamsFields& s, bool withId = true) {
    Bytes b;
    b.Header("SupParams", rev, withId)
        .Str(s.SN)
        .Str(s.MFID)
        .Str(s.OTDR)
        .Str(s.OMID)
        .Str(s.OMSN)
        .Str(s.SR)
        .Str(s.OT);
    return b.b;
}

// ---- FxdParams

struct FxdParamsFields {
    int32_t DTS = 0;
    std::string UD = "km";
    int16_t AW = 0;
    int32_t AO = 0, AOD = 0;
    std::vector<int16_t> PWU{10};
    std::vector<int32_t> DS{10}, NPPW{10};
    int32_t GI = 1;
    int16_t BC = 800;
    int32_t NAV = 0;
    uint16_t AT = 0;
    int32_t AR = 0, ARD = 0, FPO = 0;
    uint16_t NF = 0;
    int16_t NFSF = 1000;
    uint16_t PO = 0, LT = 200, RT = 40000, ET = 3000;
    std::string TT = "ST";
    int32_t WC[4] = {0, 0, 0, 0};
    // TPW as stored; by default the size of PWU.
    int tpwOverride = -100000;
};

inline ByteVec FxdParams(uint16_t rev, const FxdParamsFields& x, bool withId = true) {
    Bytes b;
    b.Header("FxdParams", rev, withId).I32(x.DTS).Fixed(x.UD, 2).I16(x.AW).I32(x.AO);
    if (rev >= 200)
        b.I32(x.AOD);
    b.I16(static_cast<int16_t>(x.tpwOverride != -100000 ? x.tpwOverride : static_cast<int>(x.PWU.size())));
    for (int16_t v : x.PWU)
        b.I16(v);
    for (int32_t v : x.DS)
        b.I32(v);
    for (int32_t v : x.NPPW)
        b.I32(v);
    b.I32(x.GI).I16(x.BC).I32(x.NAV);
    if (rev >= 200)
        b.U16(x.AT);
    b.I32(x.AR);
    if (rev >= 200)
        b.I32(x.ARD);
    b.I32(x.FPO).U16(x.NF).I16(x.NFSF).U16(x.PO).U16(x.LT).U16(x.RT).U16(x.ET);
    if (rev >= 200) {
        b.Fixed(x.TT, 2);
        for (int32_t v : x.WC)
            b.I32(v);
    }
    return b.b;
}

// ---- DataPts

struct DataPtsSet {
    int16_t SF = 1000;
    std::vector<uint16_t> points;
    bool useRaw = false; // store tpsRaw as TPS instead of the point count
    int32_t tpsRaw = 0;
};

// TNDP and TSF as given (the layout stores both), then every set.
inline ByteVec DataPts(uint16_t rev, int32_t tndp, int16_t tsf, const std::vector<DataPtsSet>& sets,
                       bool withId = true) {
    Bytes b;
    b.Header("DataPts", rev, withId).I32(tndp).I16(tsf);
    for (const auto& s : sets) {
        b.I32(s.useRaw ? s.tpsRaw : static_cast<int32_t>(s.points.size())).I16(s.SF);
        for (uint16_t p : s.points)
            b.U16(p);
    }
    return b.b;
}

// One set, TSF 1, TNDP its point count.
inline ByteVec DataPts(uint16_t rev, int16_t sf, const std::vector<uint16_t>& points, bool withId = true) {
    DataPtsSet s;
    s.SF = sf;
    s.points = points;
    return DataPts(rev, static_cast<int32_t>(points.size()), 1, {s}, withId);
}

// ---- KeyEvents

struct KeyEventFields {
    int16_t EN = 1;
    int32_t EPT = 0;
    int16_t ACI = 0, EL = 0;
    int32_t ER = 0;
    std::string EC = "0F9999", LMT = "2P";
    int32_t ML[5] = {0, 0, 0, 0, 0};
    std::string CMT = " ";
};

struct KeyEventsFields {
    std::vector<KeyEventFields> events;
    int32_t EEL = 0, ELMP1 = 0, ELMP2 = 0;
    uint16_t ORL = 0;
    int32_t RLMP1 = 0, RLMP2 = 0;
    int tnkeOverride = -100000;
};

inline void KeyEventRecord(Bytes& b, uint16_t rev, const KeyEventFields& e) {
    b.I16(e.EN).I32(e.EPT).I16(e.ACI).I16(e.EL).I32(e.ER).Fixed(e.EC, 6).Fixed(e.LMT, 2);
    if (rev >= 200)
        for (int32_t m : e.ML)
            b.I32(m);
    b.Str(e.CMT);
}

inline ByteVec KeyEvents(uint16_t rev, const KeyEventsFields& k, bool withId = true) {
    Bytes b;
    b.Header("KeyEvents", rev, withId);
    b.I16(
        static_cast<int16_t>(k.tnkeOverride != -100000 ? k.tnkeOverride : static_cast<int>(k.events.size())));
    for (const auto& e : k.events)
        KeyEventRecord(b, rev, e);
    b.I32(k.EEL).I32(k.ELMP1).I32(k.ELMP2).U16(k.ORL).I32(k.RLMP1).I32(k.RLMP2);
    return b.b;
}

// ---- OZMEvents

struct OzmEventFields {
    int16_t EN = 1, EL = 0;
    std::string EC = "GU9999", LMT = "2P";
    int32_t ML[3] = {0, 0, 0};
    std::string CMT = " ";
    int16_t dCT = 0, dLT = 0;
};

inline ByteVec OzmEvents(uint16_t rev, const std::vector<OzmEventFields>& events, bool withId = true,
                         int tneOverride = -100000) {
    Bytes b;
    b.Header("OZMEvents", rev, withId);
    b.I16(static_cast<int16_t>(tneOverride != -100000 ? tneOverride : static_cast<int>(events.size())));
    for (const auto& e : events) {
        b.I16(e.EN).I16(e.EL).Fixed(e.EC, 6).Fixed(e.LMT, 2);
        for (int32_t m : e.ML)
            b.I32(m);
        b.Str(e.CMT);
        if (rev >= 201)
            b.I16(e.dCT).I16(e.dLT);
    }
    return b.b;
}

// ---- LnkParams

struct LandmarkFields {
    int16_t LMN = 1;
    std::string LMC = "?";
    int32_t LML = 0;
    int16_t REN = 1;
    int32_t longitude = 0, latitude = 0;
    int16_t FCI = 0;
    int32_t SMI = 0, SML = 0;
    std::string USML = "FT";
    int16_t MFDL = 0;
    std::string CMT = " ";
};

inline void LandmarkRecord(Bytes& b, const LandmarkFields& l) {
    b.I16(l.LMN)
        .Fixed(l.LMC, 2)
        .I32(l.LML)
        .I16(l.REN)
        .I32(l.longitude)
        .I32(l.latitude)
        .I16(l.FCI)
        .I32(l.SMI)
        .I32(l.SML)
        .Fixed(l.USML, 2)
        .I16(l.MFDL)
        .Str(l.CMT);
}

inline ByteVec LnkParams(uint16_t rev, const std::vector<LandmarkFields>& landmarks, bool withId = true,
                         int tnlOverride = -100000) {
    Bytes b;
    b.Header("LnkParams", rev, withId);
    b.I16(static_cast<int16_t>(tnlOverride != -100000 ? tnlOverride : static_cast<int>(landmarks.size())));
    for (const auto& l : landmarks)
        LandmarkRecord(b, l);
    return b.b;
}

// ---- Map, Cksum and whole files

struct MapEntry {
    std::string id;
    uint16_t rev = 0;
    int32_t size = 0;
};

// Map block: id (revision 200 or more), revision, its own size, NB = entries + 1, the entries.
inline ByteVec Map(uint16_t rev, const std::vector<MapEntry>& entries, int nbOverride = -100000) {
    int32_t size = 8;
    for (const auto& e : entries)
        size += static_cast<int32_t>(e.id.size()) + 1 + 2 + 4;
    if (rev >= 200)
        size += 4;
    Bytes b;
    b.Header("Map", rev).U16(rev).I32(size);
    b.I16(static_cast<int16_t>(nbOverride != -100000 ? nbOverride : static_cast<int>(entries.size()) + 1));
    for (const auto& e : entries)
        b.Str(e.id).U16(e.rev).I32(e.size);
    return b.b;
}

// Cksum block with an explicit value.
inline ByteVec Cksum(uint16_t rev, uint16_t crc) {
    Bytes b;
    b.Header("Cksum", rev).U16(crc);
    return b.b;
}

struct FileBlock {
    std::string id;
    uint16_t rev = 0;
    ByteVec bytes;
};

// A whole file: the Map listing the blocks, the blocks in order, then (unless withCksum is false) a
// "Cksum" block at the file revision holding the CRC-16 of every byte before its 2 value bytes.
inline ByteVec File(uint16_t rev, const std::vector<FileBlock>& blocks, bool withCksum = true) {
    std::vector<MapEntry> entries;
    for (const auto& blk : blocks)
        entries.push_back({blk.id, blk.rev, static_cast<int32_t>(blk.bytes.size())});
    if (withCksum)
        entries.push_back({"Cksum", rev, rev >= 200 ? 8 : 2});
    Bytes b;
    b.Raw(Map(rev, entries));
    for (const auto& blk : blocks)
        b.Raw(blk.bytes);
    if (withCksum) {
        b.Header("Cksum", rev);
        b.U16(Crc16(b.b.data(), b.b.size()));
    }
    return b.b;
}

} // namespace sortest
