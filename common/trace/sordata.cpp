#include "common/trace/sordata.h"

#include "platform/core/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Depth of the Load calls running on this thread: the file's own trace is 1, each embedded trace one more.
thread_local int gLoadDepth = 0;

struct LoadDepth {
    LoadDepth() { ++gLoadDepth; }
    ~LoadDepth() { --gLoadDepth; }
    LoadDepth(const LoadDepth&) = delete;
    LoadDepth& operator=(const LoadDepth&) = delete;
};

// The legacy proof that points are untouched (vendor block revisions below 215): the file names one of
// our supplier names, its pulse widths agree, and SupParams OT holds our sign between the delimiters.
const char* const kOwnSupplierNames[7] = {"Lumetra",        "LUMETRA",       "Lumetra Instruments",
                                          "Lumetra Optics", "Lumetra Field", "Lumetra-OEM",
                                          "LMT"};
constexpr double kPulseToleranceFactor = 0.25;
constexpr uint16_t kPulseToleranceOffset = 2;
constexpr char kOtOpen = '[';
constexpr char kOtClose = ']';
constexpr char kOtSign = '#';

// A fractional index or time truncated toward zero, saturated to 32 bits (NaN counts as before the start):
// the queries take whatever the time axis gives them, a broken axis included.
int32_t Trunc32(double x) {
    if (!(x == x)) return -1;
    if (x <= -2147483648.0) return INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

int32_t Next(int32_t i) { return i < INT32_MAX ? i + 1 : i; }

// A point index of the time axis held to -1 .. count, the range a sound axis gives: a broken one (a zero or
// negative spacing read from a file) must not send a scan over two billion points.
int32_t AxisIndex(double x, int32_t count) {
    const int32_t i = Trunc32(x);
    return i < -1 ? -1 : (i > count ? count : i);
}

// The lowest decoded point, as TSorBlockDataPoints::GetMinValue finds it (first minimum, strict compare),
// in four independent runs so that the scan of a long trace is not one long dependency chain.
double MinLevel(const TSorBlockDataPoints& points) {
    const std::vector<float>& v = points.values;
    if (v.empty() || static_cast<int64_t>(v.size()) != points.GetPointCount()) return points.GetMinValue();
    float m[4] = {v[0], v[0], v[0], v[0]};
    size_t i = 1;
    for (; i + 4 <= v.size(); i += 4)
        for (size_t k = 0; k < 4; ++k) m[k] = v[i + k] < m[k] ? v[i + k] : m[k];
    for (; i < v.size(); ++i) m[0] = v[i] < m[0] ? v[i] : m[0];
    for (size_t k = 1; k < 4; ++k) m[0] = m[k] < m[0] ? m[k] : m[0];
    return m[0];
}

// float(10^(0.2 a)), bit for bit what float(TSorBlockOZMParameters::Pow10Fifth(a)) gives, at a fraction of
// the cost: exp(0.2 a x ln 10) is within a few units in the last place of the power, so whenever it is not
// that close to a point where float rounding turns, it rounds to the same float; otherwise (about one
// value in ten million) the power itself is taken.
float Pow10FifthAsFloat(double a) {
    const double z = 0.2 * a;
    const double w = z * 2.302585092994046;
    const double y = std::exp(w);
    if (y > 1e-30 && y < 1e30) {
        const float f = static_cast<float>(y);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        const uint32_t upBits = bits + 1, downBits = bits - 1;
        float up, down;
        std::memcpy(&up, &upBits, 4);
        std::memcpy(&down, &downBits, 4);
        const double turnUp = (static_cast<double>(f) + up) * 0.5;
        const double turnDown = (static_cast<double>(f) + down) * 0.5;
        // Error of y against the exact power (the rounded exponent w, exp itself), and of the power
        // against the exact value, with room to spare.
        const double e = 0x1p-50 * (std::fabs(w) + 4);
        if (y * (1 - e) > turnDown && y * (1 + e) < turnUp) return f;
    }
    return static_cast<float>(std::pow(10.0, z));
}

// The linear value of every distinct point is computed once (a trace of 30 000 points holds about 10 000
// distinct raw values), in three plain passes: note the level of every raw value met, convert each raw value
// noted, then give every point the value of its raw value. A point whose level is not the one noted for its
// raw value (an edited point) is converted on its own. The passes store and load in separate loops, so a raw
// value met twice in a row never waits on its own store. The tables are per thread and kept between traces:
// traces of one instrument share their conversion, so a value converted for an earlier trace is taken again
// while the conversion (zero level, below-zero factor) and the level noted for that raw value are the same.
struct LinearMemo {
    static constexpr size_t kSize = 65536;
    std::vector<uint32_t> generation = std::vector<uint32_t>(kSize, 0);
    std::vector<uint32_t> level = std::vector<uint32_t>(kSize, 0); // representation of a level met
    std::vector<float> linear = std::vector<float>(kSize, 0.0f);
    std::vector<uint8_t> stale = std::vector<uint8_t>(kSize, 0);
    uint32_t current = 0;
    double keyZero = 0, keyFactor = 0;

    // The generation of the tables for a conversion; a new conversion starts a new one.
    uint32_t For(double zero, double factor) {
        if (current != 0 && zero == keyZero && factor == keyFactor) return current;
        keyZero = zero;
        keyFactor = factor;
        if (++current == 0) {
            std::fill(generation.begin(), generation.end(), 0);
            current = 1;
        }
        return current;
    }

    template <class Convert>
    void Fill(double zero, double factor, const uint16_t* raw, const float* levels, size_t n, uint8_t* out,
              Convert convert) {
        if (n == 0) return;
        const uint32_t g = For(zero, factor);
        uint32_t* gen = generation.data();
        uint32_t* noted = level.data();
        uint8_t* st = stale.data();
        float* lin = linear.data();
        uint16_t lo = 0xFFFF, hi = 0;
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t r = raw[i];
            uint32_t bits;
            std::memcpy(&bits, &levels[i], 4);
            if (gen[r] == g && noted[r] == bits) continue;
            gen[r] = g;
            noted[r] = bits;
            st[r] = 1;
            lo = r < lo ? r : lo;
            hi = r > hi ? r : hi;
            any = true;
        }
        if (any) {
            for (size_t r = lo; r <= hi; ++r) {
                if (!st[r]) continue;
                st[r] = 0;
                float v;
                std::memcpy(&v, &noted[r], 4);
                lin[r] = convert(v);
            }
        }
        // Stored as bytes: the buffer holds no float objects, only their representations.
        for (size_t i = 0; i < n; ++i) {
            const uint16_t r = raw[i];
            uint32_t now;
            std::memcpy(&now, &levels[i], 4);
            if (now == noted[r]) {
                std::memcpy(out + 4 * i, &lin[r], 4);
            } else {
                const float v = convert(levels[i]);
                std::memcpy(out + 4 * i, &v, 4);
            }
        }
    }
};

