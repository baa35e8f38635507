// The receiver's zero level: the board's sum and sum-of-squares exchange over a stretch of its memory,
// the walk over the memory rows, the dark level of a quick acquisition, the offset DAC that brings the
// dark level to its target, and the optical power reading.
#include "engine/measT44/device/device.h"

#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/instrument/unit_roles.h"
#include "engine/measT44/acq/acqtrace.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace measT44;

namespace {

// trunc(log10(x) / log10(2) + 1): the significant bits; 0 for 0.
int32_t SignificantBits(uint32_t x) {
    if (x == 0)
        return 0;
    // The cast drops the fraction, so 1000 gives 9.97 + 1 = 10.97 and thus 10 bits. Zero is
    // answered above because its logarithm is minus infinity.
    return static_cast<int32_t>(std::log10(static_cast<double>(x)) / std::log10(2.0) + 1.0);
}

// High byte first, the order of each 16-bit word in the requests below: 0x1234 goes out as 0x12,
// 0x34.
void PutWord(uint8_t* p, uint16_t w) {
    p[0] = static_cast<uint8_t>(w >> 8);
    p[1] = static_cast<uint8_t>(w & 0xFF);
}

uint32_t ToU32(double x) {
    // Written as a negation so that NaN lands here too, along with zero and negatives. Together
    // with the cap below it keeps the cast within range, as converting an out-of-range double is
    // undefined.
    if (!(x > 0))
        return 0;
    return x >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(x);
}

} // namespace

double TAcqDevice::UnitRoleValue(const char* key, int32_t laser) const {
    const double fallback = UnitRoleDefault(key);
    if (!unitDesc || !unitDesc->descriptionText.c_str())
        return fallback;
    TIni ini;
    ini.LoadText(unitDesc->descriptionText.c_str());
    TString section = "Unit";
    if (laser >= 0) {
        // A negative laser reads the "Unit" section, others the laser's own section. An index past
        // the last laser gets the default and never reaches LaserName.
        if (laser >= unitDesc->laserCount)
            return fallback;
        section = unitDesc->LaserName(laser);
    }
    TIniSection* s = ini.FindSection(section.c_str());
    const TIniKey* k = s ? s->FindKey(key) : nullptr;
    return k && k->Value() ? k->GetFloat(fallback) : fallback;
}

// Fits the ceiling into 24 bits, or 27 for wide sums. A 26-bit ceiling with limit 24 is shifted
// right by 2 and shiftOut becomes -2; a 20-bit one stays as it is and gets scaleShift 4, so
// refScaled is 16 times the ceiling. The ceilings are reduced in place, so they must be loaded
// afresh before another call, which would otherwise reset shiftOut to 0.
void TAcqDevice::NormalizeZeroRef() {
    TZeroRef& z = zeroRef;
    const int32_t limit = z.wideSum ? 27 : 24;
    z.shiftOut = 0;
    int32_t bits = SignificantBits(z.fullCeiling);
    if (bits > limit) {
        const int32_t excess = bits - limit;
        z.fullCeiling >>= excess;
        z.fullCeilingPlus >>= excess;
        z.shiftOut = limit - bits;
        bits = limit;
    }
    z.scaleShift = limit - bits;
    z.refScaled = z.fullCeiling << z.scaleShift;
}

uint32_t TAcqDevice::SubtractRefOffset(uint32_t v) const {
    return v >= zeroRef.fullCeilingPlus ? v - zeroRef.fullCeilingPlus : v;
}

uint32_t TAcqDevice::ZeroFromMean(double m) const {
    if (m >= zeroRef.fullCeilingPlus)
        m -= zeroRef.fullCeilingPlus;
    // The level is the distance of the mean below the ceiling, on the scale of refScaled. With a
    // ceiling of 1000 and scaleShift 14, a mean of 900 gives 100 * 16384 = 1638400. A mean above
    // the ceiling turns negative and ToU32 makes it 0.
    return ToU32((static_cast<double>(zeroRef.fullCeiling) - m) * std::ldexp(1.0, zeroRef.scaleShift) + 0.5);
}

