// The APD receiver: its noise reads in the dark (single bursts, or several guarded by a check word),
// the excess-noise figure dM, and the bias control that keeps the dark noise at "kAPD" times the
// reference noise of low gain: the search, the fine tuning, the stabilisation run and the periodic
// re-adjustment during measurements.
#include "engine/measT44/device/device.h"

#include "common/base/logfile.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace measT44;

namespace {

constexpr int32_t kTuneCap = 256; // passes of the fine tuning before it settles for its best bias

// Assembles a little-endian word byte by byte, so neither the alignment in the reply buffer nor
// the host's byte order matters.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

} // namespace

// Reads one dark-noise burst. From protocol 109 on it goes through the guarded read with a single
// record; older boards answer a one-byte request with an 11-byte reply. A result of 0 means an
// error or no link, and -1 a reply without a positive variance.
int32_t TAcqDevice2::NoiseSample(double* level, double* sigma) {
    if (error || !link)
        return 0;
    if (devInfo.protocolVersion >= 109) {
        double spread = 0;
        return NoiseSamplesChecked(level, sigma, &spread, 1);
    }
    if (!SendByte(0x7B))
        return 0;
    uint8_t a[11] = {};
    const int32_t got = link->Read(a, 11);
    if (got < 11)
        return got;
    // S3 continues S2 upwards: 2^32 / 2^17 = 32768, so the two form one 40-bit variance in units
    // of 2^-17. For example, S2 = 524288 with S3 = 0 gives a variance of 4 and a sigma of 2. The
    // level runs the other way round from the raw mean: a small S1 gives a level near 1.
    const double S1 = U32(a), S2 = U32(a + 4), S3 = a[8];
    const double v = S2 * std::ldexp(1.0, -17) + S3 * 32768.0;
    if (!(v > 0))
        return -1;
    if (level)
        *level = 1.0 - (S1 * std::ldexp(1.0, -16) - 0.5) / 65520.0;
    if (sigma)
        *sigma = std::sqrt(v);
    return got;
}

// Requests n noise records in one reply of 6n + 4 bytes: two leading bytes, n records of a 16-bit
// mean and a 32-bit variance, then a 16-bit check word. Sigma becomes the mean of the single
// sigmas and spread their standard deviation; sigmas 2 and 4 give 3 and 1, and n = 1 gives a
// spread of 0.
int32_t TAcqDevice2::NoiseSamplesChecked(double* level, double* sigma, double* spread, int32_t n) {
    if (error || !link)
        return 0;
    // The count travels in a single request byte.
    n = std::clamp(n, 1, 255);
    const int32_t size = 6 * n + 4;
    std::vector<uint8_t> a(static_cast<size_t>(size));
    int32_t got = 0;
    for (int attempt = 0;; ++attempt) {
        const uint8_t request[3] = {0x7C, 0x00, static_cast<uint8_t>(n)};
        got = Send(request, 3) ? link->Read(a.data(), size) : 0;
        bool good = got >= size;
        if (good) {
            // The check word is the sum of the count and all 16-bit words of the records, modulo
            // 65536. The two leading bytes are not part of it.
            uint32_t check = static_cast<uint32_t>(n);
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t var = U32(&a[4 + 6 * k]);
                check += U16(&a[2 + 6 * k]) + (var & 0xFFFF) + (var >> 16);
            }
            good = (check & 0xFFFF) == U16(&a[2 + 6 * n]);
        }
        if (good)
            break;
        // A short or damaged reply is reported to the board and requested once more. A second bad
        // reply gives 0, a failed report -1 with the device error set.
        error = SendChecked("NoiseCRC", n);
        if (error)
            return -1;
        if (attempt == 1)
            return 0;
    }
    std::vector<double> s(static_cast<size_t>(n));
    double mean = 0;
    for (int32_t k = 0; k < n; ++k) {
        // The factor is 2^-17, the same variance unit as in NoiseSample, so sigmas from both
        // protocols can be compared.
        s[k] = std::sqrt(U32(&a[4 + 6 * k]) * 7.62939453125e-6);
        mean += s[k];
    }
    mean /= n;
    double dev = 0;
    for (double x : s)
        dev += (x - mean) * (x - mean);
    if (sigma)
        *sigma = mean;
    if (spread)
        *spread = std::sqrt(dev / n);
    // The level comes from the first record alone, in sixteenths of a count. Without a known full
    // scale the divisor falls back to 1.
    const double full = boardSettings && boardSettings->adcFullScale ? boardSettings->adcFullScale : 1.0;
    if (level)
        *level = 1.0 - (U16(&a[2]) * 0.0625) / full;
    return got;
}

