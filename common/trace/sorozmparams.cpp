/*
 * Reads, writes and prints the instrument's own parameter block, and converts between dB levels
 * and the instrument's linear scale. ReadBody takes the fields in file order, letting the revision
 * found in the header decide which are present, and checks a table's count against the bytes left
 * before sizing the table. WriteBody must keep that same order, since nothing in the file names a
 * field. The conversions draw on MAX and Scale for the zero level and on two flag bits for the
 * factor below it, so they give meaningful results only once those are set or read. The choice
 * between floating-point and fixed-point logarithm is shared by the whole process unless a caller
 * names one.
 */
#include "common/trace/sorozmparams.h"

#include "common/base/cmdline.h"
#include "common/base/fixedlog.h"
#include "common/base/truncwrap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char kRule[] = "//===========================================\n";

// Consulted by IsFixed on each conversion made under TSorLogLaw::Process, so a change takes effect
// at once for all blocks. It is a plain bool without synchronisation: set it before other threads
// start converting.
bool gHandheldLog = false;

// A table count read from the file: refuses a negative one (not a table) and, by setting the end-of-data
// status, one whose entries cannot fit in the bytes that remain. True when the table may be read.
bool CountFits(TSorFile& f, int32_t count, int64_t minEntryBytes) {
    if (count < 0) ThrowSorBadData();
    if (f.status != SOR_OK) return false;
    // The product is formed in 64 bits so that a large count cannot wrap and pass the test.
    // minEntryBytes is the least an entry can take, so passing does not prove that variable-length
    // entries fit; loops over those also watch f.status.
    if (static_cast<int64_t>(count) * minEntryBytes > f.Remaining()) {
        f.status = SOR_END_OF_DATA;
        return false;
    }
    return true;
}

// An extensible record of 32-bit values whose own length (bytes) is value number `lengthIndex`.
// A longer record than we know is skipped past; a shorter one is read by its stated length, the
// values it does not hold keeping theirs. Returns false when the record runs past the data.
bool ReadExtensible(TSorFile& f, uint32_t* values, int known, int lengthIndex) {
    // Taking lengthIndex 3 and nine known values, the header is 16 bytes. A stated length of 24
    // reads values 4 and 5 and leaves 6 to 8 alone; 36 reads all nine; 40 reads nine and seeks 4
    // bytes on.
    const int64_t start = f.Tell();
    for (int k = 0; k <= lengthIndex; ++k) f.ReadU32(values[k]);
    if (f.status != SOR_OK) return false;
    const int64_t header = 4 * (lengthIndex + 1);
    // A stated length smaller than the header is raised to the header's size, because those values
    // have already been consumed and the end must not lie before the current position.
    const int64_t extent = values[lengthIndex] > header ? static_cast<int64_t>(values[lengthIndex]) : header;
    if (extent - header > f.Remaining()) {
        f.status = SOR_END_OF_DATA;
        return false;
    }
    // A value is read only if it lies wholly inside the record: with length 26 the value at bytes
    // 24 to 27 is left out, and the seek below steps over the 2 odd bytes.
    for (int k = lengthIndex + 1; k < known && 4 * (k + 1) <= extent; ++k) f.ReadU32(values[k]);
    const int64_t end = start + extent;
    if (f.Tell() != end) f.Seek(static_cast<int32_t>(end));
    return f.status == SOR_OK;
}

void PrintLong(FILE* out, int32_t v) { std::fprintf(out, "%ld, ", static_cast<long>(v)); }

} // namespace

// A new block is stamped with the current local time; ReadBody replaces that stamp, with -1 where
// the revision has none.
TSorBlockOZMParameters::TSorBlockOZMParameters() {
    revision = 223;
    id = "OZMParams";
    LDTS = LocalNowSeconds();
}

// The base part is copied by TSorBlock's own constructor. Assignment goes through Assign instead,
// which takes only the revision from the base part.
TSorBlockOZMParameters::TSorBlockOZMParameters(const TSorBlockOZMParameters& src) : TSorBlock(src) {
    CopyFrom(src);
}

TSorBlockOZMParameters& TSorBlockOZMParameters::operator=(const TSorBlockOZMParameters& src) {
    Assign(src);
    return *this;
}

