/*
 * This code speaks the instrument's command protocol over the host's link and turns the replies
 * into the device's figures. InitDevice resets the link, fetches the INFO text and has it
 * interpreted into the unit; after that the measurement steps use the SETP, MEAS, report, CALC and
 * DATA exchanges. The exchanges share one error field: once it is set, later ones return without
 * touching the link, so a caller can run a sequence and check the error at the end. The remaining
 * functions estimate durations and answer the host's numbered service calls from the same state.
 */
#include "desktop/measKQ5/kq5.h"

#include "common/ini/ini.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/saturate.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "engine/measT44/board_api.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using instrument::Saturate;

namespace kq5 {

// A stronger level gives a smaller point: 4095 maps to 6 and 1 to 18067. Levels below 0.001,
// including zero and negative ones, are lifted to 0.001, which keeps the logarithm finite and
// gives 33067 as the largest point.
uint16_t PointOfLinear(double f) {
    f = std::max(f, 0.001);
    const double v = 32767.0 - std::trunc(1000.0 * (5.0 * std::log10(f) + 14.7));
    return static_cast<uint16_t>(static_cast<int64_t>(v) & 0xFFFF);
}

// The scale is turned over: sample 0 becomes 36028 and sample 36028 becomes 0. One more wraps to
// 65535.
uint16_t PointOfLevel(uint32_t sample) {
    return static_cast<uint16_t>((36028u - sample) & 0xFFFFu);
}

// The straight line replaces the logarithm near zero, where that would run to minus infinity. Both
// branches give about 1.505 at 2, so the curve has no jump, and the sign of x is kept.
double SnrLevel(double x) {
    if (std::fabs(x) <= 2.0)
        return 0.7525749891599530 * x;
    return (x < 0 ? -5.0 : 5.0) * std::log10(std::fabs(x));
}

} // namespace kq5

namespace {

// The high byte comes first: 0x12, 0x34 gives 0x1234. Two readable bytes are required at p.
uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The raw text's first "<key>%d"-style item; the pointer just past the key, or null.
const char* Item(const std::string& text, const char* key) {
    // This is a plain text search without regard to sections or line starts. The pointer leads
    // into the string and holds only while that string is unchanged.
    const size_t at = text.find(key);
    return at == std::string::npos ? nullptr : text.c_str() + at + std::strlen(key);
}

// A missing or unreadable item leaves `out` untouched, so the caller's default survives.
bool ItemInt(const std::string& text, const char* key, int& out) {
    const char* p = Item(text, key);
    return p && std::sscanf(p, "%d", &out) == 1;
}

bool ItemDouble(const std::string& text, const char* key, double& out) {
    const char* p = Item(text, key);
    return p && std::sscanf(p, "%lf", &out) == 1 && std::isfinite(out);
}

// The wavelengths the unit identifier names: "/%d/%d" from its first "/", else "%c%c%d".
int IdWavelengths(const TString& id, int (&w)[2]) {
    // "MM/850/1300" fills both values and returns 2. The max() turns the -1 that sscanf returns at
    // the end of the text into 0.
    const char* slash = std::strchr(id.text, '/');
    if (slash)
        return std::max(std::sscanf(slash, "/%d/%d", &w[0], &w[1]), 0);
    char a = 0, b = 0;
    // Two letters and a number, as in "SM1310", name one wavelength; w[1] is then left as the
    // caller set it.
    return std::sscanf(id.text, "%c%c%d", &a, &b, &w[0]) == 3 ? 1 : 0;
}

// Estimate counts how many of these ascending steps the number of averages has reached.
const int kAvrTable[] = {1, 2, 3, 4, 6, 8, 10, 12, 14, 16, 19, 22, 25, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64};

} // namespace

TKQ5::TKQ5()
    : unit(std::make_unique<TUnitOTDR>("SMD/1.31/1.55", 1310, 1550)), templ(std::make_unique<TSorData>()) {}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
TKQ5::~TKQ5() = default;

// ---- exchanges

bool TKQ5::Send(const char* word) {
    // Exactly four characters go out, without a terminator, so each command word must have at
    // least four.
    for (int i = 0; i < 4; ++i)
        if (!link->WriteByte(static_cast<uint8_t>(word[i]))) {
            error = kq5::kNoReply;
            return false;
        }
    return true;
}

