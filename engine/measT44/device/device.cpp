// The device object: construction, defaults, the module's logger and the link helpers.
#include "engine/measT44/device/device.h"

#include "common/base/fixedlog.h"
#include "common/base/logfile.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <cstdio>

namespace measT44 {
namespace {
// Borrowed pointer: nothing here deletes it, so the host must keep the log alive until another
// pointer or null is set.
TLogFile* gLog = nullptr;
} // namespace

void SetModuleLog(TLogFile* log) { gLog = log; }

TLogFile* ModuleLog() { return gLog; }

void LogError(const char* name, const char* detail) {
    if (gLog)
        gLog->Error('O', name, detail);
}

// Zero, negative and NaN inputs all fail the comparison and give 0, which is also five times the
// logarithm of 1, so 0 alone does not prove that the input was invalid.
double FiveLog10(double value) {
    return value > 0 ? static_cast<double>(FixedLog10Times5(static_cast<float>(value))) : 0.0;
}

} // namespace measT44

TAcqDevice::TAcqDevice() {
    devInfo.dspStart = 256;
    devInfo.passportWord = 1024;
    devInfo.dspFile[0] = 0;
    devInfo.boardVersion = 0;
    devInfo.modelId = 0;
    devInfo.deviceNumber = 0;
    devInfo.deviceType = 0;

    pollStep = 600;
    error = 0;
    protocolLevel = 0;
    // Holds only until SetDefaults below narrows the range to 500..599.
    minDeviceCode = 100;
    maxDeviceCode = 20000;
    link = nullptr;
    flags = TMeasFlags{};
    CmdOver = 0;
    Vf = 0;
    Zovl = 0;
    dDL0 = 0;

    sumMask = 255;
    offsetLow = 0.03;
    offsetHigh = 0.11;
    noiseTarget = 0.05;
    fillRatio[0] = 0.05;
    fillRatio[1] = 0.05;

    // The argument has no effect, because SetDefaults leaves its parameter unnamed.
    TAcqDevice::SetDefaults(500);
}

// Defined here because the unique_ptr members need their complete types, which the header only
// forward-declares.
TAcqDevice::~TAcqDevice() = default;

// Can run again on a live object: it frees the traces, parameters and unit description and
// replaces boardSettings, so raw pointers to them go stale. The link, error and devInfo stay as
// they are.
void TAcqDevice::SetDefaults(int32_t) {
    sensorKind = 0;
    spareText = "";
    modelName = "QD-2-1 ";
    deviceNumberText = "?";
    versionText = "v1.1";

    maxDeviceCode = 599;
    minDeviceCode = 500;
    lastBiasWord = -1;
    fibreEndNs = -1;
    bufferStart = 1024;
    bufferSpan = 15360;
    quickState = 1;
    stageBase = 0;
    overlayLevel = 2;
    ringLength = 16128;
    lastOverlay = 0;
    gainRangeWord = 0;
    segmentSpan = 0;
    leadOffset = 0;
    gapOffset = 0;
    splitPoints = 0;
    startCorrection = 140.0;
    sumCount = 64;
    readBlock = 64;
    sumTrace.reset();
    highTrace.reset();
    midTrace.reset();
    highTrace2.reset();
    phaseTable.reset();
    rangeIndex = 0;

    measParams.reset();

    boardSettings = std::make_unique<TBoardSettings>();
    boardSettings->row1 = 2000;
    boardSettings->row2 = 0;
    boardSettings->adcFullScale = 255;
    boardSettings->firstSampleOffset = 5;
    boardSettings->fixedDelay = 0;
    boardSettings->hwFilter = 0;
    boardSettings->bandwidth[0] = 500;
    boardSettings->bandwidth[1] = 0;
    boardSettings->bandwidth[2] = 0;
    boardSettings->bandwidth[3] = 0;
    boardSettings->row11 = 0;
    boardSettings->row12 = 500;
    boardSettings->row13 = 0;
    unitDesc.reset();

    measState = 1;
    measMode = 2;
    gainRatio = 0.0;
    zeroPending = 0;
    levelFlagOnce = 0;
    measStartTick = 0;
    // Calling SetDefaults again also restarts the elapsed times in the log.
    startTick = plat::TickMs();
}

int32_t TAcqDevice::pwm(TParametersMF*) { return 0; }

int32_t TAcqDevice::EndMeasurement() { return 0; }

// The link test comes first, so a device without a port reports failure instead of dereferencing
// null.
bool TAcqDevice::Send(const void* bytes, int32_t count) { return link && link->Write(bytes, count) > 0; }

bool TAcqDevice::ReceiveByte(uint8_t* b) { return link && link->ReadByte(b) != 0; }

// The base constructor has already run SetDefaults, so this body overrides its values, and fields
// not named here, such as ringLength, keep them. SetDefaults is not overridden: a later call
// brings back the base values, such as codes 500..599.
TAcqDevice2::TAcqDevice2() {
    delayNs = 232.0;
    modelFile = "";

    char name[16];
    // Zero padded to width 3 gives "QB-  0 ", 7 characters plus the terminator.
    std::snprintf(name, sizeof name, "QB-%3d ", 0);
    modelName = name;

    minDeviceCode = 611;
    maxDeviceCode = 799;
    stageBase = 0;

    segmentSpan = 420;
    // The 43 words sent to the board occupy data addresses 16128..16170.
    paramBase = 16128;
    sumCount = 15;
    noiseTarget = 0.13;
    sumMask = 511;
    startCorrection = 94.0;
    apdOffset = 22528;
    quickState = 1;
    bufferStart = 1024;
    overlayLevel = 2;

    measParams.reset();

    boardSettings = std::make_unique<TBoardSettings>();
    boardSettings->row1 = 1360;
    boardSettings->row2 = 0;
    // Top code of 12 bits against the base's 8-bit 255; it multiplies into ReadoutFullScale,
    // making that about 16 times larger for equal accumulations.
    boardSettings->adcFullScale = 4095;
    boardSettings->firstSampleOffset = 12;
    // In tenths of a nanosecond, so 10 ns.
    boardSettings->fixedDelay = 100;
    boardSettings->hwFilter = 0;
    boardSettings->bandwidth[0] = 2000;
    boardSettings->bandwidth[1] = 1000;
    boardSettings->bandwidth[2] = 1000;
    boardSettings->bandwidth[3] = 700;
    boardSettings->row11 = 0;
    boardSettings->row12 = 0;
    boardSettings->row13 = 150;

    zeroPending = 1;
    boostTick = 0;
    lastModeWord = 0;
    lastRangeWord = 0;
    segmentTable[37] = 0;
    unitDesc.reset();
}

TAcqDevice2::~TAcqDevice2() = default;
