/*
 * Holds an instrument's measuring parameters: tables of ranges, cycles, pulses, averages and
 * times, and for each an index that marks the current choice. The tables come from a built-in set
 * or a model file. Laser files and measurement sections change the choices and flags but not the
 * tables, so the right model has to be loaded before them. Indexes read from files are clamped to
 * their table, and row lookups return null when there is no such row. Labels, Lbeg and Lend of the
 * ranges are in kilometres, while Value and the cycle limits count 10000 to the kilometre.
 */
#include "common/instrument/array_params.h"

#include "common/ini/ini.h"
#include "common/instrument/instrument_log.h"
#include "common/instrument/saturate.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// Indexed("Takt", 0) is "Takt0". Table rows are numbered from 0 in the files, laser names from 1.
std::string Indexed(const char* name, long i) { return name + std::to_string(i); }

// A current index read from a file, held inside its table.
int16_t ClampIndex(int32_t i, size_t count) {
    // Negative values go first, because the cast to size_t below would turn them into huge ones.
    // An empty table gives 0 too, an index that has no row behind it.
    if (count == 0 || i < 0)
        return 0;
    if (static_cast<size_t>(i) >= count)
        return static_cast<int16_t>(count - 1);
    return static_cast<int16_t>(i);
}

// The pointer leads into the vector and is good only until that table changes.
template <class T> const T* At(const std::vector<T>& v, int i) {
    return i >= 0 && static_cast<size_t>(i) < v.size() ? &v[static_cast<size_t>(i)] : nullptr;
}

// Serial and X of 0 (the built-in tables hold X 0) count as 1 in the computations.
double Divisor(int16_t d) { return d == 0 ? 1.0 : d; }

int32_t IndexFromGi(double gi) { return instrument::Saturate<int32_t>(gi / 0.00001 + 1e-8, "Index"); }
// The divisor is a little under 0.001 for the same reason: -80 gives about 80000.8, clear of
// 80000, where an exact division might end just below it.
int32_t BcFromDb(double db) { return instrument::Saturate<int32_t>(db / -0.00099999, "BC"); }