bool TKQ5::Info(std::string& text) {
    if (error != 0 || !link)
        return false;
    if (!Send("INFO"))
        return false;
    uint8_t buffer[kq5::kInfoSize] = {};
    const int32_t n = link->Read(buffer, -kq5::kInfoSize);
    if (n <= 0) {
        error = kq5::kNoReply;
        return false;
    }
    // Any positive length is accepted, so a text shorter than the buffer is fine. It ends at the
    // first zero byte or at the number of bytes received.
    const size_t got = std::min<size_t>(static_cast<size_t>(n), sizeof buffer);
    text.assign(reinterpret_cast<const char*>(buffer), ::strnlen(reinterpret_cast<const char*>(buffer), got));
    return true;
}

void TKQ5::Setp() {
    if (error != 0 || !link)
        return;
    // With a range time of 50000 and a TAKT of 12.5 the range code is 50000 x 0.25 / 12.5 = 1000.
    const double code = TAKT > 0 ? rangeTime * 0.25 / TAKT : 0.0;
    const uint16_t range = Saturate<uint16_t>(code, nullptr);
    const uint16_t pulse = Saturate<uint16_t>(pulseWidth, nullptr);
    const uint16_t acc = Saturate<uint16_t>(accumulations, nullptr);
    // The request is 12 bytes in fixed order: the word, two single bytes and three big-endian
    // words. The && chain stops at the first write that fails.
    const bool sent = Send("SETP") && link->WriteByte(static_cast<uint8_t>(laserChannel)) &&
                      link->WriteByte(static_cast<uint8_t>(dataMode)) && link->WriteWordBE(range) &&
                      link->WriteWordBE(pulse) && link->WriteWordBE(acc);
    // The laser is switched before the result is looked at, so the unit follows the channel even
    // when sending failed.
    SetLaserAfterSetp();
    if (!sent) {
        error = kq5::kNoReply;
        return;
    }
    uint8_t reply[5] = {};
    if (link->Read(reply, 5) != 5) {
        error = kq5::kNoReply;
        return;
    }
    // The figures are taken over before the acknowledgement is checked, so a wrong one sets the
    // error but still leaves the new values. With TAKT 12.5, multiplier 1 and divisor 4 the sample
    // step is 6.25 ns.
    pointCount = Be16(reply);
    divisor = reply[2];
    multiplier = reply[3];
    // A divisor of 0 leaves no sample step: no trace is built from such a reply.
    sampleStep = divisor != 0 ? TAKT * 2.0 * multiplier / divisor : 0.0;
    if (reply[4] != kq5::kAck)
        error = kq5::kWrongAck;
}

void TKQ5::SetLaserAfterSetp() {
    // With two lasers the channel number and the laser index run in opposite directions: channel 1
    // is laser 0. This also undoes the reversal InitMeasure makes.
    unit->currentLaser = static_cast<int16_t>(unit->laserCount == 2 ? 1 - laserChannel : 0);
}

void TKQ5::Meas() {
    if (error != 0 || !link)
        return;
    // The reply word is only waited for; its value isn't used. The expected time comes from the
    // figures SETP left behind.
    uint16_t word = 0;
    if (!Send("MEAS") || !link->ReadWordBE(&word)) {
        error = kq5::kNoReply;
        return;
    }
    // 50000 ns x 4095 accumulations x divisor 1 gives 204 ms. Longer times wrap at 65536 as in a
    // 16-bit field, so 70000 becomes 4464.
    const double ms = std::trunc(1e-6 * rangeTime * accumulations * divisor);
    expectedMs = static_cast<uint16_t>(static_cast<int64_t>(std::fmod(std::max(ms, 0.0), 65536.0)));
}

void TKQ5::WaitReport() {
    if (error != 0 || !link)
        return;
    // The number of tries grows with the expected time: 204 ms gives 2 and 3000 ms gives 12. A
    // short read uses up one try.
    const int attempts = expectedMs * 2 / 600 + 2;
    for (int i = 0; i < attempts; ++i) {
        uint8_t report[3] = {};
        if (link->Read(report, 3) == 3) {
            cycleCount = Be16(report);
            reportTick_ = plat::TickMs();
            // A bad acknowledgement here is reported as a missing reply, unlike in SETP and CALC,
            // though the cycle count and tick have already been stored.
            if (report[2] != kq5::kAck)
                error = kq5::kNoReply;
            return;
        }
    }
    error = kq5::kNoReply;
}

