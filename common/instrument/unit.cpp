/*
 * Holds an OTDR unit description in memory and moves it between fields and ini text. Loading a
 * file goes through ReadSections, which rebuilds the laser table from the count and the unit ID,
 * fills each laser from the section named after it, then derives the red records. A patch takes
 * the same path with the serial number as section suffix, so missing keys fall back to present
 * values instead of fixed ones. Write produces the matching text and leaves out a number of values
 * near their defaults. Laser names are computed from ID on demand, so ID must be set before
 * anything that looks up or names a laser.
 */
#include "common/instrument/unit.h"

#include "common/ini/ini.h"
#include "common/ini/numtext.h"
#include "common/instrument/instrument_log.h"
#include "common/instrument/saturate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Copies at most size - 1 characters; the rest of the field is zero.
void CopyCut(char* dst, size_t size, const char* src) {
    // The length search stops at size - 1, so src need not be terminated within that span. The
    // size must be at least 1, since size - 1 would wrap for zero. A null src counts as empty
    // text.
    const size_t n = src ? ::strnlen(src, size - 1) : 0;
    // The whole field is cleared before the copy, so src must not point into dst. The clearing
    // also supplies the terminator.
    std::memset(dst, 0, size);
    // The empty literal stands in for a null src because memcpy needs a valid pointer even when it
    // copies zero bytes.
    std::memcpy(dst, src ? src : "", n);
}

// The first two characters of a laser name, as its fibre code.
TString FibreCodeOf(const TString& name) { return name.SubString(0, 2); }

} // namespace

// ---- TLaserOTDR

void TLaserOTDR::SetDefaults() {
    // Leaves NW and AW alone. The unit constructors rely on this: they store the wavelengths first
    // and call SetLaserDefaults afterwards.
    std::memset(FB, 0, sizeof FB);
    std::memset(N, 0, sizeof N);
    dT = 300.0;
    Ph_mW = 10.0;
    swP = 0.0;
    P1 = 0.0;
    FL = 1.0;
    Pcn = 0.0;
    Tmin = 30;
    Tmax = 20000;
    Qmin = 49;
    Lmax = 520;
    FPl = 0;
    ddM = 0.0;
    dLF = 0.0;
    Ladd = 0.0;
    CN = "";
    PLC = 0;
    // The same bits as the unit's Twk of -1 cast to 16 bits, so Write sees a default laser as
    // equal to a default unit and omits the key.
    Twk = 0xFFFF;
    Wk = 0.0;
    Tfrc = 0;
    powerFactor = 0.7;
    Src = 0;
    iFb = 0;
}

// Size 3 is two characters and the terminator, so "SM1310" is stored as "SM".
void TLaserOTDR::SetFB(const char* text) { CopyCut(FB, 3, text); }

void TLaserOTDR::SetN(const char* text) { CopyCut(N, sizeof N, text); }

// ---- TUnitOTDR: construction and copies

TUnitOTDR::TUnitOTDR() { SetDefaults(); }

// ID has to be in place before SetLaserDefaults, which takes the fibre type and the fibre code
// from it. AW holds tenths of the wavelength unit: 1310 gives NW 1310 and AW 13100. As AW has 16
// bits, the largest whole wavelength that fits is 6553.
TUnitOTDR::TUnitOTDR(const char* name, int wavelength) {
    SetDefaults();
    ID = name;
    SetLaserCount(1);
    lasers[0].NW = static_cast<uint16_t>(wavelength);
    lasers[0].AW = static_cast<uint16_t>(wavelength * 10);
    SetLaserDefaults();
}

// The two-laser form expects an ID with slashes, such as "SM/1310/1550", because LaserName cuts
// the name of each laser out of it. The wavelengths are not checked against that text.
TUnitOTDR::TUnitOTDR(const char* name, int wavelength1, int wavelength2) {
    SetDefaults();
    ID = name;
    SetWavelengths(wavelength1, wavelength2);
    SetLaserDefaults();
}

TUnitOTDR::~TUnitOTDR() { FreeLasers(); }

// Starts from the ordinary defaults and changes the voltage range and a few board values. The
// result has no lasers, so CurrentLaser gives null on it. The caller owns the object.
std::unique_ptr<TUnitOTDR> TUnitOTDR::BoardDefault() {
    auto u = std::make_unique<TUnitOTDR>();
    u->ID = "Unit22 ?";
    u->VL = 0;
    u->VH = 3000;
    u->lowG = 0;
    u->Rkom = 165;
    u->BW = 1000;
    return u;
}

