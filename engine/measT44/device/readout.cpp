// Read-out of the acquired samples: the sample-block request with its checksum and repair, and the
// walk over the rows of the acquisition memory; the end of a measurement.
#include "engine/measT44/device/device.h"

#include "common/base/logfile.h"
#include "common/instrument/unit.h"
#include "links/port/port.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace measT44;

namespace {

// floor(log2 x) + 1; 0 for 0.
int32_t Bits(double x) {
    if (!(x >= 1.0))
        return 0;
    return static_cast<int32_t>(std::floor(std::log2(x))) + 1;
}

void PutWord(uint8_t* p, uint16_t w) {
    p[0] = static_cast<uint8_t>(w >> 8);
    p[1] = static_cast<uint8_t>(w & 0xFF);
}

} // namespace

double TAcqDevice::ReadoutFullScale() const {
    const double shots = accumDone > 0 ? accumDone : 1;
    const double sum = sumValue > 0 ? sumValue : 1;
    return static_cast<double>(boardSettings ? boardSettings->adcFullScale : 0) * shots * sum;
}

int32_t TAcqDevice::ld_block(int32_t first, int32_t step, int32_t n, int32_t shift, uint32_t* out, int32_t wide) {
    if (n == 0)
        return 1;
    if (error || !link || !out || n < 0 || n > 0x3FFF || step < 1 || step > 0xFFFF)
        return 0;
    const bool summing = flags.sseMode != 0 && step > 1;
    uint16_t countWord = static_cast<uint16_t>(n);
    int32_t h = 0;
    if (summing) {
        countWord = static_cast<uint16_t>(countWord + (wide ? 0x8000 : 0xC000));
        h = shift != 0 ? Bits(step - 1) : std::max(0, Bits(ReadoutFullScale() * step) - 24);
    }
    const int32_t boardShift = shift - h;
    const int width = wide ? 4 : 3;
    const bool checked = !(protocolLevel == 0 && flags.crcMode == 0);
    const int32_t expected = n * width + (checked ? 2 : 0);

    const int32_t ring = ringLength > 0 ? ringLength : 1;
    uint8_t request[10] = {0x76, static_cast<uint8_t>(boardShift & 0xFF)};
    PutWord(request + 2, static_cast<uint16_t>(((startWord + first) % ring + ring) % ring));
    PutWord(request + 4, static_cast<uint16_t>(writePos + first));
    PutWord(request + 6, static_cast<uint16_t>(step));
    PutWord(request + 8, countWord);
    uint16_t requestSum = 0;
    if (protocolLevel >= 3) {
        requestSum = request[1];
        for (int i = 2; i < 10; i += 2)
            requestSum = static_cast<uint16_t>(requestSum + (request[i] << 8 | request[i + 1]));
    }

    std::vector<uint8_t> answer(static_cast<size_t>(expected));
    int32_t received = 0;
    bool good = false;
    std::vector<int32_t> differences;
    for (int attempt = 0; attempt < 3 && !good && error == 0; ++attempt) {
        if (!Send(request, 10))
            break;
        received = link->Read(answer.data(), expected);
        if (received == 0) {
            if (SendChecked("ld_block:", n) != 0)
                break;
            continue;
        }
        uint16_t sum = requestSum;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* b = answer.data() + static_cast<size_t>(i) * width;
            uint32_t v = b[0] | b[1] << 8 | b[2] << 16;
            sum = static_cast<uint16_t>(sum + b[0] + 256 * b[1] + b[2]);
            if (wide) {
                v |= static_cast<uint32_t>(b[3]) << 24;
                sum = static_cast<uint16_t>(sum + 256 * b[3]);
            }
            out[i] = summing ? static_cast<uint32_t>((static_cast<uint64_t>(v) << h) / static_cast<uint32_t>(step)) : v;
        }
        if (!checked) {
            good = true;
            break;
        }
        const uint8_t* c = answer.data() + static_cast<size_t>(n) * width;
        const uint16_t board = static_cast<uint16_t>(c[0] | c[1] << 8);
        if (board == sum) {
            good = true;
            break;
        }
        // A mismatch is counted (service 11 reports the count) and the board brought back.
        ++flags.crcMode;
        differences.push_back(static_cast<uint16_t>(board - sum));
        char text[48];
        std::snprintf(text, sizeof text, "Bad CRC: PC %x, DSP %x", sum, board);
        error = SendChecked(text, flags.crcMode);
    }
    if (good)
        return received;
    if (error == kErrNoAnswer)
        return 0;
    const bool sameDifference = differences.size() == 3 && std::all_of(differences.begin(), differences.end(),
                                                                       [&](int32_t d) { return d == differences[0]; });
    if (sameDifference) {
        // Consistent data whose sum the board computes otherwise: kept, and the log shows why.
        LogError("ld_block", "samples kept with a constant checksum difference");
        error = 0;
        return received;
    }
    if (!differences.empty()) {
        for (int32_t i = 0; i + 1 < n; ++i)
            if ((out[i] & 0xFFFF) == (out[i + 1] & 0xFFFF) && (out[i] >> 16) != (out[i + 1] >> 16))
                out[i] = out[i + 1];
    }
    error = kErrSamples;
    return 0;
}