// Gives the guarded read's figures on older boards as well, by collecting n single bursts. Here
// the level is averaged over all bursts. A burst with a result below 1 ends the run and leaves the
// outputs untouched.
int32_t TAcqDevice2::NoiseStats(double* level, double* sigma, double* spread, int32_t n) {
    if (error)
        return 0;
    if (devInfo.protocolVersion >= 109)
        return NoiseSamplesChecked(level, sigma, spread, n);
    n = std::max(n, 1);
    std::vector<double> s(static_cast<size_t>(n));
    double L = 0, S = 0;
    int32_t r = 0;
    for (int32_t k = 0; k < n; ++k) {
        double l = 0;
        r = NoiseSample(&l, &s[k]);
        if (r < 1)
            return r;
        L += l;
        S += s[k];
    }
    S /= n;
    double dev = 0;
    for (double x : s)
        dev += (x - S) * (x - S);
    if (level)
        *level = L / n;
    if (sigma)
        *sigma = S;
    if (spread)
        *spread = std::sqrt(dev / n);
    return r;
}

// Acquires one trace and returns the signal at two places as fractions of the ceiling, in out1 and
// out2. The trace keeps its zero level, noise and ceiling for the caller.
int32_t TAcqDevice2::MeasureNoisePair(TParametersMF* record, double* out1, double* out2, TAcqTrace* trace) {
    if (error || !record || !trace)
        return 0;
    const double F = devInfo.clock;
    // The time per sample, truncated to an integer; it turns times into sample positions. Takt 6,
    // Serial 1 and a clock of 100 give 120, and the noise window at 90 % of an LmaxNs of 1140000
    // then starts at sample 8550.
    const int32_t d = F > 0 && record->Serial > 0
                          ? static_cast<int32_t>((2000.0 * record->Takt / F) / record->Serial)
                          : 0;
    if (d <= 0)
        return 0; // no raster time: nothing to place the windows by
    trace->NoiseFirst = static_cast<int32_t>(record->LmaxNs * 0.9 / d);
    // The word is replaced just for this acquisition and must be given back before returning.
    const uint16_t savedText = devInfo.passportWord;
    devInfo.passportWord = 1024;
    int32_t r = 0;
    QuickAcquire(record, trace); // runs its steps until the averaging pass is done
    const int32_t n = sampleCount;
    int32_t len = n / 40, a1 = 0, a2 = 0;
    if (sensorKind == 0) {
        a1 = static_cast<int32_t>(n / record->LmaxNs * record->L1);
        a2 = static_cast<int32_t>(n / record->LmaxNs * record->L2);
    } else {
        // Each window starts five pulse lengths after its section begins, the sections beginning
        // at 0 and at U / 5. With U = 20000, a 200 ns pulse and d = 100, the first covers samples
        // 10 to 39 and the second starts at 50.
        const double U = UnitRoleValue("dMU");
        a1 = static_cast<int32_t>(5 * record->PulseNs / d);
        len = static_cast<int32_t>(U / (5.0 * d)) - a1;
        a2 = static_cast<int32_t>((U / 5 + 5 * record->PulseNs) / d);
    }
    double* outs[2] = {out1, out2};
    const int32_t starts[2] = {a1, a2};
    for (int i = 0; i < 2 && !error; ++i) {
        uint32_t z = 0, noise = 0, full = 0;
        r = ZeroCalibration(starts[i], 1, len, &z, &noise, &full);
        // The comparison also protects the unsigned subtraction, which would wrap for a signal
        // below the zero level.
        const double v = z > trace->ZeroLevel && trace->Ceiling != 0
                             ? static_cast<double>(z - trace->ZeroLevel) / trace->Ceiling
                             : 0.0;
        if (outs[i])
            *outs[i] = v;
    }
    devInfo.passportWord = savedText;
    return r;
}

