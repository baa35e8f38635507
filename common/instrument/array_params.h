#pragma once
// The values a device model allows for each measurement parameter (ranges, sampling cycles, pulses,
// averaging counts, times, refresh periods), the current choice in each list and the model's hardware
// option flags. Built from the model's parameter file, or from built-in tables by model number; laser
// files keep one complete choice per laser.
#include "common/base/tstring.h"

#include <cstdint>
#include <memory>
#include <vector>

class TIni;
class TIniSection;

struct TRangeEntry {
    double Label = 0;    // km as shown
    double Value = 0;    // units of 0.1 m
    int16_t Diskret = 0; // scale divisions
};

struct TCiklEntry {
    double Label = 0;
    int16_t Serial = 0; // divisor of the sampling interval
    int16_t Takt = 0;   // multiple of the nominal clock period
    int16_t X = 0;      // further divisor
    double Sum = 0;
    double Lmin = 0, Lmax = 0, OffsBeg = 0, OffsEnd = 0; // units of the range Value
};

struct TPulseEntry {
    double Label = 0; // nominal width, ns
    double Value = 0; // actual width, ns
};

class TArrayParameters {
public:
    int16_t model = 0;
    int32_t loadStatus = 0; // of the last ini load; 0 loaded
    uint16_t laserCount = 0; // "LaserCount" of the last laser file read by LoadLaserFileAt
    double NomTakt = 30.0;   // nominal clock period, ns

    std::vector<TRangeEntry> ranges;
    std::vector<TCiklEntry> cikls;
    std::vector<TPulseEntry> pulses;
    std::vector<uint16_t> avrs;  // accumulations in units of ScaleAVR
    std::vector<uint16_t> times; // s
    std::vector<uint16_t> fasts; // live-mode refresh periods, ms

    int16_t iCikl = 0;
    int16_t IsAutoCM = 1;
    int16_t iRange = 0;
    double Lbeg = 0, Lend = 0; // displayed section, km
    int16_t iPulse = 0;
    int32_t Index = 146800; // group index x 100000
    int32_t BC = 80000;     // backscatter coefficient x -1000
    int16_t WLFlag = 0;
    int16_t flFast = 0;
    TString TimeA; // at most kMaxTimeA characters
    int16_t flAuto = 0;
    int16_t flTime = 0; // 1: averaging by time
    uint16_t ScaleAVR = 4096;    // the model's
    uint16_t curScaleAVR = 4096; // the current one
    uint16_t avrMultiplier = 1;  // ScaleAVR blocks of a count-mode measurement
    uint16_t NAVRifTime = 0;
    int16_t iAVR = 0;
    int16_t iTime = 0;
    int16_t iFast = 0;
    std::unique_ptr<TIniSection> flags; // copy of the model file's "Flags" section

    static constexpr int kMaxTable = 256;
    static constexpr int kMaxTimeA = 127;

    TArrayParameters(int model, const char* modelFile);
    ~TArrayParameters();
    TArrayParameters(const TArrayParameters&) = delete;
    TArrayParameters& operator=(const TArrayParameters&) = delete;

    void Clear();
    void SetDefaults(int model);
    int LoadModelFile(const char* path);
    int LoadMeasSection(const char* path, const char* suffix);
    int LoadLaserFileAt(const char* path, const char* unitId, TString& section, int n);
    int LoadLaserFile(const char* path, const char* unitId, TString& section);
    int LoadDefaultLaser(const char* path);
    int LoadLaserSection(const char* path, const char* name);
    int SaveLaserFile(const char* path, const char* text, const char* name);
    int SaveLaserFileAt(const char* path, const char* text, const char* name, int n);
    // For a dialog that measures one laser: `name` becomes the default laser and laser 1 of the file's
    // series, which every run, the series' end and a new connection start from. A series of this unit
    // (its OMID holds `text`) that lists `name` keeps its other lasers after it; any other series becomes
    // `name` alone. The laser's section is written as SaveLaserFile writes it; the result is Save's.
    int SaveLaserFileFirst(const char* path, const char* text, const char* name);
    void WriteLaserSection(TIni& ini, const char* name) const;
    void ReadLaserSection(TIni& ini, const char* name);

    int SelectRange(double km, int reset);
    int SelectCikl(int n, double km);
    int SelectPulse(double ns);
    int SelectAVR(int count);

    double GetSamplingInterval(int i) const; // ns
    // `handheld`: the handheld engine's form, whose quotient comes from a product with 0.2222... and so
    // falls one lower where the desktop's x * 2 / 9 is a whole number.
    uint16_t CalcScaleAVR(bool handheld = false) const;
    double GetMeasTime() const; // s

    double GetSectionKm(int which) const;
    double GetSectionValue(int which) const;
    double GridDistance(int division, int range) const;
    int PulseCount(double maxPulse, double ratio, bool useLongest) const;
    // The handheld engine's names: the automatic pulse index (PulseCount), and a new cycle table (the
    // current cycle kept inside it).
    int16_t SelectAutoPulse(double limit, double divisor, int lastRange) const {
        return static_cast<int16_t>(PulseCount(limit, divisor, lastRange != 0));
    }
    void SetCikls(const TCiklEntry* rows, int n);

    int SetDefaultFlags();
    bool HasFlag(const char* name) const;
    int GetFlag(const char* name, int def) const;
    int SetFlag(const char* name, int value);
    void AssignSelection(const TArrayParameters& other);

    // The current entries, or null when the index lies outside its table.
    const TRangeEntry* CurrentRange() const;
    const TCiklEntry* CurrentCikl() const;
    const TPulseEntry* CurrentPulse() const;

private:
    int SaveLaser(const char* path, const char* text, const char* name, int n);
};
