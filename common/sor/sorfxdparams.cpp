/*
 * Stores the acquisition parameters of a trace and converts between point indexes and times. A
 * trace is a chain of segments, each with a pulse width, a point spacing and a point count at the
 * same position of PWU, DS and NPPW. The conversions walk these segments from GetStartOffset
 * onwards, limited by Segments() so that arrays of unequal length are not overrun. Reading sizes
 * the arrays through SetPulseCount before filling them, and the fields tied to revision 200 or
 * more must be tested alike when reading and writing.
 */
#include "common/sor/sorfxdparams.h"

#include "common/base/cmdline.h"

#include <algorithm>
#include <cmath>

namespace {

// Truncates toward zero into [lo, hi]; NaN gives 0. Out-of-range conversions would be undefined.
int64_t TruncSaturate(double v, int64_t lo, int64_t hi) {
    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<double>(lo))
        return lo;
    if (v >= static_cast<double>(hi))
        return hi;
    return static_cast<int64_t>(v);
}

// An entry the array does not hold reads as 0; WriteBody uses this to fill up short arrays.
template <class T> T At(const std::vector<T>& v, int k) {
    return k >= 0 && static_cast<size_t>(k) < v.size() ? v[static_cast<size_t>(k)] : T(0);
}

} // namespace

// The three arrays start with three entries each, of which only the first is set. DTS starts as
// the current UTC time in seconds.
TSorBlockFixedParameters::TSorBlockFixedParameters() : DTS(UtcNowSeconds()), PWU(3, 0), DS(3, 0), NPPW(3, 0) {
    revision = SOR_BLOCK_REVISION;
    id = "FxdParams";
    PWU[0] = 10;
    DS[0] = 10;
    NPPW[0] = 10;
}

void TSorBlockFixedParameters::SetPulseCount(int n) {
    if (n < 0)
        n = 0;
    // When the count and the three sizes already fit, the contents are kept. Any other call zeroes
    // every entry: going from 1 to 3 pulses also clears the first one.
    if (n == TPW && PWU.size() == static_cast<size_t>(n) && DS.size() == static_cast<size_t>(n) &&
        NPPW.size() == static_cast<size_t>(n))
        return;
    // TPW is a 16-bit field, so the count is held at 32767 before the arrays are sized.
    if (n > INT16_MAX)
        n = INT16_MAX;
    PWU.assign(static_cast<size_t>(n), 0);
    DS.assign(static_cast<size_t>(n), 0);
    NPPW.assign(static_cast<size_t>(n), 0);
    TPW = static_cast<int16_t>(n);
}

// The shortest of TPW and the three arrays decides, so an index below the result is valid in each
// of them. A TPW of 0 or less gives 0.
int TSorBlockFixedParameters::Segments() const {
    size_t n = TPW > 0 ? static_cast<size_t>(TPW) : 0;
    n = std::min({n, PWU.size(), DS.size(), NPPW.size()});
    return static_cast<int>(n);
}

void TSorBlockFixedParameters::ReadBody(TSorFile& f) {
    if (!ReadHeader(f))
        return;
    f.ReadI32(DTS);
    f.ReadFixedString(UD, 2);
    f.ReadI16(AW);
    f.ReadI32(AO);
    if (revision >= 200)
        f.ReadI32(AOD);
    int16_t tpw = TPW;
    f.ReadI16(tpw);
    if (f.status != SOR_OK)
        return;
    if (tpw < 0)
        ThrowSorBadData();
    // Each pulse takes 2 + 4 + 4 = 10 bytes, so 3 pulses need 30. Testing this before
    // SetPulseCount avoids sizing and zeroing the arrays for a count the data cannot hold.
    if (static_cast<int64_t>(tpw) * 10 > f.Remaining()) {
        f.status = SOR_END_OF_DATA;
        return;
    }
    SetPulseCount(tpw);
    // The file stores three runs, first the widths, then the spacings, then the counts, and not
    // one record per pulse.
    for (auto& v : PWU)
        f.ReadI16(v);
    for (auto& v : DS)
        f.ReadI32(v);
    for (auto& v : NPPW)
        f.ReadI32(v);
    f.ReadI32(GI);
    f.ReadI16(BC);
    f.ReadI32(NAV);
    // AT and ARD sit between older fields, so a wrong revision here would shift everything that
    // follows.
    if (revision >= 200)
        f.ReadU16(AT);
    f.ReadI32(AR);
    if (revision >= 200)
        f.ReadI32(ARD);
    f.ReadI32(FPO);
    f.ReadU16(NF);
    f.ReadI16(NFSF);
    f.ReadU16(PO);
    f.ReadU16(LT);
    f.ReadU16(RT);
    f.ReadU16(ET);
    if (revision >= 200) {
        f.ReadFixedString(TT, 2);
        for (auto& v : WC)
            f.ReadI32(v);
    }
}