// Also drops both laser tables, so pointers obtained earlier from CurrentLaser are dead after this
// call. The constructors therefore call it first and build their tables afterwards.
void TUnitOTDR::SetDefaults() {
    descriptionText = "";
    SN = "OZM";
    ID = "Unit?";
    MFID = "";
    MN = "";
    OMSN = "?";
    Date = "06.11.2001";
    CMT = "";
    SC = 0.0;
    U25 = 0;
    U25A = 0;
    kPW = 100.0;
    oPW = 0;
    A25 = 0;
    dAdT = 0.0;
    G23 = 20.0;
    currentLaser = 0;
    lowPower = 0;
    Tfrc = 0;
    lowPowerReg = 0;
    Twk = -1;
    Wk = 0;
    FreeLasers();
    laserCount = 0;
    atp = TUnitATP();
    VL = 10;
    VH = 610;
    lowG = 0;
    Rkom = 2000;
    lowM = 0;
    M2 = 0;
    dM = 0.0;
    dM2 = 0.0;
    Tm2 = -1.0;
    pM = 0.0;
    boardTemp = 25.0;
    sensorTemp = -99.0;
    coolerReading = -1.0;
    Rt = -1.0;
    dMdT = 0.0;
    dMdT2 = 0.0;
    PWMax = 4;
    PWMin = 0;
    apdBias = 64;
    apdBiasSent = 64;
    PWFix = -1;
    PWM25 = 2;
    apdBiasAtDm = -1;
    lastTuneTick = 0;
    periodicTuning = 0;
    apdSigma0 = 0.0;
    apdM = 0.0;
    noiseSpread = 0.0;
    sqo0 = -1.0;
    kAPD = 1.2;
    measuredDM = -1.0;
    tuneLevelFirst = 0.0;
    tuneLevelLast = 0.0;
    swG_5dB = 5.21;
    swG2 = 0.0;
    NF = 20.0;
    BW = 1000;
    LF = 0.0;
    LF2 = 0.0;
    tLF = 1.0;
    gainG = 1.0;
    for (TTailEntry& e : tailTable)
        e = TTailEntry();
    // Row 0 starts at 0.5, the same value a full read gives it when TPF is missing.
    tailTable[0].TF = 0.5;
    tBE = 50;
    VVV = 0.0;
    kVcc = 0.0;
    ALV = -20.0;
    tempCount = 0;
    for (TTempEntry& e : tempTable)
        e = TTempEntry();
}

// The fields are copied one by one, so a new member has to be added here by hand. The self check
// is needed because SetLaserCount frees this unit's table before the records are copied from o.
void TUnitOTDR::Assign(const TUnitOTDR& o) {
    if (&o == this)
        return;
    descriptionText = o.descriptionText;
    SN = o.SN;
    ID = o.ID;
    MFID = o.MFID;
    MN = o.MN;
    OMSN = o.OMSN;
    Date = o.Date;
    CMT = o.CMT;
    SC = o.SC;
    U25 = o.U25;
    U25A = o.U25A;
    kPW = o.kPW;
    oPW = o.oPW;
    A25 = o.A25;
    dAdT = o.dAdT;
    G23 = o.G23;
    currentLaser = o.currentLaser;
    lowPower = o.lowPower;
    Tfrc = o.Tfrc;
    lowPowerReg = o.lowPowerReg;
    // Lasers come before the red records because SetLaserCount also frees the red table and zeroes
    // redIndex. In the opposite order the copied red records would be lost.
    SetLaserCount(o.laserCount);
    for (int k = 0; k < laserCount; ++k)
        lasers[k] = o.lasers[k];
    SetRedCount(o.redCount);
    for (int k = 0; k < redCount; ++k)
        redLasers[k] = o.redLasers[k];
    // Set after both tables are remade, since FreeLasers resets it to 0.
    redIndex = o.redIndex;
    atp = o.atp;
    VL = o.VL;
    VH = o.VH;
    lowG = o.lowG;
    Rkom = o.Rkom;
    lowM = o.lowM;
    M2 = o.M2;
    dM = o.dM;
    dM2 = o.dM2;
    Tm2 = o.Tm2;
    pM = o.pM;
    boardTemp = o.boardTemp;
    coolerReading = o.coolerReading;
    Rt = o.Rt;
    dMdT = o.dMdT;
    dMdT2 = o.dMdT2;
    PWMax = o.PWMax;
    PWMin = o.PWMin;
    apdBias = o.apdBias;
    apdBiasSent = o.apdBiasSent;
    PWFix = o.PWFix;
    PWM25 = o.PWM25;
    apdBiasAtDm = o.apdBiasAtDm;
    lastTuneTick = o.lastTuneTick;
    periodicTuning = o.periodicTuning;
    apdSigma0 = o.apdSigma0;
    apdM = o.apdM;
    noiseSpread = o.noiseSpread;
    sqo0 = o.sqo0;
    kAPD = o.kAPD;
    measuredDM = o.measuredDM;
    tuneLevelFirst = o.tuneLevelFirst;
    tuneLevelLast = o.tuneLevelLast;
    swG_5dB = o.swG_5dB;
    swG2 = o.swG2;
    NF = o.NF;
    BW = o.BW;
    LF = o.LF;
    LF2 = o.LF2;
    tLF = o.tLF;
    gainG = o.gainG;
    for (int i = 0; i < 4; ++i)
        tailTable[i] = o.tailTable[i];
    tBE = o.tBE;
    VVV = o.VVV;
    kVcc = o.kVcc;
    ALV = o.ALV;
    tempCount = o.tempCount;
    for (int i = 0; i < 4; ++i)
        tempTable[i] = o.tempTable[i];
}

