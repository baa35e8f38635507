#pragma once
// The description of an instrument's optical unit: identity, receiver and APD constants, corrections,
// one record per laser and the visible red source. The desktop program, its measurement modules and
// the board module pass this object to each other by pointer, so all of them use this declaration.
#include "common/base/tstring.h"
#include "common/instrument/unit_atp.h"

#include <cstdint>
#include <memory>

class TIni;
class TIniSection;
class TPort;

class TLaserOTDR {
public:
    char FB[4] = {0, 0, 0, 0}; // fibre code, two characters ('M' first: multimode)
    char N[12] = {0};          // laser text, at most 11 characters
    uint16_t NW = 0;           // nominal wavelength, nm
    uint16_t AW = 0;           // actual wavelength, tenths of nm
    double dT = 300.0;
    double Ph_mW = 10.0;
    double swP = 0.0;
    double P1 = 0.0;
    double FL = 1.0;
    double Pcn = 0.0;
    uint16_t Tmin = 30;
    uint16_t Tmax = 20000;
    uint16_t Qmin = 49;
    uint16_t Lmax = 520;
    uint16_t FPl = 0;
    double ddM = 0.0;
    double dLF = 0.0;
    double Ladd = 0.0;
    TString CN;
    uint16_t PLC = 0;
    uint16_t Twk = 0xFFFF;
    double Wk = 0.0;
    uint16_t Tfrc = 0;
    double powerFactor = 0.7;
    uint16_t Src = 0;
    int32_t iFb = 0;

    // The defaults of a laser record; the wavelengths stay.
    void SetDefaults();
    void SetFB(const char* text); // cut to two characters
    void SetN(const char* text);  // cut to eleven characters
};

struct TRedLaser {
    uint16_t NW = 0;
    uint16_t PLC = 0;
    char FB[4] = {0, 0, 0, 0};
    char N[12] = {0};
};

struct TTailEntry {
    double AF = 0.0; // amplitude of a slow receiver tail
    double TF = 0.0; // its time constant
};

struct TTempEntry {
    int16_t W = 0;
    double K = 0.0;
};

class TUnitOTDR {
public:
    TString descriptionText; // the text as read from the instrument
    TString SN;
    TString ID; // fibre code and wavelengths, e.g. SM/1310/1550; laser names derive from it
    TString MFID;
    TString MN;
    TString OMSN; // names the unit in the patch file
    TString Date;
    TString CMT;
    double SC;
    int16_t U25;
    int16_t U25A;
    double kPW;
    int32_t oPW;
    int16_t A25;
    double dAdT;
    double G23;
    int16_t currentLaser;
    int16_t lowPower;
    int16_t laserCount;
    int16_t Tfrc;
    int16_t lowPowerReg;
    int16_t Twk;
    double Wk;
    std::unique_ptr<TLaserOTDR[]> lasers;
    std::unique_ptr<TRedLaser[]> redLasers;
    int16_t redCount;
    int16_t redIndex; // 1-based record read from "RED"; 0 when none
    TUnitATP atp;
    int16_t VL;
    int16_t VH;
    int16_t lowG; // bit 0 G range, bit 1 second G stage
    int16_t Rkom;
    int16_t lowM;
    int16_t M2;
    double dM;
    double dM2;
    double Tm2;
    double pM;
    double boardTemp;
    double sensorTemp;
    double coolerReading;
    double Rt;
    double dMdT;
    double dMdT2;
    int32_t PWMax;
    int32_t PWMin;
    int32_t apdBias;
    int32_t apdBiasSent;
    int32_t PWFix;
    int32_t PWM25;
    int32_t apdBiasAtDm;
    int32_t lastTuneTick;
    int32_t periodicTuning;
    double apdSigma0;
    double apdM;
    double noiseSpread;
    double sqo0;
    double kAPD;
    double measuredDM; // not above 0: not measured
    double tuneLevelFirst;
    double tuneLevelLast;
    double swG_5dB;
    double swG2;
    double NF;
    uint16_t BW;
    double LF;
    double LF2;
    double tLF;
    double gainG;
    TTailEntry tailTable[4];
    int16_t tBE;
    double VVV;
    double kVcc;
    double ALV;
    int16_t tempCount;
    TTempEntry tempTable[4];