// Both copying and assignment end here, so a field added to the class must be added to this list
// or copies will silently keep its default or former value.
void TSorBlockOZMParameters::CopyFrom(const TSorBlockOZMParameters& s) {
    revision = s.revision;
    flags = s.flags;
    dOwt0 = s.dOwt0;
    dOwt1 = s.dOwt1;
    ATP0 = s.ATP0;
    LFPO = s.LFPO;
    TGI = s.TGI;
    GI = s.GI;
    TMM = s.TMM;
    MM = s.MM;
    MAX = s.MAX;
    ZERO = s.ZERO;
    TMC = s.TMC;
    MC = s.MC;
    NT = s.NT;
    CT = s.CT;
    BT = s.BT;
    TNL = s.TNL;
    SNL = s.SNL;
    NASF = s.NASF;
    NLSF = s.NLSF;
    NAVR_SNR = s.NAVR_SNR;
    COMM = s.COMM;
    KQFL = s.KQFL;
    TKQ = s.TKQ;
    KQEvents = s.KQEvents;
    TEMPK = s.TEMPK;
    TNWL = s.TNWL;
    WLNames = s.WLNames;
    WLNamesW = s.WLNamesW;
    FLevel10 = s.FLevel10;
    TYP = s.TYP;
    LF = s.LF;
    Xol = s.Xol;
    PWM = s.PWM;
    serviceInfo = s.serviceInfo;
    LDTS = s.LDTS;
    TEMP2 = s.TEMP2;
    begLevel = s.begLevel;
    std::memcpy(fingerprint, s.fingerprint, sizeof fingerprint);
    Scale = s.Scale;
    pon = s.pon;
    spare1 = s.spare1;
    spare2 = s.spare2;
    dM = s.dM;
    spare3 = s.spare3;
    spare4 = s.spare4;
    spare5 = s.spare5;
    spare6 = s.spare6;
    spare7 = s.spare7;
    spanBegin = s.spanBegin;
    spanEnd = s.spanEnd;
    IntFiber = s.IntFiber;
    spare8 = s.spare8;
}

// Everything is copied: a copy that kept its own PON and span settings would save defaults in place of
// the source's on every copied trace.
void TSorBlockOZMParameters::Assign(const TSorBlockOZMParameters& src) {
    if (&src == this) return;
    CopyFrom(src);
}

// A non-zero field wins: 15 gives 1.5. With the field at 0, bits 5 and 6 are read as a number from
// 0 to 3 and raised by one, so bit 5 alone gives 2 and no bits give 1.
double TSorBlockOZMParameters::GetFLevel() const {
    if (FLevel10 != 0) return FLevel10 * 0.1;
    return static_cast<double>(((flags >> 5) & 3) + 1);
}

void TSorBlockOZMParameters::SetFLevel(double v) {
    // Through 64 bits: the field keeps the low 16 bits of what the level gives, never an undefined cast.
    FLevel10 = TruncWrap<int16_t>(v * 10 + 0.5);
    flags = static_cast<uint16_t>(flags & ~0x0070u);
    // For example 1.5 stores 15 and sets bit 6, 1.0 stores 10 and sets bit 5, and 0.5 stores 5
    // with neither bit set.
    if (v >= 1.5) flags = static_cast<uint16_t>(flags | 0x0040u);
    else if (v >= 0.9) flags = static_cast<uint16_t>(flags | 0x0020u);
}

// Like the other count setters, this discards the old entries and fills the table with defaults
// rather than resizing it. A negative count gives an empty table. The count field has 16 bits, so
// n must stay within its range for the field and the table to agree.
void TSorBlockOZMParameters::SetGiCount(int n) {
    if (n < 0) n = 0;
    GI.assign(static_cast<size_t>(n), TOzmGroupIndex{});
    TGI = static_cast<int16_t>(n);
}

void TSorBlockOZMParameters::SetKqEventCount(int n) {
    if (n < 0) n = 0;
    KQEvents.assign(static_cast<size_t>(n), TOzmKqEvent{});
    TKQ = static_cast<int16_t>(n);
}

void TSorBlockOZMParameters::SetMcCount(int n) {
    if (n < 0) n = 0;
    MC.assign(static_cast<size_t>(n), 0);
    TMC = static_cast<int16_t>(n);
}

void TSorBlockOZMParameters::SetSnrPairCount(int n) {
    if (n < 0) n = 0;
    NAVR_SNR.assign(static_cast<size_t>(n), TOzmNavrSnr{});
    TNL = static_cast<uint16_t>(n);
}

// Both lists are given the same length because ReadBody fills them by one shared index.
void TSorBlockOZMParameters::SetWavelengthNameCount(int n) {
    if (n < 0) n = 0;
    WLNames.assign(static_cast<size_t>(n), TString());
    WLNamesW.assign(static_cast<size_t>(n), TwString());
    TNWL = static_cast<uint16_t>(n);
}

// Fresh entries carry the defaults of TOzmMeasurementMode (SER 1, SUMC 1, TAKT 2), and ReadBody
// relies on this for the counts an old first record lacks: they stay 0.
void TSorBlockOZMParameters::SetMmCount(int n) {
    if (n < 0) n = 0;
    MM.assign(static_cast<size_t>(n), TOzmMeasurementMode{});
    TMM = static_cast<uint16_t>(n);
}

