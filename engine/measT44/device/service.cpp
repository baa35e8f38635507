// The numbered services by which hosts query and steer the board outside a measurement: identity texts,
// progress and time estimates, temperatures, supply voltage, level read-out, APD bias, link speed and a
// few board commands.
#include "engine/measT44/device/device.h"

#include "common/base/logfile.h"
#include "common/base/tstring.h"
#include "common/ini/ini.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace measT44;

namespace {

// TAcqDevice2 is the only device class ever made; some services need its planning and estimates.
TAcqDevice2& Self(TAcqDevice* d) { return static_cast<TAcqDevice2&>(*d); }

// NaN gives 0 and out-of-range values saturate, since converting either to int32_t is undefined.
int32_t Trunc(double x) {
    if (!(x == x))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(x), -2147483648.0, 2147483647.0));
}

// Stores an address into the pointer ptr points to; false without ptr.
bool HandOut(void* ptr, const void* address) {
    if (!ptr)
        return false;
    *static_cast<const void**>(ptr) = address;
    return true;
}

constexpr int32_t kLevelBoard = 670; // takes its level as a register word

// Code 12: the temperature in tenths of a degree, from the board's sensor or the unit's own sensor
// boards; the value written, or 0.
int32_t Temperature(TAcqDevice2& d, int32_t* value) {
    // The sensors are asked only while a measurement mode is set and the state is kStatusStart.
    if (d.measMode == 0 || d.measState != kStatusStart || !d.unitDesc)
        return 0;
    int32_t v = 0;
    if (d.sensorKind == 0) {
        // The reading takes the second sensor only: with just the first one nothing is measured, and a
        // made-up 0 degrees would become the current temperature.
        if (d.unitDesc->U25 <= 0)
            return 0;
        double t = 0;
        if (!d.ReadTemperature(&t, 1))
            return 0;
        d.lastBoardTemperature = t;
        v = Trunc(t * 10.0);
    } else {
        if (!d.link)
            return 0;
        // Both commands and both reads are carried out before the answers are judged, so a missing
        // first answer does not cut the exchange short. Sensor kind 2 waits 750 ms in all between
        // them, the others 300 ms.
        uint8_t state[8] = {}, reading[9] = {};
        d.link->WriteByte(0xB3);
        const bool stated = d.link->Read(state, 8) > 0;
        if (d.sensorKind == 2)
            d.link->Sleep(450);
        d.link->Sleep(300);
        d.link->WriteByte(0x01);
        const bool read = d.link->Read(reading, 9) > 0;
        if (!stated)
            return 0; // a silent sensor reports nothing rather than a made-up temperature
        if (state[0] == 0xFF) {
            v = 10;
        } else {
            if (!read)
                return 0;
            // The low byte comes first, and the 16-bit cast keeps temperatures below zero
            // negative. Kind 2 counts sixteenths of a degree, so 400 becomes 250, or 25.0 degrees;
            // the other kinds count halves, so 50 becomes 250.
            const int32_t t = static_cast<int16_t>(reading[0] | reading[1] << 8);
            if (d.sensorKind == 2) {
                v = t * 5 / 8;
                d.lastBoardTemperature = v * 0.1;
            } else {
                v = t * 5;
            }
        }
    }
    if (value)
        *value = v;
    return v;
}

