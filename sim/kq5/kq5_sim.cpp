/*
 * Plays the instrument's side of the command protocol on top of a board simulator. The bytes a
 * client writes go to the board, which calls the handler registered for the first letter; the
 * handler returns how many bytes it took, or 0 to wait for more, and queues its answer on the
 * board, from where the device's read takes it. SETP stores the settings that MEAS uses for its
 * timing and DATA for its trace, so a client sends them in that order. Settings, faults and
 * counters are shared under one mutex, which is released before any call into the board.
 */
#include "sim/kq5/kq5_sim.h"

#include "platform/core/clock.h"
#include "sim/board/acquisition.h"
#include "sim/fibre/random.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace sim::kq5 {
namespace {

constexpr uint8_t kAck = 6;
constexpr uint8_t kWrongAck = 7;
// Levels of data modes 1 and 2: dB above the bottom of the scale, the top 36.028 dB above it.
constexpr double kTopAboveBottomDb = 36.028;
// A relative power of 1.0 adds this many codes to the dark level of one shot.
constexpr double kFullCodes = 4095.0;

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void PutBe16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
    v.push_back(static_cast<uint8_t>(x & 0xFF));
}

} // namespace

Kq5Profile::Kq5Profile()
    : link(board::AcquisitionProfile::DefaultLink()), optics(board::AcquisitionProfile::DefaultOptics()) {}

board::BoardProfile Kq5Profile::DefaultBoard() {
    board::BoardProfile b;
    b.deviceType = 'K';
    b.version = 107; // a 'P' passport: 'S' would be taken for the first byte of "SETP"
    b.modelId = 150;
    b.deviceNumber = 42;
    b.clock = 80.0;
    b.monthCounter = 200; // August 2006
    b.day = 14;
    return b;
}

std::string Kq5Profile::DefaultInfoText() {
    // The text is fixed, not built from the profile's fields, so a profile with another takt or
    // other lasers has to bring its own.
    return "MFID=QB-150\r\n"
           "OMID=SM/1310/1550\r\n"
           "OTDR=150-0042\r\n"
           "TAKT=12.5\r\n"
           "FW=1.07\r\n"
           "AU=2\r\n"
           "CON=FC/APC\r\n"
           "TL=2 AWL0=1312 AWL1=1549\r\n"
           "[Unit]\r\n"
           "ID=SM/1310/1550\r\n"
           "TL=2\r\n"
           "[SM1310]\r\n"
           "dT_m=30\r\n"
           "[SM1550]\r\n"
           "dT_m=30\r\n"
           "[PhD]\r\n"
           "Rt=5\r\n"
           "[ATP]\r\n"
           "L0=50\r\n";
}

double Kq5Profile::SampleStepNs(int multiplierUsed) const {
    // Either zero would give a division by zero or a step of 0 ns; with takt 12.5 the step is then
    // 25 ns.
    if (divisor == 0 || multiplierUsed == 0)
        return takt * 2.0;
    return takt * 2.0 * multiplierUsed / divisor;
}

Kq5Profile::Sampling Kq5Profile::SamplingFor(uint16_t rangeCode) const {
    const int memory = std::max<int>(pointCount, 1);
    int m = std::max<int>(multiplier, 1);
    if (rangeCode == 0 || takt <= 0)
        return {static_cast<uint16_t>(memory), static_cast<uint8_t>(m)};
    // With takt 12.5 one unit of the code is 50 ns. Code 10000 is 500000 ns, or 20000 samples of
    // 25 ns, which fit 24000. Code 20000 would need 40000, so the multiplier goes to 2 and 20000
    // samples of 50 ns cover it.
    const double rangeNs = rangeCode * takt / 0.25;
    // The small subtraction keeps a rounding error in the quotient from adding a sample to a range
    // that divides evenly.
    auto cover = [&](int k) { return std::ceil(rangeNs / SampleStepNs(k) - 1e-9); };
    // The multiplier travels as one byte, so the search ends at 255 even if the range still does
    // not fit; the clamp below then cuts the trace to the memory.
    while (m < 255 && cover(m) > memory)
        ++m;
    const double n = std::clamp(cover(m), 1.0, static_cast<double>(memory));
    return {static_cast<uint16_t>(n), static_cast<uint8_t>(m)};
}

