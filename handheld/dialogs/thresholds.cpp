/*
 * Converts the four event thresholds between stored thousandths, display values and the sets for
 * new measurements. One table gives the limits, steps and formats, and an editing field copies its
 * limits from there. The read functions fill an array indexed by TThreshold, the dialogs edit it,
 * and the write functions store only the entries that differ. That comparison is exact, so an
 * untouched value must come back just as it was read.
 */
#include "handheld/dialogs/thresholds.h"

#include "analysis/thresholds/thresholds.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/meas/measmodule.h"
#include "handheld/util/dualstring.h"

#include <cstdio>

namespace hh {

// Indexed by TThreshold, so the rows must keep the order of the enum. The decimals of a row agree
// with its format.
const std::array<TThresholdSpec, kThresholdCount> kThresholdSpecs = {{
    {"LT = ", 0.01, 0.0, 65.0, "%.2lf", 2, 35041},
    {"RT = ", 0.1, -65.0, -0.0, "%.1lf", 1, 35042},
    {"ET = ", 0.01, 0.0, 65.0, "%.2lf", 2, 35043},
    {"CT = ", 0.01, 0.0, 65.0, "%.2lf", 2, 35044},
}};

TThresholdField TThresholdField::For(TThreshold t, double value) {
    const TThresholdSpec& s = kThresholdSpecs[static_cast<size_t>(t)];
    return {value, s.step, s.min, s.max};
}

// The test is >= because 0.0 equals -0.0: an RT value of 0.0 is replaced by the limit -0.0 and so
// prints with its minus sign.
void TThresholdField::Clamp() {
    if (value >= max)
        value = max;
    else if (value <= min)
        value = min;
}

void TThresholdField::Step(int delta) {
    value += step * delta;
    Clamp();
}

QString TThresholdField::Show(TThreshold t) {
    Clamp();
    char text[64];
    std::snprintf(text, sizeof text, kThresholdSpecs[static_cast<size_t>(t)].format, value);
    return QString::fromLatin1(text);
}

// Only the limits are converted; the step and the display format stay those of the table. Without
// a unit the limits remain in dB/km.
TThresholdField AttenuationFieldInUnit(TDistanceUnit* unit, double value) {
    TThresholdField f = TThresholdField::For(kCT, value);
    if (unit) {
        f.min = unit->PerKmToPerUnit(f.min);
        f.max = unit->PerKmToPerUnit(f.max);
    }
    return f;
}

double GetLossThreshold(const TSorBlockFixedParameters& b) { return TTH::FromThousandths(b.LT); }
// RT is stored without its sign: 14500 reads as -14.5, and the setter negates it again.
double GetReflectanceThreshold(const TSorBlockFixedParameters& b) { return -TTH::FromThousandths(b.RT); }
double GetEndThreshold(const TSorBlockFixedParameters& b) { return TTH::FromThousandths(b.ET); }
double GetAttenuationThreshold(const TSorBlockOZMParameters& b) { return TTH::FromThousandths(b.CT); }
void SetLossThreshold(TSorBlockFixedParameters& b, double dB) { b.LT = TTH::ToThousandths(dB); }
void SetReflectanceThreshold(TSorBlockFixedParameters& b, double dB) { b.RT = TTH::ToThousandths(-dB); }
void SetEndThreshold(TSorBlockFixedParameters& b, double dB) { b.ET = TTH::ToThousandths(dB); }
void SetAttenuationThreshold(TSorBlockOZMParameters& b, double dBkm) { b.CT = TTH::ToThousandths(dBkm); }

// On false, out is left untouched.
bool ReadTraceThresholds(const TSorData& trace, std::array<double, kThresholdCount>& out) {
    if (!trace.fxdParams || !trace.ozmParams) return false;
    out[kLT] = GetLossThreshold(*trace.fxdParams);
    out[kRT] = GetReflectanceThreshold(*trace.fxdParams);
    out[kET] = GetEndThreshold(*trace.fxdParams);
    out[kCT] = GetAttenuationThreshold(*trace.ozmParams);
    return true;
}

// The getters give the same double for the same stored integer, so values passed back unedited
// compare equal and the result stays false.
bool WriteTraceThresholds(TSorData& trace, const std::array<double, kThresholdCount>& values) {
    if (!trace.fxdParams || !trace.ozmParams) return false;
    TSorBlockFixedParameters& f = *trace.fxdParams;
    TSorBlockOZMParameters& o = *trace.ozmParams;
    bool written = false;
    if (values[kLT] != GetLossThreshold(f)) SetLossThreshold(f, values[kLT]), written = true;
    if (values[kRT] != GetReflectanceThreshold(f)) SetReflectanceThreshold(f, values[kRT]), written = true;
    if (values[kET] != GetEndThreshold(f)) SetEndThreshold(f, values[kET]), written = true;
    if (values[kCT] != GetAttenuationThreshold(o)) SetAttenuationThreshold(o, values[kCT]), written = true;
    return written;
}

std::vector<TString> EngineWavelengths(CMeasModule* module) {
    std::vector<TString> list;
    if (!module) return list;
    int in = 1;
    void* out = nullptr;
    module->ServiceFunction(702, &in, &out);
    if (!out) return list;
    // The engine's text is its own: copied at once.
    const TString lasers = TString(static_cast<const char*>(out)) + TString("/");
    // The list ends at the first empty field, so entries after an empty one are not read.
    for (int i = 0;; ++i) {
        TString field = CDualString::GetField(lasers, i);
        if (field.length == 0) break;
        list.push_back(field);
    }
    return list;
}

std::array<double, kThresholdCount> ReadSet(const TTH& set, TDistanceUnit* unit) {
    return {set.THLoss, set.THRef, set.THEnd, unit ? unit->PerKmToPerUnit(set.dBkm) : set.dBkm};
}

// The unit must be the one given to ReadSet; with another, an untouched CT would differ and be
// rewritten.
void StoreSet(TTH& set, const std::array<double, kThresholdCount>& values, TDistanceUnit* unit) {
    if (set.THLoss != values[kLT]) set.THLoss = values[kLT];
    if (set.THRef != values[kRT]) set.THRef = values[kRT];
    if (set.THEnd != values[kET]) set.THEnd = values[kET];
    // Compared in the display unit, as the field was shown: an untouched field leaves dBkm as it was.
    const double shown = unit ? unit->PerKmToPerUnit(set.dBkm) : set.dBkm;
    if (shown != values[kCT]) set.dBkm = unit ? unit->PerUnitToPerKm(values[kCT]) : values[kCT];
}

} // namespace hh
