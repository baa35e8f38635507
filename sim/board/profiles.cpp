#include "sim/board/profiles.h"

#include "sim/board/services.h"
#include "sim/board/unit_memory.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace sim::board {

extern const char* const kMeas620Text; // generated from the instrument's "meas620.ini"

namespace {

bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(std::string_view s) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// The "MEAS" section of an ini text, keys in file order.
MeasRecord ParseMeas(std::string_view text) {
    std::vector<MeasKey> keys;
    bool inMeas = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[') {
            inMeas = SameKey(line, "[MEAS]");
            continue;
        }
        const size_t eq = line.find('=');
        if (inMeas && eq != std::string::npos)
            keys.push_back({Trim(std::string_view(line).substr(0, eq)), Trim(std::string_view(line).substr(eq + 1))});
    }
    return MeasRecord(std::move(keys));
}

// The instrument of the less sensitive gain ranges, measured with 1000 ns pulses calibrated at them.
void GainRanges(SimProfile& p, bool mRange) {
    p.instrument = GainRangeProfile(108, mRange);
    p.meas.Set("Pulse", "1000");
    p.meas.Set("Pulse(nS)", "1000");
    p.meas.Set("vG", "1");
    if (mRange)
        p.meas.Set("vM", "1");
}

// The interleaving board with an APD receiver whose bias the module can search (a bias range in the unit).
void InterleavingApd(SimProfile& p) {
    p.instrument = InterleavedProfile(108);
    ApdProfile apd;
    apd.fullScale = p.instrument.acquisition.fullScale;
    p.instrument.apd = apd;
    // The receiver is calibrated at the gain the module tunes the diode to (noise "kAPD" = 1.2 times the
    // dark noise): there the fibre's front fits the converter as on a unity-gain board.
    p.instrument.acquisition.signalCodes /= ApdReceiver::MultiplicationAt(apd, 1.2 * apd.sigma0);
    p.instrument.acquisition.unitText = WithUnitKey(UnitMemory::DefaultText(), "Unit", "PWMax", "63");
    p.meas.Set("Model", "650");
}

double NumberOf(const MeasRecord& r, std::string_view key, double otherwise) {
    const std::optional<std::string> v = r.Get(key);
    if (!v)
        return otherwise;
    double x = otherwise;
    const char* end = v->data() + v->size();
    return std::from_chars(v->data(), end, x).ec == std::errc{} ? x : otherwise;
}

bool Given(const std::vector<std::string>& given, std::string_view key) {
    return std::any_of(given.begin(), given.end(), [&](const std::string& g) { return SameKey(g, key); });
}

// Points the board's record holds over a range: the module keeps the whole range only up to this count.
constexpr double kRecordPoints = 16000.0;
// Phases per point: more leave each phase fewer points than lie before the fibre's start, and the trace
// ends before it.
constexpr int kMaxPhases = 512;

struct Row {
    const char* name;
    const char* summary;
    void (*shape)(SimProfile& p); // applied to the default instrument and record
};

