// Acquisition planning: the time of the first sample, points of times, the windows and rows of the
// board's acquisition memory for a measurement record, the averaging split into shots and read-outs,
// and the parameter block written into the board's data memory.
#include "engine/measT44/device/device.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "links/port/port.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace measT44;

namespace {

// The answer to command 0x91 by which WriteParamBlock knows that the block was taken.
constexpr uint8_t kAck = 0x07;
constexpr int32_t kRowSelector[5] = {0, 4, 5, 6, 7};
constexpr int kRows = 5;
// Must equal the number of words FormatParamBlock writes, since the word buffer and the transfer
// are both sized by it.
constexpr int kBlockWords = 43;

// Two header words precede rows of six words, so row 3, field kLength is word 24 and the five rows
// end at word 31.
uint16_t& Row(uint16_t* table, int row, int field) { return table[2 + 6 * row + field]; }

// Field order of a row.
enum { kSelA, kRingStart, kSelB, kSecondBase, kLength, kCount };

// A cast of a double outside the int32 range is undefined, so large values are limited first and
// infinity or NaN becomes 0. Fractions are cut towards zero, so -0.9 gives 0.
int32_t TruncToInt(double x) {
    if (!std::isfinite(x))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(x), -2147483648.0, 2147483647.0));
}

} // namespace

// Nanoseconds per sampling step, or 0 without a clock, which PlanAcquisition and PositionOf test
// before they divide by it.
double TAcqDevice2::SampleStep() const { return devInfo.clock > 0 ? 2000.0 / devInfo.clock : 0.0; }

// The phases share one spacing between them: a step of 20 ns, pointSpacing 4 and two phases give
// points 40 ns apart.
double TAcqDevice2::PointTime() { return phases > 0 ? SampleStep() * pointSpacing / phases : 0.0; }

double TAcqDevice2::StartOffset() {
    const double step = SampleStep();
    int32_t k = 0;
    // The whole steps before the first point depend on the phases: at pointSpacing 10 a single
    // phase gives 3, several phases give 5.
    if (phases == 1)
        k = ((pointSpacing - 2) / 2) - 1;
    else if (phases > 1 && pointSpacing > 2)
        k = pointSpacing / 2;
    const TLaserOTDR* laser = unitDesc ? unitDesc->CurrentLaser() : nullptr;
    return k * step + PointTime() + startCorrection -
           (boardSettings->firstSampleOffset * step * 0.5 + boardSettings->fixedDelay * 0.1) - (laser ? laser->dT : 0.0) -
           delayNs;
}

// Turns a time into a point index using the current spacing and lead offset, so these must be set
// before the call. With a window above 0, the points from that index on lie behind the gap.
int32_t TAcqDevice2::PositionOf(double t, int32_t window) {
    const double step = SampleStep();
    if (step <= 0 || pointSpacing == 0)
        return 0;
    const double start = StartOffset();
    if (window > 0) {
        const double y = (leadOffset + static_cast<double>(pointSpacing) * window) * step + start;
        if (t >= y) {
            // Times inside the gap map to its first point. With step 20, start 0, no lead, spacing
            // 4, window 100 and gap 40, the gap runs from 8000 to 8800 and a time of 9600 gives
            // point 110.
            if (t < y + gapOffset * step)
                return window;
            return TruncToInt(((t - y) / step - gapOffset) / pointSpacing + window);
        }
    }
    return TruncToInt((((t - start) / step) - leadOffset) / pointSpacing);
}

