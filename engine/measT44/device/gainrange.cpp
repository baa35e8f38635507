// The calibration records of a round start: before the main acquisition, the fibre is read once at the
// board's less sensitive gain ranges (the G range or the laser's power step, and the M range), so that
// the trace assembly can put their levels where the main range saturates.
#include "engine/measT44/device/device.h"

#include "analysis/numerics/saturate.h"
#include "common/ini/ini.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"

#include <algorithm>
#include <cmath>

using namespace measT44;

namespace measT44 {

void CopyMeasParams(TParametersMF& target, const TParametersMF& source) {
    if (&target == &source)
        return;
    target = source;
    target.FlagSection.reset(); // the module never reads the model's flag section
}

} // namespace measT44

namespace {

// A ratio the description gives is used only when it is a number: an infinite or undefined one would
// turn every scale it touches into nonsense.
bool Usable(double ratio) { return std::isfinite(ratio); }

} // namespace

void TAcqDevice2::AcquireGainRanges(TParametersMF& P, TRangeView* view) {
    if (!unitDesc)
        return;
    TUnitOTDR& U = *unitDesc;
    const TMeasFlags asSet = P.Flags;
    TParametersMF L;
    CopyMeasParams(L, P);
    double r0 = -1.0;

    if (P.Flags.vP) {
        const double g = PowerStepGain();
        if (g > 1.0) {
            P.Flags.lowPower = 0;
            L.Flags.lowPower = 1;
            gainRatio *= g;
        }
    }
    if (P.Flags.vG) {
        L.Flags.lowG = 1;
        P.Flags.lowG = 0;
        gainRatio = U.GainG();
    }
    if (P.Flags.vM && U.dM > 0) {
        L.Flags.lowM = 1;
        P.Flags.lowM = 0;
        if (gainRatio > 1.0) {
            L.Flags.lowG = 0;
            r0 = gainRatio;
        }
        gainRatio = UnitRoleValue("GR");
    }
    if (!Usable(gainRatio) || (r0 >= 0 && !Usable(r0))) {
        LogError("RoundStart", "gain ratio out of bounds");
        gainRatio = 1.0;
        P.Flags = asSet; // the main range as the record asked for it
        return;
    }
    if (!(gainRatio > 1.0))
        return;

    rangeIndex = 1;
    L.ScaleAVR = P.InitialScaleAVR;
    const int32_t preview = gainRatio < 1.001 ? sumCount * 15 : PreviewSums(&L);
    L.ScaleAVR = static_cast<uint16_t>(std::clamp(preview, 1, 65535));

    TRangeView V2;
    V2.Points = 500;
    V2.Mode = kViewZoom;
    if (view) {
        if (P.fastMode == 0 || Vf == 0)
            V2.Mode = kViewFullFloor;
        else
            V2 = *view;
    }
    L.Flags.vZ = L.Flags.vA2 = L.Flags.vA = 0;
    pwm(&L);
    AcquireCalibration(&highTrace, &highTrace2, &L, &V2);
    if (fillRatio[1] > 0.9)
        P.Flags.lowM = 1;
    if (phaseTable && highTrace)
        phaseTable->Store(*highTrace, 1);

    if (r0 < 0 || !highTrace)
        return;
    // Both ranges: the M-range record saturates when its peak, scaled to the G range, would.
    L.ScaleAVR = static_cast<uint16_t>(std::max<int32_t>(L.ScaleAVR / 4, std::clamp(sumCount, 1, 65535)));
    rangeIndex = 2;
    TRangeView V1;
    V1.Points = 500;
    V1.Mode = kViewFullFloor;
    L.Flags.lowG = 1;
    L.Flags.vZ = L.Flags.vA2 = L.Flags.vA = 0;
    const double f = highTrace->GetPeakFill();
    if (f > 1.0 / r0) {
        gainRatio = U.GainG();
        AcquireCalibration(&midTrace, nullptr, &L, &V1);
        if (phaseTable && midTrace)
            phaseTable->Store(*midTrace, 2);
        highTrace->Gain = 1.0;
    } else {
        TAcqTrace& h = *highTrace;
        h.Range = SaturateTo<uint32_t>(h.Range * r0);
        h.Ceiling = SaturateTo<uint32_t>(h.Ceiling * r0);
        h.Scale *= 1.0 / r0;
        h.Gain *= r0;
    }
    L.Flags.lowG = P.Flags.lowG = 0;
}

double TAcqDevice2::PowerStepGain() const {
    return unitDesc ? std::pow(10.0, 0.1 * UnitRoleValue("Pstep", unitDesc->currentLaser)) : 1.0;
}

void TAcqDevice2::ScaleCalibrationToRangeWord() {
    if (rangeIndex != 1 || !unitDesc || unitDesc->lowM == 0 || !highTrace)
        return;
    const double word0 = UnitRoleValue("GR");
    if (gainRatio > 0 && gainRangeWord == 0 && word0 > 0 && Usable(word0))
        highTrace->Scale /= word0 / gainRatio;
}