int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

} // namespace

TSorData::TSorData() { CreateBlocks(); }

TSorData::~TSorData() { DestroyBlocks(); }

void TSorData::CreateBlocks() {
    writeSpecialBlocks = 1;
    writeVendorBlocks = 1;
    revision = 200;
    map = new TSorBlockMap();
    genParams = new TSorBlockGeneralParameters();
    supParams = new TSorBlockSupplierParameters();
    fxdParams = new TSorBlockFixedParameters();
    keyEvents = new TSorBlockKeyEvents();
    lnkParams = new TSorBlockLinkParameters();
    dataPts = new TSorBlockDataPoints();
    unprocessedDataPts = nullptr;
    rftsParams = new TSorBlockRFTSParameters();
    rftsEvents = new TSorBlockRFTSEvents();
    embData = new TSorBlockEmbData();
    ozmParams = new TSorBlockOZMParameters();
    ozmEvents = new TSorBlockOZMEvents();
    cksum = new TSorBlockCRC();
    specials.Clear();
    specials.SetCount(1);
    specialCount = 0;
    workRecord = TSorWorkRecord{};
    analysisInputs = TAnalysisInputs{};
    modified = true;
    levelMin = -1.0;
    levelMax = 0.0;
}

void TSorData::DestroyBlocks() {
    delete map;
    map = nullptr;
    delete genParams;
    genParams = nullptr;
    delete supParams;
    supParams = nullptr;
    delete fxdParams;
    fxdParams = nullptr;
    delete keyEvents;
    keyEvents = nullptr;
    delete lnkParams;
    lnkParams = nullptr;
    delete dataPts;
    dataPts = nullptr;
    delete unprocessedDataPts;
    unprocessedDataPts = nullptr;
    delete rftsParams;
    rftsParams = nullptr;
    delete rftsEvents;
    rftsEvents = nullptr;
    delete embData;
    embData = nullptr;
    delete ozmParams;
    ozmParams = nullptr;
    delete ozmEvents;
    ozmEvents = nullptr;
    delete cksum;
    cksum = nullptr;
    specials.Clear();
    specialCount = 0;
}