// Turns a measurement record into members and writes them to the board. The record is changed too:
// pulse length, crcMode and ScaleAVR come back as they are really used. Returns 0 with error set
// when the record cannot be planned.
int32_t TAcqDevice2::PlanAcquisition(TParametersMF* r) {
    if (!r || error)
        return 0;
    // The cycle command carries Takt / 2 in a signed byte: an odd Takt would run as the even one below it
    // while the trace keeps the odd one, a larger one not at all.
    const bool taktRuns = r->Takt >= 2 && r->Takt <= 254 && r->Takt % 2 == 0;
    if (r->Serial < 1 || !taktRuns || r->X < 1 || !(r->Sum > 0) || !(r->LmaxNs > 0) || !(SampleStep() > 0)) {
        // Nothing of the plan is defined for these: the divisions below need them.
        LogError("PlanAcquisition", "Serial, Takt, X, Sum or range out of range");
        error = kErrPlan;
        return 0;
    }
    if (unitDesc && r->Unit != unitDesc->ID && r->Unit == "***") {
        error = kErrOtherBoard;
        return 0;
    }
    const double step = SampleStep();
    // Rounded up to an even word, so 5 becomes 6.
    bufferStart = (devInfo.passportWord + 1) / 2 * 2;
    readBlock = 64;
    bufferSpan = (overlayLevel * 8192 - bufferStart) * (r->Flags.ModeZ ? 2 : 1);

    if (unitDesc) {
        unitDesc->currentLaser = r->NumLaser;
        unitDesc->lowG = static_cast<int16_t>(r->Flags.lowG);
        unitDesc->lowPower = static_cast<int16_t>(r->Flags.lowPower);
        unitDesc->lowM = static_cast<int16_t>(r->Flags.lowM);
    }
    boardSettings->hwFilter = static_cast<uint16_t>(r->Flags.hwFilter);
    boardSettings->row11 = 0;
    // The stricter of the two modes is stored in the record first, because the next line
    // overwrites all flags with the record's.
    r->Flags.crcMode = std::max(r->Flags.crcMode, flags.crcMode);
    flags = r->Flags;
    if (unitDesc && unitDesc->PWMax >= 127 && flags.Ch2 == 0)
        flags.reserved18 = 1;
    flags.vA = r->AVR < 16 ? 0 : r->Flags.vA;
    flags.vZ = r->AVR < 2 ? 0 : r->Flags.vZ;
    if (unitDesc && unitDesc->laserCount > 0)
        if (const TLaserOTDR* laser = unitDesc->CurrentLaser(); laser && r->PulseNs > laser->Tmax)
            r->PulseNs = laser->Tmax;

    // Cuts to whole steps but forgives an eighth of a step: at 20 ns a pulse of 99 ns gives 5, one
    // of 97 ns gives 4.
    pulseWord = TruncToInt(r->PulseNs / step + 0.125);
    if (flags.twoK)
        SetGainRange(flags.twoK * 3);

    dlValue = r->dL;
    phases = r->Serial;
    pointSpacing = r->Takt;
    xFactor = r->X;
    sumValue = r->Sum;
    // PositionOf reads the lead offset, so one left by an earlier plan would shift each position
    // computed below.
    leadOffset = 0;
    gapOffset = 0;
    extraPoints = TruncToInt(r->extraNs / step);
    splitPoints = 0;

    const int32_t takt = pointSpacing;
    const int32_t pL = PositionOf(r->LmaxNs);
    int32_t a = pL + 3;
    const int32_t p0 = PositionOf(0);
    // Capacities in points per phase: bankAll for the whole buffer, bank for the first 16384
    // words, cap for the same with interleaving. A bufferStart of 64 and four phases give a bank
    // of 4080 and, interleaved, a cap of 8160.
    const int32_t bankAll = bufferSpan / phases;
    int32_t bank = (16384 - bufferStart) / phases;
    const int32_t cap = bank * (r->Flags.ModeZ ? 2 : 1);
    int32_t e2 = PositionOf(r->L2) + 3;
    int32_t q = PositionOf(r->L1) - 30;

    // The section up to L2 fits but the full range does not, so the window is cut and the overhang
    // becomes a gap in steps, rounded up to a multiple of 4. With pL = 5000, cap = 4080 and Takt 2
    // the gap is 1848.
    if (e2 < cap && a > cap) {
        a = cap - 1;
        gapOffset = (std::max((pL + 3 - cap) * takt, 0) + 3) / 4 * 4;
    }
    const int32_t e = a;
    // Here the range itself fits and only its end index is too high, so the start moves instead.
    // The new lead offset changes what PositionOf returns, hence the second computation of e2.
    if (pL - p0 + 1 < cap && a > cap) {
        leadOffset = (std::max((e - cap) * takt, 0) + 3) / 4 * 4;
        q = leadOffset / takt;
        e2 = PositionOf(r->L2) + 3;
    }
    const int32_t pEnd = PositionOf(r->extraNs + r->LmaxNs) + 3;
    const int32_t tail = pEnd > a ? pEnd - a : 0;
    if (q < 0)
        q = 0;
    const int32_t p00 = PositionOf(0);
    const int32_t pw = e2 - q;
    const int32_t span = e - q;
    flags.ModeZ = r->Flags.ModeZ;

    if (Zovl == 1 && span >= cap && pw < cap) {
        const int32_t n = (r->Flags.ModeZ && pw < cap * 0.4) ? cap / 2 - pw : cap - pw;
        // The room left beside the section of interest goes to a second stretch behind the gap,
        // with an odd number of points: 1080 free points give 1079. A negative result drops that
        // stretch and shortens the section.
        splitPoints = n / 2 * 2 - 1;
        if (splitPoints < 0) {
            splitPoints = 0;
            e2 = cap - (p00 - 1);
        }
        gapOffset = (e - splitPoints - e2) * takt;
    } else if (span >= bankAll) {
        splitPoints = (bankAll - pw) / 2 * 2 - 1;
        if (splitPoints < 0) {
            splitPoints = 0;
            e2 = bankAll - (p00 - 1);
        }
        gapOffset = (e - splitPoints - e2) * takt;
    } else {
        gapOffset = 0;
    }

    if (tail > 0) {
        if (splitPoints + pw >= bank)
            bank = splitPoints + pw < cap ? cap : bankAll;
        // With a gap already planned, the extra range only lengthens it. Otherwise the tail is
        // appended if it fits, or a gap is opened in front of a short stretch, and without room
        // for either the extra points are dropped.
        if (gapOffset != 0) {
            gapOffset += extraPoints;
        } else {
            const int32_t s = tail / 64 * 2;
            splitPoints = s;
            if (s + a < bank) {
                if (tail + a >= bank) {
                    e2 = a;
                    q = 0;
                    gapOffset = (tail - s) * takt;
                } else {
                    splitPoints = 0;
                    a += tail;
                }
            } else if (pw + 2 < bank) {
                if (s + pw > bank)
                    splitPoints = (bank - pw) / 2 * 2;
                e2 = e2 - splitPoints - pw + bank;
                gapOffset = (tail - splitPoints - e2 + a) * takt;
            } else {
                extraPoints = 0;
            }
        }
    }
    // Without a gap there is one continuous window ending at a, at most bankAll points long.
    if (gapOffset == 0) {
        e2 = a;
        q = a - bankAll;
    }
    q = std::max(q, 0);
    // The window is cut to a multiple of four points less one, so 1003 points give 999. Gap and
    // lead offset are multiples of 4 as well, because the parameter block carries them divided by
    // 4.
    lastPoint = (e2 - q) / 4 * 4 - 1;
    sampleCount = phases * lastPoint;
    gapOffset = gapOffset / 4 * 4;
    leadOffset = (takt * q) / 4 * 4;

    if (r->ScaleAVR == 0)
        r->ScaleAVR = 1;
    const int32_t adc = boardSettings->adcFullScale;
    // Shots per read-out are limited by sumCount and, unless sensorKind is 2, by the largest sum
    // of 65520. With adc = 255 and Sum = 16, 64 wanted shots become 16.
    sumsPerReadout = std::min(TruncToInt(sumCount / r->Sum), static_cast<int32_t>(r->ScaleAVR));
    if (sensorKind != 2 && TruncToInt(static_cast<double>(sumsPerReadout) * adc * r->Sum) > 65520)
        sumsPerReadout = TruncToInt(65520 / (adc * r->Sum));
    // A sum wider than one read-out holds still takes one shot per read-out.
    sumsPerReadout = std::max(sumsPerReadout, 1);
    // ScaleAVR is set to what whole read-outs deliver: 100 wanted at 16 per read-out give 6
    // read-outs and 96 shots.
    readoutCount = std::max(r->ScaleAVR / sumsPerReadout, 1);
    r->ScaleAVR = static_cast<uint16_t>(std::min(sumsPerReadout * readoutCount, 0xFFFF));

    startWord = stageBase;
    writePos = bufferStart;
    const bool written = set_meas(0);
    accumDone = 0;
    return written ? 1 : 0;
}