// Measures the same two places with lowM off and on and derives dM from the ratio of the levels.
// Returns 1 when the first place was usable, 2 when the result rests on the second alone, and 0
// when there is no valid figure.
int32_t TAcqDevice2::MeasureDm() {
    if (error || !unitDesc)
        return 0;
    TUnitOTDR& U = *unitDesc;
    TParametersMF q;
    q.Unit = U.ID;
    q.LmaxNs = 1140000.0;
    q.L1 = 5000;
    q.L2 = 20000;
    q.extraNs = 0;
    q.Serial = 1;
    q.Takt = 6;
    q.X = 1; // the planning refuses 0
    q.Sum = 1.5;
    q.ScaleAVR = 40;
    q.AVR = 1;
    q.flTime = 0;
    q.NumLaser = 0;
    const bool lowPower = !measParams && sensorKind != 0;
    U.currentLaser = 0;
    // The larger this figure, the shorter the pulse: above 2.5 it is 100 ns, below 0 it is 500 ns,
    // otherwise 200 ns.
    const double x = UnitRoleValue("dMx1", 0) * (lowPower ? 1 : 0) - UnitRoleValue("dMx2", 0) + U.LinearityFactor(1000);
    q.PulseNs = x > 2.5 ? 100 : (x < 0 ? 500 : 200);
    TAcqTrace t[2];
    // The range in force is measured first, so a signal below 1 % of the ceiling ends the run
    // before the range has to be switched.
    const int32_t r = U.lowM != 0 ? 1 : 0;
    double a1 = 0, b1 = 0, a2 = 0, b2 = 0;
    // Each work trace is acquired in its own M range (trace 1 with the range off): the planning of
    // the pair's acquisitions sets the range flag from the record, so it is given back afterwards.
    auto pair = [&](int32_t trace, double* first, double* second) {
        q.Flags.lowM = trace;
        MeasureNoisePair(&q, first, second, &t[trace]);
        U.lowM = static_cast<int16_t>(r);
        if (trace != r)
            ApplyModeRegisters();
    };
    pair(r, &a1, &b1);
    const double g = r != 0 ? U.LinearityFactor(0) : 1.0;
    if (error || g * a1 < 0.01)
        return 0;
    pair(1 - r, &a2, &b2);
    if (error)
        return 0;
    // Sorts the results by range instead of by order of acquisition: P and Bf come from trace 0, Q
    // and Bs from trace 1. q5 is five times the noise of trace 1, the least signal accepted there.
    const double P = r == 0 ? a1 : a2, Bf = r == 0 ? b1 : b2, Q = r == 0 ? a2 : a1, Bs = r == 0 ? b2 : b1;
    const double q5 = t[1].Ceiling != 0 ? 5.0 * t[1].Noise / t[1].Ceiling : 0.0;
    // Corrects the trace 0 levels for curvature: k = 0.1 turns 0.5 into 0.525. Against a Q of 0.21
    // that is a ratio of 2.5 and a dM1 of 5 * log10(2.5), about 1.99 dB. Tiny divisors give 0
    // instead.
    const double k = UnitRoleValue("dMk", 0) + UnitRoleValue("dMku");
    const double x5 = (k * P + 1.0) * P, x6 = (k * Bf + 1.0) * Bf;
    const double dM1 = Q > 0.0001 ? 5.0 * std::log10(x5 / Q) : 0.0;
    const double dM2 = Bs > 0.0001 ? 5.0 * std::log10(x6 / Bs) : 0.0;
    // dM is written before the checks, so it changes even when the result is 0. measuredDM and
    // apdBiasAtDm change on success only.
    U.dM = dM2;
    const double y = k + 0.85;
    int32_t result = 0;
    if (x6 >= y && x5 >= y)
        return 0;
    // With both levels below the limit and the signal falling, the two places are averaged,
    // provided the second stands clear of the noise; otherwise the first counts alone.
    if (x6 < y && x5 < y && x5 > x6) {
        U.dM = Bs > q5 ? (dM1 + dM2) / 2 : dM1;
        if (Q < q5)
            return 0;
        result = 1;
    } else {
        if (Bs < q5)
            return 0;
        result = 2;
    }
    U.measuredDM = U.dM;
    // TuneApd and pwm compare this bias with the current one to decide whether dM has to be
    // measured again.
    U.apdBiasAtDm = U.apdBiasSent;
    if (TLogFile* log = ModuleLog()) {
        char text[64];
        std::snprintf(text, sizeof text, "%lu %4.2lf", static_cast<unsigned long>(plat::TickMs() - startTick), dM1);
        log->Text("meas_dM", text);
    }
    return result;
}

