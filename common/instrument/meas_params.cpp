/*
 * Moves the settings of one measurement between the parameter choices, the record and the "MEAS"
 * section of an ini file. SetFrom turns the scaled integers of the choices into physical units,
 * WriteSection puts the record out as keys and ReadMeas takes it back, so key names and units have
 * to agree between the two. The flags travel both as words and as a copied section, and the copy
 * wins when writing. MeasuredSerial settles the sampling phases from pulse, cycle and range;
 * SetFrom stores its answer in the record, and RoundTime later multiplies by it.
 */
#include "common/instrument/meas_params.h"

#include "common/ini/ini.h"
#include "common/instrument/array_params.h"
#include "common/instrument/pulse_sampling.h"
#include "common/instrument/saturate.h"
#include "common/instrument/unit.h"
#include "common/sor/sorfxdparams.h"

#include <algorithm>
#include <string>

namespace {

// Flag keys are looked up without adding the absent ones: the section may be the record's flag copy.
void ReadWord(TIniSection& s, const char* key, int32_t& word) { word = s.ReadInteger(key, word, false); }

// A two-bit word from its two keys, each read with its current bit as default (values not masked).
void ReadBits(TIniSection& s, const char* key0, const char* key1, int32_t& word) {
    // Each key falls back on its own bit: with the word at 2 and just the first key present as 1,
    // b0 and b1 are both 1 and the word becomes 3.
    const int32_t b0 = s.ReadInteger(key0, word & 1, false);
    const int32_t b1 = s.ReadInteger(key1, (word >> 1) & 1, false);
    // Summed as unsigned, so an extreme key value wraps instead of overflowing a signed integer.
    word = static_cast<int32_t>(static_cast<uint32_t>(b0) + 2u * static_cast<uint32_t>(b1));
}

// Round-trip time of the range chosen, ns, at the index chosen.
double RangeNs(const TArrayParameters& a) {
    const double step = TSorBlockFixedParameters::LightKmPerTimeAt(a.Index * 0.00001); // km per 100 ps
    const TRangeEntry* r = a.CurrentRange();
    // Value counts 1/10000 km; the factor 0.2 is 0.1 ns per unit, there and back. 10 km (Value
    // 100000) at index 1.468 gives about 97,900 ns, and no range gives 0.
    return (r ? r->Value * 0.0001 : 0) / step * 0.2;
}

} // namespace

// ---- TMeasFlags

void TMeasFlags::Read(TIniSection& s) {
    ReadWord(s, "vA", vA);
    ReadWord(s, "vA2", vA2);
    ReadWord(s, "vG", vG);
    ReadWord(s, "lowG", lowG);
    ReadWord(s, "vM", vM);
    ReadWord(s, "lowM", lowM);
    ReadWord(s, "M2", M2);
    ReadWord(s, "vP", vP);
    ReadWord(s, "lowPower", lowPower);
    ReadWord(s, "vZ", vZ);
    ReadWord(s, "crcMode", crcMode);
    ReadWord(s, "sseMode", sseMode);
    ReadWord(s, "clcOffs", clcOffs);
    ReadWord(s, "clcLF", clcLF);
    ReadWord(s, "aGost", aGost);
    ReadWord(s, "Beard", Beard);
    ReadBits(s, "SW_Filter", "SW_Filter2", swFilter);
    ReadBits(s, "HW_Filter", "HW_Filter2", hwFilter);
    ReadWord(s, "hPoints", hPoints);
    ReadWord(s, "ModeZ", ModeZ);
    ReadWord(s, "twoK", twoK);
    ReadWord(s, "Ch2", Ch2);
    ReadWord(s, "sw12", sw12);
    ReadWord(s, "K2", K2);
    ReadWord(s, "pwdXapd", pwdXapd);
    ReadWord(s, "autoAPD", autoAPD);
    ReadWord(s, "PwrCtlRestrict", PwrCtlRestrict);
}