uint32_t TSorBlockOZMParameters::GetAveragingSums(int n, uint16_t& snr, uint32_t& navr) const {
    // A negative n turns into a huge unsigned number, so it means all pairs. The list's real size
    // is a further bound because TNL is a public field and may be set apart from the list.
    uint32_t limit = static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(TNL) < limit) limit = TNL;
    if (limit > NAVR_SNR.size()) limit = static_cast<uint32_t>(NAVR_SNR.size());
    // 32 bits suffice: 65535 pairs of at most 128 in magnitude stay below 8.4 million.
    int32_t snrSum = 0;
    int32_t navrSum = 0;
    for (uint32_t i = 0; i < limit; ++i) {
        snrSum += NAVR_SNR[i].SNR;
        navrSum += NAVR_SNR[i].NAVR;
    }
    // With SNR steps 2 and 3, NLSF 50 and SNL 100 this gives 5 x 50 + 100 = 350, which GetSnrDb
    // reports as 0.35 dB. The arithmetic is unsigned, so a negative sum or a large result wraps to
    // the low 16 bits.
    snr = static_cast<uint16_t>(static_cast<uint32_t>(snrSum) * NLSF + SNL);
    navr = static_cast<uint32_t>(navrSum) * NASF;
    return navr;
}

double TSorBlockOZMParameters::GetSnrDb() const {
    uint16_t snr = 0;
    uint32_t navr = 0;
    GetAveragingSums(TNL, snr, navr);
    return snr * 0.001;
}

void TSorBlockOZMParameters::AddNavrSnr(int32_t snr, int32_t navr) {
    // The totals are taken over the whole list, not over TNL pairs as in GetAveragingSums; TNL is
    // brought back in line at the end.
    int64_t snrSum = 0;
    int64_t navrSum = 0;
    for (const auto& p : NAVR_SNR) {
        snrSum += p.SNR;
        navrSum += p.NAVR;
    }
    // Steps from the totals the list spells now, so that rounding never accumulates.
    auto steps = [](int64_t target, int64_t now, int64_t unit) -> int64_t {
        // A scale factor of 0 means no step can change the total, so none is taken and the
        // division is avoided.
        if (unit == 0) return 0;
        const double q = static_cast<double>(target - now) / static_cast<double>(unit);
        return static_cast<int64_t>(std::llround(q));
    };
    int64_t dSnr = steps(snr, static_cast<int64_t>(SNL) + static_cast<int64_t>(NLSF) * snrSum, NLSF);
    int64_t dNavr = steps(navr, static_cast<int64_t>(NASF) * navrSum, NASF);
    auto take = [](int64_t& rest) {
        const int64_t part = rest > 127 ? 127 : (rest < -127 ? -127 : rest);
        rest -= part;
        return static_cast<int8_t>(part);
    };
    // On an empty list with NLSF 50, SNL 0 and NASF 1, the figures snr 350 and navr 300 need 7 and
    // 300 steps, giving the NAVR:SNR pairs 127:7, 127:0 and 46:0. Calling again with snr 370 needs
    // 0.4 of a step, rounded to 0, and appends 0:0: the body runs before the test, so a call adds
    // a pair even when nothing changed.
    do {
        // TNL and the count in the file have 16 bits. Once the list is full the remaining steps
        // are dropped.
        if (NAVR_SNR.size() >= 65535) break;
        TOzmNavrSnr pair;
        pair.NAVR = take(dNavr);
        pair.SNR = take(dSnr);
        NAVR_SNR.push_back(pair);
    } while (dSnr != 0 || dNavr != 0);
    TNL = static_cast<uint16_t>(NAVR_SNR.size());
}

// ---- conversions

void TSorBlockOZMParameters::SetHandheldLog(bool on) { gHandheldLog = on; }
bool TSorBlockOZMParameters::IsHandheldLog() { return gHandheldLog; }

double TSorBlockOZMParameters::GetZeroLevel() const {
    // The product fits 32 signed bits for any field values: 65535 x 32767 is 2147385345, and the
    // negative extreme fits too. MAX 30000 with Scale 1000 gives a zero level of -30 dB.
    const int32_t p = static_cast<int32_t>(MAX) * static_cast<int32_t>(Scale);
    return -static_cast<double>(p) * 1e-6;
}

float TSorBlockOZMParameters::GetZeroLevelF() const {
    const int32_t p = static_cast<int32_t>(MAX) * static_cast<int32_t>(Scale);
    return -static_cast<float>(p) * 1e-6f;
}

double TSorBlockOZMParameters::Pow10Fifth(double x) { return std::pow(10.0, 0.2 * x); }

namespace {
// A law named by the caller ignores the process switch; only Process follows it.
bool IsFixed(TSorLogLaw law) {
    return law == TSorLogLaw::FixedPoint || (law == TSorLogLaw::Process && gHandheldLog);
}
} // namespace

double TSorBlockOZMParameters::Log10Times5(double y) { return Log10Times5(y, TSorLogLaw::Process); }

float TSorBlockOZMParameters::Log10Times5F(float y) { return Log10Times5F(y, TSorLogLaw::Process); }

double TSorBlockOZMParameters::Log10Times5(double y, TSorLogLaw law) {
    // The value is narrowed to float before either logarithm, so digits beyond single precision do
    // not count even in the double form. y must be positive; LinearToLog sees to that by passing
    // magnitudes above 2.
    const float v = static_cast<float>(y);
    if (IsFixed(law)) return FixedLog10Times5(v);
    return 5.0 * std::log10(static_cast<double>(v));
}

float TSorBlockOZMParameters::Log10Times5F(float y, TSorLogLaw law) {
    if (IsFixed(law)) return FixedLog10Times5(y);
    return 5.0f * std::log10(y);
}

