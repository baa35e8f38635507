#pragma once
// The four event thresholds as the handheld program edits them: an editing record per field with its
// clamp, spin step and display text, the table of their limits, and their two homes (the trace's SOR
// blocks, and the document's per-wavelength sets for new measurements kept in ThresH.ini).
#include "common/base/tstring.h"

#include <QString>

#include <array>
#include <vector>

class CMeasModule;
class TDistanceUnit;
class TSorBlockFixedParameters;
class TSorBlockOZMParameters;
class TSorData;
class TTH;

namespace hh {

enum TThreshold : int { kLT = 0, kRT = 1, kET = 2, kCT = 3, kThresholdCount = 4 };

// One threshold's limits, formats and texts.
struct TThresholdSpec {
    const char* title;    // the keypad's title ("LT = ")
    double step, min, max;
    const char* format;   // the display format
    int decimals;         // keypad decimals
    int label;            // string id of its label
};
extern const std::array<TThresholdSpec, kThresholdCount> kThresholdSpecs;

// A value with its step and limits. Clamp keeps it inside [min, max]; RT's max is -0.0, so a value
// clamped there reads "-0.0".
struct TThresholdField {
    double value = 0.0, step = 0.0, min = 0.0, max = 0.0;

    static TThresholdField For(TThreshold t, double value = 0.0);
    void Clamp();
    // value + step x delta, clamped.
    void Step(int delta);
    // The value, clamped first, in the threshold's display format.
    QString Show(TThreshold t);
};

// The CT limits of a field that holds dB per display unit (the new-measurement fields).
TThresholdField AttenuationFieldInUnit(TDistanceUnit* unit, double value);

// A trace's thresholds in dB (the reflectance one negative) and dB/km, over the blocks' thousandths; the
// setters store the integer part of value x 1000 + 0.5 (TTH::ToThousandths), nothing else of the block.
double GetLossThreshold(const TSorBlockFixedParameters& b);
double GetReflectanceThreshold(const TSorBlockFixedParameters& b);
double GetEndThreshold(const TSorBlockFixedParameters& b);
double GetAttenuationThreshold(const TSorBlockOZMParameters& b);
void SetLossThreshold(TSorBlockFixedParameters& b, double dB);
void SetReflectanceThreshold(TSorBlockFixedParameters& b, double dB);
void SetEndThreshold(TSorBlockFixedParameters& b, double dB);
void SetAttenuationThreshold(TSorBlockOZMParameters& b, double dBkm);

// The four thresholds a trace stores (dB, dB, dB, dB/km); false when it lacks the blocks.
bool ReadTraceThresholds(const TSorData& trace, std::array<double, kThresholdCount>& out);
// Writes those that differ from what the trace holds now; true when any was written.
bool WriteTraceThresholds(TSorData& trace, const std::array<double, kThresholdCount>& values);

// The engine's wavelength texts in list order (service 702, parameter 1), empty without an engine.
std::vector<TString> EngineWavelengths(CMeasModule* module);

// A set for new measurements as its fields show it (CT converted into the display unit), and back:
// the fields that differ are taken (CT converted back to dB/km).
std::array<double, kThresholdCount> ReadSet(const TTH& set, TDistanceUnit* unit);
void StoreSet(TTH& set, const std::array<double, kThresholdCount>& values, TDistanceUnit* unit);

} // namespace hh