// Zero words leave no key, and Read keeps a word whose key is absent. The section therefore
// restores the same flags only in a record whose flags are still zero.
void TMeasFlags::Write(TIniSection& s) const {
    s.WriteIntegerNonZero("vA", vA);
    s.WriteIntegerNonZero("vA2", vA2);
    s.WriteIntegerNonZero("vG", vG);
    s.WriteIntegerNonZero("lowG", lowG);
    s.WriteIntegerNonZero("vM", vM);
    s.WriteIntegerNonZero("lowM", lowM);
    s.WriteIntegerNonZero("M2", M2);
    s.WriteIntegerNonZero("vP", vP);
    s.WriteIntegerNonZero("lowPower", lowPower);
    s.WriteIntegerNonZero("vZ", vZ);
    s.WriteIntegerNonZero("crcMode", crcMode);
    s.WriteIntegerNonZero("sseMode", sseMode);
    s.WriteIntegerNonZero("clcOffs", clcOffs);
    s.WriteIntegerNonZero("clcLF", clcLF);
    s.WriteIntegerNonZero("aGost", aGost);
    s.WriteIntegerNonZero("Beard", Beard);
    // A filter word of 2 writes just "SW_Filter2"; bits above the second are dropped.
    s.WriteIntegerNonZero("SW_Filter", swFilter & 1);
    s.WriteIntegerNonZero("SW_Filter2", (swFilter >> 1) & 1);
    s.WriteIntegerNonZero("HW_Filter", hwFilter & 1);
    s.WriteIntegerNonZero("HW_Filter2", (hwFilter >> 1) & 1);
    s.WriteIntegerNonZero("ModeZ", ModeZ);
    s.WriteIntegerNonZero("hPoints", hPoints);
    s.WriteIntegerNonZero("K2", K2);
    s.WriteIntegerNonZero("Ch2", Ch2);
    s.WriteIntegerNonZero("sw12", sw12);
    s.WriteIntegerNonZero("twoK", twoK);
    s.WriteIntegerNonZero("pwdXapd", pwdXapd);
    s.WriteIntegerNonZero("autoAPD", autoAPD);
    s.WriteIntegerNonZero("PwrCtlRestrict", PwrCtlRestrict);
}

// ---- TParametersMF

TParametersMF::TParametersMF() = default;
// Defined here, where TIniSection is complete: the header only declares it, and unique_ptr needs
// the full type to delete it.
TParametersMF::~TParametersMF() = default;

// The members first take their defaults, then the assignment below fills them, so there is one
// field list to maintain.
TParametersMF::TParametersMF(const TParametersMF& o) { *this = o; }

// Written out because the unique_ptr member rules out the generated copy; the flag section is
// cloned, so both records own theirs. A new field must be added to this list or copies silently
// lose it.
TParametersMF& TParametersMF::operator=(const TParametersMF& o) {
    if (this != &o) {
        FlagSection = o.FlagSection ? std::make_unique<TIniSection>(*o.FlagSection) : nullptr;
        Model = o.Model;
        Unit = o.Unit;
        Name = o.Name;
        GI = o.GI;
        BC = o.BC;
        Lmax = o.Lmax;
        LmaxNs = o.LmaxNs;
        L1 = o.L1;
        L2 = o.L2;
        extraNs = o.extraNs;
        dL = o.dL;
        Serial = o.Serial;
        Takt = o.Takt;
        X = o.X;
        Sum = o.Sum;
        Pulse = o.Pulse;
        PulseNs = o.PulseNs;
        flTime = o.flTime;
        ScaleAVR = o.ScaleAVR;
        AVR = o.AVR;
        TimeS = o.TimeS;
        FastMs = o.FastMs;
        InitialScaleAVR = o.InitialScaleAVR;
        fastMode = o.fastMode;
        points = o.points;
        NumLaser = o.NumLaser;
        WL = o.WL;
        Flags = o.Flags;
    }
    return *this;
}