float TSorBlockOZMParameters::FiveLog10(float x) { return FiveLog10Float(x); }

int32_t TSorBlockOZMParameters::FiveLog10Fixed(float x) { return FiveLog10FixedUnits(x); }

double TSorBlockOZMParameters::ExpandBelowZero(double x) const {
    const double z0 = GetZeroLevel();
    // With the zero level at -30 and a factor of 2, -32 becomes -34, while -28 is returned
    // unchanged. The factor runs from 1 to 4, and 1 leaves all levels as they are.
    return x < z0 ? z0 + GetBelowZeroFactor() * (x - z0) : x;
}

float TSorBlockOZMParameters::ExpandBelowZeroF(float x) const {
    const float z0 = GetZeroLevelF();
    return x < z0 ? z0 + static_cast<float>(GetBelowZeroFactor()) * (x - z0) : x;
}

// The level is measured from the zero level, then mapped by a straight line near zero and by
// 10^(a/5) further out, mirrored for negative values. Unless keep is set, distances below zero are
// first stretched by the below-zero factor.
double TSorBlockOZMParameters::LogToLinear(double x, bool keep) const {
    double a = x - GetZeroLevel();
    if (a < 0 && !keep) a *= GetBelowZeroFactor();
    // The slope is 2 / (5 x log10(2)), so line and power curve meet at 2, where a is about 1.505.
    // With the zero level at -30, level -25 gives a = 5 and c = 6.64, so the power branch returns
    // 10. Changing the slope or the limit alone would open a jump at the join.
    const double c = a * 1.328771237954945;
    if (std::fabs(c) > 2) return a >= 0 ? Pow10Fifth(a) : -Pow10Fifth(-a);
    return c;
}

double TSorBlockOZMParameters::LinearToLog(double y, double k) const {
    return LinearToLog(y, k, TSorLogLaw::Process);
}

double TSorBlockOZMParameters::LinearToLog(double y, double k, TSorLogLaw law) const {
    double v;
    // The slope is the reciprocal of the one in LogToLinear and the limit is the same 2, which
    // makes this its inverse on both branches: 10 gives 5. The line also keeps zero and small
    // values away from the logarithm. The result is relative to the zero level, with the
    // below-zero stretch still in it.
    if (std::fabs(y) <= 2) v = 0.752574989159953 * y;
    else v = y < 0 ? -Log10Times5(-y, law) : Log10Times5(y, law);
    return k * v;
}

double TSorBlockOZMParameters::LinearToLevel(double y) const {
    const double l = LinearToLog(y, 1);
    // Undoes the stretch that LogToLinear applies with keep false, then returns to absolute dB. At
    // zero level -30, linear 10 gives -25; at a factor of 2, linear -2.51 gives -2, halved to -1,
    // hence -31.
    const double d = l < 0 ? l / GetBelowZeroFactor() + GetZeroLevel() : l + GetZeroLevel();
    // Levels are capped at 0 dB, so a linear value from above that level does not convert back to
    // what it was.
    return d > 0 ? 0 : d;
}

double TSorBlockOZMParameters::GetNormalizedLinear(double x) const {
    const double e = GetZeroFraction();
    // The divisor is the linear value of level 0, for instance 10^6 at a zero level of -30. Level
    // 0 therefore maps to 1 and the zero level to the zero fraction e, with linear values spaced
    // evenly between them.
    return e + (1 - e) * LogToLinear(x, false) / std::pow(10.0, -0.2 * GetZeroLevel());
}

// Follows LogToLinear step by step with single-precision constants and arithmetic, so results may
// differ in the last digits. A change to the slope, the limit or the branches belongs in both, and
// in the LinearToLog pair.
float TSorBlockOZMParameters::LogToLinearF(float x, bool keep) const {
    float a = x - GetZeroLevelF();
    if (a < 0 && !keep) a *= static_cast<float>(GetBelowZeroFactor());
    const float c = a * 1.3287712f;
    if (std::fabs(c) > 2) return a >= 0 ? std::pow(10.0f, 0.2f * a) : -std::pow(10.0f, 0.2f * -a);
    return c;
}

float TSorBlockOZMParameters::LinearToLogF(float y, float k) const {
    return LinearToLogF(y, k, TSorLogLaw::Process);
}

float TSorBlockOZMParameters::LinearToLogF(float y, float k, TSorLogLaw law) const {
    float v;
    if (std::fabs(y) <= 2) v = 0.752575f * y;
    else v = y < 0 ? -Log10Times5F(-y, law) : Log10Times5F(y, law);
    return k * v;
}

float TSorBlockOZMParameters::LinearToLevelF(float y) const { return LinearToLevelF(y, TSorLogLaw::Process); }

float TSorBlockOZMParameters::LinearToLevelF(float y, TSorLogLaw law) const {
    const float l = LinearToLogF(y, 1.0f, law);
    const int factor = GetBelowZeroFactor();
    // A factor of 1 skips the division, as the value would not change.
    float d = (l < 0 && factor > 1) ? l / static_cast<float>(factor) : l;
    d += GetZeroLevelF();
    return d > 0 ? 0.0f : d;
}

