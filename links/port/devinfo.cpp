/*
 * Asks an instrument over a link what it is and fills a device-info record from the answers.
 * Identify sends the requests in a fixed order: reset if wanted, type, version, then passport,
 * because the version byte decides which passport ReadPassport asks for. The decoders first turn
 * the raw bytes into a Passport value, and the caller's passport fields are written through the
 * DevInfoFields pointers once that has succeeded.
 */
#include "links/port/devinfo.h"

#include <cmath>

namespace links {
namespace {

uint16_t Le16(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// Days from 1 January 1970 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of 1 January 1970 in this count from 1 March of year 0, so that date
    // gives 0.
    return era * 146097 + doe - 719468;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    // C++ division cuts toward zero; a negative inexact quotient needs one less, so -1 / 12 gives
    // -1 and not 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

Passport DecodePassportP(const uint8_t (&b)[kPassportPSize]) {
    Passport p;
    p.valid = true;
    p.kind = 'P';
    p.modelId = Le16(b);
    p.deviceNumber = Le16(b + 2);
    p.clock = b[4] + (b[5] + 256.0 * b[6]) * 0.00002;
    // Month counter 1 is January 1990.
    const int64_t n = int64_t(b[7]) - 1;
    // A counter of 0 gives n = -1, which becomes December 1989, so the month stays within 1 to 12.
    p.year = static_cast<int>(1990 + FloorDiv(n, 12));
    p.month = static_cast<int>(n - FloorDiv(n, 12) * 12) + 1;
    p.day = b[8];
    p.passportWord = static_cast<uint16_t>((b[9] << 8) | b[10]);
    return p;
}

Passport DecodePassportS(const uint8_t (&b)[kPassportSSize]) {
    uint16_t w[7];
    for (int i = 0; i < 7; ++i)
        w[i] = Le16(b + 2 * i);
    Passport p;
    p.kind = 'S';
    // The words are added as int; without the cast a sum above 65535 could not equal a 16-bit
    // check word.
    p.valid = static_cast<uint16_t>(w[0] + w[1] + w[2] + w[3] + w[4] + w[5]) == w[6];
    p.modelId = w[0];
    p.deviceNumber = 0;
    p.clock = w[2] * 0.01;
    p.year = 2000 + w[3] / 12;
    p.month = w[3] % 12 + 1;
    p.day = 1;
    p.secondDeviceWord = w[4];
    p.hasSecondWord = true;
    p.passportWord = w[5];
    return p;
}

bool PassportDateUnix(const Passport& p, int32_t& seconds) {
    if (p.month < 1 || p.month > 12)
        return false;
    // Day 0 (or any day past the month's end) counts on from the month's first day.
    const int64_t days = DaysFromCivil(p.year, p.month, 1) + (p.day - 1);
    const int64_t s = days * 86400;
    if (s < INT32_MIN || s > INT32_MAX)
        return false;
    seconds = static_cast<int32_t>(s);
    return true;
}

int32_t ReadPassport(TPort& port, uint8_t version, const DevInfoFields& f, bool storeDate) {
    Passport p;
    if (version <= 107) {
        port.WriteByte(kQueryPassportP);
        uint8_t b[kPassportPSize];
        if (port.Read(b, kPassportPSize) != kPassportPSize)
            return kIdentifyNoPassport;
        p = DecodePassportP(b);
    } else {
        port.WriteByte(kQueryPassportS);
        uint8_t b[kPassportSSize];
        if (port.Read(b, kPassportSSize) != kPassportSSize)
            return kIdentifyNoPassport;
        p = DecodePassportS(b);
        if (!p.valid)
            return kIdentifyNoPassport;
    }
    *f.modelId = p.modelId;
    *f.deviceNumber = p.deviceNumber;
    // A 'P' passport has no such word, and the field keeps what the caller had there.
    if (p.hasSecondWord)
        *f.secondDeviceWord = p.secondDeviceWord;
    *f.clock = p.clock;
    *f.passportWord = p.passportWord;
    // A date that does not fit leaves the field alone and does not fail the identification.
    int32_t date = 0;
    if (storeDate && PassportDateUnix(p, date))
        *f.passportDate = date;
    return kIdentified;
}

int32_t Identify(TPort* port, const DevInfoFields* f, const IdentifyOptions& options) {
    if (!port || !f)
        return kIdentifyNoArguments;
    if (options.reset && port->Reset() == 0)
        return kIdentifyNoType;
    if (port->WriteByte(kQueryType) == 0)
        return kIdentifyNoType;
    if (port->ReadByte(f->deviceType) == 0)
        return kIdentifyNoType;
    port->WriteByte(kQueryVersion);
    if (port->ReadByte(f->protocolVersion) == 0)
        return kIdentifyNoVersion;
    return ReadPassport(*port, *f->protocolVersion, *f, options.storeDate);
}

int FramingLevel(uint8_t version) {
    if (version >= 108)
        return 3;
    if (version >= 107)
        return 2;
    if (version > 101)
        return 1;
    return 0;
}

} // namespace links
