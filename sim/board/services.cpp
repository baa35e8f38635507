/*
 * Plays the instrument's service side: a digital temperature sensor, a repetition mode, a level
 * output and the analog channels for temperature and supply. Install binds the handlers into the
 * DSP's and the board's command tables, and each handler returns how many input bytes it used. An
 * Identity command starts a temperature conversion, and a later Reading delivers its result once
 * it is due. The public getters and setters lock the board's mutex; the handlers take no lock
 * themselves.
 */
#include "sim/board/services.h"

#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace sim::board {
namespace {

constexpr uint16_t kLevelBoard = 670;
// What the sensor reports until a first conversion finishes: a count of 1360 for kind 2, 170 for
// other kinds.
constexpr double kPowerOnDegrees = 85.0;

// Tells whether a fault strikes this time: 0 is off, a positive count is used up by one per call,
// and a negative one strikes every time.
bool Take(int& knob) {
    if (knob == 0)
        return false;
    if (knob > 0)
        --knob;
    return true;
}

} // namespace

BoardServices::BoardServices(DspBoard& dsp, ServiceProfile profile, ServiceFaults faults)
    : dsp_(&dsp), profile_(profile), faults_(faults) {
    latched_ = DigitalCount(profile_.sensorKind, kPowerOnDegrees);
}

// Kind 2 counts sixteenths of a degree, others halves: 25 degrees gives 400 or 50. Clamping comes
// before the cast so that extremes saturate instead of wrapping.
int16_t BoardServices::DigitalCount(int kind, double degrees) {
    const double perDegree = kind == 2 ? 16.0 : 2.0;
    return static_cast<int16_t>(std::clamp(std::lround(degrees * perDegree), -32768L, 32767L));
}

// For channel 21 with calibration 100, 25 degrees gives 99.5 / k, rounded to 5094, which the
// module's formula turns back into about 25.
uint16_t BoardServices::ChannelCode(uint8_t channel, int16_t calibration, double degrees) {
    // The inverse of the module's conversion: degrees = ((code x k + 0.5) - calibration) / 2 + 25.
    const double k = channel == 16 ? 0.03726783968719453 : 1280.0 / 65535.0;
    const double code = ((degrees - 25.0) * 2.0 + calibration - 0.5) / k;
    return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 65535L));
}

// With kVcc 4, 2 volts gives 2 / (10 / 65535) = 13107. A kVcc of zero or less gives code 0 rather
// than a division by zero.
uint16_t BoardServices::SupplyCode(double kVcc, double volts) {
    // The inverse of the module's volts = code x kVcc x 2.5 / 65535.
    const double code = kVcc > 0 ? volts / (kVcc * 2.5 / 65535.0) : 0.0;
    return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 65535L));
}

double BoardServices::Temperature() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return profile_.temperature;
}

// The analog channels show the new value at their next read; the digital sensor needs another
// Identity command, since it samples when a conversion starts.
void BoardServices::SetTemperature(double degrees) {
    std::lock_guard lock(dsp_->Board().Mutex());
    profile_.temperature = degrees;
}

void BoardServices::SetSupply(double volts) {
    std::lock_guard lock(dsp_->Board().Mutex());
    profile_.supplyVolts = volts;
}

void BoardServices::SetFaults(const ServiceFaults& f) {
    std::lock_guard lock(dsp_->Board().Mutex());
    faults_ = f;
}

Repetition BoardServices::Repeat() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return repeat_;
}

LevelOutput BoardServices::Level() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    if (dsp_->Board().Profile().modelId != kLevelBoard)
        return level_;
    LevelOutput out;
    // On this model the level comes from the last "aux" write, not from level commands: 0x13 gives
    // word 3, high and on; zero in the low five bits means off.
    const uint16_t b = LastRegister("aux") & 0x1F;
    out.word = b & 15;
    out.high = (b & 16) != 0;
    out.on = b != 0;
    return out;
}

size_t BoardServices::SensorReads() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return sensorReads_;
}

// A negative setting selects the default time for the sensor kind.
int64_t BoardServices::ConversionMs() const {
    if (profile_.conversionMs >= 0)
        return profile_.conversionMs;
    return profile_.sensorKind == 2 ? 700 : 200;
}

