#include "common/trace/sorfigures.h"

#include "common/trace/sordata.h"

double GetResolution(const TSorData& trace) {
    return trace.workRecord.AcqState != 0 ? trace.workRecord.PointSpacingKm : trace.fxdParams->GetPointSpacingKm();
}

int32_t GetAveragingCount(const TSorData& trace) {
    if (trace.workRecord.AcqState != 0)
        return trace.workRecord.Averages;
    const uint16_t scale = trace.ozmParams && trace.ozmParams->NASF ? trace.ozmParams->NASF : 1;
    return trace.fxdParams->NAV / scale;
}

int32_t GetAveragingTime(const TSorData& trace) {
    return trace.workRecord.AcqState != 0 ? trace.workRecord.AvgTime : trace.fxdParams->AT;
}