// ---- copies

void TSorData::Assign(const TSorData* other) {
    if (!other || other == this) return;
    const int32_t keepSpecial = writeSpecialBlocks;
    const int32_t keepVendor = writeVendorBlocks;
    DestroyBlocks();
    CreateBlocks();
    writeSpecialBlocks = keepSpecial;
    writeVendorBlocks = keepVendor;
    revision = other->revision;
    map->Assign(*other->map);
    genParams->Assign(*other->genParams);
    supParams->Assign(*other->supParams);
    fxdParams->Assign(*other->fxdParams);
    keyEvents->Assign(*other->keyEvents);
    lnkParams->Assign(*other->lnkParams);
    dataPts->Assign(*other->dataPts);
    rftsParams->Assign(other->rftsParams);
    rftsEvents->Assign(other->rftsEvents);
    embData->Assign(other->embData);
    ozmParams->Assign(*other->ozmParams);
    ozmEvents->Assign(*other->ozmEvents);
    cksum->Assign(*other->cksum);
    if (other->unprocessedDataPts) {
        unprocessedDataPts = new TSorBlockDataPoints();
        unprocessedDataPts->Assign(*other->unprocessedDataPts);
    }
    if (other->specialCount > 0) {
        specials.SetCount(other->specialCount);
        for (int32_t i = 0; i < other->specialCount; ++i) {
            auto* s = new TSorBlockSpecial();
            s->Assign(*other->specials.items[i]);
            specials.items[i] = s;
        }
        specialCount = other->specialCount;
    }
    levelMin = other->levelMin;
    levelMax = other->levelMax;
    workRecord = other->workRecord;
    analysisInputs = other->analysisInputs;
    modified = other->modified;
}

void TSorData::AssignTrace(const TSorData* other) {
    if (!other || other == this) return;
    // The link settings belong to where the trace goes, not to the measurement it comes from.
    const TOzmPon pon = ozmParams->pon;
    const uint32_t spare7 = ozmParams->spare7;
    const TOzmSpan spanBegin = ozmParams->spanBegin;
    const TOzmSpan spanEnd = ozmParams->spanEnd;
    ozmParams->Assign(*other->ozmParams);
    ozmParams->pon = pon;
    ozmParams->spare7 = spare7;
    ozmParams->spanBegin = spanBegin;
    ozmParams->spanEnd = spanEnd;
    dataPts->Assign(*other->dataPts);
    fxdParams->Assign(*other->fxdParams);
}

void TSorData::CopyDescription(const TSorData* other, bool withOmsn) {
    if (!other || other == this) return;
    const TSorBlockGeneralParameters& g = *other->genParams;
    genParams->CID = g.CID;
    genParams->FID = g.FID;
    genParams->FT = g.FT;
    genParams->NW = g.NW;
    genParams->OL = g.OL;
    genParams->TL = g.TL;
    genParams->CCD = g.CCD;
    genParams->CDF = g.CDF;
    genParams->UO = g.UO;
    genParams->OP = g.OP;
    genParams->CMT = g.CMT;
    fxdParams->TT = other->fxdParams->TT;
    if (withOmsn) supParams->OMSN = other->supParams->OMSN;
}

// ---- load