void TParametersMF::SetFrom(const TArrayParameters& a, const TUnitOTDR& unit) {
    Model = a.model;
    Unit = unit.ID;

    GI = a.Index * 0.00001;
    // The choices hold the backscatter as positive thousandths of a dB: 80000 becomes -80.
    BC = a.BC * -0.001;
    const double step = TSorBlockFixedParameters::LightKmPerTimeAt(GI); // km per 100 ps
    const TRangeEntry* r = a.CurrentRange();
    Lmax = r ? r->Label : 0;
    LmaxNs = RangeNs(a);
    // Lbeg and Lend are already in km, so unlike the range they need no scaling before the
    // conversion to round-trip ns.
    L1 = a.Lbeg / step * 0.2;
    L2 = a.Lend / step * 0.2;
    extraNs = 0;

    const TCiklEntry* c = a.CurrentCikl();
    dL = c ? c->Label : 0;
    Serial = c ? c->Serial : 0;
    Takt = c ? c->Takt : 0;
    X = c ? c->X : 0;
    Sum = c ? c->Sum : 0;
    const TPulseEntry* p = a.CurrentPulse();
    Pulse = p ? p->Label : 0;
    PulseNs = p ? p->Value : 0;
    // Replaces the cycle's own phases taken above by those really measured, which a short pulse
    // can raise. It relies on the pulse and range selected in the choices, not on the record.
    if (c)
        Serial = static_cast<int16_t>(MeasuredSerial(a, a.iCikl));

    flTime = a.flTime;
    ScaleAVR = a.curScaleAVR;
    InitialScaleAVR = a.ScaleAVR;
    // Averaging by time has a count of its own; otherwise the count comes from the list, or is 0
    // when the index lies outside it.
    if (flTime)
        AVR = a.NAVRifTime;
    else
        AVR = a.iAVR >= 0 && static_cast<size_t>(a.iAVR) < a.avrs.size() ? a.avrs[static_cast<size_t>(a.iAVR)] : 0;
    // Held within 0 to 65535 and truncated: 0.82 s is stored as 0, and a longer time than fits is
    // clamped with a log line.
    TimeS = instrument::Saturate<uint16_t>(a.GetMeasTime(), "Time(s)");
    FastMs = a.iFast >= 0 && static_cast<size_t>(a.iFast) < a.fasts.size() ? a.fasts[static_cast<size_t>(a.iFast)] : 0;

    if (unit.laserCount <= 0)
        return;
    NumLaser = unit.currentLaser;
    if (const TLaserOTDR* l = unit.CurrentLaser())
        WL = static_cast<int16_t>(l->NW);

    if (a.flags) {
        // A private copy, so later changes to the choices don't reach this record. Reading it
        // leaves flag words without a key as they were.
        FlagSection = std::make_unique<TIniSection>(*a.flags);
        Flags.Read(*FlagSection);
    } else {
        FlagSection.reset();
    }
}

void TParametersMF::SetFromWavelength(const TArrayParameters& a, const TUnitOTDR& unit, int wavelength) {
    SetFrom(a, unit);
    if (unit.laserCount <= 0 || !unit.lasers)
        return;
    // SetFrom has put in the unit's current laser; this overrides it with the first laser of the
    // wanted wavelength, or laser 0 when none matches.
    NumLaser = 0;
    WL = static_cast<int16_t>(unit.lasers[0].NW);
    for (int k = 0; k < unit.laserCount; ++k)
        if (unit.lasers[k].NW == wavelength) {
            NumLaser = static_cast<int16_t>(k);
            WL = static_cast<int16_t>(unit.lasers[k].NW);
            break;
        }
}

