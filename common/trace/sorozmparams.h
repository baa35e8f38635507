#pragma once
// "OZMParams": what the instrument knows beyond the standard blocks (acquisition flags, group-index and
// measurement-mode tables, the scaling of the raw trace, noise and averaging figures, its own event list,
// wavelength names, temperatures, service snapshot, data fingerprint, PON and span settings), and the
// conversions between levels in dB and the instrument's linear scale.
#include "common/sor/sorblock.h"

#include <cstdint>
#include <vector>

struct TOzmGroupIndex {
    int32_t GIU = 0;  // group index used
    int32_t NPGI = 0; // points it applies to
};

// One measurement mode (20 bytes in the file).
struct TOzmMeasurementMode {
    int32_t NPMM = 0; // points
    int32_t AVMM = 0; // averages
    int16_t PWU = 0;
    int16_t BWU1 = 0;
    int16_t BWU2 = 0;
    int16_t GU = 0;
    int16_t SER = 1;
    uint8_t SUMC = 1;
    uint8_t TAKT = 2;
};

struct TOzmNavrSnr {
    int8_t NAVR = 0; // averaging count
    int8_t SNR = 0;  // SNR step
};

struct TOzmKqEvent {
    int16_t TypeEvent = 0;
    int16_t PosInPoint = 0;
};

// Instrument state at measurement time (nine 32-bit values in the file).
struct TOzmServiceInfo {
    bool valid = false;
    bool chargerConnected = false;
    uint32_t batteryVoltage = 0; // mV
    uint32_t length = 36;        // bytes of the record
    uint32_t totalRam = 0;
    uint32_t freeRam = 0;
    uint32_t brightness = 0; // percent
    uint32_t freeFlash = 0;
    uint32_t tracesInBuffer = 0;
};

struct TOzmPon {
    bool enabled = false;
    uint32_t splitterType = 1;
};

// Which 5 x log10 a level conversion takes: the process-wide choice (SetHandheldLog), the floating-point
// logarithm, or the handheld fixed-point one. A module that must compute as the handheld does names it in
// its own calls instead of switching the whole process.
enum class TSorLogLaw { Process, FloatingPoint, FixedPoint };

struct TOzmSpan {
    uint32_t length = 12;
    uint32_t value = 0;
    uint32_t type = 0;
};

class TSorBlockOZMParameters : public TSorBlock {
public:
    // Known sizes of the extensible records.
    static constexpr uint32_t kServiceInfoSize = 36;
    static constexpr uint32_t kSpanSize = 12;

    uint16_t flags = 0;
    int16_t dOwt0 = 0;
    int16_t dOwt1 = 0;
    uint16_t ATP0 = 0; // pulse width of the first segment in 0.2 ns steps; 0 = not set
    uint16_t LFPO = 0;
    int16_t TGI = 0;
    std::vector<TOzmGroupIndex> GI;
    uint16_t TMM = 1;
    std::vector<TOzmMeasurementMode> MM{1};
    uint16_t MAX = 0;  // raw value of the zero level (with Scale)
    uint16_t ZERO = 0; // zero fraction x 65535
    int16_t TMC = 0;
    std::vector<int16_t> MC;
    uint16_t NT = 200;
    uint16_t CT = 300;
    uint16_t BT = 3000;
    uint16_t TNL = 0;
    uint16_t SNL = 0;  // noise level offset
    uint16_t NASF = 1; // averaging scale factor
    uint16_t NLSF = 50;
    std::vector<TOzmNavrSnr> NAVR_SNR;
    TString COMM = " ";
    int16_t KQFL = 0;
    int16_t TKQ = 0;
    std::vector<TOzmKqEvent> KQEvents;
    uint16_t TEMPK = 0; // kelvin
    uint16_t TNWL = 0;
    std::vector<TString> WLNames;    // 8-bit names, in step with WLNamesW
    std::vector<TwString> WLNamesW;  // wide names
    int16_t FLevel10 = 0;            // filter level x 10; 0 = take it from the flags
    TString TYP = "RL";              // trace type text
    uint16_t LF = 0;
    uint16_t Xol = 0;
    int16_t PWM = -1;
    TOzmServiceInfo serviceInfo;
    int32_t LDTS = 0;                // local time stamp; -1 when the file did not record one
    int16_t TEMP2 = 0;               // 0.01 K; 0 = none
    int16_t begLevel = 0;
    uint8_t fingerprint[16] = {};
    int16_t Scale = 1000;            // scale of MAX (1000 = 1.0)
    TOzmPon pon;
    uint16_t spare1 = 0;
    uint16_t spare2 = 0;
    int16_t dM = 0;
    uint16_t spare3 = 0;
    uint16_t spare4 = 4095;
    uint16_t spare5 = 0;
    uint16_t spare6 = 0;
    uint32_t spare7 = 0xFFFFFFFFu;
    TOzmSpan spanBegin{12, 0, 3};
    TOzmSpan spanEnd{12, 0, 4};
    int32_t IntFiber = 0;
    uint16_t spare8 = 0;

