#pragma once
// Fibre-end-only result: of an analysed key-event table only the start of the fibre and the fibre end
// remain. Events are removed one by one as a manual delete removes them, so the side tables stay in
// step; losses, reflectances, EEL and ORL keep the values the analysis gave them.
class TSorData;

// Removes the event at index 1 while the table holds more than two events and that event is not an
// end-type event. Returns 1.
int FibreEndOnly(TSorData* trace);
