// Segment read-out: the samples of a trace record's segments fetched from the board and converted into
// light-positive values of the zero reference, with the floor of a sensitive gain range; the laser power
// of the result header.
#include "engine/measT44/device/device.h"

#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "links/port/port.h"

#include <algorithm>
#include <cmath>

using namespace measT44;

namespace {

// Significant bits of x; 0 for 0.
int32_t Bits(uint32_t x) {
    int32_t n = 0;
    while (x) {
        ++n;
        x >>= 1;
    }
    return n;
}

// x shifted right by k, or left by -k; a shift by a negative count gives 0, as the board's firmware does.
uint32_t ShiftDown(uint32_t x, int32_t k) { return k < 0 || k > 31 ? 0 : x >> k; }

} // namespace

// Fetches raw sums, by ld_over or in blocks by ld_block, and then inverts them all against the
// zero reference, which must be set up beforehand. An empty request succeeds and leaves the
// outputs untouched.
bool TAcqDevice::ReadSamples(int32_t first, int32_t step, int32_t count, uint32_t* data, uint32_t* ceiling,
                             uint32_t* floor) {
    if (error)
        return false;
    if (count <= 0)
        return true;
    if (!data || !link)
        return false;
    step = std::max(step, 1);
    int32_t skip = 0;
    // Steps that lie before position 0 are not asked of the board. With first = -4, step = 2 and
    // count = 100, two samples are skipped and 98 are read from position 0.
    if (first < 0) {
        skip = std::min(-first / step, count);
        first = 0;
    }
    const int32_t wanted = count - skip;
    const int32_t blockSize = link->GetBlockSize();
    int32_t b = 0;
    // A block size of -1 fetches everything at once, 0 chooses by link speed, and any other size
    // is converted, so 512 gives 170 samples. At least one is needed, or the loop below would not
    // advance.
    if (blockSize == -1)
        b = wanted;
    else if (blockSize == 0)
        b = link->GetSpeed() > 200000 ? 512 : 64;
    else
        b = (blockSize - 2) / 3;
    b = std::max(b, 1);

    const TZeroRef& z = zeroRef;
    uint32_t f = 0;
    bool read = false;
    if (rangeIndex != 0) {
        const int32_t nb = Bits(z.fullCeiling);
        overloadLimit = gainRatio * 1.4;
        if (unitDesc && unitDesc->lowM != 0 && rangeIndex == 1)
            overloadLimit = gainRatio * 10.0;
        const double adc = boardSettings ? boardSettings->adcFullScale : 0;
        // With few accumulations the overload limit is halved; the left side grows with their
        // square root.
        if (adc / 8.0 / 3.0 * (flags.hwFilter + 1) * std::sqrt(std::max(accumDone, 0)) < overloadLimit)
            overloadLimit *= 0.5;
        const double y = fillRatio[std::clamp(rangeIndex, 0, 2)];
        const double limit = overloadLimit != 0 ? overloadLimit : 1.0;
        // The threshold lies above the zero level by the remaining span divided by the limit: a
        // ratio of 0.05 and a limit of 10 give 0.05 + 0.95 / 10 = 0.145 of full scale.
        const double fv = static_cast<double>(z.fullCeilingPlus) * (y + (1.0 - y) / limit);
        f = fv > 0 ? static_cast<uint32_t>(std::min(fv, 4294967295.0)) : 0;
        // This path is taken only if the caller asks for the floor. The threshold goes out as a
        // 16-bit difference modulo 65536, after both values are reduced to the top 16 bits of the
        // ceiling.
        if (sensorKind != 2 && floor && wanted > 0) {
            const int32_t k = nb - 16;
            const int32_t threshold =
                static_cast<int32_t>((ShiftDown(f, k) - ShiftDown(z.fullCeilingPlus, k)) & 0xFFFF);
            if (ld_over(first, step, wanted, 16 - nb, data + skip, threshold, z.fullCeiling) == 0 || error)
                return false;
            read = true;
        }
    }
    if (!read) {
        for (int32_t done = 0; done < wanted;) {
            const int32_t n = std::min(b, wanted - done);
            ld_block(first + done * step, step, n, static_cast<int8_t>(z.shiftOut & 0xFF), data + skip + done,
                     z.wideSum);
            if (error)
                return false;
            done += n;
        }
    }
    // Brings the floor to the scale of the samples; a shiftOut of -3 divides it by 8.
    if (rangeIndex != 0)
        f = ShiftDown(f, -z.shiftOut);
    // The positions before the memory take the values that follow them.
    for (int32_t i = 0; i < skip; ++i)
        data[i] = wanted > 0 ? data[std::min(skip + i, count - 1)] : 0;
    // A sum that has wrapped past fullCeilingPlus is brought back once and then inverted, so more
    // light gives a larger value. With ceilings 4095 and 4096, a raw 4100 becomes 4 and then 4091.
    // What still exceeds the ceiling gives 0, as the unsigned difference would underflow.
    for (int32_t i = 0; i < count; ++i) {
        uint32_t x = data[i];
        if (x >= z.fullCeilingPlus)
            x -= z.fullCeilingPlus;
        data[i] = x <= z.fullCeiling ? (z.fullCeiling - x) << z.scaleShift : 0;
    }
    if (ceiling)
        *ceiling = z.refScaled;
    if (floor)
        *floor = f << z.scaleShift;
    return true;
}

int32_t TAcqDevice::ModeZ(int32_t start, int32_t step, int32_t count, uint32_t* out, uint32_t* level, uint32_t* extra) {
    return ReadSamples(start, step, count, out, level, extra) ? 1 : 0;
}

bool TAcqDevice::ReadTrace(TAcqTrace* trace) {
    if (!trace || error)
        return false;
    auto read = [&](TAcqSegment& s, uint32_t* floor) {
        if (s.Count <= 0)
            return true;
        if (static_cast<int32_t>(s.Data.size()) < s.Count)
            s.Data.resize(static_cast<size_t>(s.Count));
        return ModeZ(s.First, s.StepOrOne(), s.Count, s.Data.data(), &trace->Ceiling, floor) != 0 && error == 0;
    };
    // The first failure stops the read-out. Only the window asks for the floor, and with it for
    // the overload path of ReadSamples.
    return read(trace->Before, nullptr) && read(trace->After, nullptr) && read(trace->Window, &trace->Floor);
}

double TAcqDevice::LaserPower(const TUnitOTDR* unit) {
    const TLaserOTDR* laser = unit ? unit->CurrentLaser() : nullptr;
    if (!laser)
        return 0.0;
    // Ph_mW already holds for low power; at full power it is divided by the step swP in dB, so a
    // step of 3 about halves it.
    if (unit->lowPower != 0)
        return laser->Ph_mW;
    return laser->Ph_mW / std::pow(10.0, laser->swP * 0.1);
}
