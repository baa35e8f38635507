/*
 * Converts the ATP record between its scaled integer fields and the real values of an ini section,
 * and lays patch files over an existing record. A patch file passes from LoadATPPatch to
 * ReadATPPatch, which checks the unit section before TUnitATP::Read takes the keys. The factors in
 * Read and Write have to match key by key, or a saved record would come back scaled.
 */
#include "common/instrument/unit_atp.h"

#include "common/ini/ini.h"
#include "common/instrument/saturate.h"
#include "common/instrument/unit.h"

namespace {

// The field's present value, scaled back to a real, serves as the default, so an absent key
// changes nothing. A key R2AS of 0.25 is stored as 250.
template <class T> void ReadField(TIniSection& s, const char* key, T& field, double factor) {
    field = instrument::Saturate<T>(s.ReadFloat(key, field / factor) * factor, key);
}

} // namespace

void TUnitATP::Read(TIniSection& s) {
    ReadField(s, "L0", L0, 50.0);
    ReadField(s, "R2AS", R2AS, 1000.0);
    ReadField(s, "L1", L1, 50000.0);
    ReadField(s, "ACI0", ACI0, 10000.0);
    ReadField(s, "dEL0", dEL0, 10.0);
    ReadField(s, "dACI", dACI, 100000.0);
    ReadField(s, "dTdT", dTdT, 10.0);
    ReadField(s, "LendT0", LendT0, 50000.0);
    ReadField(s, "LbegT0", LbegT0, 50000.0);
}

void TUnitATP::Write(TIniSection& s) const {
    if (R2AS != 0)
        s.WriteFloat("R2AS", R2AS / 1000.0);
    if (L0 > 0)
        s.WriteFloat("L0", L0 / 50.0);
    s.WriteFloat("dACI", dACI / 100000.0);
    if (dTdT > 0)
        s.WriteFloat("dTdT", dTdT / 10.0);
    if (L1 > 0) {
        s.WriteFloat("L1", L1 / 50000.0);
        s.WriteFloat("ACI0", ACI0 / 10000.0);
        s.WriteFloat("dEL0", dEL0 / 10.0);
        s.WriteFloat("LbegT0", LbegT0 / 50000.0);
        s.WriteFloat("LendT0", LendT0 / 50000.0);
    }
}

int ReadATPPatch(TUnitATP& record, TIni& ini, const char* serial) {
    TIniSection* unit = ini.FindSection(TUnitOTDR::SectionName("Unit", serial).text);
    // An absent Enabled key counts as 0, so a patch must opt in.
    if (!unit || unit->ReadInteger("Enabled", 0) == 0)
        return 0;
    TIniSection* atp = ini.FindSection(TUnitOTDR::SectionName("ATP", serial).text);
    if (!atp)
        return 0;
    record.Read(*atp);
    return 1;
}

int LoadATPPatch(TUnitATP& record, const char* path, const char* serial) {
    TIni ini(path);
    if (ini.Load() != 0)
        return 0;
    return ReadATPPatch(record, ini, serial);
}