Kq5Sim::Kq5Sim(board::BoardSim& board, Kq5Profile profile) : board_(board), profile_(std::move(profile)) {
    // Responses are kept in the order of laserWavelength, so a laser position indexes both this
    // list and laserDelayNs.
    for (fibre::Wavelength w : profile_.laserWavelength) {
        fibre::Optics o = profile_.optics;
        o.wavelength = w;
        responses_.push_back(std::make_shared<const fibre::OpticalResponse>(profile_.link, o));
    }
    const struct {
        uint8_t first;
        size_t (Kq5Sim::*handler)(board::BoardSim&, std::span<const uint8_t>);
    } commands[] = {{'I', &Kq5Sim::Info}, {'S', &Kq5Sim::Setp}, {'M', &Kq5Sim::Meas}, {'C', &Kq5Sim::Calc},
                    {'D', &Kq5Sim::Data}};
    for (const auto& c : commands) {
        // The board keeps handlers that hold this pointer, so the object must stay where it was
        // built for as long as commands can arrive.
        auto handler = [this, h = c.handler](board::BoardSim& b, std::span<const uint8_t> in) {
            return (this->*h)(b, in);
        };
        // The monitor hands the first command word over to the instrument's own mode.
        board_.SetCommand(c.first, handler, Kq5Sim::kMode);
        // The second registration, without a mode, serves the first command after a reset. A
        // result of 0 (incomplete) or 1 (another word) leaves the mode alone; a complete command
        // switches it, even one that gets no answer.
        board_.SetCommand(c.first,
                          [handler](board::BoardSim& b, std::span<const uint8_t> in) -> size_t {
                              const size_t used = handler(b, in);
                              if (used > 1)
                                  b.EnterMode(kMode);
                              return used;
                          });
    }
}

void Kq5Sim::SetFaults(const Kq5Faults& f) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_ = f;
    }
    // The board's faults are read, changed in one field and written back, so its other faults
    // survive.
    board::BoardFaults bf = board_.Faults();
    bf.silent = f.silent;
    board_.SetFaults(bf);
}

// Hands out a copy, so a handler works with one consistent set. Like the other getters it takes
// mutex_, which is not recursive, so it must not be called with the lock held.
Kq5Faults Kq5Sim::Faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

Kq5Settings Kq5Sim::Settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

int Kq5Sim::Cycles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cycles_;
}

int Kq5Sim::Exchanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

std::vector<std::string> Kq5Sim::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<uint8_t> Kq5Sim::InfoReply() const {
    const Kq5Faults f = Faults();
    std::string text = profile_.InfoText();
    if (f.noUnit) {
        const size_t at = text.find("[Unit]");
        if (at != std::string::npos) {
            // The search starts one past the section's own bracket, so the cut runs up to the next
            // section, or to the end of the text when this is the last one.
            const size_t next = text.find('[', at + 1);
            text.erase(at, next == std::string::npos ? std::string::npos : next - at);
        }
    }
    if (f.fullInfo) {
        // The text fills the whole reply: a filler line first, the last key without its line end.
        while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            text.resize(text.size() - 2);
        // The 6 are "PAD=" and the line end: a text of 100 characters gets 150 fillers, 256 in
        // all.
        if (text.size() + 6 <= kInfoSize)
            text.insert(0, "PAD=" + std::string(kInfoSize - text.size() - 6, 'x') + "\r\n");
        // Only matters for texts over 250 characters, which got no filler line: they are padded
        // with spaces or cut.
        text.resize(kInfoSize, ' ');
        return {text.begin(), text.end()};
    }
    // Leaves room for the closing zero byte within the 256 bytes.
    if (text.size() > kInfoSize - 1)
        text.resize(kInfoSize - 1);
    std::vector<uint8_t> reply(text.begin(), text.end());
    reply.push_back(0);
    return reply;
}

int Kq5Sim::LaserOfChannel(int channel) const {
    // With two lasers, channel 0 gives laser 1 and channel 1 gives laser 0. Other channel numbers
    // are clamped to an existing laser, so the result can be used as an index.
    const int n = static_cast<int>(responses_.size());
    if (n <= 1)
        return 0;
    // Channel 0 is the second laser of a two-laser unit.
    return std::clamp(n == 2 ? 1 - channel : channel, 0, n - 1);
}

double Kq5Sim::CycleMs() const {
    const Kq5Settings s = Settings();
    // Range code 10000 at takt 12.5 is 500000 ns; with 1000 accumulations and divisor 1 a cycle
    // takes 500 ms. Before the first SETP the result is 0.
    const double rangeNs = s.rangeCode * profile_.takt / 0.25;
    return 1e-6 * rangeNs * s.accumulations * std::max<int>(profile_.divisor, 1);
}

