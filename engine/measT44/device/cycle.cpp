// Around each acquisition cycle: the register words of the analogue path (APD bias, mode, level), the
// gain range, the wait for the board's cycle-end word, and the estimates of signal level, preview
// shots and measurement time.
#include "engine/measT44/device/device.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace measT44;

namespace {

// Sets the analogue path before a cycle, waits for the cycle to end, and predicts levels, preview
// sums and times. Register words are built from unitDesc and the flags and sent through
// CRC_FlexReg; the last bias, mode and range words are remembered, so that an unchanged one is not
// sent again. WaitCykl gets its limits from WaitLimits and advances accumDone, from which
// CRC_SetCkl works out the next cycle. The time estimate builds on PreviewSums, which may call
// ExpectedLevel, and CountForTime inverts that estimate.
double Log5(double x) { return x > 0 ? 5.0 * std::log10(x) : 0.0; }

// Clamping comes before the cast, because an out-of-range conversion is undefined: 3e9 gives
// 2147483647, -2.9 gives -2, and NaN or an infinity gives 0.
int32_t TruncToInt(double x) {
    if (!std::isfinite(x))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(x), -2147483648.0, 2147483647.0));
}

} // namespace

// Scales apdBias from 0..PWMax to a register word. Above 128 steps the value is split in two, and
// a nonzero second asks for the fine part. With 1 to 4 steps the temperature and cooler reading
// can override the setting, and apdBias itself is rewritten.
int32_t TAcqDevice2::ApdBiasWord(int32_t second) {
    if (!unitDesc)
        return 0;
    const int32_t n = unitDesc->PWMax;
    const int32_t s = unitDesc->apdBias;
    if (n > 128) {
        // PWMax 1023 gives t = 8, so a bias of 500 splits into the coarse word 62 * 2 = 124 and
        // the fine word 32 * 4 = 128.
        const int32_t t = (n + 1) / 128;
        return second == 0 ? (s / t) * 2 : (256 / t) * (s % t);
    }
    if (n > 4)
        return (256 / n) * s;
    // Also keeps zero out of the division below.
    if (n < 1)
        return 0;
    int32_t v = (128 / n) * s;
    const double V = unitDesc->coolerReading;
    const double T = unitDesc->boardTemp;
    // A cooler reading above 3.6 on a warm board raises the word to 96 or 128. A reading under
    // 0.02 on a cold board lowers it to 32 or 0. Between these bands the word from apdBias stands.
    if (V > 3.6 && T > 35.0)
        v = 128;
    else if (V > 3.6 && T > 32.0)
        v = 96;
    if (V >= 0 && V < 0.02) {
        if (T < 5.0)
            v = 0;
        else if (T < 10.0)
            v = 32;
    }
    // Brings the setting into line with the word: with PWMax 4, an override of 96 stores 3.
    unitDesc->apdBias = n * v / 128;
    return v;
}

// The caller's value is clamped to 0..PWMax in place. The first word is sent only when it changes,
// while the second goes out on each call once PWMax reaches 128.
int32_t TAcqDevice2::SetApdBias(int32_t* value) {
    if (!unitDesc || !value)
        return 0;
    const int32_t n = unitDesc->PWMax;
    *value = std::clamp(*value, 0, std::max(n, 0));
    unitDesc->apdBias = *value;
    const int32_t w = ApdBiasWord(0);
    if (w != lastBiasWord) {
        lastBiasWord = w;
        CRC_FlexReg(static_cast<uint16_t>(0x0800 + w));
    }
    if (n >= 128)
        CRC_FlexReg(static_cast<uint16_t>(0x0E00 + ApdBiasWord(1)));
    // Marks the bias as sent, so that ApplyModeRegisters does not redo it for sensor kinds below
    // 2.
    unitDesc->apdBiasSent = unitDesc->apdBias;
    return w;
}