void TSorBlockFixedParameters::WriteBody(TSorFile& f) {
    WriteHeader(f);
    f.WriteI32(DTS);
    f.WriteFixedString(UD, 2);
    f.WriteI16(AW);
    f.WriteI32(AO);
    if (revision >= 200)
        f.WriteI32(AOD);
    // A negative TPW is written as 0, because ReadBody raises an error on a negative count.
    const int n = TPW > 0 ? TPW : 0;
    f.WriteI16(static_cast<int16_t>(n));
    // Exactly TPW entries per run, whatever the arrays hold, so the block stays readable.
    for (int k = 0; k < n; ++k)
        f.WriteI16(At(PWU, k));
    for (int k = 0; k < n; ++k)
        f.WriteI32(At(DS, k));
    for (int k = 0; k < n; ++k)
        f.WriteI32(At(NPPW, k));
    f.WriteI32(GI);
    f.WriteI16(BC);
    f.WriteI32(NAV);
    if (revision >= 200)
        f.WriteU16(AT);
    f.WriteI32(AR);
    if (revision >= 200)
        f.WriteI32(ARD);
    f.WriteI32(FPO);
    f.WriteU16(NF);
    f.WriteI16(NFSF);
    f.WriteU16(PO);
    f.WriteU16(LT);
    f.WriteU16(RT);
    f.WriteU16(ET);
    if (revision >= 200) {
        f.WriteFixedString(TT, 2);
        for (int32_t v : WC)
            f.WriteI32(v);
    }
}

void TSorBlockFixedParameters::Print(FILE* out) {
    if (!out)
        return;
    PrintFrame(out, "FixedParameters");
    std::fprintf(out, "BID  = '%s'\n", id.c_str());
    std::fprintf(out, "DTS  = %ld =%s\n", static_cast<long>(DTS), GetDateTimeText().c_str());
    std::fprintf(out, "UD   = '%s'\n", UD.c_str());
    std::fprintf(out, "AW   = %hd\n", AW);
    std::fprintf(out, "AO   = %ld\n", static_cast<long>(AO));
    std::fprintf(out, "AOD  = %ld\n", static_cast<long>(AOD));
    std::fprintf(out, "TPW  = %hd\n", TPW);
    std::fputs("PWU  = \t", out);
    // Prints what the arrays hold, which may be more or fewer entries than TPW.
    for (int16_t v : PWU)
        std::fprintf(out, "%hd, ", v);
    std::fputs("\nDS   = \t", out);
    for (int32_t v : DS)
        std::fprintf(out, "%ld, ", static_cast<long>(v));
    std::fputs("\nNPPW = \t", out);
    for (int32_t v : NPPW)
        std::fprintf(out, "%ld, ", static_cast<long>(v));
    std::fprintf(out, "\nGI   = %ld\n", static_cast<long>(GI));
    std::fprintf(out, "BC   = %hd\n", BC);
    std::fprintf(out, "NAV  = %ld\n", static_cast<long>(NAV));
    std::fprintf(out, "AT   = %hd\n", static_cast<short>(AT));
    std::fprintf(out, "AR   = %ld\n", static_cast<long>(AR));
    std::fprintf(out, "ARD  = %ld\n", static_cast<long>(ARD));
    std::fprintf(out, "FPO  = %ld\n", static_cast<long>(FPO));
    std::fprintf(out, "NF   = %hu\n", NF);
    std::fprintf(out, "NFSF = %hd\n", NFSF);
    std::fprintf(out, "PO   = %hu\n", PO);
    std::fprintf(out, "LT   = %hu\n", LT);
    std::fprintf(out, "RT   = %hu\n", RT);
    std::fprintf(out, "ET   = %hu\n", ET);
    std::fprintf(out, "TT   = '%s'\n", TT.c_str());
    for (int k = 0; k < 4; ++k)
        std::fprintf(out, "WC%d  = %ld\n", k, static_cast<long>(WC[k]));
}

void TSorBlockFixedParameters::Assign(const TSorBlockFixedParameters& src) {
    if (&src == this)
        return;
    revision = src.revision;
    DTS = src.DTS;
    UD = src.UD;
    AW = src.AW;
    AO = src.AO;
    AOD = src.AOD;
    TPW = src.TPW;
    PWU = src.PWU;
    DS = src.DS;
    NPPW = src.NPPW;
    GI = src.GI;
    BC = src.BC;
    NAV = src.NAV;
    AT = src.AT;
    AR = src.AR;
    ARD = src.ARD;
    FPO = src.FPO;
    NF = src.NF;
    NFSF = src.NFSF;
    PO = src.PO;
    LT = src.LT;
    RT = src.RT;
    ET = src.ET;
    TT = src.TT;
    for (int k = 0; k < 4; ++k)
        WC[k] = src.WC[k];
}

TString TSorBlockFixedParameters::GetDateTimeText() const {
    return FormatTimeStamp(DTS);
}