std::vector<double> Kq5Sim::Power(int laser, int pulseNs, int start, int step, int count) const {
    if (count <= 0 || responses_.empty())
        return {};
    laser = std::clamp(laser, 0, static_cast<int>(responses_.size()) - 1);
    // The step follows the multiplier of the last SETP, so the same position means another
    // distance after a SETP that changed it.
    const double s = profile_.SampleStepNs(Settings().multiplier);
    const double delay = laser < static_cast<int>(profile_.laserDelayNs.size()) ? profile_.laserDelayNs[laser] : 0.0;
    // Sample p holds the round trip (p + 1) x step - delay; the fibre's times are one-way, in 100 ps.
    const double t0 = 5.0 * ((start + 1) * s - delay);
    // One ns of round trip is 0.5 ns one way, or 5 units of 100 ps, hence the factor 5. A pulse or
    // step of 0 counts as 1.
    return responses_[static_cast<size_t>(laser)]->Power(std::max(pulseNs, 1), t0, 5.0 * s * std::max(step, 1),
                                                        static_cast<size_t>(count));
}

double Kq5Sim::CleanLevelDb(int laser, int pulseNs, int position) const {
    const auto p = Power(laser, pulseNs, position, 1, 1);
    // The floor keeps the logarithm finite and limits the result to -60 dB; the ceiling keeps it
    // from going above 0 dB.
    const double y = p.empty() ? 0.0 : std::clamp(p[0], 1e-12, 1.0);
    return 5.0 * std::log10(y);
}

bool Kq5Sim::Exchange(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.emplace_back(name);
    // Compared before counting: with silentAfter 2 the calls that find 0 and 1 are answered and
    // the third is not. Unanswered words are still counted and recorded.
    const bool silent = faults_.silentAfter >= 0 && exchanges_ >= faults_.silentAfter;
    ++exchanges_;
    return !silent;
}

size_t Kq5Sim::Word(board::BoardSim& b, std::span<const uint8_t> in, const char* word, size_t size) {
    // Compares only what has arrived, so a wrong second letter is rejected at once, while a lone
    // 'S' matches so far and waits. The input must hold at least one byte.
    const size_t n = std::min<size_t>(in.size(), 4);
    if (std::memcmp(in.data(), word, n) != 0) {
        b.Note(std::string("not a command word after '") + static_cast<char>(in[0]) + "'");
        return 1;
    }
    return in.size() < size ? 0 : size;
}

size_t Kq5Sim::Info(board::BoardSim& b, std::span<const uint8_t> in) {
    const size_t used = Word(b, in, "INFO", 4);
    if (used != 4)
        return used;
    // Exchange comes first so that an INFO suppressed by noInfo still counts as a command word.
    if (Exchange("INFO") && !Faults().noInfo)
        b.Answer(InfoReply());
    return used;
}

size_t Kq5Sim::Setp(board::BoardSim& b, std::span<const uint8_t> in) {
    const size_t used = Word(b, in, "SETP", 12);
    if (used != 12)
        return used;
    const Kq5Faults f = Faults();
    const Kq5Profile::Sampling sampling = profile_.SamplingFor(Be16(&in[6]));
    {
        // Settings are stored before the silence check, so an unanswered SETP still takes effect
        // and restarts the cycle count.
        std::lock_guard<std::mutex> lock(mutex_);
        settings_.channel = in[4];
        settings_.mode = in[5];
        settings_.rangeCode = Be16(&in[6]);
        settings_.pulseNs = Be16(&in[8]);
        settings_.accumulations = Be16(&in[10]);
        settings_.points = sampling.points;
        settings_.multiplier = sampling.multiplier;
        cycles_ = 0;
    }
    if (!Exchange("SETP"))
        return used;
    std::vector<uint8_t> reply;
    PutBe16(reply, sampling.points);
    // The zero faults change only the reply; the stored settings and the traces keep the real
    // sampling.
    reply.push_back(f.divisorZero ? 0 : profile_.divisor);
    reply.push_back(f.multiplierZero ? 0 : sampling.multiplier);
    reply.push_back(f.wrongSetpAck ? kWrongAck : kAck);
    b.Answer(reply);
    return used;
}