// Lays the planned samples out in the memory rows and fills the words behind them. It may switch
// interleaving off and trims sampleCount to whole points per phase, so both members can differ
// from the plan afterwards.
void TAcqDevice2::BuildSegments(uint16_t* table) {
    if (phases < 1)
        return;
    const int32_t n = sampleCount / phases;
    sampleCount = phases * n;
    int32_t need = phases * (n + splitPoints);
    int32_t cap = ((16384 - bufferStart) / phases) * phases;

    // Interleaving is dropped where the samples fit without it, and always for one phase. This
    // also keeps the division by phases / 2 further down from being one by zero.
    if (flags.ModeZ == 1 && need < cap + 16384)
        flags.ModeZ = 0;
    if (phases == 1)
        flags.ModeZ = 0;
    if (flags.ModeZ == 2) {
        if (need < cap && pointSpacing <= 2)
            flags.ModeZ = 0;
        else
            flags.vA2 = 0;
    }
    if (need <= 8192)
        flags.vA2 = 0;
    // The first row's capacity also becomes a multiple of three times the phases: bufferStart 70
    // and four phases reduce it from 16312 to 16308.
    if (need >= cap && phases >= 2 && flags.ModeZ == 0)
        cap = ((16384 - bufferStart) / (3 * phases)) * phases * 3;

    table[37] = static_cast<uint16_t>(flags.vA | flags.vA2);
    table[38] = static_cast<uint16_t>(sumMask);
    table[36] = table[37] ? static_cast<uint16_t>(sumMask) : 0;

    int32_t m = n;
    if (flags.ModeZ) {
        // Only half the samples go to this table, rounded up to an even number: 30001 become
        // 15002.
        need = ((need + 3) / 4) * 2;
        m = need / (phases / 2) - splitPoints;
        readBlock = 32;
    }

    // Word 0 marks the rows used beyond the first, one bit each; word 1 counts the rows in use.
    // Rows not used keep the smallest valid size, one sample per phase.
    table[0] = 0;
    table[1] = 1;
    for (int i = 0; i < kRows; ++i) {
        Row(table, i, kSelA) = static_cast<uint16_t>(kRowSelector[i]);
        Row(table, i, kRingStart) = 0;
        Row(table, i, kSelB) = static_cast<uint16_t>(kRowSelector[i]);
        Row(table, i, kSecondBase) = 8192;
        Row(table, i, kLength) = static_cast<uint16_t>(phases);
        Row(table, i, kCount) = 1;
    }
    Row(table, 0, kRingStart) = static_cast<uint16_t>(stageBase);
    Row(table, 0, kSecondBase) = static_cast<uint16_t>(bufferStart);

    table[32] = static_cast<uint16_t>(flags.ModeZ ? phases / 2 : phases);
    table[33] = static_cast<uint16_t>(pulseWord);
    table[34] = static_cast<uint16_t>(sumsPerReadout);
    table[35] = static_cast<uint16_t>(leadOffset / 4);
    table[39] = static_cast<uint16_t>(flags.vZ);
    table[40] = static_cast<uint16_t>(gapOffset / 4);
    table[41] = static_cast<uint16_t>(splitPoints);
    table[42] = static_cast<uint16_t>(segmentSpan / 2);

    if (need <= cap) {
        Row(table, 0, kLength) = static_cast<uint16_t>(need);
        Row(table, 0, kCount) = static_cast<uint16_t>(m);
    } else {
        const int32_t p = std::max<int32_t>(table[32], 1);
        if (p >= 16) {
            // With many phases three rows share the samples as half, quarter and quarter: 20000
            // become 10000, 5000 and 5000.
            const int32_t h = need / 4;
            const int32_t c = need / p;
            Row(table, 0, kLength) = static_cast<uint16_t>(2 * h);
            Row(table, 0, kCount) = static_cast<uint16_t>(c);
            for (int i = 1; i <= 2; ++i) {
                Row(table, i, kLength) = static_cast<uint16_t>(h);
                Row(table, i, kCount) = static_cast<uint16_t>(c);
            }
            table[1] = 3;
        } else {
            // The first row is filled to its capacity and the rest goes into rows of up to 8192.
            // With need = 30000 and cap = 16320, rows 1 and 2 get 8192 and 5488, and words 0 and 1
            // both end at 3.
            Row(table, 0, kLength) = static_cast<uint16_t>(cap);
            Row(table, 0, kCount) = static_cast<uint16_t>(cap / p);
            int32_t rest = need - cap;
            for (int i = 1; i < kRows && rest > 0; ++i) {
                const int32_t length = std::min(rest, 8192);
                Row(table, i, kLength) = static_cast<uint16_t>(length);
                Row(table, i, kCount) = static_cast<uint16_t>(length / p);
                rest -= length;
                table[0] = static_cast<uint16_t>(table[0] | (1 << (i - 1)));
                table[1] = static_cast<uint16_t>(table[1] + 1);
            }
        }
    }
    const int used = table[1];
    // The last row used moves to the front. From here on the table order is no longer the order of
    // filling, and RowLength reads the swapped one.
    if (used > 1 && Row(table, 1, kLength) > 511) {
        for (int f = 0; f < 6; ++f)
            std::swap(Row(table, 0, f), Row(table, used - 1, f));
    }
}