// ---- file

void TSorBlockOZMParameters::ReadBody(TSorFile& f) {
    if (!ReadHeader(f)) return;
    // The revision is known only after the header has been read. Fields that a revision lacks
    // mostly keep what the block already held, so reading into a used block can leave earlier
    // values in them; LDTS is set to -1 instead.
    const uint16_t rev = revision;

    f.ReadU16(flags);
    if (rev >= 201) {
        f.ReadI16(dOwt0);
        f.ReadI16(dOwt1);
        f.ReadU16(ATP0);
    }
    if (rev >= 202) f.ReadU16(LFPO);

    int16_t count16 = 0;
    f.ReadI16(count16);
    if (!CountFits(f, count16, 8)) return;
    SetGiCount(count16);
    for (auto& g : GI) {
        f.ReadI32(g.GIU);
        f.ReadI32(g.NPGI);
    }

    uint16_t ucount = 0;
    f.ReadU16(ucount);
    // 12 bytes is a record without its two 32-bit counts, the shortest form allowed below. Others
    // take 20, so this check can pass on a table that is cut short, and the loop stops on
    // f.status.
    if (!CountFits(f, ucount, 12)) return;
    SetMmCount(ucount);
    for (size_t i = 0; i < MM.size() && f.status == SOR_OK; ++i) {
        TOzmMeasurementMode& m = MM[i];
        // Before revision 201 the first record had no point and average counts.
        if (i > 0 || rev >= 201) {
            f.ReadI32(m.NPMM);
            f.ReadI32(m.AVMM);
        }
        f.ReadI16(m.PWU);
        f.ReadI16(m.BWU1);
        f.ReadI16(m.BWU2);
        f.ReadI16(m.GU);
        f.ReadI16(m.SER);
        f.ReadU8(m.SUMC);
        f.ReadU8(m.TAKT);
    }

    f.ReadU16(MAX);
    f.ReadU16(ZERO);
    f.ReadI16(count16);
    if (!CountFits(f, count16, 2)) return;
    SetMcCount(count16);
    for (auto& v : MC) f.ReadI16(v);

    f.ReadU16(NT);
    f.ReadU16(CT);
    f.ReadU16(BT);
    f.ReadU16(ucount);
    f.ReadU16(SNL);
    f.ReadU16(NASF);
    f.ReadU16(NLSF);
    // The pair count is stored ahead of SNL, NASF and NLSF but checked after them, when the bytes
    // remaining are those from the start of the pairs.
    if (!CountFits(f, ucount, 2)) return;
    SetSnrPairCount(ucount);
    for (auto& p : NAVR_SNR) {
        uint8_t b = 0;
        f.ReadU8(b);
        // The byte is reinterpreted as signed, since steps can go down: 0xFF becomes -1.
        p.NAVR = static_cast<int8_t>(b);
        f.ReadU8(b);
        p.SNR = static_cast<int8_t>(b);
    }
    f.ReadString(COMM);

    if (rev >= 203) {
        f.ReadI16(KQFL);
        f.ReadI16(count16);
        if (!CountFits(f, count16, 4)) return;
        SetKqEventCount(count16);
        for (auto& e : KQEvents) {
            f.ReadI16(e.TypeEvent);
            f.ReadI16(e.PosInPoint);
        }
    }
    if (rev >= 204) f.ReadU16(TEMPK);
    if (rev >= 205) {
        f.ReadU16(ucount);
        const bool wide = rev >= 207;
        // A name takes at least one character unit, 2 bytes wide or 1 byte narrow. Names vary in
        // length, so the loop watches the status too.
        if (!CountFits(f, ucount, wide ? 2 : 1)) return;
        SetWavelengthNameCount(ucount);
        for (size_t i = 0; i < WLNames.size() && f.status == SOR_OK; ++i) {
            if (wide) {
                f.ReadWString(WLNamesW[i]);
                WLNames[i] = WLNamesW[i].ToNarrow();
            } else {
                f.ReadString(WLNames[i]);
                WLNamesW[i] = WLNames[i].ToWide();
            }
        }
    }
    if (rev >= 206) f.ReadI16(FLevel10);
    // A level above 10.0 is replaced by 1.0: a field of 250 becomes 10. The test also runs for
    // revisions that have no such field.
    if (FLevel10 > 100) FLevel10 = 10;
    if (rev >= 208) f.ReadString(TYP);
    if (rev >= 209) f.ReadU16(LF);
    if (rev >= 210) f.ReadU16(Xol);
    if (rev >= 211) f.ReadI16(PWM);
    if (rev >= 212) {
        // The array starts from the present values so that those a short record does not hold
        // survive the copy back.
        uint32_t v[9] = {serviceInfo.valid ? 1u : 0u, serviceInfo.chargerConnected ? 1u : 0u,
                         serviceInfo.batteryVoltage, serviceInfo.length, serviceInfo.totalRam,
                         serviceInfo.freeRam, serviceInfo.brightness, serviceInfo.freeFlash,
                         serviceInfo.tracesInBuffer};
        const bool ok = ReadExtensible(f, v, 9, 3);
        serviceInfo.valid = v[0] != 0;
        serviceInfo.chargerConnected = v[1] != 0;
        serviceInfo.batteryVoltage = v[2];
        // The known size replaces the stated one because WriteBody writes exactly nine values.
        // Keeping a longer record's length would make the next reader skip into the fields that
        // follow.
        serviceInfo.length = kServiceInfoSize;
        serviceInfo.totalRam = v[4];
        serviceInfo.freeRam = v[5];
        serviceInfo.brightness = v[6];
        serviceInfo.freeFlash = v[7];
        serviceInfo.tracesInBuffer = v[8];
        if (!ok) return;
    }
    if (rev >= 213) f.ReadI32(LDTS);
    else LDTS = -1;
    if (rev >= 214) {
        f.ReadI16(TEMP2);
        f.ReadI16(begLevel);
    }
    if (rev >= 215) f.ReadBytes(fingerprint, sizeof fingerprint);
    if (rev >= 216) {
        int16_t s = 0;
        f.ReadI16(s);
        // Zero is taken as not recorded and the present scale stays; a scale of 0 would put the
        // zero level at 0 dB whatever MAX is.
        if (s != 0) Scale = s;
    }
    if (rev >= 217) {
        uint32_t v = pon.enabled ? 1 : 0;
        f.ReadU32(v);
        pon.enabled = v != 0;
        f.ReadU32(pon.splitterType);
    }
    if (rev >= 218) {
        f.ReadU16(spare1);
        f.ReadU16(spare2);
        f.ReadI16(dM);
        f.ReadU16(spare3);
        f.ReadU16(spare4);
        f.ReadU16(spare5);
        f.ReadU16(spare6);
    }
    if (rev >= 219) {
        f.ReadU32(spare7);
        // The length comes first here, so the header is 4 bytes. A span of length 8 supplies the
        // value only and keeps its type; the length is then set back to 12 to match what WriteBody
        // writes.
        for (TOzmSpan* s : {&spanBegin, &spanEnd}) {
            uint32_t v[3] = {s->length, s->value, s->type};
            const bool ok = ReadExtensible(f, v, 3, 0);
            s->value = v[1];
            s->type = v[2];
            s->length = kSpanSize;
            if (!ok) return;
        }
    }
    if (rev >= 220) f.ReadI32(IntFiber);
    if (rev >= 221) f.ReadU16(spare8);
}

