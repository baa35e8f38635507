#pragma once
// The board's small services beside the acquisition, as the running program answers them:
// - the digital temperature sensor: 0xB3 answers the sensor's 8-byte identity and starts a conversion,
//   0x01 answers its 9-byte reading (the temperature as a signed 16-bit count, low byte first: half
//   degrees for a kind-1 sensor, sixteenths for kind 2). A reading taken before the conversion is done
//   holds the previous result (a fresh sensor its power-on 85 degrees). Without a sensor the bus reads
//   all ones.
// - the analogue sensors on converter channels 16 and 21, from the same board temperature and the
//   calibration the unit description keeps ("U25A", "U25"), when the profile gives one; the supply
//   on channel 23 through the divider the unit description states ("kVcc");
// - the pulse repetition: 0x05 + period word (big-endian, in ticks of four samples, less one) starts
//   repeating the pulse and laser the last register words chose and echoes the period, low byte first;
//   0x00 stops it;
// - the level output: 0x04 + two bytes sets the level word and answers the acknowledgement; in the
//   monitor 0x01 switches the output on, in the program 0x07 switches it off. Boards with the device
//   code 670 take their level as the register word 0xE00 + b instead (b & 15 the level, bit 4 the high
//   range).
#include "sim/board/acquisition.h"
#include "sim/board/dsp_board.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sim::board {

struct ServiceProfile {
    int sensorKind = 1;             // 0: no digital sensor, 1: half degrees, 2: sixteenths of a degree
    double temperature = 25.0;      // the board's temperature, degrees Celsius
    uint64_t sensorSerial = 0x620001; // 48 bits of the sensor's identity
    int64_t conversionMs = -1;      // time a conversion takes; -1: the kind's own (200 ms, 700 ms)
    // The analogue sensors' calibration as the unit description keeps it; 0 leaves the channel as the
    // DSP profile sets it.
    int16_t u25a = 0; // channel 16
    int16_t u25 = 0;  // channel 21
    // The supply voltage as channel 23 reads it through the unit's divider "kVcc"; with either 0 the
    // channel stays as the DSP profile sets it.
    double supplyVolts = 0;
    double kVcc = 0;
    uint8_t levelAnswer = 0x07;
};

struct ServiceFaults {
    int silentSensor = 0;  // 0xB3 not answered
    int shortReading = 0;  // the 9-byte reading one byte short
    int silentRepeat = 0;  // 0x05 not answered
    int silentLevel = 0;   // 0x04 not answered
};

struct Repetition {
    bool running = false;
    uint16_t period = 0;     // as sent
    double periodNs = 0;     // (period + 1) x 4 samples
    uint16_t pulseWord = 0;  // the pulse register when it started
    uint16_t modeWord = 0;   // the mode register (laser) when it started
    int64_t startMs = 0;
};

struct LevelOutput {
    bool on = false;
    uint16_t word = 0;  // 0x04: the two bytes as sent, first byte high; 670: b & 15
    bool high = false;  // 670: bit 4 of b
    size_t commands = 0; // 0x04 commands taken
};

class BoardServices : public std::enable_shared_from_this<BoardServices> {
public:
    BoardServices(DspBoard& dsp, ServiceProfile profile, ServiceFaults faults);

    double Temperature() const;
    // The board warms or cools; the sensors follow (the digital one at its next conversion).
    void SetTemperature(double degrees);
    // The supply sags or recovers (with a supply on channel 23).
    void SetSupply(double volts);
    void SetFaults(const ServiceFaults& f);
    Repetition Repeat() const;
    LevelOutput Level() const;
    size_t SensorReads() const; // 0x01 readings answered

    // The counts the sensors give for a temperature.
    static int16_t DigitalCount(int kind, double degrees);
    static uint16_t ChannelCode(uint8_t channel, int16_t calibration, double degrees);
    static uint16_t SupplyCode(double kVcc, double volts);

    void Install();

private:
    size_t Identity(BoardSim& b, std::span<const uint8_t> in);
    size_t Reading(BoardSim& b, std::span<const uint8_t> in);
    size_t StartRepeat(BoardSim& b, std::span<const uint8_t> in);
    size_t LevelCommand(BoardSim& b, std::span<const uint8_t> in);
    int64_t ConversionMs() const;
    uint16_t LastRegister(const char* group) const;

    DspBoard* dsp_;
    ServiceProfile profile_;
    ServiceFaults faults_;
    int16_t latched_ = 0;        // the sensor's last finished conversion
    int16_t pending_ = 0;        // the running conversion's result
    int64_t conversionDue_ = -1; // when the running conversion finishes; -1: none
    size_t sensorReads_ = 0;
    Repetition repeat_;
    LevelOutput level_;
};

// The ten-bit instrument with the device code 670, whose level output is a register.
InstrumentProfile Board670Profile(uint8_t version);

// Puts the services on a board's DSP (and its monitor's level commands).
std::shared_ptr<BoardServices> InstallServices(DspBoard& dsp, ServiceProfile profile = {},
                                               ServiceFaults faults = {});

} // namespace sim::board