void TParametersMF::WriteSection(TIni& ini, const char* suffix) const {
    TIniSection& s = *ini.AddSection((std::string("MEAS") + (suffix ? suffix : "")).c_str());
    s.WriteInteger("Model", Model);
    s.WriteString("Unit", Unit.text);
    s.WriteFloat("GI", GI);
    s.WriteFloat("BC", BC);
    if (Name.length > 0)
        s.WriteString("Name", Name.text);
    s.WriteFloat("Lmax", Lmax);
    s.WriteFloat("Lmax(nS)", LmaxNs);
    s.WriteFloat("L1", L1);
    s.WriteFloat("L2", L2);
    s.WriteInteger("Takt", Takt);
    s.WriteFloat("Sum", Sum);
    s.WriteInteger("Serial", Serial);
    // Left out at 0 or 1, since the reader takes 1 for an absent key.
    if (X > 1)
        s.WriteInteger("X", X);
    s.WriteFloat("Pulse", Pulse);
    s.WriteFloat("Pulse(nS)", PulseNs);
    s.WriteInteger("NumLaser", NumLaser);
    s.WriteInteger("WL", WL);
    s.WriteInteger("flTime", flTime);
    s.WriteInteger("AVR", AVR);
    s.WriteInteger("ScaleAVR", ScaleAVR);
    s.WriteInteger("Time(s)", TimeS);
    s.WriteInteger("Fast(ms)", FastMs);
    // With a copied section its keys go out verbatim, including ones TMeasFlags has no word for,
    // and the words in Flags are not consulted.
    if (!FlagSection) {
        Flags.Write(s);
        return;
    }
    int copied = 0;
    for (int32_t i = 0; i < FlagSection->keys.count; ++i) {
        const TIniKey* k = FlagSection->keys.items[i];
        if (!k->HasValue())
            continue;
        s.SetKey(k->name.text, k->Value());
        ++copied;
    }
    // The number of keys copied goes under the section's own name; keys without a value are
    // neither copied nor counted.
    s.WriteInteger(FlagSection->name.text, copied);
}

int TParametersMF::SaveToFile(const char* path) const {
    TIni ini(path);
    WriteSection(ini, "");
    return ini.Save();
}

// ---- The board module's reader

void ReadMeas(TParametersMF& r, TIniSection& s) {
    r.Model = static_cast<int16_t>(s.ReadInteger("Model", r.Model));
    r.Unit = s.ReadString("Unit", r.Unit.text);
    r.Name = s.ReadString("Name", r.Name.text);
    r.GI = s.ReadFloat("GI", r.GI);
    r.BC = s.ReadFloat("BC", r.BC);
    r.Lmax = s.ReadFloat("Lmax", r.Lmax);
    // Needs GI and Lmax read first. 6666.67 ns is the round trip of 1 km at index 1, with light at
    // 300,000 km/s: 1.468 and 10 km give about 97,867 ns.
    r.LmaxNs = s.ReadFloat("Lmax(nS)", r.GI * r.Lmax * 6666.666666666666);
    r.L1 = s.ReadFloat("L1", r.L1);
    r.L2 = s.ReadFloat("L2", r.L2);
    r.extraNs = 0.0;
    r.dL = s.ReadFloat("dL", r.dL);
    r.Takt = static_cast<int16_t>(s.ReadInteger("Takt", r.Takt));
    r.Sum = s.ReadFloat("Sum", r.Sum);
    r.Serial = static_cast<int16_t>(s.ReadInteger("Serial", r.Serial));
    r.X = static_cast<int16_t>(s.ReadInteger("X", 1));
    r.Pulse = s.ReadFloat("Pulse", r.Pulse);
    r.PulseNs = s.ReadFloat("Pulse(nS)", r.Pulse);
    r.NumLaser = static_cast<int16_t>(s.ReadInteger("NumLaser", r.NumLaser));
    r.WL = static_cast<int16_t>(s.ReadInteger("WL", r.WL));
    r.flTime = static_cast<int16_t>(s.ReadInteger("flTime", r.flTime));
    r.AVR = static_cast<uint16_t>(s.ReadInteger("AVR", r.AVR));
    r.ScaleAVR = static_cast<uint16_t>(s.ReadInteger("ScaleAVR", r.ScaleAVR));
    // Kept apart before anything rewrites ScaleAVR.
    r.InitialScaleAVR = r.ScaleAVR;
    r.TimeS = static_cast<uint16_t>(s.ReadInteger("Time(s)", r.TimeS));
    r.FastMs = static_cast<uint16_t>(s.ReadInteger("Fast(ms)", r.FastMs));
    r.Flags.Read(s);
    // The bound keeps the shift defined; 3 gives 8 points, while -1 gives 0, as does 16 or more,
    // which no longer fits 16 bits.
    const int32_t h = r.Flags.hPoints;
    r.points = h >= 0 && h < 32 ? static_cast<uint16_t>(1u << h) : 0;
}

TIniSection* ReadMeasSection(TParametersMF& record, TIni& ini) {
    TIniSection* s = ini.AddSection("MEAS");
    ReadMeas(record, *s);
    return s;
}