// ---- Laser table

void TUnitOTDR::SetLaserCount(int n) {
    // A negative count is taken as zero. Old records are not carried over, even when the count
    // stays the same, and the red table goes with them. Callers fill the new records themselves,
    // through SetLaserDefaults or by copying.
    if (n < 0)
        n = 0;
    FreeLasers();
    laserCount = static_cast<int16_t>(n);
    if (n > 0)
        lasers = std::make_unique<TLaserOTDR[]>(static_cast<size_t>(n));
}

// Replaces the red table only and leaves redIndex as it was, so the caller must set redIndex to
// suit the new table.
void TUnitOTDR::SetRedCount(int n) {
    if (n < 0)
        n = 0;
    redLasers.reset();
    redCount = static_cast<int16_t>(n);
    if (n > 0)
        redLasers = std::make_unique<TRedLaser[]>(static_cast<size_t>(n));
}

// Counts and redIndex are cleared together with the tables, which keeps the loops over laserCount
// and the redIndex range checks from touching freed records. currentLaser is not reset here;
// CurrentLaser checks its range instead.
void TUnitOTDR::FreeLasers() {
    lasers.reset();
    laserCount = 0;
    redLasers.reset();
    redCount = 0;
    redIndex = 0;
}

// The defaults must come first: ApplyFibreType lowers dT relative to its present value, so running
// it without the reset would subtract again.
void TUnitOTDR::SetLaserDefaults() {
    for (int k = 0; k < laserCount; ++k)
        lasers[k].SetDefaults();
    ApplyFibreType(nullptr, 0);
    SetFibreCodes();
}

// A null text means the unit ID. Matches are by substring and change the record on top of its
// defaults: "MM-1.31" turns dT 300 into 275 and sets 70 mW. An index outside the table is ignored,
// which also covers the call for laser 1 below when the unit has just one laser.
void TUnitOTDR::ApplyFibreType(const char* text, int k) {
    if (!lasers || k < 0 || k >= laserCount)
        return;
    const TString t(text ? text : ID.text);
    TLaserOTDR& l = lasers[k];
    if (t.Find("MM-1.31", 0) >= 0) {
        l.Ph_mW = 70.0;
        l.Tmax = 1000;
        l.dT -= 25.0;
    }
    if (t.Find("MM-0.85", 0) >= 0) {
        l.Ph_mW = 100.0;
        l.Tmax = 1000;
        l.dT -= 25.0;
    }
    // The combined ID contains neither of the two texts tested above, so each laser gets its own
    // type through a nested call: laser 0 ends at 100 mW and laser 1 at 70 mW. The nested texts do
    // not contain this one, so the recursion stops after one level.
    if (t.Find("MMD/0.85/1.31", 0) >= 0) {
        ApplyFibreType("MM-0.85", 0);
        ApplyFibreType("MM-1.31", 1);
    }
}

void TUnitOTDR::SetFibreCodes() {
    for (int k = 0; k < laserCount; ++k)
        lasers[k].SetFB(FibreCodeOf(LaserName(k)).text);
}

// Remakes the table with two records, discarding the old ones and the red table. The caller still
// has to apply the laser defaults.
void TUnitOTDR::SetWavelengths(int w1, int w2) {
    SetLaserCount(2);
    lasers[0].NW = static_cast<uint16_t>(w1);
    lasers[0].AW = static_cast<uint16_t>(w1 * 10);
    lasers[1].NW = static_cast<uint16_t>(w2);
    lasers[1].AW = static_cast<uint16_t>(w2 * 10);
}

// With several lasers the name is the text before the first slash joined to piece k. "SM/1310/1550
// X" gives "SM1310" for k = 0 and "SM1550" for k = 1. With one laser the whole ID is the name, and
// so is an ID without a slash. These names are also the ini section names, so a change here
// changes which sections are found.
TString TUnitOTDR::LaserName(int k) const {
    if (laserCount == 0)
        return TString();
    if (laserCount == 1)
        return ID;
    if (ID.length == 0 || ID.length > 40)
        return TString("OMID???");
    int cur = ID.Find("/", 0);
    if (cur < 0)
        return ID;
    const TString prefix = ID.SubString(0, cur);
    TString element;
    // Each pass takes one piece, and i counts those closed by a further slash. When no slash
    // follows, the rest is the last piece and the loop ends, so a k beyond the pieces gets the
    // last one.
    for (int i = 0; i <= k;) {
        const int start = cur + 1;
        const int next = ID.Find("/", start);
        if (next >= 0) {
            element = ID.SubString(start, next - start);
            cur = next;
            ++i;
            continue;
        }
        const TString rest = ID.SubString(start, ID.length - start);
        // The last piece ends at the first space. Only for k other than 0 does a hyphen end it
        // when there is no space: "1550-A" is cut to "1550".
        int cut = rest.Find(" ", 0);
        if (cut < 0 && k != 0)
            cut = rest.Find("-", 0);
        element = cut >= 0 ? rest.SubString(0, cut) : rest;
        break;
    }
    return prefix + element;
}

