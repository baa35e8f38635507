#pragma once
// The device object of the USB instrument's measurement module: one connected instrument, driven
// through the host's link with the instrument's command protocol (INFO, SETP, MEAS and its completion
// report, CALC, DATA), its unit description read from the INFO text, the measurement's step machine,
// the trace built from the samples, and the service calls of the host.
#include "common/base/tstring.h"
#include "desktop/measKQ5/samples.h"
#include "links/port/devinfo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TPort;
class TSorData;
class TUnitOTDR;
class TParametersMF;
struct TRangeView;

namespace kq5 {

// Error codes the module leaves in the device.
enum Error : int32_t {
    kOk = 0,
    kNoReply = 1,      // a reply did not arrive (or a failed reset)
    kLinkNotOpen = 3,  // the link reports that it is not open
    kNoInfo = 4,       // no INFO text
    kOtherDevice = 11, // the measurement parameters are not this instrument's, or could not be read
    kWrongAck = 22,    // a SETP or CALC acknowledgement other than 6
};

constexpr uint8_t kAck = 6;
constexpr int32_t kInfoSize = 256;
constexpr int32_t kAccumulationQuantum = 64;
constexpr int32_t kAveragedAccumulations = 4096;
constexpr int32_t kMaxLiveAccumulations = 65536 - kAccumulationQuantum;

// The instrument's log law of data mode 0: the point of a linear level F (codes of 4095).
uint16_t PointOfLinear(double f);
// The point of a data-mode 1 or 2 sample (dB x 1000 above the bottom of the scale), modulo 65536.
uint16_t PointOfLevel(uint32_t sample);
// The noise-floor figure of the SNR: 0.7525749891599530 x x within +-2, else +-5 log10 |x|.
double SnrLevel(double x);

} // namespace kq5

class TKQ5 {
public:
    TPort* link = nullptr; // the host's, borrowed
    TOZMDevInfoDesktop devInfo{};
    TString infoText;
    double TAKT = 12.5;
    double sampleStep = 0;
    int32_t laserChannel = 0;
    int32_t dataMode = 0;
    double rangeTime = 50000;
    double pulseWidth = 30;
    int32_t accumulations = 4095;
    int32_t cycleCount = 1;
    int32_t accumulationQuantum = kq5::kAccumulationQuantum;
    int32_t pointCount = 15000;
    int32_t divisor = 1;
    int32_t multiplier = 1;
    int32_t stepState = 0;
    int32_t edgeStep = 10;
    uint16_t expectedMs = 0;
    std::unique_ptr<TUnitOTDR> unit;
    TDimCode samples;
    std::unique_ptr<TSorData> templ;
    std::unique_ptr<TParametersMF> params;
    int32_t error = 0;
    int32_t averaging = 0;
    int32_t stopMode = 0; // 0 none, 1 read the whole trace once more and end, 3 abort
    TString mfidText;
    TString otdrText;
    TString paramFilePath;
    double groupIndex = 1.475;

    TKQ5();
    ~TKQ5();
    TKQ5(const TKQ5&) = delete;
    TKQ5& operator=(const TKQ5&) = delete;

    int32_t InitDevice(const TOZMDevInfoDesktop* info, TPort* port);
    int32_t ServiceFunction(int32_t code, int32_t* value, void* object);
    int32_t InitMeasure(TSorData* trace, int32_t flag);
    int32_t MeasStep(TSorData* trace, TRangeView* view, int32_t* state);
    int32_t GetLastError() const { return error; }

    // The exchanges; each does nothing while the error is set.
    bool Info(std::string& text);
    void Setp();
    void Meas();
    void WaitReport();
    void Calc();
    // DATA of `count` values of the current data mode into `run`.
    void Data(int32_t start, int32_t step, int32_t count, TLinCode& run);

    // The INFO text into the unit and the device's figures.
    void InterpretInfo();
    // The read plan of a region (null: the whole trace).
    void ReadSamples(const TRangeView* view);
    // The template trace from the samples.
    void BuildTrace();
    // The header of a measurement that starts, from the parameters.
    void FillStartHeader(TSorData* trace);
    // Position of a round-trip time on the instrument's samples, within 0 .. point count.
    int32_t PositionOf(double timeNs) const;

    // Power of laser k, mW: "Ph_mW" / 10^(swP / 10).
    double LaserPower(int k) const;
    // 7 when the unit is electrical only (its identifier holds "EL"), else 0.
    int ElectricalTest() const;
    // Estimated duration, s, of a measurement of `n` accumulations (0 without a link or speed).
    double Estimate(const TParametersMF& p, double n) const;
    // Averaging cycles that fit into `seconds`.
    int32_t CyclesForTime(const TParametersMF& p, double seconds) const;

private:
    std::optional<int32_t> keptDataMode_; // "DataMode" of the started measurement's file
    // Ticks of the averaging's first MEAS and of the last cycle's report: the time it measured.
    uint32_t startTick_ = 0;
    uint32_t reportTick_ = 0;
    bool lastDataAck_ = false;
    bool Send(const char* word);
    void TakeOver();
    void SetLaserAfterSetp();
};