void TSorBlockOZMParameters::WriteBody(TSorFile& f) {
    WriteHeader(f);
    f.WriteU16(flags);
    if (revision > 200) {
        f.WriteI16(dOwt0);
        f.WriteI16(dOwt1);
        f.WriteU16(ATP0);
    }
    if (revision > 201) f.WriteU16(LFPO);

    // Counts are written from the tables so that the file never lists entries it does not hold.
    f.WriteI16(static_cast<int16_t>(GI.size()));
    for (const auto& g : GI) {
        f.WriteI32(g.GIU);
        f.WriteI32(g.NPGI);
    }
    f.WriteU16(static_cast<uint16_t>(MM.size()));
    for (const auto& m : MM) {
        f.WriteI32(m.NPMM);
        f.WriteI32(m.AVMM);
        f.WriteI16(m.PWU);
        f.WriteI16(m.BWU1);
        f.WriteI16(m.BWU2);
        f.WriteI16(m.GU);
        f.WriteI16(m.SER);
        // SUMC goes in the low byte and TAKT in the high one, matching ReadBody, which reads SUMC
        // first as a single byte.
        f.WriteU16(static_cast<uint16_t>(m.SUMC | (m.TAKT << 8)));
    }
    f.WriteU16(MAX);
    f.WriteU16(ZERO);
    f.WriteI16(static_cast<int16_t>(MC.size()));
    for (int16_t v : MC) f.WriteI16(v);
    f.WriteU16(NT);
    f.WriteU16(CT);
    f.WriteU16(BT);
    f.WriteU16(static_cast<uint16_t>(NAVR_SNR.size()));
    f.WriteU16(SNL);
    f.WriteU16(NASF);
    f.WriteU16(NLSF);
    // Going through uint8_t stops a negative NAVR from spreading its sign bits over SNR: NAVR -1
    // with SNR 2 is written as 0x02FF.
    for (const auto& p : NAVR_SNR)
        f.WriteU16(static_cast<uint16_t>(static_cast<uint8_t>(p.NAVR) | (static_cast<uint8_t>(p.SNR) << 8)));
    f.WriteString(COMM);
    f.WriteI16(KQFL);
    f.WriteI16(static_cast<int16_t>(KQEvents.size()));
    for (const auto& e : KQEvents) {
        f.WriteI16(e.TypeEvent);
        f.WriteI16(e.PosInPoint);
    }
    f.WriteU16(TEMPK);

    // Only wide names are written. When the first wide name is empty but the first narrow one is
    // not, the wide list is taken as unfilled and rebuilt from the narrow names, which changes the
    // block itself. The first entry alone decides, so any later wide names are overwritten as
    // well.
    if (!WLNamesW.empty() && WLNamesW[0].length == 0 && !WLNames.empty() && WLNames[0].length != 0)
        for (size_t i = 0; i < WLNamesW.size() && i < WLNames.size(); ++i) WLNamesW[i] = WLNames[i].ToWide();
    f.WriteU16(static_cast<uint16_t>(WLNamesW.size()));
    for (const auto& w : WLNamesW) f.WriteWString(w);

    f.WriteI16(FLevel10);
    f.WriteString(TYP);
    f.WriteU16(LF);
    f.WriteU16(Xol);
    f.WriteI16(PWM);
    f.WriteU32(serviceInfo.valid ? 1 : 0);
    f.WriteU32(serviceInfo.chargerConnected ? 1 : 0);
    f.WriteU32(serviceInfo.batteryVoltage);
    // Must equal the 36 bytes of the nine values written here, as ReadExtensible finds the next
    // field by it; the same holds for the 12 bytes of a span below.
    f.WriteU32(serviceInfo.length);
    f.WriteU32(serviceInfo.totalRam);
    f.WriteU32(serviceInfo.freeRam);
    f.WriteU32(serviceInfo.brightness);
    f.WriteU32(serviceInfo.freeFlash);
    f.WriteU32(serviceInfo.tracesInBuffer);
    f.WriteI32(LDTS);
    f.WriteI16(TEMP2);
    f.WriteI16(begLevel);
    f.WriteBytes(fingerprint, sizeof fingerprint);
    f.WriteI16(Scale);
    f.WriteU32(pon.enabled ? 1 : 0);
    f.WriteU32(pon.splitterType);
    f.WriteU16(spare1);
    f.WriteU16(spare2);
    f.WriteI16(dM);
    f.WriteU16(spare3);
    f.WriteU16(spare4);
    f.WriteU16(spare5);
    f.WriteU16(spare6);
    f.WriteU32(spare7);
    for (const TOzmSpan* s : {&spanBegin, &spanEnd}) {
        f.WriteU32(s->length);
        f.WriteU32(s->value);
        f.WriteU32(s->type);
    }
    f.WriteI32(IntFiber);
    f.WriteU16(spare8);
}