const Row kProfiles[] = {
    {"620", "ten-bit board on 10 km (1 us pulse): connector -45 dB at 1 km, 0.30 dB splice at 4 km, reflective end",
     [](SimProfile&) {}},
    {"twoK", "two gain coefficients: a second converter channel 6 dB lower gives the companion trace",
     [](SimProfile& p) {
         p.meas.Set("twoK", "1");
         p.instrument.acquisition.second = AcquisitionProfile::SecondChannel{0, 0.25, 0.0};
     }},
    {"K2", "two-pass board: gain range word 0 reads a second converter sampling half a point earlier",
     [](SimProfile& p) {
         p.meas.Set("K2", "1");
         p.instrument.acquisition.second = AcquisitionProfile::SecondChannel{0, 1.0, -0.5};
     }},
    {"X2", "two sampling phases (X = 2): the board is prepared again for the second phase",
     [](SimProfile& p) { p.meas.Set("X", "2"); }},
    {"aGost", "a 60 km fibre on the 20 km range with \"aGost\": the window follows the fibre",
     [](SimProfile& p) {
         p.meas.Set("aGost", "1");
         p.instrument.acquisition.link =
             fibre::LinkBuilder().Fibre(1.0).Connector(0.5, -45.0).Fibre(3.0).Splice(0.30).Fibre(56.0).End(-14.0);
     }},
    {"time", "averaging by time: 10 s", [](SimProfile& p) {
         p.meas.Set("flTime", "1");
         p.meas.Set("Time(s)", "10");
     }},
    {"vG", "12 km whose front saturates the main range at 1000 ns: calibrated at the G range, 5 dB lower",
     [](SimProfile& p) { GainRanges(p, false); }},
    {"vGM", "as vG, with the M range 5 dB below the main range as well: one or two calibration traces",
     [](SimProfile& p) { GainRanges(p, true); }},
    {"vP", "12 km whose front saturates the main range at 1000 ns: calibrated at the laser's low power, 10 dB lower",
     [](SimProfile& p) {
         p.instrument = PowerStepProfile(108);
         p.meas.Set("vP", "1");
     }},
    {"670", "the device-670 board (its level output a register) on the link of \"620\"",
     [](SimProfile& p) {
         p.instrument = Board670Profile(108);
         p.meas.Set("Model", "670");
     }},
    {"ModeZ", "the interleaving board (device 650, twelve bits) with an APD receiver on the link of \"620\"",
     [](SimProfile& p) { InterleavingApd(p); }},
};

} // namespace

const std::vector<std::string>& MeasKeyNames() {
    static const std::vector<std::string> names = {
        "Model", "Unit", "Name", "GI", "BC", "Lmax", "Lmax(nS)", "L1", "L2", "dL", "Takt", "Sum", "Serial", "X",
        "Pulse", "Pulse(nS)", "NumLaser", "WL", "flTime", "AVR", "ScaleAVR", "Time(s)", "Fast(ms)", "Flags",
        // option flags
        "vA", "vA2", "vG", "lowG", "vM", "lowM", "M2", "vP", "lowPower", "vZ", "crcMode", "sseMode", "clcOffs",
        "clcLF", "aGost", "Beard", "SW_Filter", "SW_Filter2", "HW_Filter", "HW_Filter2", "hPoints", "ModeZ", "twoK",
        "Ch2", "sw12", "K2", "pwdXapd", "autoAPD", "PwrCtlRestrict"};
    return names;
}

std::optional<std::string> MeasKeyName(std::string_view key) {
    for (const std::string& n : MeasKeyNames())
        if (SameKey(n, key))
            return n;
    return std::nullopt;
}

namespace {

// What the module holds a key's value in: a whole number read with "%d" into a field of that width, or a
// number read with "%lg" whose use bounds it.
struct ValueRange {
    const char* key;
    bool whole;
    double lo, hi;
    bool loOpen = false; // lo itself is refused
    bool even = false;
};

constexpr double kInt32Min = -2147483648.0, kInt32Max = 2147483647.0;
// The trace record stores the range's time x 5 as a 32-bit number.
constexpr double kMaxRangeNs = 429496729.0;

const ValueRange kRanges[] = {
    {"Model", true, 0, 32767},
    {"GI", false, 1.0, 2.0},
    {"BC", false, -3276.7, 0},               // stored as -10 x dB in 16 bits
    {"Lmax", false, 0, 30000, true},         // km; its two-way time must stay within the record's range
    {"Lmax(nS)", false, 0, kMaxRangeNs, true},
    {"L1", false, 0, kMaxRangeNs},
    {"L2", false, 0, kMaxRangeNs},
    {"dL", false, 0, kMaxRangeNs},
    // The cycle command carries Takt / 2 in a signed byte: the board runs even periods only.
    {"Takt", true, 2, 254, false, true},
    {"Sum", false, 1, 255},                  // sent as one byte
    {"Serial", true, 1, kMaxPhases},
    {"X", true, 1, 32767},
    {"Pulse", false, 0, 32767, true},        // the trace's pulse width, 16 bits
    {"Pulse(nS)", false, 0, 13107, true},    // stored as 5 x ns in 16 bits
    {"NumLaser", true, 0, 32767},
    {"WL", true, 0, 32767},
    {"flTime", true, 0, 1},
    {"AVR", true, 1, 65535},
    {"ScaleAVR", true, 1, 65535},
    {"Time(s)", true, 0, 6553},              // stored in tenths of a second, 16 bits
    {"Fast(ms)", true, 0, 65535},
    {"hPoints", true, 0, 31},                // the module uses 2 to this power
};

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

} // namespace

