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
    // The negated comparison sends NaN to 0 along with values below 1. Otherwise 7 gives 3 and 8
    // gives 4.
    if (!(x >= 1.0))
        return 0;
    return static_cast<int32_t>(std::floor(std::log2(x))) + 1;
}

// Requests carry their words high byte first, whereas the answers decoded below arrive low byte
// first.
void PutWord(uint8_t* p, uint16_t w) {
    p[0] = static_cast<uint8_t>(w >> 8);
    p[1] = static_cast<uint8_t>(w & 0xFF);
}

} // namespace

// Largest value a position can accumulate: the converter's full scale times shots times sumValue.
// A count or sum that is not positive counts as 1, and without boardSettings the result is 0,
// which leaves ld_block no excess bits to shift away.
double TAcqDevice::ReadoutFullScale() const {
    const double shots = accumDone > 0 ? accumDone : 1;
    const double sum = sumValue > 0 ? sumValue : 1;
    return static_cast<double>(boardSettings ? boardSettings->adcFullScale : 0) * shots * sum;
}

// Reads n points from the row described by startWord and writePos, which the caller must have set.
// Success returns the number of bytes received and an empty request returns 1, so 0 means failure.
// On failure out may already hold decoded or patched values.
int32_t TAcqDevice::ld_block(int32_t first, int32_t step, int32_t n, int32_t shift, uint32_t* out, int32_t wide) {
    if (n == 0)
        return 1;
    // n is limited to 14 bits because the top two bits of the count word carry the request's mode.
    if (error || !link || !out || n < 0 || n > 0x3FFF || step < 1 || step > 0xFFFF)
        return 0;
    const bool summing = flags.sseMode != 0 && step > 1;
    uint16_t countWord = static_cast<uint16_t>(n);
    int32_t h = 0;
    if (summing) {
        countWord = static_cast<uint16_t>(countWord + (wide ? 0x8000 : 0xC000));
        // h is the number of bits a sum is reduced by on the board so that it fits the answer.
        // With shift 0 it is the excess over 24 bits: full scale 10,000,000 at step 6 gives
        // 60,000,000, which needs 26 bits, so h is 2. With another shift it follows from the step
        // alone, so step 6 gives 3.
        h = shift != 0 ? Bits(step - 1) : std::max(0, Bits(ReadoutFullScale() * step) - 24);
    }
    const int32_t boardShift = shift - h;
    const int width = wide ? 4 : 3;
    const bool checked = !(protocolLevel == 0 && flags.crcMode == 0);
    const int32_t expected = n * width + (checked ? 2 : 0);

    const int32_t ring = ringLength > 0 ? ringLength : 1;
    uint8_t request[10] = {0x76, static_cast<uint8_t>(boardShift & 0xFF)};
    // The start word wraps within the ring, also for a negative sum; the position in the next word
    // is merely cut to 16 bits.
    PutWord(request + 2, static_cast<uint16_t>(((startWord + first) % ring + ring) % ring));
    PutWord(request + 4, static_cast<uint16_t>(writePos + first));
    PutWord(request + 6, static_cast<uint16_t>(step));
    PutWord(request + 8, countWord);
    uint16_t requestSum = 0;
    if (protocolLevel >= 3) {
        // From level 3 on, the checksum also covers the request: its shift byte and the four
        // words, but not the command byte 0x76.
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
            // An empty answer is tried again as long as SendChecked returns 0; any other result
            // ends the attempts.
            if (SendChecked("ld_block:", n) != 0)
                break;
            continue;
        }
        uint16_t sum = requestSum;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* b = answer.data() + static_cast<size_t>(i) * width;
            uint32_t v = b[0] | b[1] << 8 | b[2] << 16;
            // The sum adds 16-bit words, low byte first, and a narrow sample's third byte counts
            // as a low byte. Bytes 01 02 03 add 0x0201 + 3 = 0x0204.
            sum = static_cast<uint16_t>(sum + b[0] + 256 * b[1] + b[2]);
            if (wide) {
                v |= static_cast<uint32_t>(b[3]) << 24;
                sum = static_cast<uint16_t>(sum + 256 * b[3]);
            }
            // Undoes the reduction by h and turns the sum into a mean. With h = 2 and step 6, an
            // answer of 15,000,000 becomes 60,000,000 / 6 = 10,000,000; the 64-bit step keeps the
            // shifted bits.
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
        // The difference is kept modulo 65536, so a constant offset compares equal even when one
        // of the sums has wrapped.
        differences.push_back(static_cast<uint16_t>(board - sum));
        char text[48];
        std::snprintf(text, sizeof text, "Bad CRC: PC %x, DSP %x", sum, board);
        error = SendChecked(text, flags.crcMode);
    }
    if (good)
        return received;
    if (error == kErrNoAnswer)
        return 0;
    // Three mismatches are needed, one for each attempt. Random damage on the line would hardly
    // give the same difference three times.
    const bool sameDifference = differences.size() == 3 && std::all_of(differences.begin(), differences.end(),
                                                                       [&](int32_t d) { return d == differences[0]; });
    if (sameDifference) {
        // Consistent data whose sum the board computes otherwise: kept, and the log shows why.
        LogError("ld_block", "samples kept with a constant checksum difference");
        error = 0;
        return received;
    }
    if (!differences.empty()) {
        // Neighbours that agree in the low 16 bits but not above them are evened out by taking the
        // later one. The call still fails afterwards with kErrSamples.
        for (int32_t i = 0; i + 1 < n; ++i)
            if ((out[i] & 0xFFFF) == (out[i + 1] & 0xFFFF) && (out[i] >> 16) != (out[i + 1] >> 16))
                out[i] = out[i + 1];
    }
    error = kErrSamples;
    return 0;
}