    static constexpr int kMaxLasers = 32;

    TUnitOTDR();
    // One laser of the given wavelength.
    TUnitOTDR(const char* name, int wavelength);
    // Two lasers of the given wavelengths.
    TUnitOTDR(const char* name, int wavelength1, int wavelength2);
    ~TUnitOTDR();
    TUnitOTDR(const TUnitOTDR&) = delete;
    TUnitOTDR& operator=(const TUnitOTDR&) = delete;

    // The object that receives the board's stored description.
    static std::unique_ptr<TUnitOTDR> BoardDefault();

    void SetDefaults();
    void Assign(const TUnitOTDR& other);
    void SetLaserCount(int n);
    void SetRedCount(int n);
    void FreeLasers();
    void SetLaserDefaults();
    void ApplyFibreType(const char* text, int k);
    void SetFibreCodes();
    void SetWavelengths(int w1, int w2);

    TString LaserName(int k) const;
    TString GetLaserName() const { return LaserName(currentLaser); }
    int SelectLaser(const char* name);
    int FindLaser(const char* name) const;
    // The current laser when it lies inside the table, else null.
    TLaserOTDR* CurrentLaser() const;

    static TString FormatValue(double x);
    static TString SectionName(const char* base, const char* suffix);

    // The names the handheld engine uses for the same operations.
    TString GetLaserName(int k) const { return LaserName(k); }
    TString GetCurrentLaserName() const { return LaserName(currentLaser); }
    static TString JoinSectionName(const char* name, const char* suffix) { return SectionName(name, suffix); }
    void ApplyMultimodeDefaults(const char* text, int k) { ApplyFibreType(text, k); }
    int Read(TIni& ini, const char* suffix) { return ReadSections(ini, suffix); }
    int Load(const char* path) { return LoadFromFile(path); }
    int ApplyPatch(const char* path) { return ApplyPatchFile(path); }
    // The handheld form of SaveToFile: the unit's Twk is written whatever its value.
    int Save(const char* path) const;
    // The ATP section of a patch for `suffix`, when the patch's unit section enables it; 1 applied.
    int PatchATP(TIni& ini, const char* suffix);
    // The first laser whose name holds the number's decimal text becomes current; the current index.
    int SelectLaserByNumber(int number);

    // Reads the description from a loaded document; an empty suffix reads a whole description, any
    // other overlays the sections named with "_" + suffix. 0 when the unit section is missing.
    int ReadSections(TIni& ini, const char* suffix);
    int Read(TIni& ini) { return ReadSections(ini, ""); }
    int LoadFromFile(const char* path);
    // The save code of the ini writer: 0 saved, anything else failed.
    int SaveToFile(const char* path) const;
    // The description file's sections and keys, added to a document. `twkAlways`: the unit's Twk is
    // written even when unset (the handheld form).
    void Write(TIni& ini, bool twkAlways = false) const;

    // 1 when the patch file holds a unit section for this unit's OMSN and it was applied.
    int ApplyPatchFile(const char* path);
    void WriteATP(TIni& ini) const;
    void ReadATP(TIniSection& section) { atp.Read(section); }

    // Reads the description stored in the unit through the board (kind 2 for boards of protocol
    // level 2, else 1): the bytes read; 0 (CRC mismatch) or -1 (no header, link failure) leave the
    // object unchanged.
    int ReadFromBoard(TPort* link, int kind);

    // Derived values of the measurement routines.
    double GainG() const;
    double ActiveGainDb() const;
    double SensitivityScale() const;
    double MGain(bool second, bool inDb, double x) const;
    int SelectMRange(double x);
    double NonlinearityAt(double x) const;
    double LinearityFactor(double x) const;
    int ChooseLaser(float lengthHint) const;
    int MinApdBias() const;
    int MaxApdBias() const;

private:
    void ReadLaser(TIniSection& s, int k, const TString& name, bool base, int32_t unitIFb);
};

// "%.3lf" of a value, at most 127 characters (the laser keys of the description file).
TString FormatDouble3(double x);