// The first matching name wins. Without a match the selection stays as it was, and its index is
// returned.
int TUnitOTDR::SelectLaser(const char* name) {
    for (int k = 0; k < laserCount; ++k)
        if (LaserName(k) == name) {
            currentLaser = static_cast<int16_t>(k);
            break;
        }
    return currentLaser;
}

// Looks for the decimal digits anywhere in the name, so 1550 selects "SM1550". The first hit wins,
// and a shorter number can match inside a longer one: 13 also finds "SM1310".
int TUnitOTDR::SelectLaserByNumber(int number) {
    const std::string digits = std::to_string(number);
    for (int k = 0; k < laserCount; ++k)
        if (LaserName(k).Find(digits.c_str(), 0) >= 0) {
            currentLaser = static_cast<int16_t>(k);
            break;
        }
    return currentLaser;
}

// Does not touch currentLaser. An unknown name gives 0, the same answer as a match on the first
// record.
int TUnitOTDR::FindLaser(const char* name) const {
    for (int k = 0; k < laserCount; ++k)
        if (LaserName(k) == name)
            return k;
    return 0;
}

// The pointer refers into the table this unit owns and lasts until the table is remade or freed.
// Null means no table or an index out of range.
TLaserOTDR* TUnitOTDR::CurrentLaser() const {
    if (!lasers || currentLaser < 0 || currentLaser >= laserCount)
        return nullptr;
    return &lasers[currentLaser];
}

TString TUnitOTDR::FormatValue(double x) { return TString(numtext::FormatFixed(x, 3).c_str()); }

TString FormatDouble3(double x) { return TUnitOTDR::FormatValue(x).SubString(0, 127); }

// The suffix is joined with an underscore: "Unit" and "123" give "Unit_123", and an empty base
// gives "_123". An empty or null suffix leaves the base name alone.
TString TUnitOTDR::SectionName(const char* base, const char* suffix) {
    TString name(base);
    if (suffix && *suffix) {
        name += "_";
        name += suffix;
    }
    return name;
}

// ---- Reading

void TUnitOTDR::ReadLaser(TIniSection& s, int k, const TString& name, bool base, int32_t unitIFb) {
    TLaserOTDR& l = lasers[k];
    l.SetFB(FibreCodeOf(name).text);
    // A section without "FB" keeps the code its name gives (the fibre type depends on it).
    l.SetFB(s.ReadString("FB", l.FB).text);
    l.SetN(s.ReadString("N", base ? "" : l.N).text);
    l.NW = static_cast<uint16_t>(s.ReadInteger("NW", base ? 0 : l.NW));
    // A wavelength missing from the section is taken from the digits after the two-letter code, so
    // "SM1310" gives 1310. The length test keeps the pointer inside the text.
    if (l.NW == 0 && name.length > 2)
        l.NW = static_cast<uint16_t>(std::strtoul(name.text + 2, nullptr, 10));
    // The text holds whole units and the field holds tenths: 1310.5 is stored as 13105. The
    // default is divided by ten first so that a patch without the key keeps the value.
    l.AW = instrument::Saturate<uint16_t>(10.0 * s.ReadFloat("AW", base ? 0.0 : l.AW / 10.0), "AW");
    l.dT = s.ReadFloat("dT", base ? 0.0 : l.dT);
    // dT can be given directly or as dT_m, a tenth of it. The first result serves as the default
    // of the second, so dT_m wins when both are present: 27.5 gives 275.
    l.dT = 10.0 * s.ReadFloat("dT_m", l.dT * 0.1);
    // The default is the present value even in a full read, because SetLaserDefaults has already
    // set the power that the fibre type calls for.
    l.Ph_mW = s.ReadFloat("Ph_mW", l.Ph_mW);
    l.powerFactor = l.Ph_mW > 90.0 ? 0.0 : 0.7;
    l.swP = s.ReadFloat("swP", base ? 0.0 : l.swP);
    l.swP = 2.0 * s.ReadFloat("swP_5dB", l.swP * 0.5);
    l.P1 = s.ReadFloat("P1", base ? 0.0 : l.P1);
    if (l.P1 < 0)
        l.P1 = -l.P1;
    l.Pcn = s.ReadFloat("Pcn", base ? 0.0 : l.Pcn);
    // P1L is the level after the drop, so swP is the difference: P1 20 and P1L 17 give 3. Without
    // P1L the default cancels out and swP keeps the value read above. P1 must already be read and
    // made positive at this point.
    l.swP = l.P1 - s.ReadFloat("P1L", l.P1 - l.swP);
    l.FL = s.ReadFloat("FL", base ? 1.0 : l.FL);
    l.Tmin = static_cast<uint16_t>(s.ReadInteger("Tmin", base ? 10 : l.Tmin));
    l.Tmax = static_cast<uint16_t>(s.ReadInteger("Tmax", base ? 10000 : l.Tmax));
    l.Qmin = static_cast<uint16_t>(s.ReadInteger("Qmin", base ? 100 : l.Qmin));
    l.Lmax = static_cast<uint16_t>(s.ReadInteger("Lmax", base ? 520 : l.Lmax));
    l.FPl = static_cast<uint16_t>(s.ReadInteger("FPl", base ? 0 : l.FPl));
    l.ddM = s.ReadFloat("ddM", base ? 0.0 : l.ddM);
    l.dLF = s.ReadFloat("dLF", base ? 0.0 : l.dLF);
    l.Ladd = s.ReadFloat("Ladd", base ? 0.0 : l.Ladd);
    l.CN = s.ReadString("CN", base ? "" : l.CN.text);
    // The default is the laser's position counted from 1, which is the value Write leaves out.
    l.PLC = static_cast<uint16_t>(s.ReadInteger("PLC", k + 1));
    l.Src = static_cast<uint16_t>(s.ReadInteger("Src", base ? 1 : l.Src));
    // In a full read a missing key takes the unit's own value, so ReadSections must have read the
    // unit's Tfrc before it reads the lasers.
    l.Tfrc = static_cast<uint16_t>(s.ReadInteger("Tfrc", base ? Tfrc : l.Tfrc));
    l.Twk = static_cast<uint16_t>(s.ReadInteger("Twk", base ? Twk : l.Twk));
    const int32_t wkDefault = base ? instrument::Saturate<int32_t>(Wk, nullptr) : instrument::Saturate<int32_t>(l.Wk, nullptr);
    l.Wk = static_cast<uint16_t>(s.ReadInteger("Wk", wkDefault));
    l.iFb = s.ReadInteger("iFb", base ? unitIFb : l.iFb);
}