int32_t TAcqDevice2::ApplyModeRegisters() {
    if (error || !unitDesc)
        return 0;
    TUnitOTDR& U = *unitDesc;
    const TLaserOTDR* L = U.CurrentLaser();
    // A nonzero PLC counts from 1 and replaces the laser index: PLC 2 selects 1.
    const int32_t ls = (L && L->PLC != 0) ? L->PLC - 1 : U.currentLaser;
    int32_t lp = U.lowPower != 0 ? 1 : 0;
    int32_t g = U.lowG & 1;
    const int32_t nop = pulseWord == 0 ? 1 : 0;
    const float pulse = static_cast<float>(pulseWord * SampleStep());
    // Pulses no longer than Tfrc force low power whatever the unit's setting.
    if (L && L->Tfrc > 0.1 && pulse <= L->Tfrc)
        lp = 1;
    // A negative switch value means inverted polarity; swG2 below follows the same convention.
    if (U.swG_5dB < 0)
        g = 1 - g;

    // The code depends on laser and low power: laser 0 gives 0 or 2, others 10 or 8. An ID
    // containing EL changes that to 2 or 8 for laser 0 and 10 for the rest, and lasers 2 and 3
    // then override both. None of these codes uses bit 2, which is left free for a.
    int32_t c = ls != 0 ? (5 - lp) * 2 : lp * 2;
    if (std::strstr(U.ID.c_str() ? U.ID.c_str() : "", "EL"))
        c = ls == 0 ? lp * 6 + 2 : 10;
    if (ls == 2)
        c = lp ? 1 : 3;
    else if (ls == 3)
        c = lp ? 9 : 11;

    // Kinds from 2 up recompute the word on each call, because it can follow temperature and
    // cooler reading while apdBias stays the same.
    if (sensorKind >= 2 || U.apdBias != U.apdBiasSent) {
        const int32_t w = ApdBiasWord(0) + flags.pwdXapd;
        if (w != lastBiasWord) {
            lastBiasWord = w;
            CRC_FlexReg(static_cast<uint16_t>(0x0800 + w));
        }
        U.apdBiasSent = U.apdBias;
    }

    const int32_t a = (zeroPending || g) ? 1 : 0;
    const int32_t h = boardSettings->hwFilter;
    const int32_t z = zeroPending ? 1 : 0;
    const int32_t m = (U.lowM == 0 && zeroPending == 0) ? 1 : 0;
    // The weights are a 4, h 16, z 32, m 64 and nop 128, so h must be 0 or 1 to stay out of z.
    // With c = 2, a = 1 and m = 1 the word is 70, sent as 0x0A46.
    const uint16_t M = static_cast<uint16_t>(c + 4 * (a + 4 * (h + 2 * (z + 2 * (m + 2 * nop)))));
    if (M != lastModeWord) {
        CRC_FlexReg(static_cast<uint16_t>(0x0A00 + M));
        lastModeWord = M;
    }

    U.M2 = static_cast<int16_t>(flags.M2);
    // Has to be set before b is worked out below, which tests it.
    U.lowPowerReg = static_cast<int16_t>(flags.lowPower);

    const int32_t k = U.SelectMRange(pulse);
    const int32_t b = (U.Wk > 0 && pulse > U.Twk && U.lowPowerReg != 0) ? 1 : 0;
    // Range 2 with b set gives 9, sent as 0x0E89.
    const uint16_t R = static_cast<uint16_t>(b + 4 * k);
    if (R != lastRangeWord) {
        CRC_FlexReg(static_cast<uint16_t>(0x0E80 + R));
        lastRangeWord = R;
    }

    if (U.swG2 != 0) {
        int32_t d = (U.lowG & 2) ? 1 : 0;
        if (U.swG2 < 0)
            d = 1 - d;
        // SetDac sends this only to level-0 boards, as full scale or zero.
        SetDac(d * 65535, 0);
    }
    if (link)
        link->Sleep(5);
    return 1;
}