int32_t TAcqDevice2::ld_block(int32_t first, int32_t step, int32_t n, int32_t shift, uint32_t* out, int32_t wide) {
    if (n == 0)
        return 1;
    if (error || !out || n < 0 || step < 1)
        return 0;
    const int32_t savedStart = startWord;
    const int32_t savedBase = writePos;
    const bool summing = flags.sseMode != 0;
    const int32_t segments = std::clamp<int32_t>(segmentTable[1], 1, 5);
    int32_t remaining = n;
    int32_t written = 0;
    int32_t position = first;
    auto field = [&](int k, int f) { return static_cast<int32_t>(segmentTable[2 + 6 * k + f]); };
    bool failed = false;
    for (int k = 0; k < segments && remaining > 0; ++k) {
        const int32_t length = field(k, 4);
        const int32_t gap = SegmentPoints(k, step);
        if (position >= length) {
            position -= length + gap;
            continue;
        }
        const int32_t available = (length - position + (summing ? 0 : step - 1)) / step;
        const int32_t take = std::min(remaining, available);
        if (take <= 0)
            break;
        SelectOverlay(field(k, 2) & 0xFF, field(k, 0) & 0xFF);
        startWord = field(k, 1);
        writePos = field(k, 3);
        if (position < 0) {
            const int32_t skip = std::min(-position, take);
            if (take - skip > 0 && TAcqDevice::ld_block(0, step, take - skip, shift, out + written + skip, wide) == 0)
                failed = true;
            for (int32_t i = 0; i < skip && !failed; ++i)
                out[written + i] = take - skip > 0 ? out[written + skip] : 0;
        } else if (TAcqDevice::ld_block(position, step, take, shift, out + written, wide) == 0) {
            failed = true;
        }
        if (failed || error)
            break;
        remaining -= take;
        if (remaining <= 0)
            break;
        const int32_t copied = std::min(gap, remaining);
        for (int32_t i = 0; i < copied; ++i)
            out[written + take + i] = out[written + take - 1];
        written += take + copied;
        remaining -= copied;
        position = ((length - position + step - 2) % step + step) % step;
    }
    startWord = savedStart;
    writePos = savedBase;
    return failed || error ? 0 : 1;
}

int32_t TAcqDevice2::EndMeasurement() {
    CRC_FlexReg(0x0E00);
    lastModeWord = 0;
    TLaserOTDR* laser = unitDesc ? unitDesc->CurrentLaser() : nullptr;
    if (laser && laser->FPl == 2)
        boostTick = 0;
    if (!(sensorKind != 0 && lastBoardTemperature <= 20.0))
        zeroPending = 1;
    if (laser && laser->FPl != 0)
        unitDesc->currentLaser = static_cast<int16_t>(unitDesc->currentLaser == 0 ? 3 : 0);
    ApplyModeRegisters();
    return 0;
}