// The latest write to the group wins; 0 when there was none. Callers must already hold the board's
// mutex, as Level does.
uint16_t BoardServices::LastRegister(const char* group) const {
    uint16_t v = 0;
    for (const RegisterWrite& r : dsp_->Registers())
        if (r.group == group)
            v = r.value;
    return v;
}

// A silent sensor uses up the command byte but starts no conversion. Kind 0 means no sensor,
// answered with eight 0xFF bytes.
size_t BoardServices::Identity(BoardSim& b, std::span<const uint8_t>) {
    if (Take(faults_.silentSensor)) {
        b.Note("services: sensor silent");
        return 1;
    }
    std::vector<uint8_t> id(8, 0xFF);
    if (profile_.sensorKind != 0) {
        const int64_t now = plat::NowUnixMs();
        // A finished conversion is kept before the new one replaces it. An unfinished one is lost
        // and the wait starts over: for kind 2 by default, asking again after 300 ms makes the
        // result due at 1000 ms.
        if (conversionDue_ >= 0 && now >= conversionDue_)
            latched_ = pending_;
        pending_ = DigitalCount(profile_.sensorKind, profile_.temperature);
        conversionDue_ = now + ConversionMs();
        id[0] = static_cast<uint8_t>(profile_.sensorKind);
        // Low byte first: serial 0x010203 is sent as 03 02 01 00 00 00.
        for (int i = 0; i < 6; ++i)
            id[1 + i] = static_cast<uint8_t>(profile_.sensorSerial >> (8 * i));
        uint8_t check = 0;
        for (int i = 0; i < 7; ++i)
            check ^= id[i];
        id[7] = check;
    }
    dsp_->Answer(b, id);
    return 1;
}

size_t BoardServices::Reading(BoardSim& b, std::span<const uint8_t>) {
    std::vector<uint8_t> out(9, 0xFF);
    if (profile_.sensorKind != 0) {
        // Before the due time the previous count is sent again.
        if (conversionDue_ >= 0 && plat::NowUnixMs() >= conversionDue_) {
            latched_ = pending_;
            conversionDue_ = -1;
        }
        // Unsigned, so that a negative count splits into its two's complement bytes: -10 degrees
        // at kind 2 is -160, sent as 60 FF.
        const uint16_t t = static_cast<uint16_t>(latched_);
        std::fill(out.begin(), out.end(), 0);
        out[0] = static_cast<uint8_t>(t & 0xFF);
        out[1] = static_cast<uint8_t>(t >> 8);
        out[4] = static_cast<uint8_t>(profile_.sensorKind);
        uint8_t check = 0;
        for (int i = 0; i < 8; ++i)
            check ^= out[i];
        out[8] = check;
    }
    // Drops the check byte, leaving eight bytes; the read is still counted.
    if (Take(faults_.shortReading))
        out.pop_back();
    ++sensorReads_;
    dsp_->Answer(b, out);
    return 1;
}

size_t BoardServices::StartRepeat(BoardSim& b, std::span<const uint8_t> in) {
    if (in.size() < 3)
        return 0;
    // The period arrives high byte first and is echoed low byte first. Period 500 at clock 40
    // lasts 501 x 4 x 50 = 100200 ns.
    const uint16_t period = static_cast<uint16_t>(in[1] << 8 | in[2]);
    const double clock = b.Profile().clock;
    repeat_.running = true;
    repeat_.period = period;
    repeat_.periodNs = clock > 0 ? (period + 1.0) * 4.0 * 2000.0 / clock : 0.0;
    // Copies taken at the start; later register writes do not alter the recorded repetition.
    repeat_.pulseWord = LastRegister("pulse");
    repeat_.modeWord = LastRegister("mode");
    repeat_.startMs = plat::NowUnixMs();
    // Checked after the state is recorded, so an unanswered repetition still runs.
    if (Take(faults_.silentRepeat)) {
        b.Note("services: repetition not answered");
        return 3;
    }
    dsp_->Answer(b, {static_cast<uint8_t>(period & 0xFF), static_cast<uint8_t>(period >> 8)});
    return 3;
}