// Two exchanges with the board: the first returns the sum, from which the mean is formed, the
// second takes that mean and returns the sum of squares for the noise. Each output pointer may be
// null. On false, fullScale and zero may already have been written.
bool TAcqDevice::ZeroMeasure(int32_t start, int32_t step, int32_t count, uint32_t* zero, uint32_t* noise,
                             uint32_t* fullScale) {
    if (error || !link)
        return false;
    if (fullScale)
        *fullScale = zeroRef.refScaled;
    // Leaves out the first tenth of the stretch: start 0 and count 1000 become 100 and 900.
    if (extraPoints != 0) {
        const int32_t d = static_cast<int32_t>(count * 0.1);
        start += d;
        count -= d;
    }
    if (count <= 0)
        return false;
    const bool level3 = protocolLevel >= 3;
    const int32_t ring = ringLength > 0 ? ringLength : 1;
    const uint8_t shiftByte = static_cast<uint8_t>(zeroRef.shiftOut & 0xFF);
    // The double modulo keeps the ring position non-negative: -3 in a ring of 100 becomes 97. The
    // other three words simply wrap at 16 bits.
    const uint16_t words[4] = {static_cast<uint16_t>(((startWord + start) % ring + ring) % ring),
                               static_cast<uint16_t>(writePos + start), static_cast<uint16_t>(step),
                               static_cast<uint16_t>(count)};
    // Opcode, shift and four words make the 10 bytes sent first. The last two bytes are room for
    // the mean, which the 'z' request below appends.
    uint8_t request[12] = {static_cast<uint8_t>(level3 ? 'y' : 'x'), shiftByte};
    // From level 3 on, the shift byte and the four words are summed modulo 65536 and given to
    // ReadAccumulator as its second argument; older levels pass -1 instead.
    int32_t seed = shiftByte;
    for (int i = 0; i < 4; ++i) {
        PutWord(request + 2 + 2 * i, words[i]);
        seed += words[i];
    }
    uint64_t sum = 0;
    if (!Send(request, 10))
        return false;
    ReadAccumulator(&sum, level3 ? seed % 65536 : -1);
    if (error == kErrZeroCheck) {
        SendChecked("crcZero", kErrZeroCheck);
        return false;
    }
    if (error)
        return false;

    double mean = static_cast<double>(sum) / count;
    if (mean >= zeroRef.fullCeilingPlus)
        mean -= zeroRef.fullCeilingPlus;
    if (zero)
        *zero = ZeroFromMean(mean);

    // Rounded to the nearest whole number, as the board takes a 16-bit mean. The squares must be
    // taken about this mean, because their average is used below as the variance with no further
    // correction.
    const uint16_t meanWord = static_cast<uint16_t>(static_cast<int64_t>(mean + 0.5) & 0xFFFF);
    // Level 3 continues the exchange with just the two mean bytes; older levels repeat the whole
    // request under another opcode with the mean at its end.
    if (level3) {
        uint8_t word[2];
        PutWord(word, meanWord);
        if (!Send(word, 2))
            return false;
    } else {
        request[0] = 'z';
        PutWord(request + 10, meanWord);
        if (!Send(request, 12))
            return false;
    }
    uint64_t squares = 0;
    ReadAccumulator(&squares, level3 ? meanWord : -1);
    if (error == kErrZeroCheck) {
        SendChecked("crcSQR", kErrZeroCheck);
        return false;
    }
    // Squares of exactly zero are a valid result and the one way to report noise 0; the normal
    // path below never reports less than 1.
    if (squares == 0 && error == 0) {
        if (noise)
            *noise = 0;
        return true;
    }
    if (error) {
        SendChecked("zero", accumDone);
        // Replaces whatever code ReadAccumulator left, so callers see one error for a failed
        // second exchange, apart from the checksum error handled above.
        error = kErrNegativeZero;
        return false;
    }
    double v = static_cast<double>(squares) / count;
    if (v <= 0)
        v = 1.0;
    // Root of the mean square, on the same scale as the zero level: squares 40000 over 100 points
    // give 20, and with scaleShift 4 that is 320.
    if (noise)
        *noise = std::max<uint32_t>(ToU32(std::ldexp(1.0, zeroRef.scaleShift) * std::sqrt(v) + 0.5), 1);
    return true;
}