int32_t TAcqDevice2::SetGainRange(int32_t word) {
    if (error || !link)
        return 0;
    // Older boards get the command on each call; level-3 boards only when the word differs from
    // the last one.
    if (protocolLevel < 3) {
        const uint8_t request[2] = {12, static_cast<uint8_t>(word)};
        Send(request, 2);
        gainRangeWord = word;
        return 1;
    }
    if (word == gainRangeWord)
        return 1;
    gainRangeWord = word;
    return CRC_FlexReg(static_cast<uint16_t>(0xF00 + word)) ? 1 : 0;
}

TAcqDevice::CycleLimits TAcqDevice::WaitLimits(const TParametersMF& r) const {
    CycleLimits l;
    const double scale = r.ScaleAVR > 0 ? r.ScaleAVR : 1;
    // RoundTime covers ScaleAVR accumulations. With 64 readouts of 4 sums, a RoundTime of 1 s and
    // a scale of 1024, the cycle takes 250 ms and the limit is 655 ms, or 1637.5 ms for a nonzero
    // sensorKind.
    l.expectedMs = static_cast<float>(static_cast<double>(readoutCount) * sumsPerReadout * RoundTime(r) * 1000.0 / scale);
    l.limitMs = l.expectedMs * 2.5 + 30.0;
    if (sensorKind != 0)
        l.limitMs *= 2.5;
    l.rounds = TruncToInt(l.limitMs / (pollStep > 0 ? pollStep : 1)) + 1;
    return l;
}

// Sleeps through the expected time, then polls. From level 1 on, the board sends the result word
// by itself. At level 0 a single byte announces the end, and the word is fetched with a 0x00
// request. accumDone grows only when the word has arrived.
bool TAcqDevice::WaitCykl(TParametersMF* r) {
    if (error || !r || !link)
        return false;
    const CycleLimits l = WaitLimits(*r);
    const uint32_t start = plat::TickMs();
    const double sleepMs = std::clamp(std::trunc(static_cast<double>(l.expectedMs)), 0.0, 65535.0);
    link->Sleep(static_cast<int32_t>(sleepMs));

    // The board may be late: polling goes on until twice the limit, counting each empty poll as at
    // least one link time-out where the clock does not move.
    int32_t polls = 0;
    auto elapsed = [&] {
        // With 250 ms slept, a 100 ms time-out and a limit of 655 ms, the eleventh empty poll
        // makes 1350 ms, which passes 1310 and ends the wait even if the clock stands still.
        const double waited = sleepMs + static_cast<double>(polls) * std::max<int32_t>(link->timeout, 1);
        return std::max(static_cast<double>(plat::TickMs() - start), waited);
    };
    auto late = [&] {
        const double ms = elapsed();
        if (ms <= 2.0 * l.limitMs)
            return false;
        SendChecked("WaitCykl", TruncToInt(ms));
        // Set after SendChecked, because a successful recovery there clears error and the time-out
        // would be lost.
        error = kErrCycleTimeout;
        return true;
    };
    if (protocolLevel >= 1) {
        for (;;) {
            uint16_t word = 0;
            const bool arrived = link->ReadWordLE(&word) != 0;
            ++polls;
            if (arrived) {
                lastCycleAnswer = word;
                accumDone += readoutCount * sumsPerReadout;
                return true;
            }
            if (late())
                return false;
        }
    }
    for (;;) {
        uint8_t b = 0;
        const bool arrived = link->ReadByte(&b) != 0;
        ++polls;
        if (arrived)
            break;
        if (late())
            return false;
    }
    if (error)
        return false;
    uint8_t answer[2] = {};
    const bool got = SendByte(0x00) && link->Read(answer, 2) != 0;
    if (!got) {
        error = kErrNoAnswer;
        return false;
    }
    lastCycleAnswer = static_cast<uint16_t>(answer[0] | answer[1] << 8);
    accumDone += readoutCount * sumsPerReadout;
    return true;
}

bool TAcqDevice2::WaitCykl(TParametersMF* r) {
    if (!TAcqDevice::WaitCykl(r))
        return false;
    const TLaserOTDR* laser = unitDesc ? unitDesc->CurrentLaser() : nullptr;
    // Switches the boost on as soon as a cycle ends, so that it runs between cycles; the next
    // CRC_SetCkl waits out the rest and switches it off.
    if (laser && laser->FPl == 2 && measMode == 1 && unitDesc->currentLaser >= 0 && unitDesc->currentLaser < 8) {
        CRC_FlexReg(static_cast<uint16_t>(0x0E00 + (1 << unitDesc->currentLaser)));
        boostTick = plat::TickMs();
    }
    return true;
}