    TSorBlockOZMParameters();
    TSorBlockOZMParameters(const TSorBlockOZMParameters& src);
    TSorBlockOZMParameters& operator=(const TSorBlockOZMParameters& src);

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_OZM_PARAMS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    // Copies the revision and every member, the PON, spare7 and span settings included.
    void Assign(const TSorBlockOZMParameters& src);

    uint16_t GetFlags() const { return flags; }
    bool IsFast() const { return flags & 0x0001; }
    void SetFiltered(bool on) { SetBit(1, on); }
    bool IsFiltered() const { return flags & 0x0002; }
    bool IsAveragingByTime() const { return flags & 0x8000; }
    void SetTemperatureTrace(bool on) { SetBit(14, on); }
    void SetFlagBit11(bool on) { SetBit(11, on); }
    int GetBelowZeroFactor() const { return ((flags >> 12) & 3) + 1; }
    double GetFLevel() const;
    // Level field := trunc(v x 10 + 0.5); flag bits 4-6 cleared, then bit 6 for v >= 1.5, else bit 5 for
    // v >= 0.9 (bits 5-6 are what GetFLevel reads without the field).
    void SetFLevel(double v);
    int16_t GetKQFL() const { return KQFL; }

    void SetGiCount(int n);
    void SetKqEventCount(int n);
    void SetMcCount(int n);
    void SetSnrPairCount(int n);
    void SetWavelengthNameCount(int n);
    void SetMmCount(int n);

    // Over the first min(TNL, n) pairs: snr = sum(SNR) x NLSF + SNL (16-bit), navr = sum(NAVR) x NASF.
    uint32_t GetAveragingSums(int n, uint16_t& snr, uint32_t& navr) const;
    double GetSnrDb() const;
    double GetSnrReserve() const { return 2.4 - GetSnrDb(); }
    // Appends the figures (snr in thousandths of a dB, navr averages) to the NAVR:SNR list as steps from
    // the totals the list holds now, in units of NLSF and NASF rounded to the nearest; a step beyond a
    // signed byte is spread over extra pairs of +-127. The list never grows beyond 65535 pairs.
    void AddNavrSnr(int32_t snr, int32_t navr);

    // The vendor fields by role; they live in the spare members, so files read and write as before.
    uint16_t& ShortPulseDelta() { return spare1; }
    uint16_t& FillDelta() { return spare2; }
    uint16_t& GainStepG() { return spare3; } // the field after dM
    uint16_t& AdcFullScale() { return spare4; }
    uint16_t& DescValueA() { return spare5; }
    uint16_t& DescValueB() { return spare6; }
    uint32_t& RangeTime() { return spare7; }
    uint16_t ShortPulseDelta() const { return spare1; }
    uint16_t FillDelta() const { return spare2; }
    uint16_t GainStepG() const { return spare3; }
    uint16_t AdcFullScale() const { return spare4; }
    uint16_t DescValueA() const { return spare5; }
    uint16_t DescValueB() const { return spare6; }
    uint32_t RangeTime() const { return spare7; }
    double GetZeroFraction() const { return ZERO / 65535.0; }

    // Level (dB) of the zero of the linear scale.
    double GetZeroLevel() const;
    float GetZeroLevelF() const;

    static double Pow10Fifth(double x);
    // 5 x log10(y), y taken as a 32-bit float (fixed point in handheld builds, see SetHandheldLog).
    static double Log10Times5(double y);
    static float Log10Times5F(float y);
    // The handheld builds' fixed-point forms on the one shared table: 5 x log10(x) for
    // 1e-4 <= x < 2.1e13, and in units of 1e-5 (integer) for 1 <= x < 2.1e13.
    static float FiveLog10(float x);
    static int32_t FiveLog10Fixed(float x);
    double ExpandBelowZero(double x) const;
    float ExpandBelowZeroF(float x) const;
    double LogToLinear(double x, bool keep) const;
    double LinearToLog(double y, double k) const;
    double LinearToLevel(double y) const;
    double GetNormalizedLinear(double x) const;
    float LogToLinearF(float x, bool keep) const;
    float LinearToLogF(float y, float k) const;
    float LinearToLevelF(float y) const;
    // The same with the logarithm named by the caller.
    static double Log10Times5(double y, TSorLogLaw law);
    static float Log10Times5F(float y, TSorLogLaw law);
    double LinearToLog(double y, double k, TSorLogLaw law) const;
    float LinearToLogF(float y, float k, TSorLogLaw law) const;
    float LinearToLevelF(float y, TSorLogLaw law) const;

    // The handheld deliverables compute 5 x log10 with the fixed-point approximation; they switch it
    // on once at start. Off (the desktop's floating-point logarithm) by default.
    static void SetHandheldLog(bool on);
    static bool IsHandheldLog();

private:
    void SetBit(int bit, bool on) {
        flags = static_cast<uint16_t>(on ? (flags | (1u << bit)) : (flags & ~(1u << bit)));
    }
    void CopyFrom(const TSorBlockOZMParameters& src);
};