// Code 17: repetition of the last pulse without a measurement (1 start, 0 stop).
int32_t Repeat(TAcqDevice2& d, int32_t in) {
    if (d.devInfo.protocolVersion < 105 || !d.link)
        return 0;
    if (in > 1)
        return 1;
    if (in == 0)
        return d.link->WriteByte(0x00) > 0 ? 1 : 0;
    auto fresh = std::make_unique<TParametersMF>();
    const int loaded = ReadMeasFile(*fresh, d.devInfo.measFile);
    d.measParams = std::move(fresh);
    if (loaded != 0)
        return 0;
    // The pulse register, the laser number and the mode registers are set before the start
    // command, which makes the board repeat with them.
    d.pulseWord = PulseWord(d.measParams.get(), d.devInfo.clock);
    d.CRC_FlexReg(static_cast<uint16_t>(d.pulseWord));
    if (d.unitDesc)
        d.unitDesc->currentLaser = d.measParams->NumLaser;
    d.ApplyModeRegisters();
    const double step = d.devInfo.clock > 0 ? 2000.0 / d.devInfo.clock : 0.0;
    // Lmax is turned into counts of four clock steps, less one: a clock of 200 gives a step of 10,
    // and Lmax = 50 then gives 500000 / 40 - 1 = 12499.
    const double period = step > 0 ? d.measParams->Lmax * 10000.0 / (step * 4.0) - 1.0 : 0.0;
    const uint32_t word = period > 0 ? static_cast<uint32_t>(std::min(period, 4294967295.0)) : 0u;
    d.link->WriteByte(0x05);
    d.link->WriteWordBE(static_cast<uint16_t>(word & 0xFFFF));
    uint16_t answer = 0;
    // The result tells only whether the board answered; the word itself is not used.
    return d.link->ReadWordLE(&answer);
}

// Code 20: the APD bias (512 query, 256 retune, 0..255 set).
int32_t ApdBias(TAcqDevice2& d, int32_t* value) {
    if (!d.unitDesc || !value)
        return 0;
    TUnitOTDR& u = *d.unitDesc;
    const int32_t in = *value;
    const bool idle = d.measMode == 2 || d.measState == kStatusDone;
    // The query is not passive: it switches periodic tuning back on. The bias is the return value,
    // while value receives the upper limit PWMax.
    if (in == 512) {
        u.periodicTuning = 1;
        *value = u.PWMax;
        return u.apdBias;
    }
    if (in == 256) {
        if (!idle)
            return 0;
        u.periodicTuning = 1;
        *value = u.PWMax;
        return d.AdjustApdBias(0);
    }
    if (in < 0 || in > 255)
        return 0;
    // During a measurement the new bias is only noted in the unit and not sent, which the 0 tells
    // the host.
    if (!idle) {
        u.apdBias = in;
        return 0;
    }
    // A bias that differs from the one last sent ends periodic tuning, which would otherwise
    // replace it; repeating the same value leaves tuning as it is.
    if (in != u.apdBiasSent)
        u.periodicTuning = 0;
    int32_t v = in;
    d.SetApdBias(&v);
    return 1;
}

// Code 24: the board's level command.
int32_t BoardLevel(TAcqDevice2& d, int32_t* value) {
    if (!d.link || !value)
        return 0;
    TPort& port = *d.link;
    int32_t v = *value;
    uint8_t b = 0;
    if (d.devInfo.modelId == kLevelBoard) {
        // The level is cut to four bits, and 16 is added for values above 255: 5 stays 5, 20
        // becomes 4, and 300 becomes 12 + 16 = 28, sent as register word 0x0E1C.
        const int32_t bits = v < 0 ? 0 : v > 255 ? (v & 15) + 16 : v & 15;
        port.Control(v > 0 ? 1u : 0u);
        d.CRC_FlexReg(static_cast<uint16_t>(0x0E00 + bits));
        port.Sleep(5);
        return port.WriteByte(0x80) > 0 && port.ReadByte(&b) ? 1 : 0;
    }
    // Resets the link and then sets level 0 by calling the service again. With value now 0 the
    // second call takes the normal path, so it goes only one level deep. Models 700 to 799 skip
    // the 0x80 exchange.
    if (v == -1) {
        port.Reset();
        if (d.devInfo.modelId < 700 || d.devInfo.modelId > 799)
            if (port.WriteByte(0x80) > 0)
                port.ReadByte(&b);
        port.WriteByte(0x01);
        *value = 0;
        return d.ServiceFunction(kServiceBoardLevel, value, nullptr);
    }
    // After its command, -2 goes on as level 0, whereas other negative levels send nothing and
    // report success.
    if (v == -2) {
        port.WriteByte(0x07);
        *value = v = 0;
    }
    if (v < 0)
        return 1;
    const uint8_t command[3] = {4, static_cast<uint8_t>((v >> 8) & 0xFF), static_cast<uint8_t>((v << 4) & 0xFF)};
    if (port.Write(command, 3) <= 0)
        return 0;
    // The board's answer byte is the result, so an answer of 0 looks the same as none.
    return port.ReadByte(&b) ? b : 0;
}

} // namespace