// MeasStep calls this once an averaging has reached its planned cycles, before the whole trace is
// read.
void TKQ5::Calc() {
    if (error != 0 || !link)
        return;
    uint8_t ack = 0;
    if (!Send("CALC") || !link->ReadByte(&ack)) {
        error = kq5::kNoReply;
        return;
    }
    if (ack != kq5::kAck)
        error = kq5::kWrongAck;
}

void TKQ5::Data(int32_t start, int32_t step, int32_t count, TLinCode& run) {
    // The run is emptied before any check, so a refused or failed request leaves no samples of an
    // earlier read.
    run.Clear();
    if (error != 0 || !link || count <= 0 || step <= 0)
        return;
    const int type = dataMode;
    const int bytesPerValue = type == 1 ? 2 : 4;
    // The request's 16-bit fields; type 0 announces one value more than it reads.
    const int32_t maxCount = type == 0 ? 65534 : 65535;
    count = std::min(count, maxCount);
    // For 100 values, type 0 announces 101 and reads 405 bytes, type 1 reads 201 and type 2 reads
    // 401, the acknowledgement included. The extra value of type 0 is received but not stored.
    const uint16_t wire = static_cast<uint16_t>(type == 0 ? count + 1 : count);
    const uint8_t request[11] = {'D', 'A', 'T', 'A', static_cast<uint8_t>(type),
                                 static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start & 0xFF),
                                 static_cast<uint8_t>(step >> 8), static_cast<uint8_t>(step & 0xFF),
                                 static_cast<uint8_t>(wire >> 8), static_cast<uint8_t>(wire & 0xFF)};
    const int32_t length = count * bytesPerValue + (type == 0 ? 4 : 0) + 1;
    std::vector<uint8_t> reply(static_cast<size_t>(length));
    bool got = false;
    // A short reply repeats the whole request, up to four times in all; a failed write gives up at
    // once.
    for (int attempt = 0; attempt < 4 && !got; ++attempt) {
        if (!link->Write(request, sizeof request))
            break;
        got = link->Read(reply.data(), length) == length;
    }
    if (!got) {
        error = kq5::kNoReply;
        return;
    }
    run.start = start;
    run.step = step;
    run.count = count;
    run.values.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = &reply[static_cast<size_t>(i * bytesPerValue)];
        if (type == 1) {
            run.values[static_cast<size_t>(i)] = Be16(p);
        } else {
            // Type 0 carries a plain 32-bit integer. Type 2 carries the bits of a float, copied
            // with memcpy because a pointer cast would break aliasing rules, and then scaled to
            // thousandths: 12.3456 becomes 12346.
            const uint32_t bits = (static_cast<uint32_t>(Be16(p)) << 16) | Be16(p + 2);
            if (type == 0) {
                run.values[static_cast<size_t>(i)] = bits;
            } else {
                float x;
                std::memcpy(&x, &bits, 4);
                run.values[static_cast<size_t>(i)] = Saturate<uint32_t>(x * 1000.0 + 0.5, nullptr);
            }
        }
    }
    // Another acknowledgement raises no error: the values are kept and only the smoothing below is
    // left out.
    lastDataAck_ = reply.back() == kq5::kAck;
    // Long pulses smear the samples anyway: the instrument's smoothing follows them.
    if (type == 0 && pulseWidth >= 2500 && lastDataAck_) {
        const double w0 = pulseWidth >= 5000 ? 0.25 : 0.5;
        const double w1 = 1.0 - w0;
        // Each value is mixed with its already smoothed predecessor, so the loop has to run
        // forward. At weight 0.25, a sample of 2000 after 1000 becomes 1250.
        for (size_t i = 1; i < run.values.size(); ++i)
            run.values[i] = Saturate<uint32_t>(w0 * run.values[i] + w1 * run.values[i - 1], nullptr);
    }
}

// ---- device initialisation