double TAcqDevice2::ExpectedLevel(TParametersMF* r) {
    if (!r || !unitDesc)
        return 0.0;
    TUnitOTDR& U = *unitDesc;
    const TLaserOTDR* L = U.CurrentLaser();
    const double o = U.MGain(r->Flags.Ch2 != 0, true, r->PulseNs);
    double x = L ? std::fabs(L->P1) : 0.0;
    // Without a laser level or a positive pulse there is nothing to estimate, and the logarithm
    // below would have no valid input.
    if (x == 0 || !(r->PulseNs > 0))
        return 0.0;
    // The pulse counts in microseconds: 1000 ns changes nothing and 10 ns adds 10.
    x -= 5.0 * std::log10(r->PulseNs * 0.001);
    if (U.Tfrc >= r->PulseNs)
        x -= L->powerFactor;
    if (r->Flags.lowPower)
        x -= L->swP;
    const double T = U.boardTemp;
    // Adds 0.01 per degree above 25, for sensor kind 0 only; a temperature outside -30..70 is
    // ignored.
    if (T > -30.0 && T < 70.0 && sensorKind == 0)
        x += (T - 25.0) * 0.010000000000000002;
    if (!r->Flags.lowM && !r->Flags.vM)
        x -= o;
    const double G = U.SensitivityScale();
    const bool gOn = r->Flags.lowG || r->Flags.vG;
    if (o > 0.1)
        return gOn ? x + Log5(G) : x;
    if (gOn)
        return x;
    const double y = x - Log5(G);
    // G is taken before this and G2 after it. The change stays in the unit, where
    // ApplyModeRegisters later reads lowM for its mode word.
    U.lowM = 0;
    const double G2 = U.SensitivityScale();
    // G2 is a divisor below, so without a positive value the last correction is left out.
    if (G2 <= 0)
        return y;
    return y - Log5(U.LinearityFactor(1.0) / U.LinearityFactor(1.0 / G2));
}

int32_t TAcqDevice2::PreviewSums(TParametersMF* r) {
    if (!r || !unitDesc || unitDesc->laserCount <= 0)
        return 0;
    const int32_t scale = r->ScaleAVR;
    int32_t v = 0;
    if (r->fastMode) {
        v = ((r->Flags.hwFilter & 1) == 0 && unitDesc->dM >= 8.0 && scale < 900) ? scale / 5 : scale / 10;
    } else {
        // Keeps the index inside the laser table; laserCount was found positive above.
        const int32_t n = std::clamp<int32_t>(r->NumLaser, 0, std::max(unitDesc->laserCount - 1, 0));
        const TLaserOTDR& N = unitDesc->lasers[n];
        if (flags.ModeZ == 0 && r->Flags.lowM == 0 && N.FPl == 0) {
            v = scale / 4;
        } else {
            v = r->Sum > 0 ? TruncToInt(scale / r->Sum) : 0;
            if (gainRatio > 1.0) {
                if (N.FB[0] == 'M')
                    v /= 2;
                // Few averages shrink the preview in proportion: 2 averages with v = 256 give 64.
                if (r->AVR < 5)
                    v = r->AVR * v / 8;
                if (ExpectedLevel(r) > unitDesc->dM + 2.0)
                    v /= 8;
                else if (r->extraNs > r->LmaxNs * 0.5)
                    v /= 2;
            }
        }
    }
    if (r->extraNs > r->LmaxNs)
        v /= 2;
    // The floor is one full set of sums: sumCount 63 with Sum 4 gives at least 15, however far the
    // divisions above went.
    return std::max(v, r->Sum > 0 ? TruncToInt(sumCount / r->Sum) : 0);
}