void TSorData::Load(TSorFile& f) {
    LoadDepth depth;
    DestroyBlocks();
    CreateBlocks();
    if (gLoadDepth > kMaxNesting + 1) {
        f.status = SOR_READ_ERROR;
        return;
    }

    const int64_t base = f.Tell();
    map->Read(f, SOR_BLOCK_REVISION);
    if (f.status != SOR_OK) return;

    const int32_t entries = map->directory.count;
    if (map->NB > 0) {
        specials.Clear();
        specials.SetCount(entries + 1 < map->NB ? entries + 1 : map->NB);
    }

    int64_t pos = base + map->Size;
    for (int32_t i = 0; i < entries; ++i) {
        const TSorBlockMapBlockInfo* e = map->directory.items[i];
        if (e->Size <= 0) continue;
        if (f.status != SOR_OK) return;
        if (pos < 0 || pos > INT32_MAX) {
            f.status = SOR_SEEK_FAILED;
            return;
        }
        f.Seek(static_cast<int32_t>(pos));
        pos += e->Size;

        const TString& name = e->ID;
        const uint16_t rev = e->RevisionNo;
        if (name == "GenParams") genParams->Read(f, rev);
        else if (name == "SupParams") supParams->Read(f, rev);
        else if (name == "FxdParams") fxdParams->Read(f, rev);
        else if (name == "KeyEvents") keyEvents->Read(f, rev);
        else if (name == "LnkParams") lnkParams->Read(f, rev);
        else if (name == "DataPts") dataPts->Read(f, rev);
        else if (name == "RFTSParams") rftsParams->Read(f, rev);
        else if (name == "RFTSEvents") rftsEvents->Read(f, rev);
        else if (name == "EmbData") embData->Read(f, rev);
        else if (name == "OZMEvents") ozmEvents->Read(f, rev);
        else if (name == "OZMParams") {
            ozmParams->Read(f, rev);
            bool untouched;
            if (ozmParams->revision < 215) {
                untouched = IsUntouchedLegacy();
            } else {
                const std::vector<uint8_t> fp = GetDataFingerprint();
                untouched = fp.size() == sizeof ozmParams->fingerprint &&
                            std::memcmp(fp.data(), ozmParams->fingerprint, fp.size()) == 0;
            }
            modified = !untouched;
        } else if (name == "Cksum") cksum->Read(f, rev);
        else {
            if (specialCount >= specials.count) specials.SetCount(specialCount + 1);
            auto* s = new TSorBlockSpecial(e->Size);
            specials.items[specialCount++] = s;
            s->Read(f, rev);
            s->revision = rev;
            s->name = name;
        }
    }

    // A file cut short inside its last block may still parse (a tentative id read gives way to fields):
    // the directory says how long the trace is, and the data must hold it.
    if (f.status == SOR_OK && pos > static_cast<int64_t>(f.Tell()) + f.Remaining()) {
        f.status = SOR_END_OF_DATA;
        return;
    }

    revision = map->revision;

    const int32_t mode = GetDataMode();
    TSorBlockDataPoints1SF* first = dataPts->GetFirstSet();
    if (mode == 2 && first->SF == 100) first->SF = 10000;
    if (fxdParams->NFSF == 100 && ozmParams->ATP0 != 0) fxdParams->NFSF = 10000;
    dataPts->SetDataMode(mode); // decodes again when the mode changed
    InitLevels();
    NormaliseUserOffset();
    MendTimesBeforeZeroPoint();
    BuildLinearData();
}

int32_t TSorData::LoadGuarded(TSorFile& f) {
    try {
        Load(f);
    } catch (...) {
        if (f.status == SOR_OK) f.status = SOR_READ_ERROR;
    }
    return f.status;
}

int32_t TSorData::LoadFromFile(const char* path) {
    TSorFile f(path, "rb");
    if (f.status != SOR_OK) return f.status;
    return LoadGuarded(f);
}

int32_t TSorData::LoadFromFile(const char16_t* path) {
    TSorFile f(path, u"rb");
    if (f.status != SOR_OK) return f.status;
    return LoadGuarded(f);
}

bool TSorData::IsUntouchedLegacy() const {
    bool named = false;
    for (const char* n : kOwnSupplierNames)
        if (supParams->SN == n) named = true;
    if (!named || ozmParams->ATP0 == 0) return false;

    const uint16_t nominal = static_cast<uint16_t>(fxdParams->GetPulseWidthAt(0));
    const uint16_t actual = static_cast<uint16_t>(Trunc32(GetPulseWidthAt(0)));
    const uint16_t tolerance =
        static_cast<uint16_t>(static_cast<uint16_t>(actual * kPulseToleranceFactor) + kPulseToleranceOffset);
    const int diff = nominal > actual ? nominal - actual : actual - nominal;
    if (diff > tolerance) return false;

    const TString& ot = supParams->OT;
    const char* open = std::strchr(ot.c_str(), kOtOpen);
    const char* close = std::strrchr(ot.c_str(), kOtClose);
    return open && close && open < close && open[1] == kOtSign;
}