int32_t TAcqDevice2::SetBias(int32_t value) { return SetApdBias(&value); }

void TAcqDevice2::Pause(int32_t ms) {
    if (link)
        link->Sleep(ms);
}

// A nonzero mode measures the low-gain reference noise apdSigma0; mode 0 moves the bias until the
// dark noise is kAPD times that reference. It tries the cheapest way first: a fixed bias, fine
// tuning, a check of the last result, then the full search. Returns the bias, 0 when readings fail
// or are unusable, and -1 when PWMax is below 5.
int32_t TAcqDevice2::AdjustApdBias(int32_t mode) {
    if (error || !unitDesc)
        return 0;
    TUnitOTDR& U = *unitDesc;
    // A fixed bias overrides all tuning and is sent only if it differs from the present one.
    if (U.PWFix >= 0) {
        if (U.PWFix != U.apdBias)
            SetBias(U.PWFix);
        U.apdBiasSent = U.apdBias = U.PWFix;
        return U.PWFix;
    }
    if (U.PWMax < 5)
        return -1;
    zeroPending = 0;
    U.Rkom = 0;
    U.lowM = static_cast<int16_t>(mode);
    if (boardSettings)
        boardSettings->hwFilter = 1;
    // A stored reference sqo0 makes the measurement unnecessary, but the range flag and filter
    // above are set all the same.
    if (mode != 0 && U.sqo0 > 0)
        return U.apdBias;
    const int32_t lowest = U.MinApdBias(), highest = U.MaxApdBias();
    // Fine tuning needs an earlier result to start from. A bias at the lower limit, or its -1,
    // falls through to the search below.
    if (mode == 0 && devInfo.protocolVersion >= 109 && U.apdM > 0) {
        const int32_t b = TuneApd(0);
        if (b > lowest)
            return b;
    }
    if (mode == 0 && U.apdBias < lowest)
        SetBias(lowest);
    const bool first = !(U.apdM > 0);
    if (first) {
        SetBias(mode ? 0 : U.PWMax / 2);
        Pause(30);
    }
    ApplyModeRegisters();
    SelectOverlay(1, 0);
    double L = 0, s = 0, spread = 0;
    // The very first reference run in mode 1 takes 32 readings, other runs 2.
    if (NoiseStats(&L, &s, &spread, first ? mode * 30 + 2 : 2) < 1)
        return 0;
    if (first)
        U.noiseSpread = spread;
    U.tuneLevelFirst = L;
    if (L > 0.9) {
        SetBias(lowest);
        Pause(30);
        NoiseSample(&L, &s);
    }
    if ((L > 0.95 || s < 1e-6) && (mode != 0 || U.apdBias <= lowest))
        return 0;
    double& sigma0 = U.apdSigma0;
    if (mode != 0) {
        if (first)
            sigma0 = s;
        // Drift beyond 2.5 % is confirmed with 16 readings and then followed halfway: a reference
        // of 2.00 with a new mean of 2.08 becomes 2.04.
        if (s < 0.975 * sigma0 || s > 1.025 * sigma0) {
            double s2 = 0;
            NoiseStats(&L, &s2, &spread, 16);
            sigma0 = (sigma0 + s2) * 0.5;
        }
        return U.apdBias;
    }
    // The noise at the starting bias should not lie below the low-gain reference, so a higher
    // reference is lowered to it on the first run. A stored sqo0 takes precedence in either case.
    if (first && sigma0 > s && s > 0)
        sigma0 = U.sqo0 > 0 ? U.sqo0 : s;
    if (U.sqo0 > 0)
        sigma0 = U.sqo0;
    // A reference of 2 and kAPD of 1.5 give a target T of 3 and a band of 2.925 to 3.075.
    const double T = sigma0 * U.kAPD, hi = T * 1.025, lo = T * 0.975;
    auto read = [&] { return NoiseSample(&L, &s); };

    // Checks the previous bias cheaply: one reading inside the band keeps it. Otherwise the mean
    // of up to four readings decides on a single step, at most twice, before the full search takes
    // over.
    if (U.apdM > 0) {
        int nudges = 0;
        for (int pass = 0; pass < 3; ++pass) {
            double sum = 0;
            int n = 0;
            while (n < 4 && s >= lo * 0.95 && s <= hi * 1.1) {
                if (read() < 1)
                    return 0;
                sum += s;
                ++n;
                if (s > lo && s < hi) {
                    U.apdM = s;
                    return U.apdBias;
                }
            }
            const double m = n > 0 ? sum / n : s;
            const int dir = hi < m && m < hi * 1.1 ? -1 : (lo * 0.95 < m && m < lo ? 1 : 0);
            if (dir == 0 || nudges == 2)
                break;
            ++nudges;
            SetBias(U.apdBias + dir);
            if (read() < 1)
                return 0;
        }
    }

    // Coarse search with steps that shrink near the band. For PWMax 255, u is 16 and h is 8; with
    // a lower edge of 2.925, a noise of 2.7 lies between 90 and 95 % of it and raises the bias by
    // 8. Reaching either bias limit ends the search.
    const int32_t u = (U.PWMax + 1) / 16, h = u / 2;
    int32_t readings = 0;
    for (int stepNo = 0; stepNo < 150; ++stepNo) {
        if (s >= lo && s <= hi)
            break;
        int32_t d = 0;
        if (s < lo)
            d = s >= lo * 0.95 ? 1 : (s >= lo * 0.9 ? h : u);
        else
            d = s <= hi * 1.2 ? -1 : (s <= hi * 2.0 ? -h : -u);
        SetBias(std::clamp(U.apdBias + d, lowest, highest));
        if (std::abs(d) > 1)
            Pause(2);
        if (read() < 1)
            return 0;
        ++readings;
        if (U.apdBias <= lowest || U.apdBias >= highest)
            break;
    }
    if (NoiseStats(&L, &s, &U.noiseSpread, 8) < 1)
        return 0;
    if (s >= 0.99 * T && s <= 1.01 * T) {
        U.lastTuneTick = static_cast<int32_t>(plat::TickMs());
        U.apdM = s;
        return U.apdBias;
    }
    // Walks down one step at a time until the noise drops under 99 % of the target. rPrev keeps
    // the noise ratio one step higher, so the two neighbours around the target can be compared
    // afterwards.
    double rPrev = 2.0;
    while (U.apdBias > 0 && s >= 0.99 * T && readings < 199) {
        rPrev = s / sigma0;
        SetBias(U.apdBias - 1);
        double prev = s;
        // Waits for the noise to respond to the step: it reads until one value is lower than the
        // one before. Near the target an extra reading is discarded first. The budget of 199
        // readings, shared with the coarse search, bounds both loops.
        while (readings < 199) {
            if (s < T * 1.02) {
                if (read() < 1)
                    return 0;
                ++readings;
            }
            if (read() < 1)
                return 0;
            ++readings;
            if (s < prev)
                break;
            prev = s;
        }
    }
    // Both figures express distance from the target, the smaller being nearer. With reference 2
    // and kAPD 1.5, 3.06 above gives 1.02 and 2.85 below gives about 1.053, so the bias goes back
    // up. Either choice is checked with a fresh reading, and apdM takes the noise of the bias
    // finally kept.
    const double qUp = rPrev / U.kAPD, qDown = sigma0 > 0 && s > 0 ? U.kAPD / (s / sigma0) : 0.0;
    if (qUp < qDown) {
        SetBias(U.apdBias + 1);
        double s1 = 0;
        NoiseSample(&L, &s1);
        if ((s1 / sigma0) / U.kAPD > qDown)
            SetBias(U.apdBias - 1);
        read();
    } else {
        double s1 = 0;
        NoiseSample(&L, &s1);
        if (s1 > 0 && qUp < U.kAPD / (s1 / sigma0)) {
            SetBias(U.apdBias + 1);
            read();
        } else {
            s = s1;
        }
    }
    U.lastTuneTick = static_cast<int32_t>(plat::TickMs());
    U.apdM = s;
    return U.apdBias;
}

