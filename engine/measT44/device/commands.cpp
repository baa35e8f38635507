// Board commands outside the memory transfers: the link check with its soft-reset recovery, and the
// register, cycle, converter, overlay and DAC commands, guarded by check words on level-3 boards.
#include "engine/measT44/device/device.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace measT44;

namespace {

// Sends single commands to the board and turns the replies into return values and the shared error
// field. A standing error stops the register, cycle, converter and overlay commands before they
// touch the link. On level-3 boards a mismatch in a check goes to SendChecked, which logs it and
// restarts the board through SoftReset. A recovery that works puts error back to 0, so the return
// value is then what tells a caller that its command failed. CRC_SetCkl uses CRC_FlexReg for the
// laser boost and ends by dropping the overlay key that SelectOverlay remembers.
constexpr uint8_t kAck = 0x07;

// A double's integer part as a byte (the low eight bits of a truncation through 64 bits).
uint8_t LowByte(double x) {
    // Converting NaN, an infinity or a value beyond the int64 range is undefined in C++, so these
    // give 0.
    if (!std::isfinite(x) || std::fabs(x) >= 9.2e18)
        return 0;
    // The mask wraps instead of clamping: 300.7 becomes 300 and then 44, and -1.5 becomes -1 and
    // then 255.
    return static_cast<uint8_t>(static_cast<int64_t>(x) & 0xFF);
}

} // namespace

// Name and code only go to the log. With no error standing, a version exchange (0x08) tests the
// link, and the right answer ends the check. With an error already set, as after a refused
// command, the test is skipped and the board is soft-reset at once.
int32_t TAcqDevice::SendChecked(const char* name, int32_t code) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld ", static_cast<long>(code));
    std::string line = text;
    if (error == 0) {
        uint8_t b = 0;
        if (SendByte(0x08) && ReceiveByte(&b) && b == devInfo.protocolVersion) {
            LogError(name, line.c_str());
            return 0;
        }
    }
    // Cleared before the reset because SoftReset fails on a nonzero error. If the reset works, the
    // caller's own error code is gone.
    error = 0;
    uint8_t version = 0;
    if (!SoftReset(&version) || version != devInfo.protocolVersion) {
        error = kErrNoAnswer;
        line += "errSftR";
    } else {
        line += "SftR+";
    }
    LogError(name, line.c_str());
    return error;
}

bool TAcqDevice::SoftReset(uint8_t* version) {
    *version = 0;
    // The 16-bit result is sent high byte first: passportWord 0x0100 gives 0x100F, sent as 0x10,
    // 0x0F.
    const uint16_t jump = static_cast<uint16_t>(16u * devInfo.passportWord + 15u);
    const uint8_t request[12] = {'s', 'o', 'f', 't', 'r', 'e', 's', 'e', 't', 0x18,
                                 static_cast<uint8_t>(jump >> 8), static_cast<uint8_t>(jump & 0xFF)};
    uint8_t answer = 0;
    // The value of this byte is not compared with anything; its arrival is what counts. The
    // version query below then shows what is running, and *version stays 0 if either step fails.
    if (!Send(request, 12) || !ReceiveByte(&answer) || error != 0)
        return false;
    uint8_t v = 0;
    if (!SendByte(0x08) || !ReceiveByte(&v))
        return false;
    *version = v;
    return true;
}

