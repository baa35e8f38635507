// The quick acquisition, which runs a whole averaging pass at once for the zero level and the estimates,
// and the fibre-end estimate, which shoots a long coarse trace to find where the backscatter ends.
#include "engine/measT44/device/device.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace measT44;

// Runs a whole averaging pass through the quickState machine and derives from it a coarse estimate
// of where the fibre's backscatter ends. State 1 plans, state 3 waits for a cycle and state 4
// fetches the record; after planning or fetching, the pass either ends and returns to 1 or starts
// another cycle and goes to 3. QuickAcquire repeats these steps until state 1 comes back.
// EstimateFibreEnd takes zero level, noise and ceiling from such a pass, then reads the trace with
// ModeZ and searches it from the far end.
int32_t TAcqDevice2::QuickStep(TParametersMF* P, TAcqTrace* rec) {
    if (error || !P || !rec)
        return 0;
    const int64_t S = accumDone;
    switch (quickState) {
    case 1:
        PlanAcquisition(P);
        quickState = 2;
        break;
    case 3:
        WaitCykl(P);
        if (error)
            return 0;
        quickState = 4;
        return 1;
    case 4:
        if (!IsAveragingAllowed(*P, S)) {
            // Only the noise window is evaluated.
            rec->Before.Count = rec->Window.Count = rec->After.Count = 0;
        }
        AcquireRecord(*rec);
        break;
    default:
        break;
    }
    // The product is formed in 64 bits before the comparison. With AVR 1 and ScaleAVR 150 the pass
    // ends once accumDone reaches 150.
    if (static_cast<int64_t>(P->AVR) * P->ScaleAVR <= accumDone) {
        EndMeasurement();
        quickState = 1;
        return 1;
    }
    CRC_SetCkl(P);
    quickState = 3;
    return 1;
}

double TAcqDevice2::QuickAcquire(TParametersMF* P, TAcqTrace* rec) {
    if (error || !P || !rec)
        return 0.0;
    QuickStep(P, rec);
    // The first step does the planning when it starts from state 1, so sampleCount is read after
    // it. Empty counts leave the noise stretch, which runs from NoiseFirst to the last sample.
    rec->Before.Count = rec->Window.Count = rec->After.Count = 0;
    rec->NoiseLength = sampleCount - rec->NoiseFirst;
    while (quickState != 1) {
        if (error)
            return 0.0;
        QuickStep(P, rec);
    }
    if (error || rec->Ceiling == 0)
        return 0.0;
    return static_cast<double>(rec->ZeroLevel) / static_cast<double>(rec->Ceiling);
}

namespace {

// The first position of the largest value above 0 among [from, to]; `fallback` when none is above 0.
int32_t PeakIn(const std::vector<uint32_t>& v, int32_t from, int32_t to, int32_t fallback) {
    from = std::max(from, 0);
    to = std::min<int32_t>(to, static_cast<int32_t>(v.size()) - 1);
    int32_t at = fallback;
    uint32_t best = 0;
    for (int32_t j = from; j <= to; ++j)
        if (v[static_cast<size_t>(j)] > best) {
            best = v[static_cast<size_t>(j)];
            at = j;
        }
    return at;
}

} // namespace