std::string MeasValueProblem(std::string_view key, std::string_view value) {
    const std::optional<std::string> name = MeasKeyName(key);
    if (!name || *name == "Unit" || *name == "Name")
        return {};
    ValueRange r{"", true, kInt32Min, kInt32Max}; // a flag word, or the desktop's count "Flags"
    for (const ValueRange& k : kRanges)
        if (*name == k.key)
            r = k;
    const char* begin = value.data();
    const char* end = begin + value.size();
    double v = 0;
    bool parsed = false;
    if (r.whole) {
        long long n = 0;
        const auto [at, ec] = std::from_chars(begin, end, n);
        parsed = ec == std::errc{} && at == end;
        v = static_cast<double>(n);
    } else {
        const auto [at, ec] = std::from_chars(begin, end, v);
        parsed = ec == std::errc{} && at == end && std::isfinite(v);
    }
    const bool inRange = parsed && (r.loOpen ? v > r.lo : v >= r.lo) && v <= r.hi &&
                         (!r.even || static_cast<long long>(v) % 2 == 0);
    if (inRange)
        return {};
    std::string text = "is not ";
    text += r.even ? "an even whole number" : r.whole ? "a whole number" : "a number";
    text += r.loOpen ? " above " + Number(r.lo) + " up to " : " from " + Number(r.lo) + " to ";
    return text + Number(r.hi);
}

bool MeasRecord::Set(std::string_view key, std::string_view value) {
    const std::optional<std::string> name = MeasKeyName(key);
    if (!name)
        return false;
    for (MeasKey& k : keys_)
        if (SameKey(k.key, *name)) {
            k.value = std::string(value);
            return true;
        }
    keys_.push_back({*name, std::string(value)});
    return true;
}

std::optional<std::string> MeasRecord::Get(std::string_view key) const {
    for (const MeasKey& k : keys_)
        if (SameKey(k.key, key))
            return k.value;
    return std::nullopt;
}

std::string MeasRecord::Text() const {
    std::string text = "[MEAS]\n";
    for (const MeasKey& k : keys_)
        text += k.key + "=" + k.value + "\n";
    return text;
}

std::vector<std::string> SimProfileNames() {
    std::vector<std::string> names;
    for (const Row& r : kProfiles)
        names.emplace_back(r.name);
    return names;
}

std::optional<SimProfile> FindSimProfile(std::string_view name) {
    for (const Row& r : kProfiles) {
        if (name != r.name)
            continue;
        SimProfile p;
        p.name = r.name;
        p.summary = r.summary;
        p.instrument = TenBitProfile(108);
        p.meas = ParseMeas(kMeas620Text);
        // The link is measured with a 1 us pulse: the model's 100 ns pulse spans one raster point at this
        // range's sampling, and the analysis then records no front to start the fibre from.
        p.meas.Set("Pulse", "1000");
        p.meas.Set("Pulse(nS)", "1000");
        r.shape(p);
        return p;
    }
    return std::nullopt;
}