double TAcqDevice2::EstimateMeasTime(TParametersMF* r, int32_t d) {
    if (!r || r->ScaleAVR == 0)
        return 0.0;
    const int32_t scale = r->ScaleAVR;
    // The integer division counts whole scales only. With d = 10240, scale 1024, 100000 ns per
    // shot and Serial 1, this is 10 * 0.1024 = 1.024 s.
    double y = static_cast<double>(d / scale) * (r->extraNs + r->LmaxNs) * scale * r->Serial * 1e-9;
    int32_t i = 0;
    // Counts the averaging steps up to 64 or AVR that IsAveragingAllowed accepts; each is charged
    // 500 points of transfer below.
    for (int32_t v = 1; v <= 64 && v <= r->AVR; ++v)
        if (IsAveragingAllowed(*r, static_cast<int64_t>(scale) * v))
            ++i;
    const double pt = PointTime();
    double p = pt > 0 ? std::trunc((r->L2 - r->L1) / pt) : 0.0;
    if (r->Flags.vG || r->Flags.vM) {
        const double preview = static_cast<double>(PreviewSums(r)) / scale * RoundTime(*r);
        y += preview;
        p = std::trunc(p * 1.3);
        if (r->Flags.vG && r->Flags.vM) {
            y += preview * 0.25;
            p += 800;
        }
    }
    const double takt = r->Takt != 0 ? r->Takt : 1;
    const double sums = sumCount != 0 ? sumCount : 1;
    // Overhead shared out over takt and sums: 5 / 4 / 63 adds about 2 percent.
    y = ((flags.vA ? 7.0 : 5.0) / takt / sums + 1.0) * y;
    if (!link)
        return y;
    const double speed = link->GetSpeed();
    const double f = link->GetBlockSize() == -1 ? 1.0 : 0.8;
    if (!(speed > 0))
        return y;
    // Transfer time at three bytes per point, with a tenth of the link speed as bytes per second.
    // At 115200, 8000 points and 4 steps make 30000 / 11520, about 2.6 s, and a quarter more when
    // a block size is set.
    return y + (p + 500.0 * i) * 3.0 / (speed * f * 0.1);
}

// Starts from t / k, where k is the time of one average plus 10 percent, then corrects twice by
// the error of EstimateMeasTime. With k = 0.11264 and t = 10 the start is 89; an estimate of 12 s
// lowers it to 71.
int32_t TAcqDevice2::CountForTime(TParametersMF* r, double t) {
    if (!r)
        return 0;
    const float k = static_cast<float>(r->ScaleAVR * (r->extraNs + r->LmaxNs) * r->Serial * 1.1e-9);
    if (!(k > 0))
        return 0;
    const int32_t c = TruncToInt(t / k + 0.5);
    const uint16_t saved = r->AVR;
    // EstimateMeasTime reads AVR from the record, so the trial counts are stored there, limited to
    // 16 bits, and the caller's value is put back before returning.
    r->AVR = static_cast<uint16_t>(std::clamp(c, 0, 0xFFFF));
    const double e1 = EstimateMeasTime(r, r->ScaleAVR * c);
    r->AVR = static_cast<uint16_t>(std::clamp(TruncToInt(c - (e1 - t) / k), 0, 0xFFFF));
    const double e2 = EstimateMeasTime(r, r->ScaleAVR * c);
    r->AVR = saved;
    return TruncToInt(c - (e2 - t) / k);
}

int32_t TAcqDevice2::OffsetPoints(int32_t ratio) {
    // The ratio packs two signed 16-bit numbers, numerator low and denominator high: 0x00020003
    // means 3/2. With an offset of -10 and a step of 0.5, the result is 20 / 2 * 3 = 30 points.
    const int16_t numerator = static_cast<int16_t>(ratio & 0xFFFF);
    const int16_t denominator = static_cast<int16_t>((ratio >> 16) & 0xFFFF);
    const double step = SampleStep();
    if (denominator == 0 || !(step > 0))
        return 0;
    return TruncToInt((-StartOffset() / step) / denominator * numerator);
}
