#pragma once
// Adding, removing and copying events while the side tables stay in step with the key-event table:
// RFTSParams holds one threshold set per key event in every level, RFTSEvents (when in use) one
// monitoring record per key event, and the LnkParams landmarks refer to key events by number. The
// vendor event table (OZMEvents) is an independent list ordered by ML1.
//
// Event and marker times are those the trace stores, from its user offset (the zero point).
//
// After every operation the key event at index i has EN = i + 1 and TNKE is the table's size. The
// first key event (the start of the fibre) and end-type events are never removed by DeleteEvent.
class TSorData;
class TSorBlockKeyEvents1E;
class TSorBlockOZMEvents1E;

// Takes the event over and measures it when measure is not 0 (RecalcEvent without adjusting). Returns
// its table index, or -1 when refused (position outside the trace, full table); a refused event stays
// with the caller.
int InsertEvent(TSorData* trace, TSorBlockKeyEvents1E* event, int measure);
// Measures the vendor event and takes it over; 0 inserted, 1 refused (a non-zero marker outside the
// trace, full table); a refused event stays with the caller.
int InsertOZMEvent(TSorData* trace, TSorBlockOZMEvents1E* event);
// kind != 0: removes key event `index` with its side-table rows and re-measures the ACI of the event
// that follows over the merged section (MeasureSectionAttenuation); index 0, end-type events and indexes outside the table are left alone.
// kind == 0: removes vendor event `index`; an index outside the vendor table does nothing.
void DeleteEvent(TSorData* trace, int index, int kind);
// Replaces the events, vendor events, landmarks and per-event thresholds of `target` by those of
// `source`, each position carried over by distance and re-measured on the target's own points. Events
// outside the target are left out (the first key event is always taken). Copying a trace onto itself
// changes nothing.
void CopyEventsFromTrace(TSorData* target, const TSorData* source);
// After the key-event table was rebuilt wholesale: consecutive numbers, one default threshold set and
// one empty monitoring record per event, and no landmark related to an event.
void SyncEventSideTables(TSorData* trace);
// Where the stretch of fibre between stored times a and b starts once the fall of the event before it
// has settled: the first place the trace is back on the line of the stretch's second half, within three
// times the scatter about that line; a where it already is, or the stretch is too short to tell.
double SettledStart(const TSorData* trace, double a, double b);
// Where the fibre after key event `event` is clean again, looking no further than stored time `limit`: a
// step falls over about a pulse, a reflection's tail and the receiver's recovery may take longer, and the
// trace must be back on the line of the stretch (SettledStart). Stored times.
double FibreClearAfter(const TSorData* trace, const TSorBlockKeyEvents1E* event, double limit);
// Where the event's own fall ends, without waiting for the trace to settle: a pulse and a quarter past a
// step, half a pulse past the end of a reflection's fall. Stored times.
double FallEndAfter(const TSorData* trace, const TSorBlockKeyEvents1E* event, double limit);
// The ACI of key event `index` measured on the points of its own section, from the end of the fall of the
// event before it (FallEndAfter) up to the event, by the line over them; a section steeper than fibre (a
// step inside it) by the fall between its ends: what an edit that splits or merges sections stores, so that
// the cumulative losses still follow the trace. 0 where the section lets no attenuation be measured.
void MeasureSectionAttenuation(TSorData* trace, int index);
