#pragma once
// `sortool events`: a short summary of each trace and its event table in the units a user reads, as a
// terminal table or as CSV rows.
#include "common/trace/sordata.h"

#include <cstdio>
#include <string>
#include <vector>

namespace sortool {

// One row of the event table, with the values the viewer's events table shows for the same file.
struct EventRow {
    int number = 0;            // from 0, as the viewer's events table numbers its rows
    std::string type;          // "reflective", "splice" or "end"
    double km = 0;             // from the user's zero point
    std::string loss;          // dB, 3 decimals; ">ET" for an end beyond a set end threshold
    std::string reflectance;   // dB, 2 decimals; ">" when saturated; empty for a splice
    std::string attenuation;   // dB/km of the section before the event; empty for the first row unless stored
    std::string cumulative;    // dB from the start to the event, the event's own loss left out
};

std::vector<EventRow> EventRows(const TSorData& trace);
// "NAV in T s" with the stored averaging time read in tenths of a second; "not stored" without either.
std::string AveragingText(const TSorData& trace);
// " (actual W nm)" when the file stores an actual wavelength other than the nominal one, else empty.
std::string ActualWavelengthText(const TSorData& trace);

// "sortool: PATH: not loaded: ..." on `err`; a file that could not be opened gets the reason.
void PrintNotLoaded(const char* path, int32_t status, FILE* err);

// Prints the trace summary and table of every file; returns a SORTOOL_ exit code (failed when any file
// did not load, after printing the others).
int PrintEvents(const std::vector<const char*>& files, bool csv, FILE* out, FILE* err);

} // namespace sortool
