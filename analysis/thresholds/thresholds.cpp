/*
 * Keeps the analysis thresholds in step with two stores: a section of an ini file and the
 * parameter blocks of a trace. ReadWrite loads the whole file first in either direction, then
 * moves the keyed members and, for a write, saves everything back. The trace methods convert
 * through ToThousandths and FromThousandths, which must stay inverse to each other for stored
 * values to survive a round trip.
 */
#include "analysis/thresholds/thresholds.h"

#include "common/ini/ini.h"
#include "common/trace/sordata.h"

#include <cmath>

#include <sys/stat.h>

TTH::TTH(const char* name) : fileName(name ? name : "ThresH.ini") {
    SetDefaults();
}

// The constructor relies on this to give each number its first value, so a new member needs a line
// here. The file name is left alone.
void TTH::SetDefaults() {
    THLoss = 0.2;
    THRef = -60;
    THEnd = 6.0;
    reserved1 = -40.0;
    Event = 0.02;
    dBkm = 0.25;
    reserved2 = 0.05;
    polar = 0.1;
    RefSat = -0.2;
    MinSectionKm = 0.0;
    reserved3 = 100;
    MinPin = 10;
    MaxWindow = 100;
    NoiseMargin = -1.0;
    GivenThresholds = 0;
    SkipFirstPass = 0;
}

int TTH::ReadWrite(const char* section, const char* mode) {
    TIni ini(fileName.text);
    const bool loadFailed = ini.Load() != 0;
    // The result is used without a null test, so a section is needed even for a name the file
    // lacks or after a failed load.
    TIniSection* s = ini.GetSection(section ? section : "NON");
    const char m = mode ? mode[0] : 0;
    if (m == 'r') {
        if (loadFailed)
            return 0;
        // Passing the current value as the fallback is what leaves a member unchanged when its key
        // is absent.
        THLoss = s->ReadFloat("THLoss", THLoss);
        THRef = s->ReadFloat("THRef", THRef);
        THEnd = s->ReadFloat("THEnd", THEnd);
        Event = s->ReadFloat("Event", Event);
        dBkm = s->ReadFloat("dBkm", dBkm);
        polar = s->ReadFloat("polar", polar);
        RefSat = s->ReadFloat("RefSat", RefSat);
        MinPin = s->ReadInteger("MinPin", MinPin);
        return 1;
    }
    if (m == 'w') {
        // A file that exists but could not be read would lose its other sections.
        struct stat st {};
        // A failed load with no file present is the normal first write and goes on to create it.
        if (loadFailed && ::stat(fileName.text, &st) == 0)
            return 0;
        s->WriteFloat("THLoss", THLoss);
        s->WriteFloat("THRef", THRef);
        s->WriteFloat("THEnd", THEnd);
        s->WriteFloat("Event", Event);
        s->WriteFloat("dBkm", dBkm);
        s->WriteFloat("polar", polar);
        s->WriteFloat("RefSat", RefSat);
        s->WriteInteger("MinPin", MinPin);
        return ini.Save() == 0 ? 1 : 0;
    }
    return 1;
}

// Adds a half and cuts: 0.2006 becomes 201.1, stored as 201. NaN and anything still negative after
// adding the half give 0.
uint16_t TTH::ToThousandths(double x) {
    const double v = x * 1000 + 0.5;
    // Out of range the conversion would be undefined; the editors keep the values inside anyway.
    if (std::isnan(v) || v < 0)
        return 0;
    // Must come before the cast: 70 dB would give 70000.5, which does not fit in 16 bits.
    if (v >= 65535)
        return 65535;
    return static_cast<uint16_t>(v);
}

double TTH::FromThousandths(uint16_t n) {
    // One division rounds once, giving the nearest double; multiplying by 0.001 would turn 9 into
    // 0.009000000000000001.
    return n / 1000.0;
}

void TTH::ReadFromTrace(const TSorData& trace) {
    if (const TSorBlockFixedParameters* f = trace.fxdParams) {
        THLoss = FromThousandths(f->LT);
        // The trace holds the size without its sign, so 60000 reads back as -60.
        THRef = -FromThousandths(f->RT);
        THEnd = FromThousandths(f->ET);
    }
    if (const TSorBlockOZMParameters* o = trace.ozmParams)
        dBkm = FromThousandths(o->CT);
}

void TTH::WriteToTrace(TSorData& trace) const {
    if (TSorBlockFixedParameters* f = trace.fxdParams) {
        f->LT = ToThousandths(THLoss);
        // A positive THRef turns negative here and is stored as 0.
        f->RT = ToThousandths(-THRef); // 0.5 - THRef x 1000
        f->ET = ToThousandths(THEnd);
    }
    if (TSorBlockOZMParameters* o = trace.ozmParams)
        o->CT = ToThousandths(dBkm);
}

TdTH::TdTH(const char* name)
    : dTHLoss(0.2), dTHRef(-60), ddBkm(0.25), fileName(name ? name : "Monitor.ini") {}
