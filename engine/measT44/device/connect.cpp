// Connection of a board: the link and protocol level, the link check that reloads the DSP program, the
// board's description text and unit description, the model-file keys and the sensor read-outs.
#include "engine/measT44/device/device.h"

#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "common/instrument/saturate.h"
#include "common/instrument/unit.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <cstdio>
#include <cstring>

using namespace measT44;

namespace {

// Brings a board from a bare port to a usable state and reads its slow sensors. InitDevice stores
// the device record and the link, then Connect identifies the board, reads its text, loads the DSP
// program and builds unitDesc. The parsed text sets sensorKind, which decides the last steps of
// Connect and which sensors may be read. Failures collect in the shared error field, which Connect
// returns. The sensor functions leave their results in unitDesc, where the bias and level
// calculations pick them up.
void LogValue(const char* name, uint32_t sinceTick) {
    if (TLogFile* log = ModuleLog())
        log->Value(name, static_cast<int32_t>(plat::TickMs() - sinceTick));
}

} // namespace

// A null port returns 0 and leaves link and error as they were. A port with a bad status is not
// taken over, but Connect still runs, so that unitDesc gets at least its default contents.
int32_t TAcqDevice2::InitDevice(const TOZMDevInfo* info, TPort* port) {
    if (info)
        std::memcpy(static_cast<void*>(&devInfo), info, sizeof devInfo);
    if (!port)
        return 0;
    if (port->status != 0) {
        error = kErrNoType;
    } else {
        protocolLevel = static_cast<int16_t>(links::FramingLevel(devInfo.protocolVersion));
        link = port;
        error = 0;
    }
    const int32_t result = Connect();
    // Connect can identify the board anew, so the model code is written back through the const
    // pointer. The caller's record must therefore be a modifiable object.
    if (info && info->modelId != devInfo.modelId)
        const_cast<TOZMDevInfo*>(info)->modelId = devInfo.modelId;
    return result;
}

// The version answer decides. If it equals boardVersion, nothing is left to do. If it equals
// protocolVersion, the board is known but may still need its program. Any other answer, or a
// modelId of 0 for which no query is made, leads to a link reset and a new identification.
int32_t TAcqDevice2::CheckLink(int32_t reload) {
    if (!link)
        return kErrNoAnswer;
    uint8_t b = 0;
    if (devInfo.modelId != 0) {
        if (error) {
            error = kErrNoAnswer;
            return error;
        }
        if (!SendByte(0x08) || !ReceiveByte(&b)) {
            error = kErrNoAnswer;
            return error;
        }
        if (b == devInfo.boardVersion)
            return 0;
    }
    // b is still 0 when the query was skipped, so the second test forces identification even if
    // protocolVersion is 0 too.
    if (b != devInfo.protocolVersion || b == 0) {
        // The old error must go first, because the test after ReadDeviceCode takes a nonzero error
        // as a failed identification.
        error = 0;
        link->Reset();
        ReadDeviceCode();
        if (error)
            return error;
        if (devInfo.modelId < minDeviceCode || devInfo.modelId > maxDeviceCode) {
            error = kErrDeviceCode;
            return error;
        }
    }
    if (devInfo.dspFile[0] != 0 && reload != 0) {
        BootProgram(devInfo.dspFile, devInfo.dspFileType, devInfo.dspStart);
    } else if (devInfo.dspFileType[0] == 0) {
        // Without a program type, the version the board already answers with becomes the expected
        // one, and the next CheckLink returns 0 at its first comparison.
        devInfo.boardVersion = devInfo.protocolVersion;
    }
    return error;
}

int32_t TAcqDevice2::Connect() {
    if (error == 0) {
        char text[16];
        // Pads to three digits: 7 becomes "007".
        std::snprintf(text, sizeof text, "%03d", static_cast<int>(devInfo.deviceNumber));
        deviceNumberText = text;
    }
    // The first check identifies the board without loading a program, the text is read next, and
    // only the second check may boot.
    CheckLink(0);
    char description[520] = {};
    const int32_t length = ReadTextBlock(description);
    CheckLink(1);
    // The board's code is checked even when the version answer needed no re-identification.
    if (error == 0 && (devInfo.modelId < minDeviceCode || devInfo.modelId > maxDeviceCode))
        error = kErrDeviceCode;
    // This replaces unitDesc and has to come before parsing, which may fall back on its text.
    // Parsing in turn has to come before the sensorKind branch.
    LoadUnitDescription();
    if (length > 0)
        ParseDescription(description);
    else if (unitDesc && unitDesc->descriptionText.c_str() && *unitDesc->descriptionText.c_str())
        ParseDescription(unitDesc->descriptionText.c_str());
    LogValue("\nConnect", startTick);

    if (sensorKind == 1) {
        if (flags.twoK) {
            SetGainRange(3);
            // A refused gain range is not fatal here and its error is dropped. After an accepted
            // one, a version exchange is made and its answer ignored.
            if (error) {
                error = 0;
            } else {
                uint8_t b = 0;
                if (SendByte(0x08))
                    ReceiveByte(&b);
            }
        }
        // Matches the rule in ReadModelKeys: 65280 / 1023 truncates to 63.
        sumCount = 63;
        boardSettings->adcFullScale = 1023;
    } else {
        if (sensorKind == 2) {
            SetGainRange(0);
            ReadTemperature(&lastBoardTemperature, 0);
        }
        NoiseAPD();
    }
    LogValue("EndInit", startTick);
    return error;
}


