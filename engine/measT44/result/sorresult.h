#pragma once
// The board module's SOR result: the header a new measurement starts with, and the assembly of every
// acquired record into the trace's blocks. Both work over plain inputs: what they need of the device
// (its identity, board settings, calibration records, service codes, plan figures) is handed in, so
// the device object only gathers its fields and calls them.
//
// Levels go through the handheld fixed-point logarithm, named in each call: the module computes as the
// handheld does even when it is loaded into a program that uses the floating-point one.
#include "common/base/tstring.h"

#include <cstdint>
#include <functional>
#include <memory>

class TAcqTrace;
class TParametersMF;
class TSorData;
class TSorBlockOZMParameters;
class TUnitOTDR;
struct TMeasFlags;
struct TUnitATP;

namespace measT44 {

// 5 x log10(x) by the fixed-point logarithm; 0 for x at or below 0.
double Db5(double x);

// ---- header encoders ----
// The zero-level field (MAX) of the vendor block from a level in dB (negative: below full scale).
void SetAuxLevel(TSorBlockOZMParameters& block, double levelDb);
// The same field from a linear value, through the block's level law.
void SetAuxLevelCode(TSorBlockOZMParameters& block, double linear);
// TEMP2(C) in hundredths of a kelvin; 0 for temperatures at or below -90 degrees (no reading).
void SetBoardTemperature(TSorBlockOZMParameters& block, double degrees);

// What the result header and the assembly read of the fibre and laser description, by role. Roles
// without a description key stay neutral (0).
struct TDescriptionFigures {
    bool hasLaser = false;        // the laser of the measurement lies inside the laser table
    char fibreLetter = 0;         // first letter of its fibre code ('M' multimode)
    uint16_t nominalWavelength = 0;
    uint16_t actualWavelength = 0; // tenths of nm
    double levelValue = 0;        // the laser's filter level class
    int32_t fibreOffset = 0;      // the laser's fibre offset, 100 ps
    double shortPulseLimitNs = 0; // pulses below it get the short-pulse correction
    double shortPulseCorrection = 0; // dB
    TString modelName;            // the unit's "ID"
    TString omsn;
    int32_t temperatureSensors = 0;
    double secondTemperature = -99.0; // degrees, of the other sensor
    double fixedFloorDb = 0;      // above 0: the zero level is fixed this far below full scale
    double internalFibre = 0;     // length of the fibre inside the unit
    int16_t rangeOffset = 0;      // 100 ps, added to the start on the sensor boards' gain ranges
    uint16_t secondBandwidth = 0;
    double gainForLowG = 0;       // dB, the G gain the measurement's gain switch turns on
    double gainG = 0;             // dB, the G range's step
    int16_t pwm = 0;              // APD bias, PWM units
    int32_t apdFields = 0;        // APD fields the description carries
    double apdValueA = 0;
    double apdValueB = 0;
    double supplyFactor = 0;      // "kVcc"; above 0.001 the supply voltage is recorded
    const TUnitATP* atp = nullptr; // the 28-byte temperature-sensing record
};

// The figures of a description for the laser row `laser` (null: all neutral).
TDescriptionFigures DescribeUnit(const TUnitOTDR* unit, int laser);

// The device's service codes the header asks: 12 temperature (tenths of a degree), 21 supply voltage
// (mV), 25 cooler reading. Non-zero when the value was written.
using TServiceCall = std::function<int32_t(int32_t code, int32_t* value)>;

struct TResultSources {
    const TParametersMF* params = nullptr;
    TDescriptionFigures unit;
    TString spareText;        // the board's "SN"
    TString modelName;        // the board's "MFID"
    TString deviceNumberText;
    TString versionText;
    uint16_t boardModelId = 0; // of the identification record
    double clockF = 0;         // clock value F of the identification record
    uint16_t adcFullScale = 0; // board settings row 3
    int32_t sensorKind = 0;
    int32_t phaseStride = 0;   // sampling phases of a phase table left over; 0 when none
    double expectedLevelDb = 0;
    double laserPower = 0;     // mW
    TServiceCall service;      // empty: every code answers 0
};

// Writes everything that stays fixed for the measurement into the trace, lays out its embedded items
// ("SOR" and "ATP" for a two-channel measurement, then "LINF") and clears its modified flag. Nothing
// without a trace or a parameter record.
void BuildResult(const TResultSources& sources, TSorData* trace);

struct TAssemblySources {
    const TParametersMF* params = nullptr;
    const TMeasFlags* flags = nullptr; // the device's copy of the mode flags; null: the record's
    TDescriptionFigures unit;
    TAcqTrace* highTrace = nullptr;    // calibration records of the more sensitive gain ranges
    TAcqTrace* highTrace2 = nullptr;
    std::unique_ptr<TAcqTrace>* midTrace = nullptr; // joined into the high record, then destroyed
    double gainRatio = 0;
    double fillRatio[2] = {0, 0};
    uint32_t measStartTick = 0;
    int32_t gainRangeWord = 0;
    int32_t sensorKind = 0;
    int32_t* levelFlagOnce = nullptr;  // consumed by a fixed floor
    int32_t leadOffset = 0;            // samples
    double startOffset = 0;            // ns
    double pointTime = 0;              // ns per raster position
    double clockF = 0;
    uint16_t filterBandwidth = 0;      // the receiver bandwidth of the hardware filter setting
};

// Turns an acquired record into the trace: joins the calibration records into it, writes the header
// figures, the pulse-width segments, the points in dB and their linear copy ("LINF", when the trace
// has the item). Nothing without a record, a trace or accumulations.
void BuildTrace(TAssemblySources& sources, TAcqTrace* rec, TSorData* trace);

} // namespace measT44
