#pragma once
// The USB instrument as its link sees it: the identification monitor of the acquisition boards after a
// reset, then, from its first command word on, the instrument's own command set (INFO, SETP, MEAS with
// its completion report, CALC, DATA). Traces come from a fibre link of sim/fibre, with fresh noise on
// every read, encoded so that the module's conversions give the link's levels back.
#include "platform/device/device.h"
#include "sim/board/board_sim.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/link.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::kq5 {

struct Kq5Profile {
    std::string name = "default";
    board::BoardProfile board = DefaultBoard();
    std::string info;            // the INFO text; empty: DefaultInfoText()
    // The most samples it holds per trace (its memory): 41 km at 25 ns, 120 km at 50 ns, the model's
    // sampling cycles.
    uint16_t pointCount = 24000;
    uint8_t divisor = 1;
    uint8_t multiplier = 1;
    double takt = 12.5;       // clock period, ns (the INFO text's "TAKT")
    double cycleScale = 1.0;  // the completion report comes after the cycle time times this
    fibre::Link link;         // the link of the acquisition board's profile "620"
    fibre::Optics optics;
    // Per laser position (laser 0 first): its wavelength and its delay (the unit's "dT").
    std::vector<fibre::Wavelength> laserWavelength = {fibre::Wavelength::Nm1310, fibre::Wavelength::Nm1550};
    std::vector<double> laserDelayNs = {300.0, 300.0};
    double zeroCodes = 40.0;  // the dark level of one shot, in 12-bit codes
    double noiseCodes = 20.0; // rms of one shot's noise
    uint64_t seed = 150;

    Kq5Profile();
    static board::BoardProfile DefaultBoard();
    static std::string DefaultInfoText();
    // The INFO text this profile answers (its own, else the default).
    std::string InfoText() const { return info.empty() ? DefaultInfoText() : info; }
    // Sample step, ns: TAKT x 2 x multiplier / divisor (TAKT x 2 while either is 0).
    double SampleStepNs() const { return SampleStepNs(multiplier); }
    double SampleStepNs(int multiplierUsed) const;
    // What the instrument answers a range code (range time x 0.25 / TAKT) with: the samples that cover
    // the range, at the profile's sampling, or at a coarser one (a larger multiplier) when the range
    // would not fit its memory. A range code of 0 gets the whole memory.
    struct Sampling {
        uint16_t points;
        uint8_t multiplier;
    };
    Sampling SamplingFor(uint16_t rangeCode) const;
};

// Ways for the instrument to misbehave.
struct Kq5Faults {
    bool silent = false;      // answers nothing, not even the identification
    int silentAfter = -1;     // answers this many command words, then nothing (-1: always answers)
    bool wrongSetpAck = false; // acknowledgement 7 instead of 6
    bool wrongCalcAck = false;
    bool wrongDataAck = false;
    bool wrongReportAck = false;
    bool shortData = false;   // DATA replies lack their last byte
    bool noReport = false;    // a cycle never reports its end
    bool fullInfo = false;    // the INFO reply is 256 bytes without a zero byte
    bool noInfo = false;      // INFO gets no reply
    bool noUnit = false;      // the INFO text lacks its [Unit] section
    bool divisorZero = false; // the SETP reply's divisor is 0
    bool multiplierZero = false;
    bool noReset = false;     // the reset request is refused
};

// What the last SETP asked for.
struct Kq5Settings {
    uint8_t channel = 0;
    uint8_t mode = 0;
    uint16_t rangeCode = 0;
    uint16_t pulseNs = 0;
    uint16_t accumulations = 0;
    // The sampling answered: samples per trace and the multiplier of the sample step.
    uint16_t points = 0;
    uint8_t multiplier = 1;
};

class Kq5Sim {
public:
    static constexpr const char* kMode = "kq5";
    static constexpr size_t kInfoSize = 256;

    // Installs the instrument's commands on `board` (which must outlive it).
    Kq5Sim(board::BoardSim& board, Kq5Profile profile);

    const Kq5Profile& Profile() const { return profile_; }
    void SetFaults(const Kq5Faults& f);
    Kq5Faults Faults() const;

    Kq5Settings Settings() const;
    int Cycles() const;    // cycles since the last SETP
    int Exchanges() const; // command words taken
    // Commands by name in the order they came ("INFO", "SETP", ...).
    std::vector<std::string> Commands() const;
    // The INFO reply as it goes out.
    std::vector<uint8_t> InfoReply() const;
    // Laser position of a SETP channel.
    int LaserOfChannel(int channel) const;
    // Level (one-way dB below the top, negative) of the link without noise at a sample position.
    double CleanLevelDb(int laser, int pulseNs, int position) const;
    // Cycle time, ms, of the SETP settings: 1e-6 x range time x accumulations x divisor.
    double CycleMs() const;

private:
    size_t Info(board::BoardSim& b, std::span<const uint8_t> in);
    size_t Setp(board::BoardSim& b, std::span<const uint8_t> in);
    size_t Meas(board::BoardSim& b, std::span<const uint8_t> in);
    size_t Calc(board::BoardSim& b, std::span<const uint8_t> in);
    size_t Data(board::BoardSim& b, std::span<const uint8_t> in);
    // Checks the command word; 0: incomplete, 1: not this command (the byte is taken), else `size`.
    size_t Word(board::BoardSim& b, std::span<const uint8_t> in, const char* word, size_t size);
    // Counts the exchange; false when the instrument has gone silent.
    bool Exchange(const char* name);
    std::vector<double> Power(int laser, int pulseNs, int start, int step, int count) const;

    board::BoardSim& board_;
    Kq5Profile profile_;
    std::vector<std::shared_ptr<const fibre::OpticalResponse>> responses_;
    mutable std::mutex mutex_;
    Kq5Faults faults_;
    Kq5Settings settings_;
    int cycles_ = 0;
    int exchanges_ = 0;
    uint64_t reads_ = 0; // DATA replies so far, for fresh noise
    std::vector<std::string> commands_;
};

// The request code of the USB reset.
constexpr uint32_t kKq5ResetRequest = 0x4B510001;

// The instrument behind the device layer: a reset is a control request; a read takes one reply at
// most, as a USB packet. Under a fixed clock a read with nothing due takes its whole wait.
class Kq5Driver : public plat::DeviceProvider, public std::enable_shared_from_this<Kq5Driver> {
public:
    explicit Kq5Driver(Kq5Profile profile = {});
    std::unique_ptr<plat::StreamDevice> Open(int& err) override;

    board::BoardSim& Board() { return board_; }
    Kq5Sim& Sim() { return sim_; }
    // System reads served so far.
    uint64_t Reads() const { return reads_.load(); }
    void SetFaults(const Kq5Faults& f);

private:
    friend class Kq5Device;
    board::BoardSim board_;
    Kq5Sim sim_;
    std::atomic<uint64_t> reads_{0};
};

// Named profiles ("default" first).
std::vector<std::string> Kq5ProfileNames();
std::optional<Kq5Profile> FindKq5Profile(const std::string& name);
std::string UnknownKq5ProfileText(const std::string& name);

} // namespace sim::kq5
