#pragma once
// Named profiles of the simulated instrument: what stands behind "OTD1:" (board, DSP, acquisition with
// its fibre link, an APD receiver) and the MEAS record a measurement on it is set up with. Tools, tests and
// the desktop's simulated port pick a profile by name; a new profile is one more row of the table in
// profiles.cpp.
#include "sim/board/acquisition.h"
#include "sim/board/services.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::board {

// One key of a MEAS record, as the file holds it.
struct MeasKey {
    std::string key;
    std::string value;
};

// A MEAS record: the keys in file order.
class MeasRecord {
public:
    MeasRecord() = default;
    explicit MeasRecord(std::vector<MeasKey> keys) : keys_(std::move(keys)) {}

    // Sets a key the board module reads (replacing its value, or appending it); false, and nothing
    // changed, for any other key. Keys match without regard to case, as ini keys do.
    bool Set(std::string_view key, std::string_view value);
    // The value of a key, when the record holds it.
    std::optional<std::string> Get(std::string_view key) const;
    const std::vector<MeasKey>& Keys() const { return keys_; }
    // The file text: the "[MEAS]" section, one key a line.
    std::string Text() const;

private:
    std::vector<MeasKey> keys_;
};

// The keys of the MEAS section the board module reads (and "Flags", the count the desktop writes).
const std::vector<std::string>& MeasKeyNames();
// The spelling of a known key as the record writes it; none for an unknown key.
std::optional<std::string> MeasKeyName(std::string_view key);
// Why the board module cannot take `value` for a known key (e.g. "is not an even whole number from 2 to
// 254"); empty when it can. The ranges are those the module reads the key into, plans with and writes into
// the trace without wrapping; an unknown key has no range here.
std::string MeasValueProblem(std::string_view key, std::string_view value);

struct SimProfile {
    std::string name;
    std::string summary; // one line for listings
    InstrumentProfile instrument;
    MeasRecord meas; // the model's default record with the profile's choices
};

// The names, in table order ("620", the default, first).
std::vector<std::string> SimProfileNames();
// The profile of that name (exact spelling); none when there is no such profile.
std::optional<SimProfile> FindSimProfile(std::string_view name);
// The profile of that name; std::invalid_argument with UnknownSimProfileText() when there is none.
SimProfile SimProfileByName(std::string_view name);
// "unknown simulator profile "x"; known profiles: 620, twoK, ..."
std::string UnknownSimProfileText(std::string_view name);

constexpr const char* kDefaultSimProfile = "620";

// A record whose pulse a user set (`given`: the keys set, in any case), fitted as the instrument's setup
// fits it to the pulse: the pulse's label ("Pulse") and value ("Pulse(nS)") follow each other when only
// one of them was set; and unless a sampling key ("Takt", "Serial", "X") was set as well, a pulse that
// would span fewer than two raster points is sampled with more phases per point ("Serial", doubled each
// time) until it spans two, as long as the range still fits the board's record. `clock` is the board's F
// (the sample step is 2000 / F ns). The result is a line for the user: the raster chosen, and why it stays
// coarser when it does; empty when the record's own raster serves.
std::string FitRecordToPulse(MeasRecord& record, const std::vector<std::string>& given, double clock);

// The range set on the command line, in km ("Lmax") or as its two-way time ("Lmax(nS)"): the other of the
// two follows it when only one was set (as the module reads them, GI x km x 6666.67 ns). The range asked
// in km (from the two-way time, at the speed of light), 0 when none was set.
double PairRangeKeys(MeasRecord& record, const std::vector<std::string>& given);

// The laser a record measures with, fitted to the unit's lasers (`given`: the keys set, in any case): a
// wavelength set alone ("WL") picks the laser that has it, a laser set alone ("NumLaser") brings its
// wavelength. A line for the user, naming the key and the value, when the unit has no such laser, no
// laser of that wavelength, or the laser set lacks the wavelength set; empty when the record fits.
std::string FitRecordToLasers(MeasRecord& record, const std::vector<std::string>& given,
                              const InstrumentProfile& instrument);

// Why the board cannot take the record's raster, naming the key and the value: more sampling phases
// per point ("Serial") or per pass ("X") than leave the board's record room for the range (the trace
// would end a fraction of the way), or more phase passes, times the gain ranges measured, than the
// module's phase table holds. `clock` is the board's F. Empty when it can.
std::string RasterProblem(const MeasRecord& record, double clock);

// A profile's instrument on a board's controller: the DSP, the acquisition of its fibre, the APD
// receiver (seen by the acquisition) when the profile has one, and the service traffic.
struct InstalledInstrument {
    std::shared_ptr<DspBoard> dsp;
    std::shared_ptr<BoardAcquisition> acquisition;
    std::shared_ptr<ApdReceiver> apd; // none for a plain receiver
    std::shared_ptr<BoardServices> services;
};
InstalledInstrument InstallInstrument(BoardSim& board, const InstrumentProfile& profile,
                                      ServiceProfile services = {});

} // namespace sim::board
