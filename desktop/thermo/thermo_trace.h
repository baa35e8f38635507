#pragma once
// Temperature traces of a temperature-sensing instrument. Such an instrument measures a fibre whose loss
// changes with temperature; these routines turn a measured trace into a trace whose points are degrees
// Celsius (OZMParams TYP "TC", data mode 2, scale factor 10000), either by comparing it with a reference
// trace (CalcThermoTraceATP, CalcThermoTraceRef) or by flattening it along its events and comparing each
// point with a window near the start of the fibre (MergeRefEvents, CalcThermoTraceEvents).
//
// All routines work in place on their first trace. Times are SOR times (100 ps), distances km from the
// user offset: dist(t) = 299792.5 / (GI x 1e-5) x (t - UO) x 1e-10. Stored key-event, marker and
// end-to-end times are measured from the user offset, as instruments store them.
//
// The points of a finished temperature trace hold the temperatures themselves, in the signed coding of
// data mode 2, so that a save and a reload keep them. (The instrument's older coding negated every value
// it stored; its temperature routines wrote negated temperatures to make up for that.)
#include "common/instrument/unit_atp.h"

#include <cstdint>

class TEmbData1E;
class TSorBlockKeyEvents;
class TSorData;

// Device temperature of a trace in degrees Celsius: OZMParams TEMP (0.01 K) when it is set, else TEMP2.
double DeviceTemperature(const TSorData* trace);

// dB change per degree at temperature T (degrees Celsius) for a factor k given at 300 K.
double ThermoFactorAt(double k, double T);

// Fills the record from the "ATP" item (its first 28 bytes; a shorter item fills only its own bytes and
// leaves the rest 0), then applies the patch file etc/unit_patch.ini of the program folder for the
// device, or, when the file holds no enabled patch for it, for "NODEVICE".
void ReadAtpParams(TUnitATP& record, const TEmbData1E* item, const char* device);

// The "ATP" record a trace carries (read and patched as ReadAtpParams does) into `record`; true when the
// trace has the item. Without one every field of the record is 0.
bool ReadTraceAtp(const TSorData* trace, TUnitATP& record);

// The trace's embedded "SOR" trace, or null.
TSorData* EmbeddedSorTrace(const TSorData* trace);

// Temperature trace of s against the reference r (or s's embedded "SOR" trace): the level difference,
// corrected for the mean difference over the window [a, a + c] km and a slope b (dB/km), divided by the
// thermal factor (k, or kFallback for a trace without embedded items). 1 done; 0 nothing done (no
// reference, a trace without points, a factor of 0). Only the points both traces have are compared;
// points of s beyond the reference's take the device temperature. Bounded to -50 .. 100 degrees, each
// point the mean of its own value and its predecessor's.
int CalcThermoTraceATP(TSorData* s, const TSorData* r, double a, double b, double c, double kFallback, double k,
                       int shift);

// Temperature trace of s from its embedded "SOR" trace and the reference model r (ScaleThermoTrace):
// bounded to Tmin .. Tmax (except values re-evaluated with the factor of their own temperature), not
// averaged. 1 done; 0 nothing done (no embedded trace, a trace without points or r without key events,
// a factor of 0).
int CalcThermoTraceRef(TSorData* s, const TSorData* r, double k, double Tmin, double Tmax);

// Rewrites t's points as a model built from its key events: levels falling with each section's
// attenuation, steps by each event's loss (event 1 also by the device temperature x k), reflection peaks
// of half a pulse. Nothing with fewer than two key events.
void ScaleThermoTrace(TSorData* t, int16_t sf, double a, double k, int c);

// Cuts the points 3 km behind the first end event (behind distance 0 without one).
void TruncateAfterFiberEnd(TSorData* t);

// Gives s (and its embedded "SOR" trace) the events of the reference r, with losses and attenuations
// blended from both (weights 0.5/0.5, multimode -0.4/1.2) and corrected by the "ATP" record, then takes
// over the embedded trace's points. The attenuations are left in 0.0001 dB/km, as
// CalcThermoTraceEvents reads them.
void MergeRefEvents(TSorData* s, TSorData* r, int as2el);

// The reference window of CalcThermoTraceEvents (km): with key events, from the "ATP" record's LbegT0 ..
// LendT0, else the last quarter of the markers before event 1 (the last event when there is only one);
// without events 0.12 km from a.
void ThermoReferenceWindow(const TSorData* s, const TSorBlockKeyEvents* events, double a, double& startKm,
                           double& widthKm);

// Flattens s along the events (those of `eventSource` when given) and converts each point's level
// against the reference window into a temperature; then FinishThermoTraceEnds. a: start of the
// reference window (km) when the trace has no events; k: thermal factor (must be above 0).
void CalcThermoTraceEvents(TSorData* s, TSorData* eventSource, double a, double k);

// Fills the start of a temperature trace with a line fitted before its first events and its end behind
// the last event with the device temperature. Nothing with fewer than three key events.
void FinishThermoTraceEnds(TSorData* s);