int32_t TSorBlockFixedParameters::GetPointCount() const {
    // Summed in 64 bits, since several 32-bit counts can exceed the result type; the total is then
    // held at its limits.
    int64_t sum = 0;
    const int n = Segments();
    for (int k = 0; k < n; ++k)
        sum += NPPW[static_cast<size_t>(k)];
    if (sum > INT32_MAX)
        return INT32_MAX;
    if (sum < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(sum);
}

// With counts 100 and 50, index 99 gives segment 0 and index 100 gives segment 1. An index past
// the end gives the last segment, a negative one the first; without segments the answer is 0, so
// callers check Segments() before indexing with it.
int32_t TSorBlockFixedParameters::GetPulseIndex(int32_t i) const {
    const int n = Segments();
    if (n == 0 || i < 0)
        return 0;
    int64_t sum = 0;
    for (int k = 0; k < n; ++k) {
        sum += NPPW[static_cast<size_t>(k)];
        if (i < sum)
            return k;
    }
    return n - 1;
}

// A nonzero AO takes precedence; FPO counts, with its sign reversed, only when AO is 0.
double TSorBlockFixedParameters::GetStartOffset() const {
    return AO != 0 ? static_cast<double>(AO) : -static_cast<double>(FPO);
}

// With start 0, spacings DS 10 and 20 (steps 0.001 and 0.002) and counts 100 and 50, index 120
// passes the first segment at 0.1 and adds 20 x 0.002, giving 0.14.
double TSorBlockFixedParameters::PointToTime(int32_t index) const {
    double t = GetStartOffset();
    int64_t i = index;
    const int n = Segments();
    for (int k = 0; k < n; ++k) {
        const double step = DS[static_cast<size_t>(k)] * 1e-4;
        const int32_t count = NPPW[static_cast<size_t>(k)];
        // With counts of 0 or more, a negative index is caught in the first segment and gives a
        // time before the start offset.
        if (i < count)
            return t + step * static_cast<double>(i);
        t = t + step * count;
        i -= count;
    }
    // Reached for an index at or past the last point, which gives the end of the last segment.
    return t;
}

// Goes the opposite way to PointToTime and may return a fraction of a point. In the example there,
// 0.14 leaves 0.04 after the first segment, and 100 + 0.04 / 0.002 gives 120. Times outside the
// trace give -1 before it and the point count after it.
double TSorBlockFixedParameters::TimeToPoint(double t) const {
    if (t < GetStartTime())
        return -1;
    if (t > GetEndTime())
        return GetPointCount();
    double d = t - GetStartOffset();
    double n = 0;
    const int segs = Segments();
    for (int k = 0; k < segs; ++k) {
        const double step = DS[static_cast<size_t>(k)] * 1e-4;
        const double span = step * NPPW[static_cast<size_t>(k)];
        // The comparison is strict, so a time exactly on a boundary belongs to the next segment,
        // and for d of 0 or more a segment without length is passed over before the division.
        if (d < span)
            return n + d / step;
        d = d - span;
        n = n + NPPW[static_cast<size_t>(k)];
    }
    return n;
}

// Uses the spacing at point i for the whole span, even if the span reaches into another segment:
// 0.1 at a DS of 20 is 50 points.
double TSorBlockFixedParameters::TimeToPoints(int32_t i, double span) const {
    if (Segments() == 0)
        return 0;
    return span / (DS[static_cast<size_t>(GetPulseIndex(i))] * 1e-4);
}

// Only the first segment counts, even when later ones have another spacing.
double TSorBlockFixedParameters::GetPointSpacingKm() const {
    if (Segments() == 0)
        return 0;
    return LightTimeToKm(DS[0] * 1e-4);
}

int16_t TSorBlockFixedParameters::GetPulseWidthAt(double t) const {
    if (Segments() == 0)
        return 0;
    // A time before the trace arrives as -1 and selects the first pulse; one after it arrives as
    // the point count and selects the last.
    const int32_t k = static_cast<int32_t>(TruncSaturate(TimeToPoint(t), INT32_MIN, INT32_MAX));
    return PWU[static_cast<size_t>(GetPulseIndex(k))];
}

// NF 45000 with NFSF 1000 gives -45 dB. An NFSF of 0 counts as unset and gives the same result as
// 1000.
double TSorBlockFixedParameters::GetNoiseFloor() const {
    if (NFSF != 0)
        return -static_cast<double>(NF) * NFSF * 1e-6;
    return -static_cast<double>(NF) * 0.001;
}

uint16_t TSorBlockFixedParameters::SetNoiseFloor(double v) {
    // At scale 1000 the 16-bit NF reaches down to -65.535 dB. A lower floor gets a larger scale
    // that puts NF near 65000: -80 gives NFSF 1230 and NF 65040, which reads back as about
    // -79.999. A higher floor keeps the positive scale already set.
    if (v < -65.535)
        NFSF = static_cast<int16_t>(TruncSaturate(v * -15.384615384615385, 0, INT16_MAX));
    // A scale of 0 is unset; a negative one (some files store one) turns every floor under the top of the
    // scale into a field of 0, a floor of 0 dB: either stores on the usual scale.
    if (NFSF <= 0)
        NFSF = 1000;
    // Depends on the scale settled above, which is positive by now. A floor above 0 dB is stored
    // as 0.
    NF = static_cast<uint16_t>(TruncSaturate(v / NFSF * -1000000, 0, UINT16_MAX));
    return NF;
}
