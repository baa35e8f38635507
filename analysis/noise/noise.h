#pragma once
// Noise floor and receiver recovery of a trace: estimated from the points where the instrument did not
// supply them (or supplied them badly), written back into the trace and returned.
//
// EstimateNoiseFloor stores its estimate as the FxdParams noise floor (NF/NFSF) and may give a trace
// without a usable zero level one (OZMParams MAX/Scale); EstimateRecoveryRate stores a measured rate
// into the first measurement mode's BWU1. Both are called on one thread per trace.
#include <cstdint>

class TSorData;

// 1 when a noise-floor level was found in the points fa x N .. fb x N (out set), else 0 (out may still
// be written). Mode 1 lets the window grow back towards the middle of the trace while its linear
// values are mostly negative (only when the trace carries its linear copy "LINF").
int EstimateNoiseFloorInWindow(TSorData* trace, float fa, float fb, float& out, int mode);

// Noise floor in dB. A null trace gives 0.
double EstimateNoiseFloor(TSorData* trace);

// Receiver recovery rate in dB per time unit (100 ps). 0 when the trace gives none (no fall after the
// start, or no group index); callers treat a rate that is not above 0 as "no rate".
double EstimateRecoveryRate(TSorData* trace);