// Counts are printed from their fields and entries from the tables, so a mismatch between the two
// shows in the output. A null stream prints nothing.
void TSorBlockOZMParameters::Print(FILE* out) {
    if (!out) return;
    PrintFrame(out, "OZMParameters");
    std::fprintf(out, "BID  = '%s'\n", id.c_str());
    // Bit 0 and bit 15, the ones IsFast and IsAveragingByTime test.
    std::fprintf(out, "Fast:Time  = %d:%d\n", flags & 1, (flags >> 15) & 1);
    std::fprintf(out, "dOwt0 = %hd\n", dOwt0);
    std::fprintf(out, "dOwt1 = %hd\n", dOwt1);
    std::fprintf(out, "IntFiber = %ld\n", static_cast<long>(IntFiber));
    std::fprintf(out, "ATP0(nS) = %.1f\n", ATP0 * 0.2);

    std::fputs(kRule, out);
    std::fprintf(out, "TGI  = %hd\n", TGI);
    std::fputs("GIU  = ", out);
    for (const auto& g : GI) PrintLong(out, g.GIU);
    std::fputs("NPGI  = ", out);
    for (const auto& g : GI) PrintLong(out, g.NPGI);
    std::fprintf(out, "\n%s", kRule);

    std::fprintf(out, "TMM  = %d\n", TMM);
    std::fputs("NPMM  = ", out);
    for (const auto& m : MM) PrintLong(out, m.NPMM);
    std::fputs("\nAVMM  = ", out);
    for (const auto& m : MM) PrintLong(out, m.AVMM);
    // Five 16-bit columns share one loop through pointers to members. Each label starts with a
    // line break because the row before it ends without one.
    const struct {
        const char* key;
        int16_t TOzmMeasurementMode::*field;
    } shorts[] = {{"\nPWU  = ", &TOzmMeasurementMode::PWU},   {"\nBWU1  = ", &TOzmMeasurementMode::BWU1},
                  {"\nBWU2  = ", &TOzmMeasurementMode::BWU2}, {"\nGU    = ", &TOzmMeasurementMode::GU},
                  {"\nSER   = ", &TOzmMeasurementMode::SER}};
    for (const auto& s : shorts) {
        std::fputs(s.key, out);
        for (const auto& m : MM) std::fprintf(out, "%hd, ", m.*s.field);
    }
    std::fputs("\nSUMC  = ", out);
    for (const auto& m : MM) std::fprintf(out, "%d, ", m.SUMC);
    std::fputs("\nTAKT  = ", out);
    for (const auto& m : MM) std::fprintf(out, "%d, ", m.TAKT);
    std::fprintf(out, "\n%s", kRule);

    std::fprintf(out, "MAX  = %ld\n", static_cast<long>(MAX));
    // Scale is sign-extended to 32 bits and shown as unsigned, so -1 prints as 4294967295.
    std::fprintf(out, "Scale = %lu\n", static_cast<unsigned long>(static_cast<uint32_t>(static_cast<int32_t>(Scale))));
    // Shown as a signed 16-bit number, like several fields below: values above 32767 print as
    // negative, 65535 as -1.
    std::fprintf(out, "ZERO  = %hd\n", static_cast<short>(ZERO));
    std::fprintf(out, "TMC  = %hd\n", TMC);
    std::fputs("MC  = ", out);
    for (int16_t v : MC) std::fprintf(out, "%hd, ", v);
    std::fprintf(out, "\n%s", kRule);

    std::fprintf(out, "NT  = %hd\n", static_cast<short>(NT));
    std::fprintf(out, "CT  = %hd\n", static_cast<short>(CT));
    std::fprintf(out, "BT  = %hd\n", static_cast<short>(BT));
    std::fputs(kRule, out);

    std::fprintf(out, "TNL  = %hd\n", static_cast<short>(TNL));
    std::fprintf(out, "SNL  = %hd\n", static_cast<short>(SNL));
    std::fprintf(out, "NASF = %hd\n", static_cast<short>(NASF));
    std::fprintf(out, "NLSF = %hd\n", static_cast<short>(NLSF));
    std::fputs("NAVR:SNR  = ", out);
    for (const auto& p : NAVR_SNR) std::fprintf(out, "%d:%d, ", p.NAVR, p.SNR);
    std::fprintf(out, "LFPO = %hd\n", static_cast<short>(LFPO));
    if (LF != 0) std::fprintf(out, "LF = %hd\n", static_cast<short>(LF));
    std::fprintf(out, "\nCOMM = '%s'\n", COMM.c_str());
    std::fputs(kRule, out);

    std::fprintf(out, "KQFL = %d\n", KQFL);
    std::fprintf(out, "TKQ  = %d\n", TKQ);
    std::fputs("TypeEvent:PosInPoint  = ", out);
    for (const auto& e : KQEvents) {
        std::fprintf(out, "%d:", e.TypeEvent);
        std::fprintf(out, "%d, ", e.PosInPoint);
    }
    std::fprintf(out, "\n%s", kRule);

    std::fprintf(out, "TNWL  = %d\n", TNWL);
    for (const auto& n : WLNames) std::fprintf(out, "%s:\n", n.c_str());
    for (const auto& w : WLNamesW) std::fprintf(out, "%s:\n", w.ToNarrow().c_str());

    std::fprintf(out, "TEMP(K) = %d\n", TEMPK);
    // Turns hundredths of a kelvin into hundredths of a degree Celsius: 29815 is 25 degrees and
    // prints as about 2500, the cast dropping any fraction.
    if (TEMP2 != 0) std::fprintf(out, "TEMP2(C) = %d\n", static_cast<int>((TEMP2 * 0.01 - 273.15) * 100));

    std::fprintf(out, "TYP = %s\n", TYP.c_str());
    std::fprintf(out, "FLevel*10 = %d\n", FLevel10);
    std::fprintf(out, "Xol = %d\n", Xol);
    std::fprintf(out, "PWM = %d\n", PWM);
    if (begLevel != 0) std::fprintf(out, "begLevel = %d\n", begLevel);
    std::fprintf(out, "dM = %d\n", dM);

    std::fputs(kRule, out);
    std::fputs("Service Information:\n", out);
    std::fprintf(out, "valid: %u\n", serviceInfo.valid ? 1u : 0u);
    std::fprintf(out, "charger connected:  %u\n", serviceInfo.chargerConnected ? 1u : 0u);
    std::fprintf(out, "battery voltage: %u mV\n", serviceInfo.batteryVoltage);
    std::fputs("length: length of ServiceInfo Block\n", out);
    std::fprintf(out, "total RAM: %u bytes\n", serviceInfo.totalRam);
    std::fprintf(out, "free RAM: %u bytes\n", serviceInfo.freeRam);
    std::fprintf(out, "display brightness: %u%%\n", serviceInfo.brightness);
    std::fprintf(out, "free flash disk space: %u bytes\n", serviceInfo.freeFlash);
    std::fprintf(out, "reflectogramms in buffer: %u\n", serviceInfo.tracesInBuffer);
    std::fputs(kRule, out);

    std::fprintf(out, "LDTS  = %ld =%s\n", static_cast<long>(LDTS), FormatTimeStamp(LDTS).c_str());

    std::fputs(kRule, out);
    std::fputs("Pon parameters\n", out);
    std::fprintf(out, "pon enabled: %u\n", pon.enabled ? 1u : 0u);
    std::fprintf(out, "splitter type: %u\n", pon.splitterType);

    std::fputs(kRule, out);
    std::fputs("Span parameters\n", out);
    std::fprintf(out, "Span Begin Value: %u\n", spanBegin.value);
    std::fprintf(out, "Span Begin Type: %u\n", spanBegin.type);
    std::fprintf(out, "Span End Value: %u\n", spanEnd.value);
    std::fprintf(out, "Span End Type: %u\n", spanEnd.type);
}