// Walks a table of labels as the range and pulse choices do: an exact label at once, else the first
// of the nearest. -1 when nothing lies within 9999.
template <class T> int NearestLabel(const std::vector<T>& v, double x) {
    double best = 9999;
    int chosen = -1;
    for (size_t i = 0; i < v.size(); ++i) {
        const double d = std::fabs(v[i].Label - x);
        if (d < 1e-6)
            return static_cast<int>(i);
        // Strictly less, so the earlier of two equally near labels stays: 60 between 30 and 90
        // picks the 30.
        if (d < best) {
            best = d;
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

// The tables of one model. The average table is given only by its length, since it consists of
// powers of two; cikl is the index of the cycle chosen at first.
struct BuiltIn {
    std::vector<TRangeEntry> ranges;
    std::vector<TPulseEntry> pulses;
    std::vector<TCiklEntry> cikls;
    int16_t cikl;
    int avrCount;
};

// Builds rows with ten divisions each, so 20 km becomes a Value of 200000.
std::vector<TRangeEntry> Ranges(std::initializer_list<double> km) {
    std::vector<TRangeEntry> v;
    for (double l : km)
        v.push_back({l, l * 10000, 10});
    return v;
}

// A model number outside both cases, 599 for instance, gets the last set.
BuiltIn TablesOf(int model) {
    if (model >= 500 && model <= 598)
        return {Ranges({2, 5, 10, 20, 40, 90, 180}),
                {{30, 30}, {90, 90}, {330, 330}, {1000, 990}, {3000, 3020}, {10000, 9990}},
                {{2, 2, 1, 0, 0, 0, 410000, 0, 0}, {1, 2, 1, 0, 0, 0, 910000, 0, 0}, {1, 4, 2, 0, 0, 100000, 1810000, 0, 0}},
                1,
                11};
    if (model == 600)
        return {Ranges({2, 5, 10, 30, 60, 90, 120, 180, 240}),
                {{10, 20}, {30, 40}, {100, 100}, {300, 300}, {1000, 1000}, {3000, 3000}, {10000, 10000}},
                {{4, 2, 1, 0, 0, 0, 150000, 1200000, 0},
                 {2, 2, 1, 0, 0, 0, 310000, 1200000, 0},
                 {1, 2, 1, 0, 0, 0, 610000, 1200000, 0},
                 {1, 4, 2, 0, 0, 100000, 1210000, 1200000, 0},
                 {1, 8, 2, 0, 0, 100000, 2410000, 1200000, 0}},
                2,
                9};
    return {Ranges({2, 5, 10, 20, 40, 90, 120, 180, 240}),
            {{10, 15}, {30, 30}, {100, 105}, {300, 300}, {1000, 1005}, {3000, 3000}, {10000, 10000}},
            {{4, 2, 1, 1, 1, 0, 150000, 1200000, 0},
             {2, 2, 1, 1, 1, 0, 310000, 1200000, 0},
             {1, 2, 1, 1, 1, 0, 450000, 1200000, 0},
             {1, 4, 2, 1, 1, 100000, 910000, 1200000, 0},
             {1, 8, 2, 1, 1, 100000, 1810000, 1200000, 0},
             {1, 8, 2, 1, 1, 1200000, 2410000, 1200000, 0}},
            2,
            9};
}

// Model files have no such table, so SetDefaults and LoadModelFile both take this one.
const std::vector<uint16_t> kFasts = {200, 500, 1000, 2000};

} // namespace

// The defaults come first, so that a missing or refused model file still leaves complete tables;
// loadStatus tells which case it was.
TArrayParameters::TArrayParameters(int modelNumber, const char* modelFile) {
    SetDefaults(modelNumber);
    LoadModelFile(modelFile);
}

TArrayParameters::~TArrayParameters() { Clear(); }

// Leaves the indexes and single values alone. Until the tables are filled again, the indexes may
// point at rows that do not exist.
void TArrayParameters::Clear() {
    ranges.clear();
    cikls.clear();
    pulses.clear();
    avrs.clear();
    times.clear();
    fasts.clear();
    flags.reset();
}

// Discards what was loaded before, the flags included. Flags exist only after a model file has
// been read.
void TArrayParameters::SetDefaults(int modelNumber) {
    Clear();
    model = static_cast<int16_t>(modelNumber);
    BuiltIn t = TablesOf(modelNumber);
    ranges = std::move(t.ranges);
    pulses = std::move(t.pulses);
    cikls = std::move(t.cikls);
    iCikl = t.cikl;
    // Powers of two from 1: 11 entries end at 1024, 9 entries at 256.
    for (int i = 0; i < t.avrCount; ++i)
        avrs.push_back(static_cast<uint16_t>(1u << i));
    times = {5, 15, 30, 60, 180, 600, 1800};
    iTime = 2;
    fasts = kFasts;
    iFast = 2;
    iRange = 3;
    iPulse = 1;
    iAVR = 2;
    flTime = 0;
    ScaleAVR = 4096;
    curScaleAVR = 4096;
    // Stored as scaled whole numbers: 146800 stands for 1.468 and 80000 for -80, as the laser
    // files write them.
    Index = 146800;
    BC = 80000;
    IsAutoCM = 1;
    laserCount = 0;
    NomTakt = 30.0;
    Lbeg = 0;
    // Each built-in set has at least seven ranges, so row 3 exists. The section then spans the
    // whole range.
    Lend = ranges[static_cast<size_t>(iRange)].Label;
    WLFlag = 0;
    flFast = 0;
    flAuto = 0;
    NAVRifTime = 0;
    TimeA = "00:00";
    avrMultiplier = 1;
}

// Returns 1 when the file was taken and 0 when it was not, with the reason in loadStatus: the code
// from Load, or 1 for a refused content. On 0 the tables in use stay.
int TArrayParameters::LoadModelFile(const char* path) {
    TIni ini(path);
    loadStatus = ini.Load();
    if (loadStatus != 0)
        return 0;

    // Every table is read before any is replaced, so a file with a wrong count changes nothing.
    const char* const countKeys[][2] = {{"Lmax", "NLm"}, {"Cikl", "NCM"}, {"Pulse", "NTP"}, {"Average", "NAVR"}, {"Average", "NTime"}};
    // In the order of countKeys. A file without these keys is read as one row per table and seven
    // averages.
    const int32_t defaults[] = {1, 1, 1, 7, 1};
    int32_t counts[5];
    for (int i = 0; i < 5; ++i) {
        counts[i] = ini.ReadInteger(countKeys[i][0], countKeys[i][1], defaults[i]);
        // At least one row is needed, because the default of Lend below indexes the range table
        // without a further check.
        if (counts[i] < 1 || counts[i] > kMaxTable) {
            instrument::Warn((std::string("model file refused, table count ") + countKeys[i][1] + " =").c_str(),
                             std::to_string(counts[i]).c_str());
            loadStatus = 1;
            return 0;
        }
    }

    // A board runs even cycle periods only (its cycle command carries Takt / 2): a cycle it would run at
    // another period than the trace records refuses the file as a wrong count does.
    for (long i = 0; i < counts[1]; ++i) {
        // Same key and default as in the filling loop below, so a missing Takt counts as 2 in both
        // places.
        const int32_t takt = ini.ReadInteger("Cikl", Indexed("Takt", i).c_str(), 2);
        // Half of an odd period would lose its fraction: 5 would be sent as 2 and run as 4.
        if (takt < 2 || takt > 254 || takt % 2 != 0) {
            instrument::Warn(("model file refused, cycle " + Indexed("Takt", i) + " =").c_str(),
                             std::to_string(takt).c_str());
            loadStatus = 1;
            return 0;
        }
    }

    // No step from here on refuses the file, so the old tables can go.
    Clear();
    NomTakt = ini.ReadFloat("Model", "NomTakt", 30.0);

    TIniSection& lm = *ini.AddSection("Lmax");
    const int32_t iniLm = lm.ReadInteger("IniLm", 0);
    for (long i = 0; i < counts[0]; ++i)
        ranges.push_back({lm.ReadFloat(Indexed("Label", i).c_str(), 10.0),
                          lm.ReadFloat(Indexed("Value", i).c_str(), 100000.0),
                          static_cast<int16_t>(lm.ReadInteger(Indexed("Diskret", i).c_str(), 10))});
    // The index can be clamped only now that the number of rows is known.
    iRange = ClampIndex(iniLm, ranges.size());
    Lbeg = lm.ReadFloat("Lbeg", 0.0);
    // Without the key the section ends where the chosen range ends, which is why iRange has to be
    // settled first.
    Lend = lm.ReadFloat("Lend", ranges[static_cast<size_t>(iRange)].Label);

    TIniSection& ck = *ini.AddSection("Cikl");
    const int32_t iniCM = ck.ReadInteger("IniCM", 0);
    for (long i = 0; i < counts[1]; ++i) {
        TCiklEntry c;
        // The check above held Takt between 2 and 254, so the narrowing keeps its value.
        c.Takt = static_cast<int16_t>(ck.ReadInteger(Indexed("Takt", i).c_str(), 2));
        c.Serial = static_cast<int16_t>(ck.ReadInteger(Indexed("Serial", i).c_str(), 1));
        c.Sum = ck.ReadFloat(Indexed("Sum", i).c_str(), 1.0);
        c.X = static_cast<int16_t>(ck.ReadInteger(Indexed("X", i).c_str(), 1));
        c.Label = ck.ReadFloat(Indexed("Label", i).c_str(), 1.0);
        c.Lmin = ck.ReadFloat(Indexed("Lmin", i).c_str(), 0.0);
        c.Lmax = ck.ReadFloat(Indexed("Lmax", i).c_str(), 300000.0);
        c.OffsBeg = ck.ReadFloat(Indexed("OffsBeg", i).c_str(), 0.0);
        c.OffsEnd = ck.ReadFloat(Indexed("OffsEnd", i).c_str(), 0.0);
        cikls.push_back(c);
    }
    iCikl = ClampIndex(iniCM, cikls.size());

    TIniSection& pu = *ini.AddSection("Pulse");
    const int32_t iniTP = pu.ReadInteger("IniTP", 0);
    for (long i = 0; i < counts[2]; ++i)
        pulses.push_back({pu.ReadFloat(Indexed("Label", i).c_str(), 100.0), pu.ReadFloat(Indexed("Value", i).c_str(), 100.0)});
    iPulse = ClampIndex(iniTP, pulses.size());

    TIniSection& av = *ini.AddSection("Average");
    flTime = static_cast<int16_t>(av.ReadInteger("IniFlag", 0));
    const int32_t iniAVR = av.ReadInteger("IniAVR", 0);
    ScaleAVR = static_cast<uint16_t>(av.ReadInteger("ScaleAVR", 4096));
    // A missing AVR takes the power of two of its row. From row 16 the cast to 16 bits leaves 0,
    // and from row 31 the shift is not made, since it would pass the largest int.
    for (long i = 0; i < counts[3]; ++i)
        avrs.push_back(static_cast<uint16_t>(av.ReadInteger(Indexed("AVR", i).c_str(), i < 31 ? 1 << i : 0)));
    iAVR = ClampIndex(iniAVR, avrs.size());
    const int32_t iniTime = av.ReadInteger("IniTime", 0);
    for (long i = 0; i < counts[4]; ++i)
        times.push_back(static_cast<uint16_t>(av.ReadInteger(Indexed("Time", i).c_str(), 30)));
    iTime = ClampIndex(iniTime, times.size());

    fasts = kFasts;
    // The model file sets no choice for this table, so the present one is kept.
    iFast = ClampIndex(iFast, fasts.size());

    // The present values, turned into file units, serve as defaults, so a file without these keys
    // leaves them as they are. The -0.001 undoes the negative scale of BcFromDb.
    Index = IndexFromGi(ini.ReadFloat("Index", "Index", Index / 100000.0));
    BC = BcFromDb(ini.ReadFloat("Index", "BC", BC * -0.001));

    // A copy, because the document that owns the section ends with this function.
    flags = std::make_unique<TIniSection>(*ini.AddSection("Flags"));
    return 1;
}

// Takes the choices by value, such as a range in kilometres, and not by row number, so one section
// can serve models with different tables. A null suffix means the plain "MEAS" section.
int TArrayParameters::LoadMeasSection(const char* path, const char* suffix) {
    TIni ini(path);
    loadStatus = ini.Load();
    if (loadStatus != 0)
        return 0;
    TIniSection& s = *ini.AddSection((std::string("MEAS") + (suffix ? suffix : "")).c_str());
    // The range comes first: the cycle choice depends on it and on the section limits that it
    // resets.
    SelectRange(s.ReadFloat("Lmax", 80.0), 1);
    // Without the key, 9999 asks for more matches than a table has and so ends at the last cycle
    // that fits. The -1 keeps the range just chosen.
    SelectCikl(s.ReadInteger("Res", 9999), -1.0);
    SelectPulse(s.ReadFloat("Pulse", 1000.0));
    flTime = static_cast<int16_t>(s.ReadInteger("Time", 0));
    SelectAVR(s.ReadInteger("AVR", 4));
    // Worked out from the range and cycle, hence after both were selected.
    if (s.ReadInteger("SAVR", -1) < 0)
        curScaleAVR = CalcScaleAVR();
    SetDefaultFlags();
    return 1;
}

// ---- Laser files

namespace {

// A laser file that exists but could not be read: writing the one laser's section over it would lose
// the others and the measured values it holds.
bool UnreadFileThere(TIni& ini, const char* path) {
    struct stat st {};
    // Load also fills ini, and the savers build on that content. When it fails with nothing at the
    // path, the file is simply new and the save may go on.
    return ini.Load() != 0 && path && ::stat(path, &st) == 0;
}

} // namespace

// Stores row numbers, not the values behind them, so the section is meaningful only with the
// tables it was saved under.
void TArrayParameters::WriteLaserSection(TIni& ini, const char* name) const {
    TIniSection& s = *ini.AddSection(name);
    s.WriteInteger("IniLm", iRange);
    s.WriteFloat("Lbeg", Lbeg);
    s.WriteFloat("Lend", Lend);
    s.WriteInteger("IniCM", iCikl);
    s.WriteInteger("IniTP", iPulse);
    s.WriteInteger("IniFlag", flTime);
    s.WriteInteger("IniAVR", iAVR);
    // Here the key holds the current scale, while in a model file the same name sets the full one.
    s.WriteInteger("ScaleAVR", curScaleAVR);
    s.WriteInteger("IniTime", iTime);
    s.WriteInteger("FTime", iFast);
    s.WriteFloat("Index", Index * 0.00001);
    s.WriteFloat("BC", BC * -0.001);
    s.WriteString("TimeA", TimeA.text);
    s.WriteInteger("WLFlag", WLFlag);
    s.WriteInteger("flAuto", flAuto);
    // Kept only when averaging goes by time; otherwise the file gets 0, whatever the member holds.
    s.WriteInteger("flFast", flTime ? flFast : 0);
    s.WriteInteger("NAVRifTime", NAVRifTime);
    s.WriteInteger("IsAutoCM", IsAutoCM);
    // The flags are written as ordinary keys among the others, where ReadLaserSection finds them
    // by name.
    if (flags)
        for (int32_t i = 0; i < flags->keys.count; ++i) {
            const TIniKey* k = flags->keys.items[i];
            s.SetKey(k->name.text, k->Value());
        }
}

// Most keys fall back to the present value, so a partial section changes only what it names. TimeA
// and the settings after it fall back to fixed defaults instead.
void TArrayParameters::ReadLaserSection(TIni& ini, const char* name) {
    TIniSection& s = *ini.AddSection(name);
    iRange = ClampIndex(s.ReadInteger("IniLm", iRange), ranges.size());
    Lbeg = s.ReadFloat("Lbeg", Lbeg);
    // Looked up after iRange has changed, so that a missing Lend becomes the end of the new range.
    // The old Lend stays only when there is no range.
    const TRangeEntry* r = CurrentRange();
    Lend = s.ReadFloat("Lend", r ? r->Label : Lend);
    iCikl = ClampIndex(s.ReadInteger("IniCM", iCikl), cikls.size());
    iPulse = ClampIndex(s.ReadInteger("IniTP", iPulse), pulses.size());
    flTime = static_cast<int16_t>(s.ReadInteger("IniFlag", flTime));
    iAVR = ClampIndex(s.ReadInteger("IniAVR", iAVR), avrs.size());
    curScaleAVR = static_cast<uint16_t>(s.ReadInteger("ScaleAVR", curScaleAVR));
    iTime = ClampIndex(s.ReadInteger("IniTime", iTime), times.size());
    iFast = ClampIndex(s.ReadInteger("FTime", iFast), fasts.size());
    Index = IndexFromGi(s.ReadFloat("Index", Index * 0.00001));
    BC = BcFromDb(s.ReadFloat("BC", BC * -0.001));
    TimeA = s.ReadString("TimeA", "00:00").SubString(0, kMaxTimeA);
    WLFlag = static_cast<int16_t>(s.ReadInteger("WLFlag", 0));
    flAuto = static_cast<int16_t>(s.ReadInteger("flAuto", 0));
    flFast = static_cast<int16_t>(s.ReadInteger("flFast", 0));
    NAVRifTime = static_cast<uint16_t>(s.ReadInteger("NAVRifTime", 0));
    IsAutoCM = static_cast<int16_t>(s.ReadInteger("IsAutoCM", 1));

    if (!flags)
        return;
    // A laser's flag replaces the model's, but a set laser flag below a set model flag is raised to it.
    for (int32_t i = 0; i < flags->keys.count; ++i) {
        TIniKey* mk = flags->keys.items[i];
        TIniKey* lk = s.FindKey(mk->name.text);
        if (!lk)
            continue;
        // With a model flag of 2, a laser flag of 1 is raised to 2, while 0 and 3 are taken as
        // they are. The raise touches only the loaded copy, which the loaders here do not save.
        const int32_t m = mk->GetInteger(0);
        const int32_t l = lk->GetInteger(m);
        if (m != 0 && l != 0 && l < m)
            lk->SetString(mk->Value());
        mk->SetString(lk->Value());
    }
}

// Returns 0 when the file cannot be loaded and -1 when laser n was read. It returns 1 when the
// unit is not named in OMID, so the caller's own section was read, or when n lay outside 1 to
// LaserCount and laser 1 took its place. With a count of 3, asking for 4 reads laser 1 and returns
// 1.
int TArrayParameters::LoadLaserFileAt(const char* path, const char* unitId, TString& section, int n) {
    TIni ini(path);
    if (ini.Load() != 0)
        return 0;
    laserCount = static_cast<uint16_t>(ini.ReadInteger("MAIN", "LaserCount", 0));
    const TString omid = ini.ReadString("MAIN", "OMID", "");
    if (omid.Find(unitId, 0) < 0) {
        ReadLaserSection(ini, section.text);
        return 1;
    }
    int result = -1;
    if (n > laserCount || n <= 0) {
        n = 1;
        result = 1;
    }
    // Tells the caller which laser was read.
    section = ini.ReadString("MAIN", Indexed("LaserName", n).c_str(), "");
    ReadLaserSection(ini, section.text);
    return result;
}

// section goes in and out: it is replaced by the file's current laser when OMID contains the unit,
// and otherwise names the section to read.
int TArrayParameters::LoadLaserFile(const char* path, const char* unitId, TString& section) {
    TIni ini(path);
    if (ini.Load() != 0)
        return 0;
    if (ini.ReadString("MAIN", "OMID", "").Find(unitId, 0) >= 0)
        section = ini.ReadString("MAIN", "LaserName", "");
    ReadLaserSection(ini, section.text);
    return 1;
}

// Takes the laser named in the file without comparing the unit.
int TArrayParameters::LoadDefaultLaser(const char* path) {
    TIni ini(path);
    if (ini.Load() != 0)
        return 0;
    const TString name = ini.ReadString("MAIN", "LaserName", "");
    ReadLaserSection(ini, name.text);
    return 1;
}

int TArrayParameters::LoadLaserSection(const char* path, const char* name) {
    TIni ini(path);
    if (ini.Load() != 0)
        return 0;
    ReadLaserSection(ini, name);
    return 1;
}

int TArrayParameters::SaveLaser(const char* path, const char* text, const char* name, int n) {
    TIni ini(path);
    // The existing content is loaded first, so that the sections of other lasers survive the save.
    if (UnreadFileThere(ini, path))
        return loadStatus = TIni::kCannotWrite;
    ini.WriteString("MAIN", "OMID", text);
    // LaserCount becomes n, so the last call decides how long the series is. With n = 0 the single
    // name is stored without a number.
    if (n > 0) {
        ini.WriteString("MAIN", Indexed("LaserName", n).c_str(), name);
        ini.WriteInteger("MAIN", "LaserCount", n);
    } else {
        ini.WriteString("MAIN", "LaserName", name);
    }
    WriteLaserSection(ini, name);
    loadStatus = ini.Save();
    return loadStatus;
}

int TArrayParameters::SaveLaserFile(const char* path, const char* text, const char* name) {
    return SaveLaser(path, text, name, 0);
}

int TArrayParameters::SaveLaserFileAt(const char* path, const char* text, const char* name, int n) {
    // 0 would select the unnumbered form, so it is raised to 1.
    return SaveLaser(path, text, name, n < 1 ? 1 : n);
}

// Makes the laser the first of the unit's series: saving B into A, B, C gives B, A, C. The series
// shrinks to this one laser when the file belongs to another unit or does not list the name.
int TArrayParameters::SaveLaserFileFirst(const char* path, const char* text, const char* name) {
    TIni ini(path);
    if (UnreadFileThere(ini, path))
        return loadStatus = TIni::kCannotWrite;
    TIniSection& main = *ini.AddSection("MAIN");
    std::vector<std::string> series{name};
    // Clamped so that a wild count in the file cannot drive the loops below. The false keeps the
    // read from adding the key.
    const int32_t oldCount = std::clamp(main.ReadInteger("LaserCount", 0, false), 0, static_cast<int32_t>(kMaxTable));
    // OMID has to be compared before it is overwritten below.
    if (main.ReadString("OMID", "").Find(text, 0) >= 0) {
        // All old names are copied out first, since the new order is written over the same keys.
        std::vector<std::string> listed;
        for (int32_t k = 1; k <= oldCount; ++k)
            listed.emplace_back(main.ReadString(Indexed("LaserName", k).c_str(), "").text);
        if (std::find(listed.begin(), listed.end(), series[0]) != listed.end())
            for (const std::string& other : listed)
                if (other != series[0] && !other.empty())
                    series.push_back(other);
    }
    main.WriteString("OMID", text);
    main.WriteString("LaserName", name);
    main.WriteInteger("LaserCount", static_cast<int32_t>(series.size()));
    for (size_t k = 0; k < series.size(); ++k)
        main.WriteString(Indexed("LaserName", static_cast<long>(k + 1)).c_str(), series[k].c_str());
    // Names past the new count would read as a longer series to a file edited by hand.
    for (int32_t k = static_cast<int32_t>(series.size()) + 1; k <= oldCount; ++k)
        main.DeleteKey(Indexed("LaserName", k).c_str());
    WriteLaserSection(ini, name);
    loadStatus = ini.Save();
    return loadStatus;
}

// ---- Selections

int TArrayParameters::SelectRange(double km, int reset) {
    const int i = NearestLabel(ranges, km);
    if (i >= 0)
        iRange = static_cast<int16_t>(i);
    // With reset the section covers the whole range again; otherwise Lbeg and Lend stay. A length
    // with no label near enough keeps the range.
    if (reset == 1) {
        Lbeg = 0;
        if (const TRangeEntry* r = CurrentRange())
            Lend = r->Label;
    }
    return 1;
}

int TArrayParameters::SelectPulse(double ns) {
    const int i = NearestLabel(pulses, ns);
    if (i >= 0)
        iPulse = static_cast<int16_t>(i);
    return 1;
}

int TArrayParameters::SelectAVR(int count) {
    int chosen = -1;
    long best = 0;
    for (size_t i = 0; i < avrs.size(); ++i) {
        const long d = std::labs(static_cast<long>(avrs[i]) - count);
        // Of two equally near counts the smaller wins: 3 picks 2 and not 4. The test for a first
        // candidate has to come first, because the last part indexes with chosen.
        if (chosen < 0 || d < best || (d == best && avrs[i] < avrs[static_cast<size_t>(chosen)])) {
            best = d;
            chosen = static_cast<int>(i);
        }
        if (d == 0)
            break;
    }
    if (chosen >= 0)
        iAVR = static_cast<int16_t>(chosen);
    return 1;
}

// Chooses match number n, counted from 0, among the cycles that fit the current range. With fewer
// matches the last one stays chosen, and with none the present cycle does. A positive km selects
// the range first and resets the section.
int TArrayParameters::SelectCikl(int n, double km) {
    if (km > 0)
        SelectRange(km, 1);
    const TRangeEntry* r = CurrentRange();
    if (!r)
        return 1;
    const double V = r->Value;
    int matches = 0;
    for (size_t j = 0; j < cikls.size(); ++j) {
        const TCiklEntry& c = cikls[j];
        if (V < c.Lmin)
            continue;
        // How much the range may exceed the cycle's limit: the part left out before Lbeg and the
        // part after Lend, each up to the cycle's own allowance.
        const double ob = std::min(Lbeg * 10000, c.OffsBeg);
        const double oe = std::min(V - Lend * 10000, c.OffsEnd);
        // For V = 900000, Lmax = 810000, no start offset and 150000 at the end, the first test
        // fails. The second allows 810000 - 45000 + 150000 = 915000, so the cycle fits.
        if (V <= c.Lmax + ob || V <= (c.Lmax - 0.05 * V) + ob + oe) {
            // Set before the count is compared, which is what leaves the last match in place when
            // n is too large.
            iCikl = static_cast<int16_t>(j);
            if (matches == n)
                break;
            ++matches;
        }
    }
    return 1;
}

// ---- Computations

double TArrayParameters::GetSamplingInterval(int i) const {
    const TCiklEntry* c = At(cikls, i);
    if (!c)
        return 0;
    // A Takt of 2 at a NomTakt of 30 with Serial 2 and X 0 gives 2 * 30 / 2 / 1 = 30.
    return c->Takt * NomTakt / Divisor(c->Serial) / Divisor(c->X);
}

uint16_t TArrayParameters::CalcScaleAVR(bool handheld) const {
    const TRangeEntry* r = CurrentRange();
    const TCiklEntry* c = CurrentCikl();
    const double V = r ? r->Value : 0;
    const int S = c && c->Serial > 0 ? c->Serial : 1;
    const int M = ScaleAVR;
    // From 90 km the scale depends only on the serial count: 4096 with a serial of 2 gives 4096 /
    // 2 / 2 - 1 = 1023.
    if (V >= 900000)
        return static_cast<uint16_t>(M / 2 / S - 1);
    // Uses the current scale as input. Storing the result in curScaleAVR and calling again can
    // therefore give another answer.
    const double t = V * 1e-9 * S * curScaleAVR;
    if (t < 9)
        return static_cast<uint16_t>(M);
    // Both forms work out t * 2 / 9, so a t of 9 gives 2 and a scale of 4096 / 2 - 1 = 2047. The
    // handheld form multiplies by a rounded negative factor and turns the sign, which can differ
    // in the last digit.
    const int k = handheld ? -instrument::Saturate<int>(t * -0.2222222222222222, nullptr)
                           : instrument::Saturate<int>(t * 2 / 9, nullptr);
    return static_cast<uint16_t>(M / (k > 0 ? k : 1) - 1);
}

// With flTime set the answer is the chosen table time. Otherwise it is estimated: a Value of
// 200000, a serial of 2 and a scale of 4096 give 1.6384 at a multiplier of 1. A missing range
// gives 0.
double TArrayParameters::GetMeasTime() const {
    if (flTime) {
        const uint16_t* t = At(times, iTime);
        return t ? *t : 0;
    }
    const TRangeEntry* r = CurrentRange();
    const TCiklEntry* c = CurrentCikl();
    return (r ? r->Value : 0) * 1e-9 * (c ? Divisor(c->Serial) : 1.0) * curScaleAVR * avrMultiplier;
}

double TArrayParameters::GetSectionKm(int which) const { return which == 0 ? Lbeg : Lend; }

double TArrayParameters::GetSectionValue(int which) const { return GetSectionKm(which) * 10000; }

double TArrayParameters::GridDistance(int division, int range) const {
    const TRangeEntry* r = At(ranges, range);
    if (!r || r->Diskret == 0)
        return 0;
    // The cast comes before the division, which would otherwise drop the fraction: 3 of 10
    // divisions on a 20 km range is 6 km.
    return static_cast<double>(division) / r->Diskret * r->Label;
}

// Counts the pulses from the start of the table that meet both limits. Each loop stops at the
// first pulse that is too long, so the table must be in ascending order of Value.
int TArrayParameters::PulseCount(double maxPulse, double ratio, bool useLongest) const {
    size_t usable = 0;
    // The 5 percent lets a pulse of 1005 pass under a limit of 1000.
    while (usable < pulses.size() && pulses[usable].Value <= 1.05 * maxPulse)
        ++usable;
    const TRangeEntry* r = useLongest ? (ranges.empty() ? nullptr : &ranges.back()) : CurrentRange();
    if (!r)
        return 0;
    // A Value of 200000 with a ratio of 200 allows pulses up to 1000. A ratio of 0 or less lifts
    // this limit.
    const double d = ratio > 0 ? r->Value / ratio : HUGE_VAL;
    int n = 0;
    while (static_cast<size_t>(n) < usable && pulses[static_cast<size_t>(n)].Value <= d)
        ++n;
    return n;
}

void TArrayParameters::SetCikls(const TCiklEntry* rows, int n) {
    // A null pointer or a count below 1 empties the table. The rows are copied, so the caller
    // keeps its own.
    cikls.assign(rows, rows + (rows && n > 0 ? n : 0));
    iCikl = ClampIndex(iCikl, cikls.size());
}

// ---- Flags

int TArrayParameters::SetDefaultFlags() {
    // No model file has been loaded, so there is no section to write to.
    if (!flags)
        return 0;
    flags->WriteInteger("HW_Filter", 1);
    flags->WriteInteger("HW_Filter2", 0);
    flags->WriteInteger("lowPower", 0);
    flags->WriteInteger("lowG", 1);
    return 1;
}

bool TArrayParameters::HasFlag(const char* name) const { return flags && flags->FindKey(name); }

// def applies only to a flag that is present without a number. An absent flag gives 0, whatever
// def is.
int TArrayParameters::GetFlag(const char* name, int def) const {
    const TIniKey* k = flags ? flags->FindKey(name) : nullptr;
    return k ? k->GetInteger(def) : 0;
}

// Changes only a flag the model already has and returns -1 for others, so a model does not gain
// flags it lacks.
int TArrayParameters::SetFlag(const char* name, int value) {
    TIniKey* k = flags ? flags->FindKey(name) : nullptr;
    if (!k)
        return -1;
    k->SetInteger(value);
    return 1;
}

// Copies the choices but not the tables. Row numbers are carried over and clamped: row 8 becomes
// row 6 in a table of seven, whose value may differ from the source's.
void TArrayParameters::AssignSelection(const TArrayParameters& o) {
    if (&o == this)
        return;
    iCikl = ClampIndex(o.iCikl, cikls.size());
    iRange = ClampIndex(o.iRange, ranges.size());
    Lbeg = o.Lbeg;
    Lend = o.Lend;
    iPulse = ClampIndex(o.iPulse, pulses.size());
    flTime = o.flTime;
    flFast = o.flFast;
    iTime = ClampIndex(o.iTime, times.size());
    iAVR = ClampIndex(o.iAVR, avrs.size());
    iFast = ClampIndex(o.iFast, fasts.size());
    curScaleAVR = o.curScaleAVR;
    avrMultiplier = o.avrMultiplier;
    NAVRifTime = o.NAVRifTime;
    // A flag the source lacks arrives as 0, and one this model lacks is skipped by SetFlag.
    SetFlag("HW_Filter", o.GetFlag("HW_Filter", 1));
    SetFlag("HW_Filter2", o.GetFlag("HW_Filter2", 0));
    SetFlag("lowPower", o.GetFlag("lowPower", 0));
}

// Null when the table is empty, which is the state right after Clear.
const TRangeEntry* TArrayParameters::CurrentRange() const { return At(ranges, iRange); }
const TCiklEntry* TArrayParameters::CurrentCikl() const { return At(cikls, iCikl); }
const TPulseEntry* TArrayParameters::CurrentPulse() const { return At(pulses, iPulse); }