int32_t TAcqDevice2::EstimateFibreEnd(int32_t mode) {
    if (!unitDesc || unitDesc->laserCount <= 0) {
        fibreEndNs = 0;
        return 0;
    }
    TUnitOTDR& U = *unitDesc;
    const TParametersMF* P = measParams.get();
    float h = 7.5f;
    if (mode == 0) {
        if (!P || P->Flags.aGost == 0) {
            fibreEndNs = 0;
            return 0;
        }
        U.currentLaser = P->NumLaser;
        if (P->LmaxNs > 80000)
            h = static_cast<float>(P->LmaxNs * 0.00015);
    } else {
        // The remainder keeps the index valid on a unit with one laser: 1 % 1 gives 0, while 1 % 2
        // gives 1.
        U.currentLaser = static_cast<int16_t>(mode == 1 ? 0 : 1 % U.laserCount);
    }
    // The index chosen by the mode is what later exits put back, because ChooseLaser and the shot
    // below work on U.currentLaser itself.
    const int16_t l0 = U.currentLaser;
    if (!U.CurrentLaser())
        U.currentLaser = 0;
    U.currentLaser = static_cast<int16_t>(U.ChooseLaser(h));
    const TLaserOTDR* L = U.CurrentLaser();
    if (!L) {
        U.currentLaser = l0;
        fibreEndNs = 0;
        return 0;
    }
    const bool multimode = L->FB[0] == 'M';

    const double D = UnitRoleValue("S1000") - UnitRoleValue("Lofs", U.currentLaser) - 1.5;
    const double G = std::fabs(U.swG_5dB);
    TParametersMF Q;
    Q.Unit = U.ID;
    double p = 0;
    if (D - G >= 1.0) {
        p = 500;
        Q.Flags.lowG = 0;
        Q.Flags.lowM = 1;
    } else {
        Q.Flags.lowM = 0;
        Q.Flags.lowG = D >= 1.0 ? 1 : 0;
        // A smaller margin D asks for a longer pulse: D = -4 gives 1000, D = 0.5 gives 300. A
        // requested range under 60000 ns then replaces that by 200 or 100, depending on the sign
        // of D.
        p = D < -3.0 ? 1000 : D < 0 ? 500 : D > 0.75 ? 200 : 300;
        if (P && P->LmaxNs < 60000)
            p = D < 0 ? 200 : 100;
    }
    double R = 800000;
    if (multimode) {
        Q.Takt = 2;
        R = L->NW < 1000 ? 200000 : 400000;
        Q.ScaleAVR = L->NW < 1000 ? 600 : 300;
    } else {
        Q.Takt = 4;
        Q.ScaleAVR = 150;
    }
    // In mode 0 the estimate has to see beyond the requested range. With R = 800000 a request of
    // 776000 ns or more is turned down with 0.
    if (mode == 0 && R * 0.97 <= P->LmaxNs) {
        U.currentLaser = l0;
        fibreEndNs = 0;
        return 0;
    }
    Q.LmaxNs = Q.L2 = R;
    Q.L1 = 0;
    Q.extraNs = 0;
    Q.Sum = 1.0;
    Q.Serial = 1;
    Q.X = 1;
    Q.flTime = 0;
    Q.AVR = 1;
    Q.NumLaser = U.currentLaser;
    Q.PulseNs = p;
    Q.Pulse = p;

    const double F = devInfo.clock;
    const double s = F > 0 ? Q.Takt / F * 2000.0 : 0.0;
    auto giveUp = [&] {
        U.currentLaser = l0;
        fibreEndNs = 0;
        return 0;
    };
    if (!(s > 0))
        return giveUp();
    dlValue = Q.dL;
    phases = Q.Serial;
    pointSpacing = Q.Takt;
    xFactor = Q.X;
    sumValue = Q.Sum;
    const int32_t q0 = OffsetPoints(static_cast<int32_t>(static_cast<uint32_t>(Q.Takt) << 16 | static_cast<uint16_t>(Q.Serial)));
    // n is the pulse length in positions, at least one, and T the resulting point width in ns.
    // With Takt 4 and a clock of 100, s is 80; a pulse of 500 then gives n = 6 and T = 480.
    const int32_t n = std::max(static_cast<int32_t>(p / s + 0.5), 1);
    const int32_t T = static_cast<int32_t>(n * s);
    const double limit = (multimode ? 150000.0 : 450000.0) / std::max(T, 1);

    TAcqTrace K;
    K.NoiseFirst = static_cast<int32_t>(R / s * 0.9);
    QuickAcquire(&Q, &K);
    if (error)
        return giveUp();
    const uint32_t sigma = K.Noise;
    // The double remainder brings a negative offset into 0 to n - 1: q0 = -4 with n = 6 starts at
    // 2.
    K.Window.First = ((q0 % n) + n) % n;
    // Points of n positions that lie wholly inside the acquired positions (a last point reaching past
    // them would sum what the board never acquired).
    const int32_t c = (sampleCount - K.Window.First) / n;
    if (c < 8)
        return giveUp();
    K.Window.Step = n;
    K.Window.Allocate(c);
    flags.sseMode = 1;
    uint32_t C = 0;
    if (ModeZ(K.Window.First, n, c, K.Window.Data.data(), &C, nullptr) == 0 || error)
        return giveUp();
    std::vector<uint32_t>& v = K.Window.Data;
    for (uint32_t& x : v)
        x = x > K.ZeroLevel ? x - K.ZeroLevel : 0;
    // Clamping the index lets the tests below look at neighbours past either end, and the 64-bit
    // result keeps their sums from wrapping.
    auto at = [&](int32_t i) -> uint64_t { return v[static_cast<size_t>(std::clamp(i, 0, c - 1))]; };

    const uint64_t s3 = 3ull * sigma, s4 = 4ull * sigma, s10 = 10ull * sigma;
    int32_t e = 5;
    if (c - 2 <= 5) {
        e = c - 2;
    } else {
        // Searching backwards makes the first hit the farthest signal. A hit needs either the next
        // point above three sigma or two overlapping groups of four above four sigma, and in both
        // cases more than ten sigma at half the distance. Without a hit e stays 5.
        for (int32_t i = c - 2; i > 5; --i) {
            const bool strong = at(i / 2) > s10;
            if ((at(i + 1) > s3 && strong) ||
                (at(i - 2) + at(i - 1) + at(i) + at(i + 1) > s4 && at(i - 5) + at(i - 4) + at(i - 3) + at(i - 2) > s4 &&
                 strong)) {
                e = i;
                break;
            }
        }
    }
    const int32_t pk = e + 2 <= c ? PeakIn(v, e - 2, e + 1, 5) : 5;

    const int32_t a = 3 * e / 4;
    const uint64_t m3 = (at(a - 1) + at(a) + at(a + 1)) / 3;
    referencePosNs = m3 < 2ull * sigma ? a * T : 0;
    referenceFraction = K.Ceiling != 0 ? static_cast<double>(static_cast<float>(m3) / static_cast<float>(K.Ceiling)) : 0.0;

    int32_t k = 1, cnt = 0, m1 = 5;
    if (pk >= 6) {
        // Beyond point 50 the search reaches back to about a third of pk, so pk = 60 is searched
        // down to 18. On equal maxima m1 ends at the nearest one and cnt counts them.
        const int32_t lo = pk > 50 ? pk / 3 - 2 : pk;
        uint64_t best = 0;
        for (int32_t j = pk; j >= lo; --j) {
            if (at(j) > best) {
                best = at(j);
                m1 = j;
                cnt = 1;
            } else if (at(j) == best) {
                m1 = j;
                ++cnt;
            }
        }
        // A peak above 15/16 of C is nearly full scale, so the signal is also looked for at two or
        // three times its distance, where a strong reflection can repeat.
        if (best > static_cast<uint64_t>(C >> 4) * 15) {
            if (cnt > 1 && 3 * m1 < limit)
                k = 3;
            else if (m1 < limit)
                k = 2;
        }
    }
    int32_t m = m1 * k;
    int32_t r = 0;
    if ((m <= pk && at(pk) < at(pk - 3)) || 2 * m < pk) {
        r = pk;
    } else {
        if (m + 5 <= c)
            m = PeakIn(v, m - 5, m + 4, m);
        // A point at the multiple counts when it exceeds 1/256 of the level five points before m1.
        // If the triple distance fails, the double one is tried.
        const uint64_t thr = at(m1 - 5) >> 8;
        if (at(m) > thr) {
            r = std::max(pk, m);
        } else if (k != 3) {
            r = m1;
        } else {
            if (2 * m1 + 5 <= c)
                m = PeakIn(v, 2 * m1 - 5, 2 * m1 + 4, m);
            if (at(m) > thr)
                r = std::max(pk, m);
            else
                r = (cnt < 2 || static_cast<int64_t>(m) * T >= 50000) ? m1 : std::max(pk, m);
        }
    }
    const int64_t E = r + cnt;
    // The result gets a margin of a seventh, or a tenth beyond limit: E = 70 becomes 80 points,
    // which at T = 480 is 38400 ns.
    const int64_t points = E > limit ? 11 * E / 10 : 8 * E / 7;
    fibreEndNs = static_cast<int32_t>(std::clamp<int64_t>(points * T, 0, INT32_MAX));
    U.currentLaser = l0;
    return fibreEndNs;
}