bool TAcqDevice2::set_meas(int32_t last) {
    if (error)
        return false;
    zeroPending = 0;
    ApplyModeRegisters();
    BuildSegments(segmentTable);
    // Interleaving needs two blocks: first one for the pages of the second phase, then the regular
    // one. The table is restored in between because the second write and later reads rely on it.
    if (flags.ModeZ && !last) {
        uint16_t saved[46];
        std::memcpy(saved, segmentTable, sizeof saved);
        // Rows needed for half the samples: bufferStart 64 and 40000 samples give 2.
        const int32_t rows = std::clamp((bufferStart + sampleCount / 2 - 1) / 16384 + 1, 1, kRows);
        segmentTable[1] = static_cast<uint16_t>(rows);
        for (int i = 0; i < rows; ++i) {
            // Starts at the row before overlayLevel, the same one ReadSecondPhase selects for its
            // first page.
            const int from = std::clamp(overlayLevel + i - 1, 0, kRows - 1);
            for (int f : {0, 1, 2, 3, 5})
                Row(segmentTable, i, f) = Row(saved, from, f);
            Row(segmentTable, i, kLength) = 8192;
        }
        WriteParamBlock(0);
        std::memcpy(segmentTable, saved, sizeof saved);
    }
    return WriteParamBlock(last);
}