// Stores the word and counts the command even when the answer is withheld. Whether the output is
// on is switched by separate commands.
size_t BoardServices::LevelCommand(BoardSim& b, std::span<const uint8_t> in) {
    if (in.size() < 3)
        return 0;
    level_.word = static_cast<uint16_t>(in[1] << 8 | in[2]);
    ++level_.commands;
    if (Take(faults_.silentLevel)) {
        b.Note("services: level command not answered");
        return 3;
    }
    b.Answer({profile_.levelAnswer});
    return 3;
}

// The object must already be owned by a shared_ptr, or shared_from_this throws. The command
// handlers hold strong references and so keep it alive.
void BoardServices::Install() {
    auto self = shared_from_this();
    auto bind = [self](size_t (BoardServices::*f)(BoardSim&, std::span<const uint8_t>)) {
        return [self, f](BoardSim& b, std::span<const uint8_t> in) { return ((*self).*f)(b, in); };
    };
    BoardSim& board = dsp_->Board();
    dsp_->SetCommand(0xB3, bind(&BoardServices::Identity));
    dsp_->SetCommand(0x01, bind(&BoardServices::Reading));
    dsp_->SetCommand(0x05, bind(&BoardServices::StartRepeat));
    dsp_->SetCommand(0x04, bind(&BoardServices::LevelCommand));
    dsp_->SetCommand(0x07, [self](BoardSim&, std::span<const uint8_t>) -> size_t {
        self->level_.on = false;
        return 1;
    });
    // 0x00 also stops a repetition; what the program did with it before still happens.
    const BoardSim::Command zero = board.FindCommand(0x00, kProgramMode);
    dsp_->SetCommand(0x00, [self, zero](BoardSim& b, std::span<const uint8_t> in) -> size_t {
        self->repeat_.running = false;
        return zero ? zero(b, in) : 1;
    });
    // The board's table is separate from the DSP's: here 0x01 turns the level on, while there it
    // reads the sensor.
    board.SetCommand(0x01, [self](BoardSim&, std::span<const uint8_t>) -> size_t {
        self->level_.on = true;
        return 1;
    });
    board.SetCommand(0x04, bind(&BoardServices::LevelCommand));
    for (const auto& entry : {std::pair<uint8_t, int16_t>{16, profile_.u25a}, {21, profile_.u25}}) {
        // Copies, not structured bindings: clang 14 cannot capture those.
        const uint8_t channel = entry.first;
        const int16_t calibration = entry.second;
        // A channel without a positive calibration keeps the source it had. The temperature is
        // looked up at each conversion, not copied here.
        if (calibration > 0)
            dsp_->SetAdcSource(channel, [self, channel, calibration] {
                return ChannelCode(channel, calibration, self->profile_.temperature);
            });
    }
    if (profile_.supplyVolts > 0 && profile_.kVcc > 0)
        dsp_->SetAdcSource(23, [self] { return SupplyCode(self->profile_.kVcc, self->profile_.supplyVolts); });
    // Weak, so the hook does not keep the services alive. A reset stops the repetition and the
    // level but leaves temperature and faults as set.
    std::weak_ptr<BoardServices> weak = self;
    board.AddResetHook([weak](BoardSim&) {
        if (auto s = weak.lock()) {
            s->repeat_.running = false;
            s->level_.on = false;
        }
    });
}

InstrumentProfile Board670Profile(uint8_t version) {
    InstrumentProfile p = TenBitProfile(version);
    // This model number makes Level read the "aux" register.
    p.board.modelId = kLevelBoard;
    p.dsp.descriptionText = "MFID=QB-670\r\nSN=SIM0670\r\nZ=0.13\r\nBW0=2000\r\nBW1=1000\r\nBW2=1000\r\nBW3=700\r\n"
                            "Dly=232\r\nTS=1\r\nOVL=2\r\n$";
    return p;
}

std::shared_ptr<BoardServices> InstallServices(DspBoard& dsp, ServiceProfile profile, ServiceFaults faults) {
    // Install takes no lock of its own, so the board's mutex is held here while the tables change.
    std::lock_guard lock(dsp.Board().Mutex());
    auto services = std::make_shared<BoardServices>(dsp, profile, faults);
    services->Install();
    return services;
}

} // namespace sim::board