int32_t TKQ5::InitDevice(const TOZMDevInfoDesktop* info, TPort* port) {
    // The error is cleared first, since Info refuses to run while one is set.
    error = 0;
    link = port;
    // Without new device info the earlier one stays in force.
    if (info)
        devInfo = *info;
    mfidText = TString();
    otdrText = TString();
    if (!link || link->status != 0) {
        error = kq5::kLinkNotOpen;
        return error;
    }
    if (!link->Reset()) {
        error = kq5::kNoReply;
        return error;
    }
    std::string text;
    if (!Info(text) || text.empty()) {
        // This replaces the more general code Info may have left.
        error = kq5::kNoInfo;
        return error;
    }
    // The text is kept because BuildTrace reads the header fields from it again.
    infoText = text.c_str();
    InterpretInfo();
    return error;
}

void TKQ5::InterpretInfo() {
    const std::string text = infoText.text;
    TIni ini;
    ini.ParseText(text.c_str(), text.size());
    unit->ReadSections(ini, "");
    // A text this short goes no further than the sections; the identifier, laser count and TAKT
    // keep their values.
    if (text.size() <= 4)
        return;
    TIniSection* top = ini.FindSection("");
    auto topText = [&](const char* key) { return top ? top->ReadString(key, "") : TString(); };
    unit->ID = topText("OMID");

    const int created = unit->laserCount;
    int count = 0;
    int w[2] = {0, 0};
    if (!ItemInt(text, "TL=", count))
        count = std::strchr(unit->ID.text, '/') ? IdWavelengths(unit->ID, w) : 1;
    // The count found on entry is the ceiling, which keeps the laser array in bounds: with 2
    // lasers, TL=5 gives 2 and TL=-1 gives 0.
    unit->laserCount = static_cast<int16_t>(std::clamp(count, 0, created));
    unit->SetFibreCodes();

    const int named = IdWavelengths(unit->ID, w);
    for (int k = 0; k < 2 && k < unit->laserCount; ++k) {
        TLaserOTDR& l = unit->lasers[k];
        char key[16];
        std::snprintf(key, sizeof key, "AWL%d=", k);
        int aw = 0;
        if (ItemInt(text, key, aw)) {
            // AW is held in tenths of a nanometre, NW in whole ones: AWL0=1310 gives 13100 and
            // 1310.
            l.AW = Saturate<uint16_t>(aw * 10.0, nullptr);
            l.NW = Saturate<uint16_t>(aw, nullptr);
            // The identifier names the nominal wavelengths: "/1310/1550" one each, "SM1310" one for both.
            const bool slashes = std::strchr(unit->ID.text, '/') != nullptr;
            const int index = slashes ? k : 0;
            // If the identifier names fewer wavelengths than there are lasers, the others keep the
            // rounded actual one.
            if (index < named)
                l.NW = Saturate<uint16_t>(w[index], nullptr);
        }
        double dt = 0;
        std::snprintf(key, sizeof key, "DT%d=", k);
        if (ItemDouble(text, key, dt))
            l.dT = dt;
        int n = 0;
        std::snprintf(key, sizeof key, "TPM%d=", k);
        if (ItemInt(text, key, n))
            l.Tmax = Saturate<uint16_t>(n, nullptr);
        std::snprintf(key, sizeof key, "LMM%d=", k);
        if (ItemInt(text, key, n))
            l.Lmax = Saturate<uint16_t>(n, nullptr);
    }
    mfidText = topText("MFID");
    unit->OMSN = topText("OTDR");
    const double takt = top ? top->ReadFloat("TAKT", 12.5) : 12.5;
    // A clock period that is no period would divide every range by zero.
    TAKT = std::isfinite(takt) && takt > 0 ? takt : 12.5;
}

// ---- laser figures

double TKQ5::LaserPower(int k) const {
    if (k < 0 || k >= unit->laserCount)
        return 0.0;
    const TLaserOTDR& l = unit->lasers[k];
    // swP is a reduction in dB: 20 mW with swP 10 gives 2 mW.
    return l.Ph_mW / std::pow(10.0, l.swP / 10.0);
}

int TKQ5::ElectricalTest() const {
    return unit->ID.Find("EL", 0) >= 0 ? 7 : 0;
}

int32_t TKQ5::PositionOf(double timeNs) const {
    const int k = unit->currentLaser;
    const double dT = k >= 0 && k < unit->laserCount ? unit->lasers[k].dT : 0.0;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // steps.
    if (!(sampleStep > 0))
        return 0;
    // With a step of 25 ns and no dT, 1000 ns lands on 40 - 1 = 39. Clamping comes before the
    // cast, which a value out of range would make undefined.
    const double p = std::trunc((timeNs + dT) / sampleStep - 1.0);
    if (!std::isfinite(p))
        return 0;
    return static_cast<int32_t>(std::clamp(p, 0.0, static_cast<double>(pointCount)));
}