size_t Kq5Sim::Meas(board::BoardSim& b, std::span<const uint8_t> in) {
    const size_t used = Word(b, in, "MEAS", 4);
    if (used != 4)
        return used;
    if (!Exchange("MEAS"))
        return used;
    const Kq5Faults f = Faults();
    int cycles;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The cycle counts from its start, not from its report, so a DATA sent before the report
        // already includes it.
        cycles = ++cycles_;
    }
    std::vector<uint8_t> word;
    PutBe16(word, 0xA55A); // not interpreted: only its arrival counts
    b.Answer(word);
    if (f.noReport)
        return used;
    // Rounded up to whole milliseconds, so the report does not come before the cycle time is over.
    // A cycleScale of 0 makes it due at once.
    const int64_t due = plat::NowUnixMs() + static_cast<int64_t>(std::ceil(CycleMs() * profile_.cycleScale));
    std::vector<uint8_t> report;
    // Capped, because the two-byte field would otherwise wrap to 0 after 65535 cycles.
    PutBe16(report, static_cast<uint32_t>(std::min(cycles, 65535)));
    report.push_back(f.wrongReportAck ? kWrongAck : kAck);
    b.AnswerAt(due, report);
    return used;
}

size_t Kq5Sim::Calc(board::BoardSim& b, std::span<const uint8_t> in) {
    const size_t used = Word(b, in, "CALC", 4);
    if (used != 4)
        return used;
    if (Exchange("CALC"))
        b.Answer({Faults().wrongCalcAck ? kWrongAck : kAck});
    return used;
}

size_t Kq5Sim::Data(board::BoardSim& b, std::span<const uint8_t> in) {
    const size_t used = Word(b, in, "DATA", 11);
    if (used != 11)
        return used;
    // The request is the word, one byte of type, then start, step and count of two bytes each: 11
    // bytes.
    const int type = in[4];
    const int start = Be16(&in[5]);
    const int step = Be16(&in[7]);
    int count = Be16(&in[9]);
    if (!Exchange("DATA"))
        return used;
    const Kq5Faults f = Faults();
    if (type == 0)
        count = std::max(count - 1, 0); // the request announces one value more than it gets
    Kq5Settings s;
    int cycles;
    uint64_t read;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = settings_;
        cycles = cycles_;
        // Taking the read number under the lock gives each reply its own noise, while the same
        // seed and order of reads repeat the same data.
        read = reads_++;
    }
    // At least one shot, so that a DATA without a finished SETP and MEAS does not divide by zero
    // below.
    const double shots = std::max(1.0, static_cast<double>(s.accumulations) * cycles);
    const std::vector<double> power = Power(LaserOfChannel(s.channel), s.pulseNs, start, step, count);
    // The factor sets neighbouring profile seeds 1000003 apart, so their reads do not share a
    // noise seed until that many replies have gone out.
    fibre::GaussianSource noise(profile_.seed * 1000003u + read);
    // Independent noise grows with the square root of the shots: 10000 shots at 20 codes give 2000
    // in the sum, but only 0.2 in the average.
    const double rms = profile_.noiseCodes * std::sqrt(shots); // of a sum of shots
    std::vector<uint8_t> reply;
    reply.reserve(static_cast<size_t>(count) * 4 + 5);
    for (int i = 0; i < count; ++i) {
        const double p = std::clamp(i < static_cast<int>(power.size()) ? power[i] : 0.0, 0.0, 1.0);
        const double sum = shots * (profile_.zeroCodes + kFullCodes * p) + rms * noise.Next();
        if (type == 0) {
            // Noise can push a small sum below zero, and long measurements can exceed 32 bits;
            // both ends are clamped because converting such a value to unsigned would be
            // undefined.
            const auto v = static_cast<uint32_t>(std::clamp(std::round(sum), 0.0, 4294967295.0));
            PutBe16(reply, v >> 16);
            PutBe16(reply, v & 0xFFFF);
            continue;
        }
        // The instrument's own log scale of the averaged light.
        const double y = std::fabs(sum / shots - profile_.zeroCodes) / kFullCodes;
        // Noise below the dark level was folded to a positive value, so the logarithm has an
        // argument. A y of 0.01 gives 36.028 - 10 = 26.028 dB, sent as 26028 in type 1; full light
        // is cut to 36.0.
        const double level = std::clamp(kTopAboveBottomDb + 5.0 * std::log10(std::max(y, 1e-12)), 0.0, 36.0);
        if (type == 1) {
            PutBe16(reply, static_cast<uint32_t>(level * 1000.0 + 0.5));
        } else {
            // Every type other than 0 and 1 gets the level as the bits of a 32-bit float, high
            // half first.
            const float x = static_cast<float>(level);
            uint32_t bits;
            std::memcpy(&bits, &x, 4);
            PutBe16(reply, bits >> 16);
            PutBe16(reply, bits & 0xFFFF);
        }
    }
    if (type == 0) {
        // These four bytes take the place of the value left out above: a request for 101 gets 100
        // values, this trailer and the acknowledgement, 405 bytes.
        PutBe16(reply, static_cast<uint32_t>(std::min(cycles, 65535)));
        PutBe16(reply, 0);
    }
    reply.push_back(f.wrongDataAck ? kWrongAck : kAck);
    // The byte dropped is the acknowledgement just added, so wrongDataAck has no effect together
    // with this fault.
    if (f.shortData)
        reply.pop_back();
    b.Answer(reply);
    return used;
}

