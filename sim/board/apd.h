#pragma once
// The board's avalanche-photodiode receiver as its noise reads and cooler see it: the dark noise
// sigma rises with the bias word last written (register 0x800) from sigma0 at bias 0, shifted by the
// temperature; the dark mean stays at the profile's level. Command 0x7B answers one burst (sum and
// 40-bit sum of squares), 0x7C n bursts with their check word. The cooler (converter channel 22)
// walks from its start reading to its settled one over a few reads.
//
// Excess-noise model: the diode's own noise a M sqrt(F) with F = M^x adds to the amplifier's sigma0,
// so M^(1 + x / 2) - 1 = (sigma - sigma0) / a. With the M range on (mode word bit m) an acquisition
// sees the light times M and the noise sigma; with it off the diode works at unity gain and the
// noise is sigma0. The noise reads count sixteenths of a converter code.
#include "sim/board/dsp_board.h"

#include <cstdint>
#include <memory>

namespace sim::board {

struct ApdProfile {
    double sigma0 = 20.0;      // dark noise at bias 0, in the noise reads' units
    double gain = 0.8;         // sigma = sigma0 (1 + gain x^2 (1 + tempShift (T - 25))), x = bias word / 256
    double tempShift = 0.01;   // per degree
    double temperature = 25.0; // degrees
    double darkLevel = 0.05;   // 1 - dark mean / full scale
    uint16_t fullScale = 1023; // the converter's full scale (the module's "ADC")
    double spread = 0.003;     // relative spread of sigma between bursts (seeded)
    double unityNoise = 0.4;   // a: the diode's own noise at M = 1, in the noise reads' units
    double excessExponent = 0.7; // x
    // Cooler: converter codes of channel 22 at the first read and once settled, reached after
    // settleReads reads.
    uint16_t coolerStart = 2600;
    uint16_t coolerSettled = 20000;
    int settleReads = 3;
};

struct ApdFaults {
    int wrongCheck = 0;        // 0x7C answers with a check word off by one (kAlways: every one)
    bool zeroVariance = false; // 0x7B answers a sum of squares of 0
    bool unsettled = false;    // the receiver warms by a degree with every burst
    bool coolerDrifts = false; // the cooler reading never settles
};

class ApdReceiver : public std::enable_shared_from_this<ApdReceiver> {
public:
    ApdReceiver(DspBoard& dsp, ApdProfile profile, ApdFaults faults);
    // The noise of the current bias word and temperature.
    double Sigma() const;
    double Sigma0() const { return profile_.sigma0; }
    // The multiplication at the current bias and temperature, and it in dB (5 log10, the level
    // scale of a trace): the gain of the M range.
    double Multiplication() const;
    // The multiplication of a receiver of that profile whose noise is `sigma`.
    static double MultiplicationAt(const ApdProfile& profile, double sigma);
    double DmDb() const;
    // Converter codes of the dark mean for a converter of full scale c.
    double DarkCodes(double c) const { return profile_.darkLevel * c; }
    // The bias word last written (0 before any).
    uint16_t BiasWord() const;
    void SetFaults(const ApdFaults& f);
    size_t NoiseRequests() const;

    void Install();

private:
    size_t Single(BoardSim& b, std::span<const uint8_t> in);
    size_t Checked(BoardSim& b, std::span<const uint8_t> in);
    uint16_t Cooler();
    double Burst(); // the sigma of one burst

    DspBoard* dsp_;
    ApdProfile profile_;
    ApdFaults faults_;
    uint64_t seed_ = 12345;
    int coolerReads_ = 0;
    size_t requests_ = 0;
};

// Puts an APD receiver on the board's DSP.
std::shared_ptr<ApdReceiver> InstallApd(DspBoard& dsp, ApdProfile profile = {}, ApdFaults faults = {});

} // namespace sim::board