void TSorData::NormaliseUserOffset() {
    if (genParams->UO >= 0) return;
    const int32_t uo = static_cast<int32_t>(0u - static_cast<uint32_t>(genParams->UO));
    genParams->UO = uo;
    for (int32_t i = 0; i < keyEvents->events.count; ++i) {
        TSorBlockKeyEvents1E* e = keyEvents->events.items[i];
        e->EPT = WrapAdd(e->EPT, uo);
        for (int32_t& m : e->ML) m = WrapAdd(m, uo);
    }
    for (int32_t i = 0; i < ozmEvents->events.count; ++i)
        for (int32_t& m : ozmEvents->events.items[i]->ML) m = WrapAdd(m, uo);
    for (int32_t i = 0; i < lnkParams->landmarks.count; ++i) {
        TSorBlockLinkParamLandmark* l = lnkParams->landmarks.items[i];
        l->LML = WrapAdd(l->LML, uo);
    }
}

int32_t TSorData::StoredTimeWithin(double eventTime) const {
    if (std::isnan(eventTime) || !(eventTime > 0)) return 0;
    const double end = std::max(0.0, std::trunc(TraceTimeToEventTime(GetEndTime())));
    return static_cast<int32_t>(std::min({std::trunc(eventTime), end, 2147483647.0}));
}

// Older files (ours among them) hold events before the zero point as negative times, which other readers
// take as unsigned and place some 87,000 km out. Such an event is shown, and saved again, at the zero point.
void TSorData::MendTimesBeforeZeroPoint() {
    auto mend = [](int32_t& v) {
        if (v < 0) v = 0;
    };
    for (int32_t i = 0; i < keyEvents->events.count; ++i) {
        TSorBlockKeyEvents1E* e = keyEvents->events.items[i];
        mend(e->EPT);
        for (int32_t& m : e->ML) mend(m);
    }
    for (int32_t* v : {&keyEvents->ELMP1, &keyEvents->ELMP2, &keyEvents->RLMP1, &keyEvents->RLMP2}) mend(*v);
    for (int32_t i = 0; i < ozmEvents->events.count; ++i)
        for (int32_t& m : ozmEvents->events.items[i]->ML) mend(m);
    for (int32_t i = 0; i < lnkParams->landmarks.count; ++i) mend(lnkParams->landmarks.items[i]->LML);
}

// ---- save

void TSorData::Save(TSorFile& f) {
    delete map;
    map = new TSorBlockMap();
    map->revision = revision;
    genParams->revision = revision;
    supParams->revision = revision;
    fxdParams->revision = revision;
    keyEvents->revision = revision;
    lnkParams->revision = revision;
    dataPts->revision = revision;
    cksum->revision = revision;
    rftsParams->revision = 203;
    rftsEvents->revision = 204;
    embData->revision = 200;
    ozmEvents->revision = 201;
    ozmParams->revision = 223;

    TSorBlockDataPoints* points = unprocessedDataPts ? unprocessedDataPts : dataPts;
    const bool vendor = writeVendorBlocks != 0;
    struct Entry {
        TSorBlock* block;
        const char* id;
    };
    std::vector<Entry> order;
    order.reserve(static_cast<size_t>(13 + specialCount));
    order.push_back({genParams, "GenParams"});
    order.push_back({supParams, "SupParams"});
    order.push_back({fxdParams, "FxdParams"});
    if (!keyEvents->IsEmpty()) order.push_back({keyEvents, "KeyEvents"});
    if (!lnkParams->IsEmpty()) order.push_back({lnkParams, "LnkParams"});
    if (points->GetPointCount() > 0) order.push_back({points, "DataPts"});
    if (writeSpecialBlocks)
        for (int32_t i = 0; i < specialCount; ++i) order.push_back({specials.items[i], specials.items[i]->name.c_str()});
    if (vendor && !ozmEvents->IsEmpty()) order.push_back({ozmEvents, "OZMEvents"});
    if (vendor && !ozmParams->IsEmpty()) order.push_back({ozmParams, "OZMParams"});
    if (vendor && !rftsParams->IsEmpty()) order.push_back({rftsParams, "RFTSParams"});
    if (vendor && !rftsEvents->IsEmpty()) order.push_back({rftsEvents, "RFTSEvents"});
    if (vendor && !embData->IsEmpty()) order.push_back({embData, "EmbData"});
    order.push_back({cksum, "Cksum"});

    for (const Entry& e : order) map->AddEntry(e.id, e.block->revision, e.block->GetSize());
    map->NB = static_cast<int16_t>(order.size() + 1);
    map->Size = map->GetSize();

    map->WriteBody(f);
    for (const Entry& e : order) {
        if (e.block == ozmParams && !modified) UpdateDataFingerprint();
        e.block->WriteBody(f);
    }
}

