#pragma once
// The instrument description filled by the identification and handed with the link to a measurement
// module. Both layouts are binary interfaces between libraries: every offset is fixed.
#include "links/port/port.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Handheld layout (64032 bytes).
struct TOZMDevInfo {
    uint8_t deviceType = 0;
    uint8_t protocolVersion = 0;
    uint16_t modelId = 0;
    uint16_t deviceNumber = 0;
    uint16_t secondDeviceWord = 0;
    double clock = 0.0;        // the board's clock value F
    int32_t passportDate = 0;  // calendar time, seconds since 1970
    char measFile[32000] = {}; // measurement-parameter file (FMEAS)
    char dspFile[32000] = {};  // DSP firmware file (FDSP)
    char dspFileType[4] = {};  // FTYP
    uint16_t dspStart = 256;   // DSP program start address
    uint16_t passportWord = 1024;
    uint8_t boardVersion = 0;
    uint8_t reserved[3] = {};
};

// Desktop layout (552 bytes).
struct TOZMDevInfoDesktop {
    uint8_t deviceType = 0;
    uint8_t protocolVersion = 0;
    uint16_t modelId = 0;
    uint16_t deviceNumber = 0;
    uint16_t secondDeviceWord = 0;
    double clock = 0.0;
    int32_t passportDate = 0;
    char measFile[260] = {};
    char dspFile[260] = {};
    char dspFileType[4] = {};
    uint16_t dspStart = 256;
    uint16_t passportWord = 1024;
    uint8_t boardVersion = 0;
    uint8_t reserved[3] = {};
};

static_assert(std::is_standard_layout_v<TOZMDevInfo> && std::is_trivially_copyable_v<TOZMDevInfo>);
static_assert(offsetof(TOZMDevInfo, deviceType) == 0);
static_assert(offsetof(TOZMDevInfo, protocolVersion) == 1);
static_assert(offsetof(TOZMDevInfo, modelId) == 2);
static_assert(offsetof(TOZMDevInfo, deviceNumber) == 4);
static_assert(offsetof(TOZMDevInfo, secondDeviceWord) == 6);
static_assert(offsetof(TOZMDevInfo, clock) == 8);
static_assert(offsetof(TOZMDevInfo, passportDate) == 16);
static_assert(offsetof(TOZMDevInfo, measFile) == 20);
static_assert(offsetof(TOZMDevInfo, dspFile) == 32020);
static_assert(offsetof(TOZMDevInfo, dspFileType) == 64020);
static_assert(offsetof(TOZMDevInfo, dspStart) == 64024);
static_assert(offsetof(TOZMDevInfo, passportWord) == 64026);
static_assert(offsetof(TOZMDevInfo, boardVersion) == 64028);
static_assert(offsetof(TOZMDevInfo, reserved) == 64029);
static_assert(sizeof(TOZMDevInfo) == 64032);

static_assert(std::is_standard_layout_v<TOZMDevInfoDesktop> &&
              std::is_trivially_copyable_v<TOZMDevInfoDesktop>);
static_assert(offsetof(TOZMDevInfoDesktop, deviceType) == 0);
static_assert(offsetof(TOZMDevInfoDesktop, protocolVersion) == 1);
static_assert(offsetof(TOZMDevInfoDesktop, modelId) == 2);
static_assert(offsetof(TOZMDevInfoDesktop, deviceNumber) == 4);
static_assert(offsetof(TOZMDevInfoDesktop, secondDeviceWord) == 6);
static_assert(offsetof(TOZMDevInfoDesktop, clock) == 8);
static_assert(offsetof(TOZMDevInfoDesktop, passportDate) == 16);
static_assert(offsetof(TOZMDevInfoDesktop, measFile) == 20);
static_assert(offsetof(TOZMDevInfoDesktop, dspFile) == 280);
static_assert(offsetof(TOZMDevInfoDesktop, dspFileType) == 540);
static_assert(offsetof(TOZMDevInfoDesktop, dspStart) == 544);
static_assert(offsetof(TOZMDevInfoDesktop, passportWord) == 546);
static_assert(offsetof(TOZMDevInfoDesktop, boardVersion) == 548);
static_assert(offsetof(TOZMDevInfoDesktop, reserved) == 549);
static_assert(sizeof(TOZMDevInfoDesktop) == 552);

namespace links {

// Identification requests and answer sizes.
constexpr uint8_t kQueryType = 0x80;
constexpr uint8_t kQueryVersion = 0x08;
constexpr uint8_t kQueryPassportP = 'P';
constexpr uint8_t kQueryPassportS = 'S';
constexpr int kPassportPSize = 11;
constexpr int kPassportSSize = 14;

// Results of the identification.
enum IdentifyResult : int32_t {
    kIdentified = 0,
    kIdentifyNoArguments = 1,
    kIdentifyNoType = 3,    // reset failed, type request not written, or no type byte
    kIdentifyNoVersion = 4, // no version byte
    kIdentifyNoPassport = 7 // passport short, timed out, or its check word wrong
};

// A decoded passport; `valid` is false for an 'S' passport whose check word does not match.
struct Passport {
    bool valid = false;
    char kind = 0; // 'P' or 'S'
    uint16_t modelId = 0;
    uint16_t deviceNumber = 0;
    uint16_t secondDeviceWord = 0;
    bool hasSecondWord = false;
    double clock = 0.0;
    uint16_t passportWord = 0;
    int year = 0;
    int month = 0; // 1..12
    int day = 1;   // 'S' passports carry no day: the first
};

Passport DecodePassportP(const uint8_t (&b)[kPassportPSize]);
Passport DecodePassportS(const uint8_t (&b)[kPassportSSize]);

// 00:00 UTC of the passport's date as seconds since 1970; false when it does not fit 32 bits.
bool PassportDateUnix(const Passport& p, int32_t& seconds);

struct IdentifyOptions {
    bool reset = true;      // the link libraries reset the board first; the board module does not
    bool storeDate = false; // the desktop measurement module stores the passport date
};

// The device-info fields the identification writes, of either layout.
struct DevInfoFields {
    uint8_t* deviceType;
    uint8_t* protocolVersion;
    uint16_t* modelId;
    uint16_t* deviceNumber;
    uint16_t* secondDeviceWord;
    double* clock;
    int32_t* passportDate;
    uint16_t* passportWord;
};

template <class Info> DevInfoFields FieldsOf(Info& i) {
    return {&i.deviceType,       &i.protocolVersion, &i.modelId,      &i.deviceNumber,
            &i.secondDeviceWord, &i.clock,           &i.passportDate, &i.passportWord};
}

// The passport exchange alone: sends 'P' (version up to 107) or 'S' (from 108), reads and checks the
// answer and stores it; kIdentified or kIdentifyNoPassport (fields untouched).
int32_t ReadPassport(TPort& port, uint8_t version, const DevInfoFields& f, bool storeDate);

// The whole identification (reset, type, version, passport).
int32_t Identify(TPort* port, const DevInfoFields* f, const IdentifyOptions& options);

template <class Info> int32_t Identify(TPort* port, Info* info, const IdentifyOptions& options = {}) {
    if (!port || !info)
        return kIdentifyNoArguments;
    const DevInfoFields f = FieldsOf(*info);
    return Identify(port, &f, options);
}

// The framing level of the board protocol for a protocol version.
int FramingLevel(uint8_t version);

} // namespace links