// Handles the codes that need no branch of the derived device. A result of 0 means either failure
// or an unknown code, and makes ServiceFunction look the code up in its own switch.
int32_t TAcqDevice::CommonService(int32_t code, int32_t* value, void* ptr) {
    TAcqDevice2& d = Self(this);
    int32_t in = value ? *value : 0;
    auto out = [&](int32_t v) {
        if (value)
            *value = v;
    };
    switch (code) {
    case kServiceModelName:
        // The host receives the address of the device's own text, not a copy, so it is valid only
        // as long as the device exists.
        return HandOut(ptr, &modelName) ? 1 : 0;
    case kServiceDeviceNumber:
        return HandOut(ptr, &deviceNumberText) ? 1 : 0;
    case kServiceUnit:
        // This succeeds without a unit too and then stores a null pointer, which the host has to
        // test.
        return HandOut(ptr, unitDesc.get()) ? 1 : 0;
    case kServiceProgress: {
        // Every shot of the measurement counts, not only those of the board's running accumulation:
        // the share only rises, and a finished averaging is all done.
        const int64_t total = measParams ? static_cast<int64_t>(measParams->ScaleAVR) * measParams->AVR : 0;
        // Earlier accumulations are added to the running one: 600 + 400 shots of a total of 4000
        // give 25. The share is computed in 64 bits, as 100 times the shots can exceed 32.
        const int64_t done = accumEarlier + std::max(accumDone, 0);
        out(averagingComplete ? 100 : total > 0 ? static_cast<int32_t>(std::min<int64_t>(100 * done / total, 100)) : 0);
        return 1;
    }
    case kServiceDuration: {
        // For this service ptr carries the host's parameters, which need not be those of the
        // current measurement.
        auto* r = static_cast<TParametersMF*>(ptr);
        if (!r)
            return 0;
        out(Trunc(d.EstimateMeasTime(r, r->ScaleAVR * r->AVR) * 1000.0));
        return 1;
    }
    case 9:
        return 1;
    case kServiceCountForTime: {
        auto* r = static_cast<TParametersMF*>(ptr);
        if (!r)
            return 0;
        out(d.CountForTime(r, in));
        return 1;
    }
    case kServiceLevelFlag:
        levelFlagOnce = in;
        return 1;
    case kServiceLinkSpeed:
        out(MeasureLinkSpeed(in));
        if (TLogFile* log = ModuleLog())
            log->Value("Speed ", static_cast<int32_t>(plat::TickMs() - startTick));
        return 1;
    case kServiceFibreEnd:
        return d.EstimateFibreEnd(in);
    case kServiceSetFibreEnd:
        fibreEndNs = in;
        return 1;
    default:
        return 0;
    }
}