// Writes one register word. Below level 3 no answer is read, so true only means that the word was
// handed to Send. At level 3 true means that the board acknowledged it.
bool TAcqDevice::CRC_FlexReg(uint16_t word) {
    if (error || !link)
        return false;
    if (protocolLevel < 3) {
        const uint8_t request[3] = {0x85, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
        Send(request, 3);
        return true;
    }
    // The negated word goes first, so that both words add up to 0 modulo 65536: 0x0A00 is sent as
    // F6 00 0A 00 after the command byte.
    const uint16_t negated = static_cast<uint16_t>(-word);
    const uint8_t request[5] = {0x85, static_cast<uint8_t>(negated >> 8), static_cast<uint8_t>(negated & 0xFF),
                                static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
    uint8_t answer = 0;
    if (!Send(request, 5) || !ReceiveByte(&answer)) {
        error = kErrNoAnswer;
        return false;
    }
    if (answer == kAck)
        return true;
    // SendChecked sees this error and goes straight to the soft reset. A missing answer, above,
    // leaves its error standing without a recovery.
    error = kErrNotAcknowledged;
    SendChecked("CRC_FlexReg", answer);
    return false;
}

void TAcqDevice2::CRC_SetCkl(const TParametersMF* params) {
    if (error || !link || !params)
        return;
    const TLaserOTDR* laser = unitDesc ? unitDesc->CurrentLaser() : nullptr;
    // Stays at 60 when there is no pulse or no laser. Otherwise the level is |P1| at 1000 ns, 5
    // higher at 100 ns and 5 lower at 10000 ns.
    float expected = 60.0f;
    if (params->PulseNs > 0 && laser)
        expected = static_cast<float>(std::fabs(laser->P1) - 5.0 * (std::log10(params->PulseNs) - 3.0));

    // Laser boost for the first accumulation of the calibration range.
    if (laser && unitDesc && rangeIndex == 1 && accumDone == 0 && expected < unitDesc->dM && laser->FPl == 2 &&
        unitDesc->currentLaser >= 0 && unitDesc->currentLaser < 8) {
        // One bit for each laser: index 3 gives 0x0E08. The range test on the index above keeps
        // the bit within the low byte.
        CRC_FlexReg(static_cast<uint16_t>(0x0E00 + (1 << unitDesc->currentLaser)));
        boostTick = plat::TickMs();
    }
    // boostTick may have been set just above or by TAcqDevice2::WaitCykl after the previous cycle;
    // 0 means that no boost is pending. The boost lasts RoundTime * k milliseconds from that tick,
    // so 0.2 gives 100 ms for a pulseWord below 101 and 20 ms otherwise. It is switched off before
    // the cycle command goes out.
    if (laser && laser->FPl == 2 && boostTick != 0) {
        const double k = pulseWord < 101 ? 500.0 : 100.0;
        const double limit = measParams ? RoundTime(*measParams) * k : 0.0;
        while (static_cast<double>(plat::TickMs() - boostTick) < limit)
            link->Sleep(20);
        CRC_FlexReg(0x0E00);
        boostTick = 0;
    }

    if (flags.ModeZ) {
        // At least 1, because it divides accumDone below.
        const int64_t cycleLength = std::max<int64_t>(1, static_cast<int64_t>(sumsPerReadout) * readoutCount);
        // The total is taken at the end of the coming cycle. With 1024 accumulations per cycle,
        // none done and Sum 4, span is 4096, log2 is 12 and the shift is 4, sent as -4 (0xFFFC).
        const double span = static_cast<double>((accumDone / cycleLength + 1) * cycleLength) * params->Sum;
        int shift = span > 0 ? static_cast<int>(std::ceil(std::log2(span))) - 8 : 0;
        if (shift < 0)
            shift = 0;
        std::vector<uint16_t> words;
        if (phaseTable && phaseTable->Current != 0) {
            const uint16_t stride = static_cast<uint16_t>(phases > 0 ? (pointSpacing * 8) / phases : 0);
            segmentTable[36] = stride;
            words.push_back(stride);
            words.push_back(static_cast<uint16_t>(flags.ModeZ));
        }
        words.push_back(static_cast<uint16_t>(-shift));
        std::vector<uint8_t> data;
        for (uint16_t w : words)
            data.insert(data.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 0xFF)});
        // The block ends at a fixed place: three words start at paramBase + 41 and a single word
        // at paramBase + 43, so the shift lands on paramBase + 43 both ways.
        const uint16_t at = static_cast<uint16_t>(paramBase + 44 - static_cast<int>(words.size()));
        TransferMemBlock(data.data(), kDataMemory, at, 3, static_cast<int32_t>(words.size()));
        if (error)
            return;
    }

    const uint16_t readouts = static_cast<uint16_t>(readoutCount);
    uint8_t request[7] = {0x8F, static_cast<uint8_t>(static_cast<int8_t>(params->Takt / 2)), LowByte(params->Sum),
                          static_cast<uint8_t>(readouts >> 8), static_cast<uint8_t>(readouts & 0xFF), 0, 0};
    if (protocolLevel < 3) {
        Send(request, 5);
    } else {
        request[0] = 0x8E;
        // The check cancels the two data words. Takt 4, Sum 16 and 256 readouts give 0x0210 +
        // 0x0100 = 0x0310, so the check is 0xFCF0.
        const uint16_t check = static_cast<uint16_t>(-((request[1] << 8 | request[2]) + (request[3] << 8 | request[4])));
        request[5] = static_cast<uint8_t>(check >> 8);
        request[6] = static_cast<uint8_t>(check & 0xFF);
        uint8_t answer = 0;
        if (!Send(request, 7) || !ReceiveByte(&answer)) {
            error = kErrNoAnswer;
        } else if (answer != kAck) {
            error = kErrNotAcknowledged;
            SendChecked("CRC_SetCkl", answer);
        }
    }
    if (flags.vA == 1)
        startWord = (startWord + readoutCount) & sumMask;
    // No key from a non-negative page and index equals -1, so the next SelectOverlay sends its
    // command even for the same overlay.
    lastOverlay = -1;
}

