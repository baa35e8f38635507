#pragma once
// The settings of one measurement as the measurement modules consume them: the "MEAS" section of the
// model's parameter file. The desktop program fills the record from the parameter choices and the
// unit and writes the file; the modules read it back. The record also crosses module boundaries by
// address, so the desktop program and every module use this one declaration: the field order and
// widths must not change. Beside each field: the board module's name for it.
#include "common/base/tstring.h"

#include <cstdint>
#include <memory>

class TIni;
class TIniSection;
class TArrayParameters;
class TUnitOTDR;

// Hardware option flags. The filter words hold two keys each: bit 0 and bit 1.
struct TMeasFlags {
    int32_t vA = 0;
    int32_t vZ = 0;
    int32_t vG = 0;
    int32_t vM = 0;
    int32_t vP = 0;
    int32_t vA2 = 0;
    int32_t reserved7 = 0; // no key
    int32_t lowPower = 0;
    int32_t lowG = 0;
    int32_t lowM = 0;
    int32_t M2 = 0;
    int32_t crcMode = 0;
    int32_t sseMode = 0;
    int32_t clcOffs = 0;
    int32_t aGost = 0;
    int32_t Beard = 0;
    int32_t clcLF = 0;
    int32_t reserved18 = 0; // no key; a working word of the board module
    int32_t twoK = 0;
    int32_t Ch2 = 0;
    int32_t sw12 = 0;
    int32_t swFilter = 0; // "SW_Filter" + 2 x "SW_Filter2"
    int32_t hwFilter = 0; // "HW_Filter" + 2 x "HW_Filter2"
    int32_t hPoints = 0;  // the module uses 2 to this power
    int32_t ModeZ = 0;
    int32_t K2 = 0;
    int32_t pwdXapd = 0;
    int32_t autoAPD = 0;
    int32_t PwrCtlRestrict = 0;

    // Each word takes its key's value; an absent or empty key keeps the word.
    void Read(TIniSection& section);
    // The non-zero words, one key each (the filter words as their two bits).
    void Write(TIniSection& section) const;
};
static_assert(sizeof(TMeasFlags) == 29 * 4);

class TParametersMF {
public:
    int16_t Model = 0;         // model
    TString Unit;              // unit: the unit's ID
    TString Name;              // name
    double GI = 0;             // groupIndex
    double BC = 0;             // backscatter, dB (negative)
    double Lmax = 0;           // lmaxKm: the range label, km
    double LmaxNs = 0;         // lmaxNs: round-trip time of the range
    double L1 = 0;             // l1: start of the displayed section, round-trip ns
    double L2 = 0;             // l2: its end
    double extraNs = 0;        // extraNs: time beyond the range; never in the file
    double dL = 0;             // dl: the sampling cycle's label
    int16_t Serial = 0;        // serial
    int16_t Takt = 0;          // takt
    int16_t X = 0;             // x
    double Sum = 0;            // sum
    double Pulse = 0;          // pulse: nominal width, ns
    double PulseNs = 0;        // pulseNs: actual width, ns
    int16_t flTime = 0;        // flTime: 1 averaging by time
    uint16_t ScaleAVR = 0;     // scaleAvr
    uint16_t AVR = 0;          // avr
    uint16_t TimeS = 0;        // timeS
    uint16_t FastMs = 0;       // fastMs
    uint16_t InitialScaleAVR = 0; // scaleAvr2: the model's, or as read before planning rewrote ScaleAVR
    int32_t fastMode = 0;      // fastMode: set by the measurement start
    uint16_t points = 0;       // pointFactor: 2 to the power hPoints
    int16_t NumLaser = 0;      // numLaser
    int16_t WL = 0;            // wl
    TMeasFlags Flags;          // flags
    std::unique_ptr<TIniSection> FlagSection; // flagSection: copy of the model's "Flags"

    TParametersMF();
    ~TParametersMF();
    TParametersMF(const TParametersMF& other);
    TParametersMF& operator=(const TParametersMF& other);

    void SetFrom(const TArrayParameters& choices, const TUnitOTDR& unit);
    void SetFromWavelength(const TArrayParameters& choices, const TUnitOTDR& unit, int wavelength);
    void WriteSection(TIni& ini, const char* suffix) const;
    // The file then holds only the "MEAS" section. The ini writer's code: 0 saved, else failed.
    int SaveToFile(const char* path) const;
};

// The board module's reader. Every key defaults to the field's current value, except "X" (1),
// "Lmax(nS)" (from GI and Lmax) and "Pulse(nS)" (the pulse label).
int ReadMeasFile(TParametersMF& record, const char* fileName); // the load result, 0 loaded
TIniSection* ReadMeasSection(TParametersMF& record, TIni& ini);
void ReadMeas(TParametersMF& record, TIniSection& section);
inline void ReadMeasFlags(TMeasFlags& flags, TIniSection& section) { flags.Read(section); }

// Whether an averaging count suits the record's accumulation scale.
bool IsAveragingAllowed(const TParametersMF& record, int64_t count);
// One acquisition round, s.
double RoundTime(const TParametersMF& record);
// The pulse width in board units for the board clock value F; 1 without a record. A pulse of word 0
// fires no light: the board refuses it.
int PulseWord(const TParametersMF* record, double clockF);
int PulseWord(double pulseNs, double clockF);
// One step of the board's pulse word, ns: the shortest pulse it fires.
double PulseStepNs(double clockF);
// The phases per point and the sampling interval (ns) a measurement of the choices gets with their cycle
// `cycle`, at the pulse, range and index chosen: the cycle's own phases, or more for a pulse shorter than
// two of its points. The record takes these for the current cycle; the setup lists show them for each.
int MeasuredSerial(const TArrayParameters& choices, int cycle);
double MeasuredSamplingNs(const TArrayParameters& choices, int cycle);