void TAcqDevice2::FormatParamBlock(uint16_t* w) const {
    const uint16_t* t = segmentTable;
    int k = 0;
    for (int i = 0; i < 32; ++i)
        w[k++] = t[i];
    for (int i = 32; i <= 35; ++i)
        w[k++] = t[i];
    // With a delay set, this word carries the lead offset plus dDL0 in place of the flags.
    w[k++] = dDL0 != 0 ? static_cast<uint16_t>(t[35] + dDL0) : t[37];
    w[k++] = 0;
    for (int i = 40; i <= 42; ++i)
        w[k++] = t[i];
    w[k++] = (t[37] != 0 && t[38] != 0) ? t[38] : t[36];
    w[k++] = static_cast<uint16_t>(flags.ModeZ & 0xFFFF);
}

bool TAcqDevice2::WriteParamBlock(int32_t last) {
    if (error)
        return false;
    // A delay in use grows by one per write until four times its value reaches pointSpacing. This
    // comes before the formatting, so the block already holds the new value, and DelayPoints
    // follows it.
    if (dDL0 != 0 && pointSpacing > 4 * dDL0)
        ++dDL0;
    if (flags.K2) {
        uint8_t b = 0;
        SendByte(0x08);
        ReceiveByte(&b);
        SetGainRange(3);
        if (error) {
            error = kErrOverlayTable;
            return false;
        }
        if (!SendByte(0x08) || !ReceiveByte(&b)) {
            error = kErrOverlayTable;
            return false;
        }
    }

    uint16_t words[kBlockWords];
    FormatParamBlock(words);
    if (protocolLevel >= 1) {
        uint8_t data[2 * kBlockWords];
        for (int i = 0; i < kBlockWords; ++i) {
            // Words go out with the high byte first, whatever the byte order of the host.
            data[2 * i] = static_cast<uint8_t>(words[i] >> 8);
            data[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
        }
        if (TransferMemBlock(data, kDataMemory, paramBase, 3, kBlockWords) == 0) {
            SendChecked("ioMem", error);
            return false;
        }
    } else {
        std::vector<uint8_t> bytes;
        auto address = [&](uint16_t a) { bytes.insert(bytes.end(), {0x10, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a & 0xFF)}); };
        address(paramBase);
        for (int i = 0; i < kBlockWords; ++i) {
            // The address is sent again before word 32, so the stream has two address groups and
            // 43 word groups, 135 bytes in all.
            if (i == 32)
                address(static_cast<uint16_t>(paramBase + 32));
            bytes.insert(bytes.end(), {0x32, static_cast<uint8_t>(words[i] >> 8), static_cast<uint8_t>(words[i] & 0xFF)});
        }
        Send(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // The last block ends here, without the 0x91 exchange.
    if (last)
        return error == 0;

    uint8_t answer = 0;
    if (!SendByte(0x91) || !ReceiveByte(&answer)) {
        // Forgets the remembered page, so that a later selection does not rely on the state before
        // this command.
        lastOverlay = -1;
        SendChecked("clr_ovl", accumDone);
        error = kErrSetMeas;
        return false;
    }
    if (answer == kAck) {
        lastOverlay = -1;
        return true;
    }
    uint8_t b = 0;
    // Another answer than the acknowledgement is not yet a failure: the exchange of 0x08 decides.
    return SendByte(0x08) && ReceiveByte(&b);
}

// The rounded total up to segment i less the value for the one before. For i = 1, as the
// interleaved read-out uses it, rounding errors do not add up: totals of 2.5 and 5 points give
// segments of 2 and 3.
int32_t TAcqDevice2::SegmentPoints(int32_t i, int32_t d) {
    if (pointSpacing == 0 || d == 0 || i < 0)
        return 0;
    const double v = ((i + 1) * static_cast<double>(phases) * lsT / (flags.ModeZ ? 2 : 1) / pointSpacing) / d + 0.4;
    const int32_t here = TruncToInt(v);
    return i > 0 ? here - SegmentPoints(i - 1, d) : here;
}

int32_t TAcqDevice2::DelayPoints() {
    if (pointSpacing == 0)
        return 0;
    // Adding 0.4 before the cut rounds up only from a fraction of about 0.6: four phases, dDL0 = 3
    // and pointSpacing 10 make 2.4 and give 2. Without a delay the result is 0.
    const float v = static_cast<float>(phases) * static_cast<float>(dDL0) * 2.0f / static_cast<float>(pointSpacing) + 0.4f;
    return TruncToInt(v);
}