int32_t TSorData::SaveToFile(const char* path, const char* mode) {
    TSorFile f(path, mode);
    if (f.status != SOR_OK) return f.status;
    Save(f);
    return f.Close();
}

int32_t TSorData::SaveToFile(const char16_t* path, const char16_t* mode) {
    TSorFile f(path, mode);
    if (f.status != SOR_OK) return f.status;
    Save(f);
    return f.Close();
}

int32_t TSorData::GetImageSize() {
    TSorFile counter(nullptr, "vw");
    Save(counter);
    return counter.Tell();
}

int TSorData::PrintToFile(const std::string& path, bool headerOnly) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out)
        return ENOMEM;
    Print(out, headerOnly);
    int failure = std::fclose(out) == 0 ? 0 : ENOMEM;
    if (failure == 0)
        failure = plat::ReplaceFileWith(path, text, size);
    std::free(text);
    return failure;
}

void TSorData::Print(FILE* out, bool headerOnly) {
    if (!out) return;
    TSorBlock* header[] = {map,        genParams,  supParams, fxdParams, keyEvents, lnkParams,
                           rftsParams, rftsEvents, embData,   ozmEvents, ozmParams};
    for (TSorBlock* b : header) {
        b->Print(out);
        std::fflush(out);
    }
    if (headerOnly) return;
    dataPts->Print(out);
    for (int32_t i = 0; i < specialCount; ++i) specials.items[i]->Print(out);
    cksum->Print(out);
}

// ---- derived values

int32_t TSorData::GetDataMode() const {
    const TString& typ = ozmParams->TYP;
    if (typ.Find("RL", 0) >= 0) return 0;
    if (typ.Find("AS", 0) >= 0) return 1;
    if (typ.Find("TC", 0) >= 0) return 2;
    return 0;
}

void TSorData::InitLevels() {
    if (ozmParams->MAX != 0) levelMin = ozmParams->GetZeroLevel();
    else levelMin = MinLevel(*dataPts);
    levelMax = 0.0;
    if (GetDataMode() == 2) {
        levelMin = -60.0;
        levelMax = 140.0;
    }
}

double TSorData::GetPulseWidthAt(double t) const {
    const TSorBlockFixedParameters& x = *fxdParams;
    const int32_t k = x.GetPulseIndex(Trunc32(x.TimeToPoint(t)));
    if (k < 0 || static_cast<size_t>(k) >= x.PWU.size()) return 0;
    const int16_t w = x.PWU[static_cast<size_t>(k)];
    if (k == 0 && ozmParams->ATP0 != 0 && w <= 12000) return ozmParams->ATP0 * 0.2;
    return w;
}

int32_t TSorData::BuildLinearData() {
    const int32_t n = dataPts->GetPointCount();
    if (GetDataMode() == 2) return n;
    if (ozmParams->MAX == 0) return 0;

    TEmbData1E* item = embData->FindItem(TString("LINF"));
    if (!item) {
        item = new TEmbData1E();
        item->SetDescription(TString("LINF"));
        embData->AddItem(item);
    }
    item->SetWriteFlag(false);
    item->SetSize(4 * n);
    auto* out = static_cast<uint8_t*>(item->GetData());
    if (n <= 0) return n;

    // Each point as float(LogToLinear(level, false)), with the steps of that conversion laid out here.
    const double z0 = ozmParams->GetZeroLevel();
    const double factor = ozmParams->GetBelowZeroFactor();
    auto linearOf = [&](float level) {
        double a = level - z0;
        if (a < 0) a *= factor;
        const double c = a * 1.328771237954945;
        if (std::fabs(c) > 2) return a >= 0 ? Pow10FifthAsFloat(a) : -Pow10FifthAsFloat(-a);
        return static_cast<float>(c);
    };

    thread_local LinearMemo memo;
    const size_t count = std::min(static_cast<size_t>(n), dataPts->values.size());
    memo.Fill(z0, factor, dataPts->GetFirstSet()->points.data(), dataPts->values.data(), count, out, linearOf);
    for (size_t i = count; i < static_cast<size_t>(n); ++i) {
        const float v = linearOf(static_cast<float>(dataPts->GetPoint(static_cast<int32_t>(i))));
        std::memcpy(out + 4 * i, &v, 4);
    }
    return n;
}