// Fine tuning from the present bias: each pass averages 16 readings, remembers the best bias and
// moves on, usually by one step. Returns the bias sent, or -1 on failure. The argument has no
// effect.
int32_t TAcqDevice2::TuneApd(int32_t) {
    if (error || !unitDesc)
        return -1;
    TUnitOTDR& U = *unitDesc;
    double tol = U.PWMax <= 128 ? 0.02 : 0.01;
    if (U.dM > 0)
        tol = 0.03;
    const double T = U.kAPD * U.apdSigma0, upper = T * (1 + tol), lower = T * (1 - tol);
    const int32_t highest = coolingStop ? U.PWMax : U.MaxApdBias();
    const int32_t lowest = U.MinApdBias();
    if (U.PWMax < 5)
        return -1;
    ApplyModeRegisters();
    SelectOverlay(1, 0);
    const int32_t startSent = U.apdBiasSent;
    double qPrev = 0, sPrev = 0, L = 0;
    int32_t best = U.apdBiasSent, misses = 0;
    for (int pass = 0; pass < kTuneCap; ++pass) {
        double s = 0;
        int32_t r = NoiseStats(&L, &s, &U.noiseSpread, 16);
        // A level above 0.25 is brought down by a tenth of PWMax before the noise is judged.
        if (r >= 1 && L > 0.25 && U.apdBias > 0) {
            SetBias(U.apdBias - U.PWMax / 10);
            Pause(20);
            r = NoiseStats(&L, &s, &U.noiseSpread, 16);
        }
        U.apdM = s;
        if (r < 1 || s <= 0)
            return -1;
        // Closeness to the target on either side, 1 being exact: with T = 3, a noise of 2.85 gives
        // 0.95 and 3.15 about 0.952.
        const double q = s < T ? s / T : T / s;
        const bool improved = q > qPrev;
        const bool inBand = s > lower && s < upper;
        if (improved) {
            best = U.apdBias;
            misses = 0;
        } else if (!inBand) {
            ++misses;
        }
        int state = inBand ? 1 : 0;
        // Ends the tuning within half the tolerance, so q above 0.995 for 1 %. It also ends when a
        // better step jumps across the whole band, since no bias between the two is available.
        if (q + tol * 0.5 > 1.0)
            state = 3;
        if (improved && pass > 0 && ((sPrev < lower && s > upper) || (sPrev > upper && s < lower)))
            state = 3;
        int32_t bias = U.apdBias;
        if (s > upper)
            bias -= s > 2 * upper ? std::max(U.PWMax / 31, 1) : 1;
        else if (s < lower)
            bias += 1;
        bias = std::clamp(bias, lowest, highest);
        if (bias != U.apdBias)
            U.apdBias = bias;
        if (U.apdBias != best) {
            SetBias(U.apdBias);
            Pause(5);
        }
        if ((!improved && misses >= 3 && best - U.apdBias <= 1) || U.apdBias == startSent || state >= 2)
            break;
        qPrev = q;
        sPrev = s;
    }
    // The walk can change apdBias without sending it, so both the stored and the sent value are
    // compared with the best one.
    if (best != U.apdBias || best != U.apdBiasSent)
        SetBias(best);
    if (TLogFile* log = ModuleLog())
        log->Value("TuneAPD", static_cast<int32_t>(plat::TickMs() - startTick));
    const TLaserOTDR* laser = U.CurrentLaser();
    // dM belongs to one bias and is measured again only if it is unknown or was taken at another.
    if (((apdStabilised && !(laser && laser->NW == 1064)) || U.apdSigma0 > 7.0) &&
        (U.dM < 0 || U.apdBiasAtDm != U.apdBias))
        MeasureDm();
    U.tuneLevelLast = L;
    return U.apdBiasSent;
}