// ---- services

double TKQ5::Estimate(const TParametersMF& p, double n) const {
    if (!link)
        return 0.0;
    // Zero in either field counts as 1, as both are divisors further down.
    const double serial = p.Serial != 0 ? p.Serial : 1;
    const double takt = p.Takt != 0 ? p.Takt : 1;
    double f = 1e-9 * p.LmaxNs * serial * n;
    const double k = 133.334;
    int d = 0;
    // An AVR of 5 reaches the steps 1, 2, 3 and 4, so d is 4 and adds 2000 to g.
    for (int a : kAvrTable)
        if (a <= p.AVR)
            ++d;
    double g = std::trunc(d * 500 + (p.L2 - p.L1) / (2000.0 / k * takt / serial));
    if (p.Flags.vG != 0) {
        const int laser = p.NumLaser;
        const bool flat = laser >= 0 && laser < unit->laserCount && unit->lasers[laser].FPl != 0;
        // A ScaleAVR of 4096 adds 2048 accumulations with a shift of 1 and 1024 with a shift of 2.
        const int shift = (p.Flags.ModeZ != 0 || p.Flags.lowM != 0 || flat) ? 1 : 2;
        const double h = static_cast<double>(p.ScaleAVR >> shift);
        f += h * p.LmaxNs * 1e-9 * serial;
        g += 500;
    }
    const double b = p.Flags.vA != 0 ? 7.0 : 5.0;
    // The overhead shrinks as takt grows: at takt 1 the time is multiplied by 1.078 with b = 5 and
    // by 1.109 with b = 7.
    f *= b / takt * 0.015625 + 1.0;
    const double speed = link->GetSpeed();
    if (!(speed > 0))
        return 0.0;
    return f + 3.0 * g / (0.1 * speed);
}

int32_t TKQ5::CyclesForTime(const TParametersMF& p, double x) const {
    const double serial = p.Serial != 0 ? p.Serial : 1;
    const double a = p.LmaxNs * 1e-9 * p.ScaleAVR * serial * 1.1;
    if (!(a > 0))
        return 0;
    // The first guess ignores transfer time and is then corrected by the overrun. If a cycle takes
    // 0.5 s and 10 s are wanted, b is 20; an estimate of 12 s takes off 4 and leaves 16.
    const double b = std::trunc(x / a + 0.5);
    return Saturate<int32_t>(b - (Estimate(p, b * p.ScaleAVR) - x) / a, nullptr);
}

// Returns 1 when the call was served and 0 for an unknown code or a missing argument.
int32_t TKQ5::ServiceFunction(int32_t code, int32_t* value, void* object) {
    switch (code) {
    case 1:
    case 2:
        // Codes 1 to 3 hand out pointers to the device's own objects: the host must not free them,
        // and they end with the device.
        if (!object)
            return 0;
        *static_cast<TString**>(object) = code == 1 ? &mfidText : &otdrText;
        return 1;
    case 3:
        if (!object)
            return 0;
        *static_cast<TUnitOTDR**>(object) = unit.get();
        return 1;
    case 8:
        if (!link || !value || !object)
            return 0;
        {
            const auto& p = *static_cast<const TParametersMF*>(object);
            *value = Saturate<int32_t>(Estimate(p, static_cast<double>(p.AVR) * p.ScaleAVR) * 1000.0, nullptr);
        }
        return 1;
    case 16:
        // `value` works both ways here: seconds come in and cycles go out.
        if (!link || !value || !object)
            return 0;
        *value = CyclesForTime(*static_cast<const TParametersMF*>(object), *value);
        return 1;
    case 18: {
        // The object is a pointer to a string pointer, and both levels may be null.
        auto* path = object ? *static_cast<TString**>(object) : nullptr;
        if (!path)
            return 0;
        paramFilePath = *path;
        TIni ini(paramFilePath.text);
        ini.Load(); // read as the instrument's file; nothing of it is used
        return 1;
    }
    default:
        return 0;
    }
}