// Runs ZeroMeasure on each memory row the stretch touches and averages the results by their point
// counts. Returns the level, or 0 on failure, in which case the output pointers are left
// untouched.
int32_t TAcqDevice2::ZeroCalibration(int32_t start, int32_t step, int32_t count, uint32_t* zero, uint32_t* noise,
                                     uint32_t* fullScale) {
    if (error)
        return 0;
    step = std::max(step, 1);
    if (flags.twoK) {
        SetDac((zeroDacCounter * 256) & 0xFFF0, 1);
        ++zeroDacCounter;
    }
    if (flags.ModeZ) {
        count /= 2;
        start /= 2;
    }
    if (count <= 0)
        return 0;
    // Each row overwrites these two fields for ZeroMeasure, so both the failing and the normal
    // exit put them back.
    const int32_t savedStart = startWord;
    const int32_t savedBase = writePos;
    double Z = 0, N = 0;
    // Bits 12 to 15 of accumDone choose the level in sixteenths: 0x3000 sets it 3/16 of the way
    // from offsetLow to offsetHigh.
    if (flags.vZ && (accumDone & 0x1000))
        SetOffsetLevel(offsetLow + ((accumDone / 4096) % 16) * (offsetHigh - offsetLow) * 0.0625);
    // The clamp bounds the walk to five rows of six words, which start at word 2 of the table.
    const int32_t rows = std::clamp<int32_t>(segmentTable[1], 1, 5);
    int32_t remaining = count;
    uint32_t full = 0;
    for (int r = 0; r < rows && remaining > 0; ++r) {
        const uint16_t* row = segmentTable + 2 + 6 * r;
        const int32_t len = row[4];
        // The stretch begins beyond this row, so start is made relative to the next one.
        if (start >= len) {
            start -= len;
            continue;
        }
        // Points of this row on the step grid, rounded up: length 1000, start 1 and step 3 give
        // 1001 / 3 = 333, the last at 997.
        const int32_t n = std::min((len + step - start - 1) / step, remaining);
        if (n <= 0)
            break;
        remaining -= n;
        if (rows > 1 || flags.ModeZ)
            SelectOverlay(row[2], row[0]);
        if (!flags.vA)
            startWord = row[1];
        writePos = row[3];
        ringLength = len;
        if (flags.vA2)
            startWord = len > 0 ? (startWord + lastCycleAnswer) % len : startWord;
        else
            ringLength = 16384 - bufferStart;
        uint32_t z = 0, s = 0;
        if (!ZeroMeasure(start, step, n, &z, &s, &full)) {
            startWord = savedStart;
            writePos = savedBase;
            return 0;
        }
        // Weighting by n makes the later division by count a mean over points: 600 points at 100
        // and 400 at 200 give 140.
        Z += static_cast<double>(z) * n;
        N += static_cast<double>(s) * n;
        start = ((len + step - start - 2) % step + step) % step;
    }
    startWord = savedStart;
    writePos = savedBase;
    const uint32_t level = ToU32(Z / count);
    if (zero)
        *zero = level;
    if (noise)
        *noise = ToU32(N / count);
    if (fullScale)
        *fullScale = full;
    // A true level of 0 is returned as 1, since 0 means failure; the exact value is in *zero.
    return level == 0 ? 1 : static_cast<int32_t>(std::min<uint32_t>(level, 0x7FFFFFFF));
}

double TAcqDevice2::MeasureZeroLevel(double* ratio) {
    TParametersMF q;
    if (unitDesc)
        q.Unit = unitDesc->ID;
    q.LmaxNs = 196608.0;
    q.L2 = 196608.0;
    q.L1 = 0;
    q.extraNs = 0;
    q.PulseNs = 0;
    q.Serial = 1;
    q.Takt = 2;
    q.X = 1;
    q.Sum = 1.0;
    // Clamped before the narrowing, which would turn 65536 into 0.
    q.ScaleAVR = static_cast<uint16_t>(std::clamp(sumCount, 1, 0xFFFF));
    q.AVR = 1;
    q.NumLaser = 0;
    q.Flags.lowM = 1;
    TAcqTrace trace;
    trace.NoiseFirst = 800;
    const double level = QuickAcquire(&q, &trace);
    // The ratio is 0 when no noise was found, which avoids a division by zero.
    if (ratio)
        *ratio = trace.Noise != 0 ? static_cast<double>(trace.Ceiling) / trace.Noise : 0.0;
    return level;
}

