#pragma once
// Measured values of key events and vendor events: loss (EL), reflectance (ER and the reflective class
// in EC[0]), lead-in attenuation (ACI), and the block summary of end-to-end loss (EEL) and optical return
// loss (ORL); the re-scaling of the stored values when the group index or the backscatter coefficient of
// a trace changes.
//
// Event and marker times (100 ps units) are read and written as the trace stores them, from its user
// offset; the functions take them onto the points' own time axis. Markers of a key event: ML1..ML2 the fibre
// before the event, ML3..ML4 the fibre after it (ML4 = 0: no loss), ML5 the peak of a reflective event (0:
// not found yet). Stored values are thousandths, truncated toward zero and saturated at the limits of their
// fields.
#include "common/base/tstring.h"

#include <cstdint>
#include <string>

// Times the fibre's typical attenuation for its wavelength beyond which no fibre falls: a section steeper
// lies on an event's tail or the receiver's recovery.
inline constexpr double kSteeperThanFibre = 3.0;

class TSorData;
class TSorBlockKeyEvents;
class TSorBlockKeyEvents1E;
class TSorBlockOZMEvents1E;

// True for an event that marks an end of the fibre: 'E', 'D' or 'O' as the second character of EC.
bool IsEndTypeEvent(const TSorBlockKeyEvents1E* event);
// Writes character c at position i of an event code, padding a short code with blanks.
void SetCodeChar(TString& code, int i, char c);

// ER and EC[0] ('0' non-reflective, '1' reflective, '2' peak at or above -0.2 dB); sets ML5 when 0.
void CalcEventReflectance(TSorData* trace, TSorBlockKeyEvents1E* event);
// The same with the loss x (dB, negative for a gain) taken into the height; the base is not raised to
// the trace's lower level.
void CalcEventReflectanceWithLoss(TSorData* trace, TSorBlockKeyEvents1E* event, double x);
// Unclamped loss, EL (at most 32767, at least -32768), LMT "LS" and ACI. ML4 = 0: loss 0, LMT and ACI kept.
void CalcEventLoss(TSorData* trace, TSorBlockKeyEvents1E* event);
// ACI: dB/km x 1000 of the section ML1..ML2, positive when the level falls; 0 (not measured) for a section
// the attenuation cannot be measured on (AttenuationMeasurable).
void CalcLeadInAttenuation(TSorData* trace, TSorBlockKeyEvents1E* event);
// The same figure for the section between the stored times a and b: the slope of the line fitted over its
// points, 0 where it is not measurable.
int16_t SectionAttenuation(const TSorData* trace, double a, double b);
// The same figure from the slope s of the line already fitted over that section (FitLine's, per time unit on
// the points).
int16_t AttenuationOfFit(const TSorData* trace, double a, double b, double s);
// Whether an attenuation of dBkm found over the section between the stored times a and b is a measurement:
// the figure fits its field, and a gain, or a fall steeper than any fibre of the trace's wavelength shows,
// stands over at least three points clear of the scatter of the points about their line, counting one
// independent level per pulse (where the trace itself rises or plunges). The format has no value for "not
// measured"; where this is false the table stores ACI 0, which readers show as "-".
bool AttenuationMeasurable(const TSorData* trace, double a, double b, double dBkm);
// EL of a vendor event: the fitted line over ML1..ML2 ("LS") or the level difference. Returns 0.
int MeasureOZMEvent(TSorData* trace, TSorBlockOZMEvents1E* event);
// EPT at the start of the rise to the peak ML5, ML3 one and a half pulses and three points after it.
void PlaceMarkersAfterPeak(TSorData* trace, TSorBlockKeyEvents1E* event);
// Re-measures an event; adjust 1 lets a reflective event's EPT and ML3 follow its peak. An event that comes
// in non-reflective with a peak given and measures reflective has its peak found as a reflective one's, so
// that measuring it again gives the same figures. Returns 0.
int RecalcEvent(TSorData* trace, TSorBlockKeyEvents1E* event, int adjust);
// Re-measures an end-type event against the end of the data, then ELMP2, EEL and ORL.
void RecalcEndEvent(TSorData* trace, TSorBlockKeyEvents1E* event);
// RecalcEvent(..., 0) on every event of the table. Returns 0.
int RecalcAllEvents(TSorData* trace, TSorBlockKeyEvents* events);

// Level of the linear backscatter integrated over [a, b] (times of the points) per pulse duration; 0
// when a >= b.
double IntegratedBackscatterLevel(TSorData* trace, double a, double b);
// Return loss (dB) of the section a..b (times of the points); 0 on a trace without key events.
double ReturnLossBetween(TSorData* trace, double a, double b);
// EEL: the loss the table's figures add up to at its end where the trace's levels hold it within 0.2 dB,
// else the levels' (0 where no section's attenuation is measured); nothing on a temperature trace or a
// table of at most one event.
void UpdateEndToEndLoss(TSorData* trace);
// The loss the table's figures add up to at its last event, as the events table's cumulative loss: the
// loss of every event before the last and each section's attenuation over its length.
double TableLoss(const TSorData* trace);
// For the analysis log: "" where the end-to-end loss is the table's sum and every section's attenuation is
// measured; else which figure stands, and the sections whose fibre the loss figures leave out.
std::string EndToEndNote(const TSorData* trace);
// ORL (saturated to 0 .. 65535), RLMP1 = ELMP1, RLMP2 = ELMP2; nothing on a temperature trace.
void UpdateReturnLoss(TSorData* trace);
// New group index n: every ACI scaled by n / old index, GI stored, ORL refreshed. Event times stay.
void SetRefractiveIndex(TSorData* trace, double n);
// New backscatter coefficient x (dB): every non-zero ER shifted by x less the coefficient it was measured
// with (GetBackscatterCoefficient), BC stored, ORL refreshed; nothing on a temperature trace.
void SetBackscatterCoefficient(TSorData* trace, double x);