// Alternates coarse and fine tuning until bias and cooler hold still, for at most limit rounds.
// Returns 1 when it does not apply, -1 when a sensor cannot be read, 0 when the limit is reached,
// and otherwise the cooler reading times 1000 plus 1: 2.5 gives 2501.
int32_t TAcqDevice2::StabiliseApd(int32_t limit) {
    if (error || !unitDesc || unitDesc->Rt < 0)
        return 1;
    TUnitOTDR& U = *unitDesc;
    double c = 0, t = 0;
    if (!ReadCooler(&c))
        return -1;
    // Cleared first because TuneApd measures dM on a stabilised receiver, which would lengthen the
    // rounds below.
    apdStabilised = 0;
    if (!ReadTemperature(&t, 0))
        return -1;
    for (int32_t k = 1;; ++k) {
        const int32_t b1 = AdjustApdBias(0);
        Pause(750);
        if (t > 35.0)
            Pause(750);
        const double cPrev = c;
        if (!ReadCooler(&c))
            return -1;
        const int32_t b2 = TuneApd(0);
        // Settled means that both tunings agree within one step, the cooler moved by no more than
        // 0.01, and it reads at most 3.5. On a device at 35 degrees or more, a bias below 95 % of
        // PWMax replaces the last condition.
        const bool settled = std::abs(b1 - b2) < 2 && std::fabs(cPrev - c) <= 0.01 &&
                             (c <= 3.5 || (t >= 35.0 && b1 < 0.95 * U.PWMax));
        if (settled)
            break;
        if (k >= limit) {
            U.lastTuneTick = 0;
            U.periodicTuning = 1;
            return 0;
        }
    }
    MeasureApdOffset();
    apdStabilised = 1;
    MeasureDm();
    U.lastTuneTick = 0;
    U.periodicTuning = 1;
    return static_cast<int32_t>(c * 1000 + 1.0);
}