// Codes that CommonService has completed end here with 1, whatever other non-zero result it gave;
// the rest are handled below.
int32_t TAcqDevice2::ServiceFunction(int32_t code, int32_t* value, void* ptr) {
    if (CommonService(code, value, ptr) != 0)
        return 1;
    int32_t in = value ? *value : 0;
    auto out = [&](int32_t v) {
        if (value)
            *value = v;
    };
    const bool idle = measMode == 2 || measState == kStatusDone;
    switch (code) {
    case kServiceApdLevel:
        // Below 2 the host gets the change of the tuning level from first to last in thousandths,
        // otherwise the offset last set by kServiceApdOffset.
        out(in < 2 ? Trunc(unitDesc ? (unitDesc->tuneLevelLast - unitDesc->tuneLevelFirst) * 1000.0 : 0.0)
                   : apdOffset);
        return 1;
    case kServiceApdOffset:
        apdOffset = in;
        SetDac(in, 1);
        return 1;
    case kServiceOffsetDac:
        SetDac(in, 0);
        return 1;
    case kServiceCheckCount:
        return flags.crcMode - 1;
    case kServiceTemperature:
        return Temperature(*this, value);
    case kServiceBoardTemperature: {
        // This sensor may also be read between cycles, unlike the one behind Temperature.
        if (measMode == 0 || (measState != kStatusStart && measState != kStatusCycleOver) || !unitDesc ||
            unitDesc->U25A <= 0)
            return 0;
        // A failed read leaves the current temperature as it was rather than storing a made-up one.
        double t = 0;
        if (!ReadTemperature(&t, 2))
            return 0;
        lastBoardTemperature = t;
        out(Trunc(t * 10.0));
        return Trunc(t * 10.0);
    }
    case kServiceLevelReadout: {
        const int32_t range = std::clamp(rangeIndex, 0, 2);
        // With 0 the level comes from the stored fill ratio without touching the board, so it is
        // available at any time. A result of 3 reports a ratio above 0.999, practically full
        // scale.
        if (in == 0) {
            out(Trunc(ZeroLevelValue(2) * 1000.0));
            if (fillRatio[range] > 0.999)
                return 3;
            return unitDesc && unitDesc->A25 != 0 ? 1 : 0;
        }
        // Other values use the power meter, which is refused with 2 while a measurement runs. Here
        // ptr may point to an int32_t argument for it; 0 is used without one.
        if (!idle)
            return 2;
        double dBm = 0;
        const int32_t r = ReadPowerMeter(&dBm, ptr ? *static_cast<int32_t*>(ptr) : 0);
        if (r != 0)
            out(Trunc(dBm * 1000.0));
        return r;
    }
    case kServiceRepeat:
        return Repeat(*this, in);
    case kServiceModelFile: {
        const auto* path = static_cast<const TString*>(ptr);
        if (path)
            modelFile = *path;
        // Only the low byte of the host's value is kept. The version is set even without a path,
        // and before the model keys are read.
        devInfo.protocolVersion = static_cast<uint8_t>(in);
        if (path) {
            TIni ini;
            if (ini.Load(path->c_str()) == 0)
                ReadModelKeys(&ini);
        }
        return 1;
    }
    case kServiceApdBias:
        return ApdBias(*this, value);
    case kServiceSupply: {
        if (measMode == 0 || measState != kStatusStart || !unitDesc || unitDesc->kVcc < 0.001)
            return 0;
        uint16_t adc = 0;
        if (!ReadAdc(&adc, 23))
            return 0;
        // The 16-bit reading is scaled to 2.5 V, multiplied by the divider factor kVcc and given
        // in millivolts: 26214 is 1.0 V, which a factor of 5 turns into 5000.
        out(Trunc(adc * 2.5 / 65535.0 * unitDesc->kVcc * 1000.0));
        return 1;
    }
    case kServiceLinkReset: {
        if (!link)
            return 0;
        // The bytes must go out in this order after the reset. The answer to 0x80 is read only to
        // clear it from the link, and the one to 0x08 is returned as the version, with 0 for no
        // answer.
        link->Reset();
        uint8_t b = 0;
        if (SendByte(0x80))
            ReceiveByte(&b);
        SendByte(0x00);
        uint8_t version = 0;
        return SendByte(0x08) && ReceiveByte(&version) ? version : 0;
    }
    case kServiceBoardLevel:
        return BoardLevel(*this, value);
    case kServiceCooler: {
        // Only sensor kinds above 1 are asked for the cooler value, which is returned in
        // thousandths.
        if (measMode == 0 || measState != kStatusStart || sensorKind <= 1)
            return 0;
        double c = 0;
        if (!ReadCooler(&c))
            return 0;
        out(Trunc(c * 1000.0));
        return 1;
    }
    case kServiceStabiliseApd:
        return StabiliseApd(in);
    case kServiceDeviceCode:
        // The new model number takes effect at once, for instance in the choice of commands in
        // BoardLevel, although the service returns 0.
        devInfo.modelId = static_cast<uint16_t>(in);
        return 0;
    default:
        return 0;
    }
}