std::string FitRecordToPulse(MeasRecord& record, const std::vector<std::string>& given, double clock) {
    const bool valueSet = Given(given, "Pulse(nS)");
    const bool labelSet = Given(given, "Pulse");
    if (valueSet && !labelSet)
        record.Set("Pulse", record.Get("Pulse(nS)").value_or(""));
    else if (labelSet && !valueSet)
        record.Set("Pulse(nS)", record.Get("Pulse").value_or(""));
    if (!(valueSet || labelSet) || !(clock > 0))
        return {};
    for (const char* key : {"Takt", "Serial", "X"})
        if (Given(given, key))
            return {};

    const double pulseNs = NumberOf(record, "Pulse(nS)", 0);
    const double takt = NumberOf(record, "Takt", 2), x = std::max(1.0, NumberOf(record, "X", 1));
    const double rangeNs = NumberOf(record, "Lmax(nS)", 0);
    int serial = std::max(1, static_cast<int>(NumberOf(record, "Serial", 1)));
    auto pointNs = [&](int phases) { return takt * (2000.0 / clock) / phases / x; };
    if (!(pulseNs > 0) || pointNs(serial) <= 0)
        return {};
    const int own = serial;
    while (pulseNs < 2 * pointNs(serial) && rangeNs / pointNs(2 * serial) <= kRecordPoints && serial < kMaxPhases)
        serial *= 2;
    if (serial != own)
        record.Set("Serial", std::to_string(serial));

    const double gi = NumberOf(record, "GI", 1.468);
    const double metres = pointNs(serial) * 0.299792458 / (2 * gi);
    char line[200];
    if (pulseNs >= 2 * pointNs(serial))
        std::snprintf(line, sizeof line, "a %g ns pulse sampled every %.2f m (%d phases per point)", pulseNs, metres,
                      serial);
    else
        std::snprintf(line, sizeof line,
                      "a %g ns pulse sampled every %.2f m (%d phases per point), %.1f points per pulse: a finer "
                      "raster would not hold the %g km range in the board's record",
                      pulseNs, metres, serial, pulseNs / pointNs(serial), NumberOf(record, "Lmax", 0));
    return serial != own || pulseNs < 2 * pointNs(serial) ? std::string(line) : std::string();
}

double PairRangeKeys(MeasRecord& record, const std::vector<std::string>& given) {
    constexpr double kNsPerKm = 6666.666666666666; // the module's own factor, times GI
    const bool nsSet = Given(given, "Lmax(nS)"), kmSet = Given(given, "Lmax");
    if (!(nsSet || kmSet))
        return 0;
    const double gi = NumberOf(record, "GI", 1.468);
    if (kmSet && !nsSet)
        record.Set("Lmax(nS)", Number(NumberOf(record, "Lmax", 0) * gi * kNsPerKm));
    else if (nsSet && !kmSet)
        record.Set("Lmax", Number(NumberOf(record, "Lmax(nS)", 0) / (gi * kNsPerKm)));
    return NumberOf(record, "Lmax(nS)", 0) * 0.299792458 / (2 * gi) / 1000.0;
}

std::string FitRecordToLasers(MeasRecord& record, const std::vector<std::string>& given,
                              const InstrumentProfile& instrument) {
    const std::vector<fibre::Wavelength>& lasers = instrument.acquisition.laserWavelength;
    std::string have;
    for (size_t i = 0; i < lasers.size(); ++i)
        have += (i ? ", " : "") + std::to_string(i) + " (" + std::to_string(fibre::WavelengthNm(lasers[i])) + " nm)";
    const std::string units = std::to_string(lasers.size()) + (lasers.size() == 1 ? " laser: " : " lasers: ") + have;
    const bool laserSet = Given(given, "NumLaser"), wlSet = Given(given, "WL");
    const double laser = NumberOf(record, "NumLaser", 0);
    if (!(laser >= 0 && laser < static_cast<double>(lasers.size())))
        return "NumLaser=" + record.Get("NumLaser").value_or("") + ": the unit has no such laser; it has " + units;
    const int32_t ownNm = fibre::WavelengthNm(lasers[static_cast<size_t>(laser)]);
    if (!wlSet) {
        // The trace names the wavelength of the light that measured it.
        record.Set("WL", std::to_string(ownNm));
        return {};
    }
    const double nm = NumberOf(record, "WL", 0);
    if (laserSet) {
        if (nm != ownNm)
            return "WL=" + record.Get("WL").value_or("") + ": laser " + std::to_string(static_cast<int>(laser)) +
                   " (NumLaser) sends " + std::to_string(ownNm) + " nm; the unit has " + units;
        return {};
    }
    for (size_t i = 0; i < lasers.size(); ++i)
        if (fibre::WavelengthNm(lasers[i]) == nm) {
            record.Set("NumLaser", std::to_string(i));
            return {};
        }
    return "WL=" + record.Get("WL").value_or("") + ": no laser of the unit sends it; it has " + units;
}