// The record is read even when loading fails, so X, LmaxNs, PulseNs and extraNs can change then
// too; the caller has to look at the returned code.
int ReadMeasFile(TParametersMF& record, const char* fileName) {
    TIni ini(fileName);
    const int rc = ini.Load();
    ReadMeasSection(record, ini);
    return rc;
}

// Up to 64 times the scale the count must be a listed multiple, beyond that a multiple of four
// scales. With scale 100, 600 passes and 500 doesn't; 6800 passes and 6600 doesn't. Zero and
// negative counts fail.
bool IsAveragingAllowed(const TParametersMF& r, int64_t count) {
    static const int kMultiples[] = {1, 2, 3, 4, 6, 8, 10, 12, 14, 16, 19, 22, 25, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64};
    const int64_t s = r.ScaleAVR;
    if (s == 0)
        return false;
    if (count > 64 * s)
        return count % (4 * s) == 0;
    for (int m : kMultiples)
        if (count == s * m)
            return true;
    return false;
}

int SerialForPulse(double pulseNs, double taktNs, double rangeNs, int serial) {
    // As many points as the board's record holds, and as many phases as its phase table takes.
    constexpr double kRecordPoints = 16000.0;
    constexpr int kMaxPhases = 512;
    serial = std::max(serial, 1);
    // Written as negations so that NaN is caught as well as zero and negative values.
    if (!(pulseNs > 0) || !(taktNs > 0))
        return serial;
    // The range is tested at the spacing the next doubling would give. A 10 ns pulse on a 30 ns
    // raster wants 8 phases, but over 97,900 ns it stops at 4: spacing 3.75 ns would need about
    // 26,100 points.
    while (pulseNs < 2 * taktNs / serial && rangeNs / (taktNs / (2 * serial)) <= kRecordPoints && serial < kMaxPhases)
        serial *= 2;
    return serial;
}

double RoundTime(const TParametersMF& r) { return (r.extraNs + r.LmaxNs) * r.ScaleAVR * r.Serial * 1e-9; }

int PulseWord(const TParametersMF* r, double clockF) {
    if (!r)
        return 1;
    return PulseWord(r->PulseNs, clockF);
}

// Truncates after adding an eighth, so a pulse reaches the next word from 7/8 of a step on: with
// 20 ns steps, 30 ns gives 1 and 38 ns gives 2.
int PulseWord(double pulseNs, double clockF) {
    return instrument::Saturate<int>(pulseNs / PulseStepNs(clockF) + 0.125, nullptr);
}

double PulseStepNs(double clockF) { return 2000.0 / clockF; }

// Takes any cycle of the table, but always the pulse and range currently chosen; an index outside
// the table gives 0.
int MeasuredSerial(const TArrayParameters& a, int cycle) {
    if (cycle < 0 || static_cast<size_t>(cycle) >= a.cikls.size())
        return 0;
    const TCiklEntry& c = a.cikls[static_cast<size_t>(cycle)];
    // The USB instruments (models up to 200) sample at their own clock and take no phases of their own.
    if (a.model > 0 && a.model <= 200)
        return c.Serial;
    const TPulseEntry* p = a.CurrentPulse();
    // Serial 0 counts as 1; it is kept where the pulse needs no finer sampling.
    const int phases = SerialForPulse(p ? p->Value : 0, c.Takt * a.NomTakt / std::max<int>(c.X, 1), RangeNs(a), c.Serial);
    return phases > std::max<int>(c.Serial, 1) ? phases : c.Serial;
}

double MeasuredSamplingNs(const TArrayParameters& a, int cycle) {
    if (cycle < 0 || static_cast<size_t>(cycle) >= a.cikls.size())
        return 0;
    const TCiklEntry& c = a.cikls[static_cast<size_t>(cycle)];
    // Both divisors are raised to at least 1, because tables may hold 0 for either: Takt 2 at 30
    // ns with 4 phases gives 15 ns.
    return c.Takt * a.NomTakt / std::max(MeasuredSerial(a, cycle), 1) / std::max<int>(c.X, 1);
}