// Spreads a request over the segments of the acquisition memory and has the base ld_block read
// each part. Gaps between segments are filled by repetition, so out stays continuous. Unlike the
// base method it returns 1 on success, not a byte count.
int32_t TAcqDevice2::ld_block(int32_t first, int32_t step, int32_t n, int32_t shift, uint32_t* out, int32_t wide) {
    if (n == 0)
        return 1;
    if (error || !out || n < 0 || step < 1)
        return 0;
    // The base read takes its origin from startWord and writePos, which are overwritten for each
    // segment. The loop is left through break, not return, so that both are put back at the end.
    const int32_t savedStart = startWord;
    const int32_t savedBase = writePos;
    const bool summing = flags.sseMode != 0;
    const int32_t segments = std::clamp<int32_t>(segmentTable[1], 1, 5);
    int32_t remaining = n;
    int32_t written = 0;
    int32_t position = first;
    // Each segment has six fields after two leading entries: 0 and 2 select the overlay, 1 is the
    // start word, 3 the write position and 4 the length.
    auto field = [&](int k, int f) { return static_cast<int32_t>(segmentTable[2 + 6 * k + f]); };
    bool failed = false;
    for (int k = 0; k < segments && remaining > 0; ++k) {
        const int32_t length = field(k, 4);
        const int32_t gap = SegmentPoints(k, step);
        if (position >= length) {
            position -= length + gap;
            continue;
        }
        // A summed point must lie wholly inside the segment, whereas a picked one needs just its
        // first position there. Length 100 at step 7 gives 14 summed points but 15 picked ones.
        const int32_t available = (length - position + (summing ? 0 : step - 1)) / step;
        const int32_t take = std::min(remaining, available);
        if (take <= 0)
            break;
        SelectOverlay(field(k, 2) & 0xFF, field(k, 0) & 0xFF);
        startWord = field(k, 1);
        writePos = field(k, 3);
        // A negative position means that the request starts in the gap before this segment. At
        // step 1, position -3 with take 10 reads seven samples into out[3] onwards and copies
        // out[3] into the three places before it.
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
        // The gap holds no samples, so the last one read is repeated across it; take is above 0
        // here, so that sample exists.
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
    // A new zero level is requested unless a sensor is present and reads 20 degrees or less.
    // Without a sensor the flag is set whatever the temperature field holds.
    if (!(sensorKind != 0 && lastBoardTemperature <= 20.0))
        zeroPending = 1;
    // Lasers with a nonzero FPl alternate between index 0 and 3 after each measurement. The switch
    // comes before ApplyModeRegisters, which therefore runs with the new index in place.
    if (laser && laser->FPl != 0)
        unitDesc->currentLaser = static_cast<int16_t>(unitDesc->currentLaser == 0 ? 3 : 0);
    ApplyModeRegisters();
    return 0;
}

namespace {

// Overload answers: 16-bit values, low byte first, taken from the link in pieces of up to 64 bytes so
// that decoding starts before the whole answer is in.
class OverloadStream {
public:
    // The port is borrowed, not owned, and must outlive the stream. ld_over builds a new stream
    // for each attempt, so bytes buffered from a failed one are dropped.
    explicit OverloadStream(TPort* link) : link_(link) {}
    bool Next(uint16_t* v) {
        // at_ does not pass the end of bytes_, which keeps this unsigned difference from wrapping.
        // If the read of up to 64 bytes brings nothing, one for just two bytes follows before the
        // answer counts as dried up.
        while (bytes_.size() - at_ < 2) {
            uint8_t piece[64];
            int32_t r = link_->Read(piece, -64);
            if (r <= 0)
                r = link_->Read(piece, 2);
            if (r <= 0)
                return false;
            // Only consumed bytes are removed. A single byte left at the end of a piece stays and
            // is joined with the first byte of the next.
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
            bytes_.insert(bytes_.end(), piece, piece + r);
        }
        *v = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
        at_ += 2;
        return true;
    }

private:
    TPort* link_;
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

} // namespace

// Reads points in a shorter form: one 16-bit word each, with stretches in overload sent as a
// marker and a run length. Success returns 2 * n as a nominal byte count, even though runs make
// the real answer shorter.
int32_t TAcqDevice::ld_over(int32_t first, int32_t step, int32_t n, int32_t shift, uint32_t* out, int32_t threshold,
                            uint32_t maximum) {
    if (n == 0)
        return 1;
    if (error || !link || !out || n < 0 || n > 0x3FFF || step < 1 || step > 0xFFFF)
        return 0;
    shift = std::min(shift, 0);
    const double fill = fillRatio[std::clamp(rangeIndex, 0, 2)];
    std::vector<uint32_t> scratch;
    if (threshold < (fill + 0.05) * static_cast<double>(maximum >> std::min(-shift, 31)) && shift <= -2 &&
        threshold < 16384) {
        // Two passes: the coarse one at the upper threshold, then the fine one at four times the
        // threshold with two bits more.
        scratch.resize(static_cast<size_t>(n));
        // The inner call cannot split again, because a threshold of 16384 fails the test above. Of
        // the outer values, a threshold up to 16383 times four still fits 16 bits, and a shift of
        // -2 or less stays at or below 0 after adding 2.
        if (ld_over(first, step, n, shift, scratch.data(), 16384, maximum) == 0)
            return 0;
        threshold = (threshold * 4) & 0xFFFF;
        shift += 2;
    }
    const int32_t s = std::min(8, -shift);
    link->Sleep(3);

    const int32_t ring = ringLength > 0 ? ringLength : 1;
    uint8_t request[12] = {0x76, static_cast<uint8_t>(shift & 0xFF)};
    PutWord(request + 2, static_cast<uint16_t>(((startWord + first) % ring + ring) % ring));
    PutWord(request + 4, static_cast<uint16_t>(writePos + first));
    PutWord(request + 6, static_cast<uint16_t>(step));
    PutWord(request + 8, static_cast<uint16_t>(n + 0x4000));
    PutWord(request + 10, static_cast<uint16_t>(threshold));
    const bool checked = !(protocolLevel == 0 && flags.crcMode == 0);

    int32_t result = 0;
    bool good = false;
    for (int attempt = 0; attempt < 4 && !good && error == 0; ++attempt) {
        if (!Send(request, 12))
            break;
        OverloadStream stream(link);
        uint16_t sum = 0;
        int32_t i = 0;
        bool dried = false;
        while (i < n) {
            uint16_t v = 0;
            if (!stream.Next(&v)) {
                dried = true;
                break;
            }
            sum = static_cast<uint16_t>(sum + v);
            out[i] = static_cast<uint32_t>(v) << s;
            if (v != 0xFFFF) {
                ++i;
                continue;
            }
            // 0xFFFF marks overload and the next word is the run length, counting this point. A
            // run of 5 at i = 10 sets points 10 to 14 and goes on at 15. A run of 0 advances by
            // one, so the loop cannot stall.
            out[i] = std::min(out[i], maximum);
            uint16_t run = 0;
            if (!stream.Next(&run)) {
                dried = true;
                break;
            }
            sum = static_cast<uint16_t>(sum + run);
            for (int32_t k = 1; k < run && i + k < n; ++k)
                out[i + k] = maximum;
            i += std::max<int32_t>(run, 1);
        }
        uint16_t board = 0;
        // The checksum word has to be taken from the stream whenever the board sends one, although
        // it is compared only while crcMode is not 0.
        if (!dried && checked && !stream.Next(&board))
            dried = true;
        if (dried) {
            if (SendChecked("ld_over:", i) != 0)
                break;
            continue;
        }
        result = 2 * n;
        if (checked && flags.crcMode != 0 && board != sum) {
            ++flags.crcMode;
            char text[48];
            std::snprintf(text, sizeof text, "Bad CRC: PC %x, DSP %x", sum, board);
            error = SendChecked(text, flags.crcMode);
            continue;
        }
        good = true;
    }
    if (!good) {
        if (error == 0)
            error = kErrSamples;
        return 0;
    }
    if (!scratch.empty()) {
        for (int32_t i = 0; i < n; ++i) {
            // scratch is filled only when two passes ran. Shifting back by s recovers the fine
            // pass's 16-bit word, and where that is the overload marker the coarse value is used
            // instead.
            const uint32_t f = out[i] >> s;
            const uint32_t c = scratch[static_cast<size_t>(i)];
            if (f == 0xFFFF)
                out[i] = c;
            else if (c == maximum)
                out[i] |= 0x30000u << s;
            else
                out[i] = ((f != 0 ? 1u : 0u) + (c >> s)) << s;
        }
    }
    return result;
}

// Asks the board once where the signal leaves the overload range, then reads just those stretches
// with the base ld_block. Everything outside them keeps the maximum set at the start. startWord
// and writePos must already describe segment k.
int32_t TAcqDevice2::LoadOver2(int32_t first, int32_t step, int32_t n, int32_t shift, uint32_t* out, int32_t threshold,
                               uint32_t maximum, int32_t k) {
    if (error || !link || !out || n <= 0 || step < 1 || k < 0 || k > 4)
        return 0;
    std::fill(out, out + n, maximum);
    const int32_t blockSize = link->GetBlockSize();
    const int32_t g = (blockSize >= 1 && blockSize <= 64) ? 21 : 170;
    const int32_t end = first + step * n;
    const int32_t length = segmentTable[2 + 6 * k + 4];
    const int32_t base = writePos;

    const int32_t ring = ringLength > 0 ? ringLength : 1;
    // The request starts at the segment's last position, and its step word 0xFFFF is -1 in 16
    // bits. It has the layout of an ld_over request, with a count of 3 and half the threshold.
    uint8_t request[12] = {0x76, static_cast<uint8_t>((shift - 1) & 0xFF)};
    PutWord(request + 2, static_cast<uint16_t>(((startWord + length - 1) % ring + ring) % ring));
    PutWord(request + 4, static_cast<uint16_t>(writePos + length - 1));
    PutWord(request + 6, 0xFFFF);
    PutWord(request + 8, 0x4003);
    PutWord(request + 10, static_cast<uint16_t>(threshold / 2));
    const bool level3 = protocolLevel >= 3;
    uint8_t answer[10] = {};
    const int32_t expected = level3 ? 10 : 8;
    if (!Send(request, 12))
        return 0;
    const int32_t got = link->Read(answer, expected);
    if (got < expected) {
        error = kErrNoAnswer;
        char text[32];
        std::snprintf(text, sizeof text, "count LoadOver2 %ld", static_cast<long>(got));
        LogError("LoadOver2", text);
        return 0;
    }
    uint16_t p[5];
    for (int i = 0; i < 5; ++i)
        p[i] = static_cast<uint16_t>(answer[2 * i] | answer[2 * i + 1] << 8);
    if (level3) {
        // At level 3 a fifth answer word carries the checksum over the other four and over the
        // request without its command byte.
        uint16_t sum = static_cast<uint16_t>(p[0] + p[1] + p[2] + p[3] + request[1]);
        for (int i = 2; i < 12; i += 2)
            sum = static_cast<uint16_t>(sum + (request[i] << 8 | request[i + 1]));
        if (sum != p[4]) {
            error = kErrCheck;
            char text[32];
            std::snprintf(text, sizeof text, "crc LoadOver2 %d", static_cast<uint16_t>(p[4] - sum));
            SendChecked(text, error);
            // Set again because SendChecked may have changed error; the caller is to find
            // kErrCheck.
            error = kErrCheck;
            return 0;
        }
    }
    // The board's positions are kept inside the requested stretch, whatever the map says.
    auto clamp = [&](int32_t q) { return std::clamp(q, first, end); };
    int32_t q0 = clamp(p[0] - base + 1);
    int32_t q1 = p[1] - base;
    if (q1 != 0)
        --q1;
    q1 = clamp(q1);
    int32_t q2 = clamp(p[2] - base + 1);
    // Two stretches at most g points apart are read as one. With first 0, q2 = 300 and q0 = 400,
    // q0 becomes 0, which empties the first region, and the second then covers 0 to 400.
    if (q0 - q2 <= g) {
        const int32_t old = q0;
        q0 = 0;
        q2 = old;
    }

    int32_t piece = 0;
    if (blockSize == -1)
        piece = n;
    else if (blockSize > 0)
        piece = std::max(1, (blockSize - 2) / 3);
    else
        piece = link->GetSpeed() > 200000 ? 512 : 64;

    int32_t result = 0;
    const int32_t regions[2][2] = {{q1, std::min(q0, end)}, {first, std::min(q2, end)}};
    for (const auto& region : regions) {
        const int32_t start = region[0];
        int32_t points = (region[1] - start + step - 1) / step;
        if (points <= 0)
            continue;
        if (points < (length - 1) / 100)
            points = points * 3 / 2;
        // Rounds up until points and checksum fill whole 64-byte units: 100 points become 106,
        // which is 320 bytes. The limits after it keep the read before end and within out.
        points = ((points * 3 + 65) / 64 * 64 - 2) / 3;
        if (start + points * step > end)
            points = (end - start) / step;
        const int32_t r = first + n - start - points;
        if (r >= 1 && r <= 9)
            points += r;
        const int32_t at = (start - first) / step;
        points = std::min(points, n - at);
        for (int32_t done = 0; done < points;) {
            const int32_t take = std::min(piece, points - done);
            result = TAcqDevice::ld_block(start + done * step, step, take, static_cast<int8_t>(arrayShift),
                                          out + at + done, 0);
            if (result == 0 || error)
                return 0;
            done += take;
        }
    }
    // Nothing to read is a success too: the whole stretch is in overload and out already holds the
    // maximum.
    return result != 0 ? result : 1;
}

// Walks the segments as ld_block does, but adds up what the reads return. CmdOver selects
// LoadOver2 or the base ld_over for each part, and both rely on the startWord and writePos set
// just before.
int32_t TAcqDevice2::ld_over(int32_t first, int32_t step, int32_t n, int32_t shift, uint32_t* out, int32_t threshold,
                             uint32_t maximum) {
    if (n == 0)
        return 1;
    if (error || !out || n < 0 || step < 1)
        return 0;
    const int32_t savedStart = startWord;
    const int32_t savedBase = writePos;
    const int32_t segments = std::clamp<int32_t>(segmentTable[1], 1, 5);
    auto field = [&](int k, int f) { return static_cast<int32_t>(segmentTable[2 + 6 * k + f]); };
    int32_t remaining = n;
    int32_t written = 0;
    int32_t position = first;
    int32_t total = 0;
    bool failed = false;
    for (int k = 0; k < segments && remaining > 0; ++k) {
        if (k > 0 && written > 0) {
            // The gap before this segment is filled with the last point written. Nothing is filled
            // while out is still empty.
            const int32_t copied = std::min(SegmentPoints(k - 1, 1) / step, remaining);
            for (int32_t i = 0; i < copied; ++i)
                out[written + i] = out[written - 1];
            written += copied;
            remaining -= copied;
            if (remaining <= 0)
                break;
        }
        const int32_t length = field(k, 4);
        if (position >= length) {
            position -= length;
            continue;
        }
        const int32_t available = (step - position + length - 1) / step;
        const int32_t take = std::min(remaining, available);
        if (take <= 0)
            break;
        SelectOverlay(field(k, 2) & 0xFF, field(k, 0) & 0xFF);
        startWord = field(k, 1);
        writePos = field(k, 3);
        const int32_t skip = position < 0 ? std::min(-position, take) : 0;
        int32_t r = 1;
        if (take - skip > 0) {
            const int32_t from = std::max(position, 0);
            r = CmdOver != 0 ? LoadOver2(from, step, take - skip, shift, out + written + skip, threshold, maximum, k)
                             : TAcqDevice::ld_over(from, step, take - skip, shift, out + written + skip, threshold,
                                                   maximum);
        }
        if (r == 0 || error) {
            failed = true;
            break;
        }
        // Points ahead of the segment repeat its first value, or become maximum when nothing was
        // read, where ld_block would put 0.
        for (int32_t i = 0; i < skip; ++i)
            out[written + i] = take - skip > 0 ? out[written + skip] : maximum;
        total += r;
        written += take;
        remaining -= take;
        position = ((length + step - position - 2) % step + step) % step;
    }
    startWord = savedStart;
    writePos = savedBase;
    return failed || error ? 0 : std::max(total, 1);
}

int32_t TAcqDevice2::ld_array2(int32_t first, int32_t count, uint32_t* out) {
    if (error || !link || !out || count <= 0 || count > 0xFFFF || first < 0 || first > 0xFFFF)
        return 0;
    // Touching the first three rows brings the board's memory pages into place.
    std::vector<uint32_t> scratch(100);
    // Counting down ends on row 0, and startWord and writePos keep that row's values afterwards.
    // The samples are discarded; only error is looked at.
    for (int k = 2; k >= 0 && error == 0; --k) {
        SelectOverlay(segmentTable[2 + 6 * k + 2] & 0xFF, segmentTable[2 + 6 * k] & 0xFF);
        startWord = segmentTable[2 + 6 * k + 1];
        writePos = segmentTable[2 + 6 * k + 3];
        TAcqDevice::ld_block(0, 1, 100, 0, scratch.data(), 0);
    }
    if (error)
        return 0;
    const uint8_t request[8] = {0x77, arrayShift, 0, 0, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first),
                                static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    // This answer ends in a checksum at every protocol level, and the request is not part of the
    // sum.
    const int32_t expected = count * 3 + 2;
    std::vector<uint8_t> answer(static_cast<size_t>(expected));
    int32_t received = 0;
    bool good = false;
    for (int attempt = 0; attempt < 3 && !good && error == 0; ++attempt) {
        if (!Send(request, 8))
            break;
        received = link->Read(answer.data(), expected);
        if (received == 0) {
            if (SendChecked("ld_array2", count) != 0)
                break;
            continue;
        }
        uint16_t sum = 0;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* b = answer.data() + 3 * static_cast<size_t>(i);
            out[i] = b[0] | b[1] << 8 | static_cast<uint32_t>(b[2]) << 16;
            sum = static_cast<uint16_t>(sum + b[0] + 256 * b[1] + b[2]);
        }
        const uint16_t board = static_cast<uint16_t>(answer[3 * count] | answer[3 * count + 1] << 8);
        if (board != sum) {
            ++flags.crcMode;
            error = SendChecked("Bad CRC array2", flags.crcMode);
            continue;
        }
        good = true;
    }
    if (!good) {
        if (error == 0)
            error = kErrSamples;
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        // The board's values fall as the signal rises, so they are turned over against fullCeiling
        // after one fullCeilingPlus is taken off where it fits. With fullCeiling 1000 and
        // arrayOutShift 2, a reduced value of 400 gives 2400, and one above 1000 gives 0 instead
        // of wrapping.
        uint32_t v = out[i];
        if (v >= zeroRef.fullCeilingPlus)
            v -= zeroRef.fullCeilingPlus;
        out[i] = v <= zeroRef.fullCeiling ? (zeroRef.fullCeiling - v) << arrayOutShift : 0;
    }
    return received;
}