int32_t TAcqDevice2::NoiseAPD() {
    if (error || !unitDesc || unitDesc->laserCount == 0)
        return 0;
    const double target = noiseTarget;
    if (unitDesc->PWMax > 4) {
        // The bias search of an APD receiver comes before the offset adjustment.
        if (TLogFile* log = ModuleLog())
            log->Value("NoiseAPD", static_cast<int32_t>(plat::TickMs() - startTick));
    }
    int32_t v = apdOffset - 4096;
    double L1 = 0;
    for (int i = 0; i < 5; ++i) {
        if (protocolLevel == 0) {
            const uint16_t w = static_cast<uint16_t>(v / 16);
            const uint8_t request[4] = {0xA3, 1, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 0xFF)};
            uint8_t b = 0;
            if (!Send(request, 4) || !ReceiveByte(&b)) {
                error = kErrDac;
                return 0;
            }
        }
        link->Sleep(20);
        // v moves on before the measurement, so L1 belongs to the setting 4096 below v. The slope
        // calculation after the loop relies on this.
        v += 4096;
        L1 = MeasureZeroLevel(nullptr);
        if (error)
            return 0;
        if ((L1 >= 0.001 && L1 <= 0.9) || v >= 64000)
            break;
    }
    // From level 1 on the loop sent no offset, so there is nothing to adjust and the stored offset
    // and slope stay as they were.
    if (protocolLevel >= 1)
        return 1;
    SetDac(v, 1);
    link->Sleep(20);
    const double L2 = MeasureZeroLevel(nullptr);
    // Fall of the level per DAC unit. With L1 0.5, L2 0.4 and target 0.2, the missing 0.2 is two
    // steps of 4096, so v rises by 8192. The clamp keeps a tiny slope from overflowing the integer
    // cast.
    const double slope = (L1 - L2) / 4096.0;
    if (slope != 0)
        v += static_cast<int32_t>(std::clamp((L2 - target) / slope, -1e6, 1e6));
    v = std::clamp(v, 0, 65535);
    SetDac(v, 1);
    link->Sleep(20);
    apdOffset = v;
    offsetSlope = slope;
    // The level is dropped here, but an error during this last acquisition still makes the
    // adjustment fail.
    MeasureZeroLevel(nullptr);
    return error == 0 ? 1 : 0;
}

bool TAcqDevice2::SetOffsetLevel(double level) {
    if (protocolLevel >= 1)
        return true;
    if (error || !link)
        return false;
    // Without a measured slope the offset stays where the adjustment left it.
    const double shift = offsetSlope != 0 ? (fillRatio[0] - level) / offsetSlope : 0.0;
    const int32_t v = static_cast<int32_t>(std::clamp(shift + apdOffset, 0.0, 65535.0));
    // The request carries the value without its low four bits: 32000 is sent as 2000, bytes 0x07
    // and 0xD0. The board must answer with a byte, otherwise the call fails with kErrDac.
    const uint16_t w = static_cast<uint16_t>(v / 16);
    const uint8_t request[4] = {0xA3, 1, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 0xFF)};
    uint8_t b = 0;
    if (!Send(request, 4) || !ReceiveByte(&b)) {
        error = kErrDac;
        return false;
    }
    return true;
}

// Gives the power in dBm, or a linear reading when range is negative. Returns 0 when there is no
// reading, otherwise eight times the ADC value or a small code.
int32_t TAcqDevice2::ReadPowerMeter(double* dBm, int32_t range) {
    if (!unitDesc)
        return 0;
    TUnitOTDR& U = *unitDesc;
    double unused = 0;
    double& out = dBm ? *dBm : unused;
    if (U.kPW > 10.0)
        return 0;
    uint16_t raw = 0;
    if (U.lowM == 0 && U.dM > 0) {
        U.lowM = 1;
        ApplyModeRegisters();
        if (!ReadAdc(&raw, 22))
            return 0;
    }
    if (U.A25 != 0 && U.oPW == 0 && MeasureZeroLevel(nullptr) < 1e-6)
        return 0;
    int32_t code = 0;
    double p = 0;
    if (U.A25 != 0) {
        if (U.boardTemp == 25.0) {
            double t = 0;
            if (!ReadTemperature(&t, 0))
                return 0;
        }
        p = ZeroLevelValue(0);
        code = fillRatio[0] > 0.99 ? 3 : 1;
    }
    if (U.oPW != 0) {
        if (!ReadAdc(&raw, 22))
            return 0;
        // A weak signal is read again with lowM 0 after 20 ms of settling. With oPW 800 the
        // threshold is 100 + 120 = 220.
        if (raw < U.oPW / 8 + 120 && U.dM > 0 && zeroPending == 0) {
            U.lowM = 0;
            ApplyModeRegisters();
            if (link)
                link->Sleep(20);
            if (!ReadAdc(&raw, 22))
                return 0;
        }
        p = raw;
        if (range < 0) {
            out = p * 8;
            return code;
        }
        // Takes off the ADC's resting value, an eighth of oPW: raw 300 with oPW 800 leaves 200.
        // The linear reading above returns before this.
        p -= U.oPW * 0.125;
    } else if (range < 0) {
        out = p;
        return code;
    }
    // Keeps the logarithm finite when the signal is at or below the resting value.
    p = std::max(p, 0.1);
    out = 10.0 * std::log10(p / 65535.0) + U.kPW;
    // A reading taken with lowM 0 is lowered by twice dM: a dM of 10 takes off 20 dB.
    if (zeroPending == 0)
        out -= (1 - U.lowM) * U.dM * 2.0;
    U.lowM = 1;
    ApplyModeRegisters();
    return raw != 0 ? raw * 8 : code;
}