std::string RasterProblem(const MeasRecord& record, double clock) {
    // The module's table of phase passes: one row per gain range measured, X cells each.
    constexpr double kPhaseCells = 4096;
    // The most points a trace file holds in one set (a reader refuses more).
    constexpr double kFilePoints = 1000000;
    const double x = NumberOf(record, "X", 1), serial = NumberOf(record, "Serial", 1);
    const int rows = 1 + (NumberOf(record, "vG", 0) != 0) + (NumberOf(record, "vM", 0) != 0);
    if (x * rows > kPhaseCells)
        return "X=" + record.Get("X").value_or("") + ": the board takes at most " +
               Number(std::floor(kPhaseCells / rows)) + " phase passes" +
               (rows > 1 ? " with " + std::to_string(rows) + " gain ranges measured" : std::string());
    if (!(clock > 0) || (serial <= 1 && x <= 1))
        return {};
    const double takt = NumberOf(record, "Takt", 2), rangeNs = NumberOf(record, "Lmax(nS)", 0);
    const double gi = NumberOf(record, "GI", 1.468);
    const double rangeKm = rangeNs * 0.299792458 / (2 * gi) / 1000.0;
    // Each pass fills the board's record with Serial phases per point; the X passes interleave.
    const double passPoints = rangeNs * serial / (takt * (2000.0 / clock));
    char line[300];
    if (serial > 1 && passPoints > kRecordPoints) {
        std::snprintf(line, sizeof line,
                      "Serial=%s: %.0f points over the %.4g km range, and the board's record holds %.0f: the trace "
                      "would end a fraction of the way",
                      record.Get("Serial").value_or("").c_str(), passPoints, rangeKm, kRecordPoints);
        return line;
    }
    if (passPoints * x > kFilePoints) {
        std::snprintf(line, sizeof line,
                      "X=%s: %.0f points over the %.4g km range, and a trace file holds at most %.0f",
                      record.Get("X").value_or("").c_str(), passPoints * x, rangeKm, kFilePoints);
        return line;
    }
    return {};
}

InstalledInstrument InstallInstrument(BoardSim& board, const InstrumentProfile& profile,
                                      ServiceProfile services) {
    InstalledInstrument i;
    i.dsp = InstallDsp(board, profile.dsp);
    i.acquisition = InstallAcquisition(*i.dsp, profile.acquisition);
    if (profile.apd) {
        i.apd = InstallApd(*i.dsp, *profile.apd);
        i.acquisition->AttachApd(i.apd);
    }
    i.services = InstallServices(*i.dsp, services);
    return i;
}

SimProfile SimProfileByName(std::string_view name) {
    std::optional<SimProfile> p = FindSimProfile(name);
    if (!p)
        throw std::invalid_argument(UnknownSimProfileText(name));
    return std::move(*p);
}

std::string UnknownSimProfileText(std::string_view name) {
    std::string text = "unknown simulator profile \"" + std::string(name) + "\"; known profiles:";
    const char* sep = " ";
    for (const Row& r : kProfiles) {
        text += sep;
        text += r.name;
        sep = ", ";
    }
    return text;
}

} // namespace sim::board