int TUnitOTDR::ReadSections(TIni& ini, const char* suffixText) {
    // A copy: the caller may pass a member that this read replaces (the patch passes OMSN).
    const TString suffixCopy(suffixText);
    const char* suffix = suffixCopy.text;
    const bool base = !*suffix;
    TIniSection* unit = ini.FindSection(SectionName("Unit", suffix).text);

    // The laser count sizes the table, so it is checked before anything changes.
    int32_t tl = laserCount;
    if (unit) {
        const TIniKey* key = unit->FindKey("TL");
        tl = key ? key->GetInteger(base ? 0 : laserCount) : (base ? 0 : laserCount);
        if (tl < 0 || tl > kMaxLasers) {
            instrument::Warn("unit description refused, laser count TL =", std::to_string(tl).c_str());
            return 0;
        }
    }

    if (TIniSection* s = ini.FindSection(SectionName("", suffix).text)) {
        MFID = s->ReadString("MFID", base ? "" : MFID.text).Trim();
        MN = s->ReadString("MN", base ? "" : MN.text);
    }
    if (!unit)
        return 0;
    TIniSection& u = *unit;

    SN = u.ReadString("SN", base ? "" : SN.text);
    ID = u.ReadString("ID", base ? "" : ID.text);
    OMSN = u.ReadString("OMSN", base ? "" : OMSN.text);
    Date = u.ReadString("Date", base ? "" : Date.text);
    SC = u.ReadFloat("SC", base ? 0.0 : SC);
    U25 = static_cast<int16_t>(u.ReadInteger("U25", base ? 0 : U25));
    U25A = static_cast<int16_t>(u.ReadInteger("U25A", base ? 0 : U25A));
    kPW = u.ReadFloat("kPW", base ? 100.0 : kPW);
    oPW = u.ReadInteger("oPW", base ? 0 : oPW);
    A25 = static_cast<int16_t>(u.ReadInteger("A25", base ? 0 : A25));
    dAdT = u.ReadFloat("dAdT", base ? 0.0 : dAdT);
    G23 = u.ReadFloat("G23", base ? 20.0 : G23);
    CMT = u.ReadString("CMT", base ? "" : CMT.text);
    // The table is made only after ID has been read, because SetLaserDefaults derives fibre types
    // and codes from it. SetLaserCount also drops the red records, so a full read starts without
    // them.
    if (base) {
        SetLaserCount(tl);
        SetLaserDefaults();
    } else if (tl != laserCount) {
        // A patch cannot re-create the laser table: the records it would describe do not exist.
        instrument::Warn("unit patch: laser count TL ignored, kept", std::to_string(laserCount).c_str());
    }

    VL = static_cast<int16_t>(u.ReadInteger("VL", base ? 0 : VL));
    VH = static_cast<int16_t>(u.ReadInteger("VH", base ? 0 : VH));
    Rkom = static_cast<int16_t>(u.ReadInteger("Rkom", base ? 0 : Rkom));
    BW = static_cast<uint16_t>(u.ReadInteger("BW", base ? 0 : BW));
    dM = u.ReadFloat("dM", base ? 0.0 : dM);
    dM2 = u.ReadFloat("dM2", base ? 0.0 : dM2);
    Tm2 = u.ReadFloat("Tm2", base ? -1.0 : Tm2);
    pM = u.ReadFloat("pM", base ? 0.0 : pM);
    dMdT = u.ReadFloat("dMdT", base ? 0.0 : dMdT);
    dMdT2 = u.ReadFloat("dMdT2", base ? 0.0 : dMdT2);
    TIniSection* phd = ini.FindSection(SectionName("PhD", suffix).text);
    if (phd)
        Rt = phd->ReadFloat("Rt", base ? -1.0 : Rt);

    PWMax = u.ReadInteger("PWMax", base ? 4 : PWMax);
    PWMin = u.ReadInteger("PWMin", base ? 0 : PWMin);
    PWFix = u.ReadInteger("PWFix", base ? -1 : PWFix);
    PWM25 = u.ReadInteger("PWM25", base ? 2 : PWM25);
    // A PWM25 above the stated maximum makes the maximum 255, for example when PWM25 is 100 and
    // PWMax is missing.
    if (PWM25 > PWMax)
        PWMax = 255;
    // The starting bias is about a quarter of a wide range and half of a narrow one: 255 gives 64
    // and 4 gives 2. Both bias fields are derived here and not read from the text.
    apdBias = PWMax > 4 ? (PWMax + 1) / 4 : PWMax / 2;
    apdBiasSent = apdBias;

    kAPD = u.ReadFloat("kAPD", base ? 1.2 : kAPD);
    sqo0 = u.ReadFloat("sqo0", base ? -1.0 : sqo0);
    apdM = -1.0;
    swG_5dB = u.ReadFloat("swG_5dB", base ? 0.0 : swG_5dB);
    // 5.21 gives 10 to the power 1.042, about 11. At 3.0 or below the gain is 1.
    gainG = swG_5dB > 3.0 ? std::pow(10.0, 0.2 * swG_5dB) : 1.0;
    swG2 = u.ReadFloat("swG2", base ? 0.0 : swG2);
    NF = u.ReadFloat("NF", base ? 20.0 : NF);
    LF = u.ReadFloat("LF", base ? 0.0 : LF);
    LF2 = u.ReadFloat("LF2", base ? 0.0 : LF2);
    tLF = u.ReadFloat("tLF", base ? 1.0 : tLF);
    // APF and TPF fill row 0 first, then serve as defaults in the loop, so AF0 and TF0 win when
    // they are present.
    tailTable[0].AF = u.ReadFloat("APF", base ? 0.0 : tailTable[0].AF);
    tailTable[0].TF = u.ReadFloat("TPF", base ? 0.5 : tailTable[0].TF);
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        tailTable[i].AF = u.ReadFloat(("AF" + n).c_str(), tailTable[i].AF);
        tailTable[i].TF = u.ReadFloat(("TF" + n).c_str(), tailTable[i].TF);
    }

    Tfrc = static_cast<int16_t>(u.ReadInteger("Tfrc", base ? 0 : Tfrc));
    tBE = static_cast<int16_t>(u.ReadInteger("tBE", base ? 50 : tBE));
    VVV = u.ReadFloat("VVV", base ? 0.0 : VVV);
    kVcc = u.ReadFloat("kVcc", base ? 0.0 : kVcc);
    const int32_t unitIFb = u.ReadInteger("iFb", 0);

    int srcCount = 0;
    for (int k = 0; k < laserCount; ++k) {
        const TString name = LaserName(k);
        if (TIniSection* s = ini.FindSection(SectionName(name.text, suffix).text))
            ReadLaser(*s, k, name, base, unitIFb);
        // Counted after the laser's section is read, since that can change Src. In a full read a
        // laser without a section keeps Src 0 from its defaults and gets no red record.
        if (lasers[k].Src != 0)
            ++srcCount;
    }

    TIniSection* red = ini.FindSection(SectionName("RED", suffix).text);
    // The records are made anew; a patch without a red section keeps the unit's red record.
    const bool keepRed = !base && !red && redIndex > 0 && redIndex <= redCount;
    // Copied by value before SetRedCount frees the table that holds it. redIndex counts from 1,
    // with 0 for no red record.
    const TRedLaser oldRed = keepRed ? redLasers[redIndex - 1] : TRedLaser();
    const int records = srcCount + ((red || keepRed) ? 1 : 0);
    if (records > 0) {
        SetRedCount(records);
        redIndex = 0;
        int r = 0;
        for (int k = 0; k < laserCount; ++k) {
            const TLaserOTDR& l = lasers[k];
            if (l.Src == 0)
                continue;
            // After the loop r equals srcCount, the slot left for the red laser. With two sources
            // and a RED section there are three records, r is 2, and redIndex becomes 3.
            TRedLaser& rec = redLasers[r++];
            rec.NW = l.NW;
            rec.PLC = l.PLC;
            CopyCut(rec.FB, 3, l.FB);
            CopyCut(rec.N, sizeof rec.N, l.N);
        }
        if (red) {
            TRedLaser& rec = redLasers[r];
            rec.NW = static_cast<uint16_t>(red->ReadInteger("NW", 650));
            rec.PLC = static_cast<uint16_t>(red->ReadInteger("PLC", r + 1));
            CopyCut(rec.FB, 3, red->ReadString("FB", "SM").text);
            CopyCut(rec.N, sizeof rec.N, red->ReadString("N", "?").text);
            redIndex = static_cast<int16_t>(r + 1);
        } else if (keepRed) {
            redLasers[r] = oldRed;
            redIndex = static_cast<int16_t>(r + 1);
        }
    }

    if (phd) {
        ALV = phd->ReadFloat("ALV", ALV);
        int32_t tw = phd->ReadInteger("TW", base ? 0 : tempCount);
        // Clamped to the four rows of tempTable, so a TW of 7 reads four rows and a negative one
        // reads none.
        tw = tw < 0 ? 0 : (tw > 4 ? 4 : tw);
        tempCount = static_cast<int16_t>(tw);
        for (int j = 0; j < tempCount; ++j) {
            const std::string n = std::to_string(j);
            tempTable[j].W = static_cast<int16_t>(phd->ReadInteger(("W" + n).c_str(), base ? 0 : tempTable[j].W));
            tempTable[j].K = phd->ReadFloat(("K" + n).c_str(), base ? 0.0 : tempTable[j].K);
        }
    }

    // Only a full read takes the plain ATP section. For a patch, ApplyPatchFile calls PatchATP
    // with the serial number.
    if (base)
        if (TIniSection* a = ini.FindSection("ATP"))
            ReadATP(*a);
    return 1;
}