void TAcqDevice2::LoadUnitDescription() {
    // Created before the error test, so that later code finds a unit description even when the
    // board cannot be read.
    unitDesc = std::make_unique<TUnitOTDR>("SMD/1.31/1.55", 1310, 1550);
    if (error)
        return;
    CRC_FlexReg(0x0A00);
    if (error)
        return;
    if (unitDesc->ReadFromBoard(link, protocolLevel == 2 ? 2 : 1) <= 0)
        error = kErrNoUnit;
}

void TAcqDevice2::ParseDescription(const char* text) {
    TIni ini;
    ReadIdentityKeys(&ini, text);
    TIniSection* section = ini.FindSection("");
    if (!section)
        section = ini.AddSection("");
    // A missing Dly or OVL keeps the present value, while a missing TS sets sensorKind to 0.
    delayNs = section->ReadInteger("Dly", static_cast<int32_t>(delayNs), false);
    sensorKind = section->ReadInteger("TS", 0, false);
    overlayLevel = section->ReadInteger("OVL", overlayLevel, false);
}

void TAcqDevice2::ReadModelKeys(TIni* ini) {
    if (!ini)
        return;
    TIniSection* s = ini->GetSection("Model");
    overlayLevel = s->ReadInteger("NumOvl", overlayLevel, false);
    Zovl = instrument::Saturate<int16_t>(s->ReadInteger("Zovl", 0, false), "Zovl");
    paramBase = instrument::Saturate<uint16_t>(s->ReadInteger("AdrPrm", paramBase, false), "AdrPrm");
    lsT = instrument::Saturate<int16_t>(s->ReadInteger("lsT", 6, false), "lsT");
    CmdOver = static_cast<int16_t>(s->ReadInteger("CmdOver", devInfo.protocolVersion >= 108 ? 1 : 0, false));
    Vf = instrument::Saturate<int16_t>(s->ReadInteger("Vf", 0, false), "Vf");
    dDL0 = instrument::Saturate<int16_t>(s->ReadInteger("dDL0", 0, false), "dDL0");
    const int32_t adc = s->ReadInteger("ADC", boardSettings->adcFullScale, false);
    // The value has to fit 16 bits and serves as a divisor below; anything else keeps the old full
    // scale and is logged.
    if (adc > 0 && adc <= 0xFFFF) {
        boardSettings->adcFullScale = static_cast<uint16_t>(adc);
    } else {
        // A zero or negative full scale would leave the shot count undefined.
        char text[48];
        std::snprintf(text, sizeof text, "%ld kept %u", static_cast<long>(adc), boardSettings->adcFullScale);
        LogError("ADC", text);
    }
    // Computed after the full scale is settled: 4095 gives 15. An Lckl key overrides the result.
    sumCount = 65280 / boardSettings->adcFullScale;
    sumCount = s->ReadInteger("Lckl", sumCount, false);
}

// Mode 2 reads the first sensor and mode 1 the second. Mode 0 prefers the second and takes the
// first only when U25 is not set. A reference (U25A or U25) of 0 or less marks a sensor as absent.
bool TAcqDevice2::ReadTemperature(double* value, int32_t mode) {
    if (!unitDesc)
        return false;
    const bool first = unitDesc->U25A > 0;
    const bool second = unitDesc->U25 > 0;
    bool result = mode != 0;
    uint16_t raw = 0;
    if (first && (mode == 2 || (mode == 0 && !second))) {
        if (!ReadAdc(&raw, 16)) {
            error = kErrTemperature;
            return false;
        }
        *value = ((raw * 0.03726783968719453 + 0.5) - unitDesc->U25A) * 0.5 + 25.0;
        unitDesc->sensorTemp = *value;
        result = true;
    }
    // With an error standing, the second sensor is not tried and the error keeps its code instead
    // of becoming kErrTemperature.
    if (error)
        return false;
    if (second && mode < 2) {
        // Up to three readings are taken until one lies between -25 and 70 degrees; the third is
        // kept whatever it shows. With U25 at 600, a raw 31232 is about 610, which gives about
        // 30.25 degrees.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!ReadAdc(&raw, 21)) {
                error = kErrTemperature;
                return false;
            }
            *value = ((raw * (1280.0 / 65535.0) + 0.5) - unitDesc->U25) * 0.5 + 25.0;
            if (*value >= -25.0 && *value <= 70.0)
                break;
        }
        unitDesc->boardTemp = *value;
        result = true;
    }
    return result;
}

bool TAcqDevice2::ReadSupplyVoltage(double* value) {
    if (!unitDesc || unitDesc->kVcc < 0.001 || error)
        return false;
    // Full scale is 2.5 times kVcc: raw 32768 with kVcc 2 gives about 2.5.
    uint16_t raw = 0;
    if (!ReadAdc(&raw, 23))
        return false;
    *value = raw * unitDesc->kVcc * (2.5 / 65535.0);
    return true;
}

bool TAcqDevice2::ReadCooler(double* value) {
    if (sensorKind < 2 || !unitDesc || unitDesc->Rt < 0)
        return false;
    uint16_t raw = 0;
    const bool read = ReadAdc(&raw, 22);
    if (!read)
        return false;
    // The reading falls as raw rises: 0 gives about 4.38 and 10000 about 3.69. Above about 63607
    // it would turn negative and becomes 0.01, which ApdBiasWord treats as its lowest band (under
    // 0.02).
    double v = (0.2188153846153846 - raw * 3.7267839687194526e-5 * 0.09230769230769231) * 20.0;
    if (v < 0)
        v = 0.01;
    *value = v;
    if (error == 0)
        unitDesc->coolerReading = v;
    return true;
}