// ---- the device

class Kq5Device : public plat::StreamDevice {
public:
    explicit Kq5Device(std::shared_ptr<Kq5Driver> driver) : driver_(std::move(driver)) {}

    long Read(uint8_t* buffer, size_t max, uint32_t waitMs, int&) override {
        ++driver_->reads_;
        if (max == 0)
            return 0;
        board::BoardSim& sim = driver_->board_;
        const int64_t deadline = plat::NowUnixMs() + waitMs;
        for (;;) {
            // Tried before the deadline is looked at, so a wait of 0 still gets a packet that is
            // ready.
            if (const size_t n = sim.TakePacket(buffer, max))
                return static_cast<long>(n);
            const int64_t now = plat::NowUnixMs();
            const auto due = sim.NextDue();
            // The packet fell due between the attempt above and reading the clock; the next turn
            // takes it.
            if (due && *due <= now)
                continue;
            if (now >= deadline)
                return 0;
            const int64_t until = due && *due < deadline ? *due : deadline;
            // A fixed clock jumps straight to the next due time or the deadline. In real time the
            // sleep is at most 20 ms, so an answer queued meanwhile by another thread is noticed
            // soon.
            if (plat::ClockIsFixed())
                plat::AdvanceFixedNow(until - now);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(until - now, 20)));
        }
    }

    long Write(const uint8_t* buffer, size_t n, int&) override {
        driver_->board_.Receive(buffer, n);
        return static_cast<long>(n);
    }

    bool Control(uint32_t code, const void*, size_t, void*, size_t, size_t& returned, int& err) override {
        returned = 0;
        board::BoardSim& sim = driver_->board_;
        // Recorded before any check, so refused requests show up in the board's record too.
        sim.RecordControl(code, code == kKq5ResetRequest ? "reset" : "request");
        if (code != kKq5ResetRequest) {
            err = EINVAL;
            return false;
        }
        if (driver_->sim_.Faults().noReset) {
            err = EIO;
            return false;
        }
        sim.Reset();
        return true;
    }

private:
    // Shared ownership keeps the board and the instrument alive while a device is open.
    std::shared_ptr<Kq5Driver> driver_;
};

// board_ is declared before sim_, so profile.board is read before the profile is moved away.
// Swapping the members would break this.
Kq5Driver::Kq5Driver(Kq5Profile profile) : board_(profile.board), sim_(board_, std::move(profile)) {}

std::unique_ptr<plat::StreamDevice> Kq5Driver::Open(int&) {
    board_.Note("USB device opened");
    // Needs a driver owned by a shared_ptr; otherwise shared_from_this throws. Devices opened from
    // one driver share its board and state.
    return std::make_unique<Kq5Device>(shared_from_this());
}

void Kq5Driver::SetFaults(const Kq5Faults& f) {
    sim_.SetFaults(f);
}

// ---- profiles

std::vector<std::string> Kq5ProfileNames() {
    // Must list the names FindKq5Profile accepts; the error text for an unknown name is built from
    // this list.
    return {"default", "SM1310"};
}

std::optional<Kq5Profile> FindKq5Profile(const std::string& name) {
    if (name == "default")
        return Kq5Profile();
    if (name == "SM1310") {
        // A one-laser unit.
        Kq5Profile p;
        p.name = name;
        // The wavelengths and delays are replaced together to keep one entry per laser. With one
        // laser every channel maps to position 0.
        p.laserWavelength = {fibre::Wavelength::Nm1310};
        p.laserDelayNs = {300.0};
        p.info = "MFID=QB-150\r\nOMID=SM1310\r\nOTDR=150-0043\r\nTAKT=12.5\r\nFW=1.07\r\nAU=2\r\nCON=FC\r\n"
                 "[Unit]\r\nID=SM1310\r\nTL=1\r\n[SM1310]\r\ndT_m=30\r\n";
        return p;
    }
    return std::nullopt;
}

std::string UnknownKq5ProfileText(const std::string& name) {
    std::string known;
    for (const std::string& n : Kq5ProfileNames())
        known += (known.empty() ? "" : ", ") + n;
    return "unknown simulator profile \"" + name + "\"; known profiles: " + known;
}

} // namespace sim::kq5
