// The device's side of the SOR result: it gathers what the header and the trace assembly need of the
// board, its plan and its calibration records, and hands them to the result functions.
#include "engine/measT44/device/device.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "engine/measT44/result/sorresult.h"

#include <algorithm>

using namespace measT44;

// The service callback holds this device, so the result functions can query the board while the
// header is being built. The unit may be absent; LaserPower then yields 0.
void TAcqDevice2::BuildResult(TParametersMF* params, TSorData* trace) {
    if (!params || !trace)
        return;
    TResultSources s;
    s.params = params;
    s.unit = DescribeUnit(unitDesc.get(), params->NumLaser);
    s.spareText = spareText;
    s.modelName = modelName;
    s.deviceNumberText = deviceNumberText;
    s.versionText = versionText;
    s.boardModelId = devInfo.modelId;
    s.clockF = devInfo.clock;
    s.adcFullScale = boardSettings ? boardSettings->adcFullScale : 0;
    s.sensorKind = sensorKind;
    s.phaseStride = phaseTable ? phaseTable->Stride : 0;
    s.expectedLevelDb = ExpectedLevel(params);
    s.laserPower = LaserPower(unitDesc.get());
    s.service = [this](int32_t code, int32_t* value) { return ServiceFunction(code, value, nullptr); };
    // The namespace is required: the bare name would find this method instead of the free
    // function.
    measT44::BuildResult(s, trace);
}

// Unlike BuildResult, this takes the laser number from the device's own parameters, and does
// nothing without them. Flags, traces and levelFlagOnce are passed by address and must stay in
// place during the call.
void TAcqDevice2::BuildTrace(TAcqTrace* rec, TSorData* trace) {
    if (!rec || !trace || !measParams)
        return;
    TAssemblySources a;
    a.params = measParams.get();
    a.flags = &flags;
    a.unit = DescribeUnit(unitDesc.get(), measParams->NumLaser);
    a.highTrace = highTrace.get();
    a.highTrace2 = highTrace2.get();
    a.midTrace = &midTrace;
    a.gainRatio = gainRatio;
    // Only the ratios of ranges 0 and 1 are passed on.
    a.fillRatio[0] = fillRatio[0];
    a.fillRatio[1] = fillRatio[1];
    a.measStartTick = measStartTick;
    a.gainRangeWord = gainRangeWord;
    a.sensorKind = sensorKind;
    a.levelFlagOnce = &levelFlagOnce;
    a.leadOffset = leadOffset;
    a.startOffset = StartOffset();
    a.pointTime = PointTime();
    a.clockF = devInfo.clock;
    // The filter index is held within 0 to 3, so a register value of 7 reads entry 3.
    if (boardSettings)
        a.filterBandwidth = boardSettings->bandwidth[std::clamp<int>(boardSettings->hwFilter, 0, 3)];
    measT44::BuildTrace(a, rec, trace);
}