std::vector<uint8_t> TSorData::GetDataFingerprint() const {
    const TSorBlockDataPoints* points = unprocessedDataPts ? unprocessedDataPts : dataPts;
    if (points->GetPointCount() <= 0) return {};
    const TSorFingerprint fp = points->GetFingerprint();
    return std::vector<uint8_t>(fp.begin(), fp.end());
}

void TSorData::UpdateDataFingerprint() {
    const std::vector<uint8_t> fp = GetDataFingerprint();
    // A trace without points stores 16 zero bytes.
    std::memset(ozmParams->fingerprint, 0, sizeof ozmParams->fingerprint);
    if (fp.size() == sizeof ozmParams->fingerprint) std::memcpy(ozmParams->fingerprint, fp.data(), fp.size());
}

// ---- queries

double TSorData::GetValueAtTime(double t, short interpolate) const {
    const double x = fxdParams->TimeToPoint(t);
    const int32_t f = Trunc32(x);
    const double v = dataPts->GetPoint(f);
    if (interpolate == 0) return v;
    const double fd = f;
    return (fd + 1 - x) * v + (x - fd) * dataPts->GetPoint(Next(f));
}

double TSorData::GetValueAtDistance(int a, int b) const {
    const double uo = genParams->UO;
    const double t = fxdParams->LightKmToTime(static_cast<double>(a) / b) + uo;
    const int32_t f = Trunc32(fxdParams->TimeToPoint(t));
    auto gridOf = [&](int32_t i) { return Trunc32(fxdParams->LightTimeToKm(fxdParams->PointToTime(i) - uo) * b + 0.5); };
    if (a == gridOf(f)) return dataPts->GetPoint(f);
    if (a == gridOf(Next(f))) return dataPts->GetPoint(Next(f));
    return GetValueAtTime(t, 1);
}

double TSorData::GetMaxInRange(int t1, int t2, int& timeOfMax) const {
    const int32_t count = dataPts->GetPointCount();
    const int32_t first = AxisIndex(fxdParams->TimeToPoint(t1), count);
    const int32_t last = AxisIndex(fxdParams->TimeToPoint(t2), count);
    double minimum = 0, maximum = 0;
    int32_t minIndex = 0, maxIndex = 0;
    dataPts->GetMinMax(first, last, minimum, maximum, minIndex, maxIndex);
    timeOfMax = Trunc32(fxdParams->PointToTime(maxIndex));
    return maximum;
}

float TSorData::GetMinMaxMeanInRange(int t1, int t2, float& minimum, float& maximum) const {
    const int32_t count = dataPts->GetPointCount();
    const int32_t first = AxisIndex(fxdParams->TimeToPoint(t1), count);
    const int32_t last = AxisIndex(fxdParams->TimeToPoint(t2), count);
    int32_t minIndex = 0, maxIndex = 0;
    return dataPts->GetMinMaxMean(first, last, minimum, maximum, minIndex, maxIndex);
}

double TSorData::GetEnob() const {
    if (!ozmParams) return 0;
    const int32_t nav = fxdParams->NAV;
    const int32_t nasf = ozmParams->NASF;
    const int32_t m = nav < nasf ? nav : nasf;
    // No averages (or a negative count) leaves the formula without a finite value.
    if (m <= 0) return 0;
    const double s = std::pow(10.0, 0.2 * (ozmParams->SNL * 0.001 - fxdParams->PO * 0.001));
    return std::log(s / std::sqrt(static_cast<double>(m))) / std::log(2.0);
}

void* TSorData::GetEmbeddedData(const char* description) const {
    const TEmbData1E* item = embData->FindItem(TString(description ? description : ""));
    return item ? item->GetData() : nullptr;
}