int TUnitOTDR::LoadFromFile(const char* path) {
    TIni ini(path);
    // A file that fails to load leaves the unit untouched and gives 0.
    if (ini.Load() != 0)
        return 0;
    return Read(ini);
}

// ---- Writing

void TUnitOTDR::Write(TIni& ini, bool twkAlways) const {
    TIniSection& top = *ini.AddSection("");
    top.WriteString("MFID", MFID.text);
    top.WriteString("MN", MN.text);

    TIniSection& u = *ini.AddSection("Unit");
    u.WriteString("SN", SN.text);
    u.WriteString("ID", ID.text);
    u.WriteString("OMSN", OMSN.text);
    u.WriteString("Date", Date.text);
    u.WriteFloat("SC", SC);
    if (U25 > 0)
        u.WriteInteger("U25", U25);
    if (U25A > 0)
        u.WriteInteger("U25A", U25A);
    u.WriteFloat("kPW", kPW);
    u.WriteInteger("oPW", oPW);
    if (A25 != 0)
        u.WriteInteger("A25", A25);
    if (std::fabs(dAdT) > 0.001)
        u.WriteFloat("dAdT", dAdT);
    // Left out near 20, the value a full read assumes for a missing key. Such a limit and the
    // default in ReadSections have to be changed together.
    if (std::fabs(G23 - 20.0) > 0.001)
        u.WriteFloat("G23", G23);
    if (CMT.length > 0)
        u.WriteString("CMT", CMT.text);
    u.WriteInteger("VL", VL);
    u.WriteInteger("VH", VH);
    u.WriteInteger("Rkom", Rkom);
    u.WriteInteger("BW", BW);
    if (dM > 1e-6)
        u.WriteFloat("dM", dM);
    // Tm2 goes out only along with dM2, and only when positive; its default of -1 stands for not
    // set.
    if (dM2 > 1e-6) {
        u.WriteFloat("dM2", dM2);
        if (Tm2 > 0)
            u.WriteFloat("Tm2", Tm2);
    }
    if (pM > 1e-6)
        u.WriteFloat("pM", pM);
    if (std::fabs(dMdT) > 1e-6) {
        u.WriteFloat("dMdT", dMdT);
        if (std::fabs(tLF - 1.0) > 1e-6)
            u.WriteFloat("tLF", tLF);
    }
    if (std::fabs(dMdT2) > 1e-6)
        u.WriteFloat("dMdT2", dMdT2);
    if (PWFix >= 0)
        u.WriteInteger("PWFix", PWFix);
    if (PWMax > 4) {
        u.WriteInteger("PWMax", PWMax);
        u.WriteFloat("kAPD", kAPD);
        if (sqo0 > 0)
            u.WriteFloat("sqo0", sqo0);
    }
    if (PWMin != 0)
        u.WriteInteger("PWMin", PWMin);
    if (PWM25 != 0)
        u.WriteInteger("PWM25", PWM25);
    if (std::fabs(swG_5dB) > 1e-6)
        u.WriteFloat("swG_5dB", swG_5dB);
    if (std::fabs(swG2) > 1e-6)
        u.WriteFloat("swG2", swG2);
    u.WriteFloat("NF", NF);
    u.WriteFloat("LF", LF);
    u.WriteFloat("LF2", LF2);
    for (int i = 0; i < 4; ++i)
        if (std::fabs(tailTable[i].AF) > 1e-6) {
            const std::string n = std::to_string(i);
            u.WriteFloat(("AF" + n).c_str(), tailTable[i].AF);
            u.WriteFloat(("TF" + n).c_str(), tailTable[i].TF);
        }
    if (Tfrc != 0)
        u.WriteInteger("Tfrc", Tfrc);
    if (twkAlways || Twk != -1)
        u.WriteInteger("Twk", Twk);
    if (Wk > 0.001)
        u.WriteInteger("Wk", instrument::Saturate<int32_t>(Wk, nullptr));
    u.WriteInteger("tBE", tBE);
    if (std::fabs(VVV) >= 0.001)
        u.WriteFloat("VVV", VVV);
    if (std::fabs(kVcc) >= 0.001)
        u.WriteFloat("kVcc", kVcc);
    u.WriteInteger("TL", laserCount);

    // Created here so that it stands before the laser sections; its table follows them.
    TIniSection& phd = *ini.AddSection("PhD");
    if (Rt > 0)
        phd.WriteFloat("Rt", Rt);

    for (int k = 0; k < laserCount; ++k) {
        const TLaserOTDR& l = lasers[k];
        TIniSection& s = *ini.AddSection(LaserName(k).text);
        s.WriteString("FB", l.FB);
        s.WriteString("N", l.N);
        s.WriteInteger("NW", l.NW);
        s.WriteInteger("AW", l.AW / 10);
        s.WriteString("dT_m", FormatValue(l.dT * 0.1).text);
        s.WriteString("Ph_mW", FormatValue(l.Ph_mW).text);
        s.WriteString("P1", FormatValue(l.P1).text);
        // Stored as a level and not as the drop, the inverse of the P1L step in ReadLaser.
        s.WriteString("P1L", FormatValue(l.P1 - l.swP).text);
        s.WriteString("Pcn", FormatValue(l.Pcn).text);
        s.WriteString("FL", FormatValue(l.FL).text);
        s.WriteInteger("Tmin", l.Tmin);
        s.WriteInteger("Tmax", l.Tmax);
        s.WriteInteger("Qmin", l.Qmin);
        s.WriteInteger("Lmax", l.Lmax);
        if (l.FPl != 0)
            s.WriteInteger("FPl", l.FPl);
        if (std::fabs(l.ddM) >= 0.001)
            s.WriteString("ddM", FormatValue(l.ddM).text);
        if (std::fabs(l.dLF) >= 0.001)
            s.WriteString("dLF", FormatValue(l.dLF).text);
        if (std::fabs(l.Ladd) >= 0.001)
            s.WriteString("Ladd", FormatValue(l.Ladd).text);
        s.WriteString("CN", l.CN.text);
        if (l.PLC != k + 1)
            s.WriteInteger("PLC", l.PLC);
        if (l.Tfrc != static_cast<uint16_t>(Tfrc))
            s.WriteInteger("Tfrc", l.Tfrc);
        // The cast is needed because the unit's field is signed: 65535 in the laser would not
        // compare equal to -1 after promotion to int, though both are the same 16 bits.
        if (l.Twk != static_cast<uint16_t>(Twk))
            s.WriteInteger("Twk", l.Twk);
        s.WriteInteger("Src", l.Src);
        if (l.iFb != 0)
            s.WriteInteger("iFb", l.iFb);
    }

    // Only the RED record is saved. The others are rebuilt from the lasers with a nonzero Src on
    // the next read.
    if (redIndex > 0 && redIndex <= redCount) {
        const TRedLaser& r = redLasers[redIndex - 1];
        TIniSection& s = *ini.AddSection("RED");
        s.WriteInteger("NW", r.NW);
        s.WriteInteger("PLC", r.PLC);
        s.WriteString("FB", r.FB);
        s.WriteString("N", r.N);
    }

    // The phd reference is used again after sections have been added, so it depends on TIni
    // keeping its sections in place while it grows.
    if (std::fabs(ALV) > 1e-6)
        phd.WriteFloat("ALV", ALV);
    if (tempCount != 0)
        phd.WriteInteger("TW", tempCount);
    for (int j = 0; j < tempCount && j < 4; ++j) {
        const std::string n = std::to_string(j);
        if (tempTable[j].W != 0)
            phd.WriteInteger(("W" + n).c_str(), tempTable[j].W);
        if (std::fabs(tempTable[j].K) > 1e-6)
            phd.WriteFloat(("K" + n).c_str(), tempTable[j].K);
    }

    WriteATP(ini);
}

int TUnitOTDR::SaveToFile(const char* path) const {
    TIni ini(path);
    Write(ini);
    return ini.Save();
}

// Forces the Twk key out even when it is -1, so the saved text states it explicitly.
int TUnitOTDR::Save(const char* path) const {
    TIni ini(path);
    Write(ini, true);
    return ini.Save();
}

void TUnitOTDR::WriteATP(TIni& ini) const {
    ini.AddSection("Unit");
    atp.Write(*ini.AddSection("ATP"));
}

// ---- Patch file

int TUnitOTDR::ApplyPatchFile(const char* path) {
    // Without a serial number the patch sections would be the description's own section names.
    if (OMSN.length == 0)
        return 0;
    TIni ini(path);
    if (ini.Load() != 0)
        return 0;
    const TString serial = OMSN; // the patch may rewrite OMSN itself
    // A refused laser count or a missing unit section for this serial number ends the patch before
    // the ATP values are touched.
    if (ReadSections(ini, serial.text) == 0)
        return 0;
    PatchATP(ini, serial.text);
    return 1;
}

int TUnitOTDR::PatchATP(TIni& ini, const char* suffix) { return ReadATPPatch(atp, ini, suffix); }