// The answer comes low byte first, unlike the request words elsewhere. At level 3 a second word
// must equal value plus channel: 1000 on channel 21 needs 1021. *value is written before that
// test, so use it only when the result is true.
bool TAcqDevice::ReadAdc(uint16_t* value, uint8_t channel) {
    if (error || !link)
        return false;
    const uint8_t request[2] = {static_cast<uint8_t>(protocolLevel >= 3 ? 0xA6 : 0xA5), channel};
    if (!Send(request, 2))
        return false;
    if (protocolLevel < 3)
        return link->ReadWordLE(value) != 0;
    uint8_t b[4] = {};
    if (link->Read(b, 4) == 0)
        return false;
    *value = static_cast<uint16_t>(b[0] | b[1] << 8);
    const uint16_t check = static_cast<uint16_t>(b[2] | b[3] << 8);
    if (check != static_cast<uint16_t>(*value + channel)) {
        // The value came, but it cannot be trusted.
        error = kErrCheck;
        SendChecked("CRC_ADC", channel);
        return false;
    }
    return true;
}

bool TAcqDevice::SelectOverlay(int32_t page, int32_t index) {
    if (error)
        return false;
    if (overlayLevel < 3)
        return true;
    // Page 2 with index 5 gives 37 (0x25). Level-3 boards get the key as one byte and must echo
    // it; older ones get index and page separately.
    const int32_t key = page * 16 + index;
    if (key == lastOverlay)
        return true;
    if (!link)
        return false;
    // The key is remembered on every board, so that selecting the same overlay again sends nothing.
    lastOverlay = key;
    if (protocolLevel < 3) {
        const uint8_t request[3] = {0x12, static_cast<uint8_t>(index), static_cast<uint8_t>(page)};
        Send(request, 3);
        return true;
    }
    const uint8_t keyByte = static_cast<uint8_t>(key);
    const uint8_t request[2] = {0x13, keyByte};
    uint8_t answer = 0;
    if (!Send(request, 2) || !ReceiveByte(&answer)) {
        error = kErrNoAnswer;
        SendChecked("cmdOVL", keyByte);
        return false;
    }
    if (answer != keyByte) {
        error = kErrCheck;
        // Logs the difference modulo 256: answer 0x20 for key 0x25 gives 251.
        SendChecked("crcOVL", (answer - keyByte) & 255);
        return false;
    }
    return true;
}

bool TAcqDevice::ResetOverlay() {
    if (error || !link)
        return false;
    // Forgotten before the command is sent, so that a failed reset also makes the next selection
    // go out.
    lastOverlay = -1;
    uint8_t answer = 0;
    return SendByte(0x92) && ReceiveByte(&answer);
}

// Boards from level 1 on get nothing and report success, even with an error standing. For level 0,
// any answer byte counts as success.
bool TAcqDevice::SetDac(int32_t value, int32_t channel) {
    if (protocolLevel >= 1)
        return true;
    if (error || !link)
        return false;
    // Scales 16 bits to 12: 65535 becomes 4095.
    const uint16_t v = static_cast<uint16_t>(value / 16);
    const uint8_t request[4] = {0xA3, static_cast<uint8_t>(channel), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v & 0xFF)};
    uint8_t answer = 0;
    if (!Send(request, 4) || !ReceiveByte(&answer)) {
        error = kErrDac;
        return false;
    }
    return true;
}