// Periodic upkeep between measurements: renews dM after a bias change and readjusts the bias about
// every 20 seconds. The record's lowM selects whether the reference or the working bias is
// refreshed. Returns 0 when nothing was adjusted.
int32_t TAcqDevice2::pwm(TParametersMF* record) {
    if (gainRangeWord != 0 || !unitDesc || !record)
        return 0;
    TUnitOTDR& U = *unitDesc;
    if (U.apdBiasAtDm >= 0 && U.apdBiasAtDm != U.apdBiasSent)
        MeasureDm();
    const uint32_t now = plat::TickMs();
    // The unsigned difference stays right when the tick counter wraps. With lowM and vM both set
    // the time is not advanced here, so the adjustment remains due at the next call.
    if (U.periodicTuning && now - static_cast<uint32_t>(U.lastTuneTick) >= 20000) {
        const TMeasFlags& f = record->Flags;
        if (!(f.lowM && f.vM))
            U.lastTuneTick = static_cast<int32_t>(now);
        int32_t b = 0;
        if (!(f.twoK && f.Ch2)) {
            b = AdjustApdBias(f.lowM);
            if (f.lowM == 0 && b >= 0)
                if (TLogFile* log = ModuleLog()) {
                    char text[48];
                    std::snprintf(text, sizeof text, "%d %4.2f", b, U.apdM);
                    log->Text("pwm ", text);
                }
        }
        return b;
    }
    return 0;
}
