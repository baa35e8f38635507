/*
 * Keeps the measurement settings in two matching forms, lists of texts for the host and indexes or
 * values in the parameter table. A choice enters through SetParam or ApplyTrace, moves a list's
 * selection, is copied into the table by an Apply step, and then the lists that depend on it are
 * rebuilt. Refresh goes the other way and derives the lists from the table, in dependency order:
 * laser, range, window, pulse, resolution, averaging. The laser in use lives in the device's unit
 * description, which these steps share with the table. Commit writes the result to the settings
 * files.
 */
#include "engine/otdr/meas_service.h"

#include "analysis/thresholds/thresholds.h"
#include "common/ini/ini.h"
#include "common/ini/numtext.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/saturate.h"
#include "common/instrument/unit.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "common/units/distunit.h"
#include "engine/otdr/otdr_device.h"
#include "links/port/devinfo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Scales a group index to the table's integer in steps of 1e-5, so 1.468 becomes 146800. Refresh
// undoes it with Index * 1e-5.
constexpr double kGiFactor = 99999.99999999999;
// Turns a coefficient in dB into the table's positive thousandths: -80 gives about 80000.8 before
// the conversion to an integer. Refresh undoes it with BC * -0.001.
constexpr double kBcFactor = -1000.0100001000009;

std::string Int(long n) { return std::to_string(n); }

// The caller splits the time. Minutes are not wrapped into hours, so 125 minutes print as
// "125:00".
std::string MinSec(long minutes, long seconds) {
    char b[48];
    std::snprintf(b, sizeof b, "%02ld:%02ld", minutes, seconds);
    return b;
}

// "%02ld:%02ld" read back as seconds; 0 when it does not parse.
long ParseMinSec(const char* text) {
    long m = 0, s = 0;
    // Both fields must convert: "01:30" gives 90, while a bare "30" fills only the minutes and
    // gives 0.
    if (std::sscanf(text, "%ld:%ld", &m, &s) != 2)
        return 0;
    return m * 60 + s;
}

// Text that is no number, and infinity or NaN, become 0, so the distance comparisons and window
// limits built on the result stay finite.
double ParseDouble(const char* text) {
    double x = 0;
    return numtext::ScanFloat(text, &x) && std::isfinite(x) ? x : 0.0;
}

// "%.2lg" without the process locale.
std::string TwoDigits(double x) {
    char b[64];
    // to_chars writes no terminator, so one byte is held back for the zero stored next. Two
    // significant digits turn 0.01532 into "0.015".
    const auto r = std::to_chars(b, b + sizeof b - 1, x, std::chars_format::general, 2);
    *r.ptr = 0;
    return b;
}

// Null stands for an index outside the vector, -1 included, so a table index can be passed
// unchecked. The pointer is good only until the vector changes.
template <class T> const T* At(const std::vector<T>& v, int i) {
    return i >= 0 && static_cast<size_t>(i) < v.size() ? &v[static_cast<size_t>(i)] : nullptr;
}

// The table keeps its indexes in 16 bits. A negative index becomes 0, which is what "count - 1" of
// an empty list turns into.
int16_t ToIndex(int i) { return static_cast<int16_t>(std::clamp(i, 0, 32767)); }

} // namespace

TString FormatFixed(double value, int decimals) { return TString(numtext::FormatFixed(value, decimals).c_str()); }

// The trace stores its group index in steps of 1e-5, and the user offset is taken off the time
// before the conversion. Without a positive index the answer is 0 km; without general parameters
// the offset counts as 0.
double TraceTimeToKm(const TSorData& trace, double time) {
    const int32_t gi = trace.fxdParams ? trace.fxdParams->GI : 0;
    if (gi <= 0)
        return 0;
    const double uo = trace.genParams ? trace.genParams->UO : 0;
    return TSorBlockFixedParameters::LightTimeToKmAt(gi * 1e-5, time - uo);
}

// ---- TParamList

std::vector<std::string> TParamList::Items() const {
    // Each item starts at a slash, so text without a leading slash yields no items, and "/a//b"
    // yields "a", an empty item and "b".
    std::vector<std::string> items;
    const std::string s(list.text);
    size_t p = 0;
    while (p < s.size() && s[p] == '/') {
        const size_t next = s.find('/', p + 1);
        items.push_back(s.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1));
        if (next == std::string::npos)
            break;
        p = next;
    }
    return items;
}

// Replaces the whole list and its count but leaves the selection alone. An item must not contain a
// slash, or it would be read back as two.
void TParamList::SetItems(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items)
        s += "/" + i;
    list = s.c_str();
    count = static_cast<int32_t>(items.size());
}

// Kind and enabled survive, so a list can be rebuilt without losing its role or its state in the
// host.
void TParamList::Clear() {
    list = "";
    count = 0;
    index = -1;
    current = "";
}

// Adding selects nothing: after Clear and a run of Add calls the index is still -1, so the
// builders finish with Select or set the current text themselves.
void TParamList::Add(const char* item) {
    list += "/";
    list += item;
    ++count;
}

TString TParamList::GetItem(int i) const {
    const std::vector<std::string> items = Items();
    if (i < 0 || items.empty())
        return TString();
    // Items before the last are returned whole. An index at or past the last one falls through and
    // answers with the last item.
    if (static_cast<size_t>(i) < items.size() - 1)
        return TString(items[static_cast<size_t>(i)].c_str());
    std::string last = items.back();
    // The last item may carry a suffix, which is cut at its first space, or at a hyphen when there
    // is no space: in "/10/20/40 km", item 2 is "40". With index 0 the hyphen is kept, so a lone
    // "-5" stays whole.
    size_t cut = last.find(' ');
    if (cut == std::string::npos && i > 0)
        cut = last.find('-');
    if (cut != std::string::npos)
        last.resize(cut);
    return TString(last.c_str());
}

// An empty list drops its selection; otherwise a negative index changes nothing and one too large
// takes the last item, so 9 in a list of four selects 3.
void TParamList::Select(int i) {
    if (count == 0) {
        index = -1;
        current = "";
        return;
    }
    if (i < 0)
        return;
    index = std::min(i, count - 1);
    current = GetItem(index);
}

// Compares whole texts and takes the first match. On failure the old selection stays, which lets
// ApplyTrace report a value that is not offered without having moved the list.
int TParamList::SelectText(const char* text) {
    for (int i = 0; i < count; ++i)
        if (GetItem(i) == text) {
            index = i;
            current = GetItem(i);
            return 1;
        }
    return 0;
}

int TParamList::SelectNearest(const char* text, int nearestKind) {
    double target = 0;
    // The kind decides how both sides are read. Kind 3 takes the text as whole seconds, kind 6 as
    // mm:ss, the rest as a number; the items are numbers only for kind 2 and mm:ss otherwise.
    if (nearestKind == 3) {
        int32_t s = 0;
        target = numtext::ScanInt(text, &s) ? s : 0;
    } else if (nearestKind == 6) {
        target = static_cast<double>(ParseMinSec(text));
    } else {
        target = ParseDouble(text);
    }
    // The starting distance is also a limit: if no item lies closer than 99999, the selection
    // stays as it was and the result is 2.
    double best = 99999.0;
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        const TString item = GetItem(i);
        const double v = nearestKind == 2 ? ParseDouble(item.text) : static_cast<double>(ParseMinSec(item.text));
        const double d = std::fabs(v - target);
        // The strict comparison gives a tie to the earlier item: 45 seconds lies 15 from both
        // "00:30" and "01:00", and "00:30" wins when it comes first.
        if (d < best) {
            best = d;
            chosen = i;
        }
    }
    if (chosen >= 0)
        Select(chosen);
    return best < 1e-5 ? 1 : 2;
}

// Replaces one item by splitting and rejoining the list. The current text follows only when that
// item is the selected one, which is why UpdateAveraging selects item 0 before it writes there.
void TParamList::SetItem(int i, const char* text) {
    if (i < 0 || i >= count)
        return;
    std::vector<std::string> items = Items();
    if (static_cast<size_t>(i) >= items.size())
        return;
    items[static_cast<size_t>(i)] = text;
    SetItems(items);
    if (index == i)
        current = text;
}

// ---- TMeasParams: construction and support

TMeasParams::TMeasParams(TOtdrDevice* dev, TDistanceUnit* units) : device(dev), units_(units) {
    // A unit passed in is borrowed and must outlive this object; without one, a private unit is
    // created and owned here.
    if (!units_) {
        ownUnits_ = std::make_unique<TDistanceUnit>();
        units_ = ownUnits_.get();
    }
    // The device must not be null, since its model number and table path are read at once.
    table = std::make_unique<TArrayParameters>(device->modelNumber, device->paramTablePath.text);
    // Starting contents only. UpdateAveraging later rebuilds the list of the mode in use from the
    // table and overwrites just the first item of the other, so these lists are never empty when
    // it does so.
    for (const char* c : {"1", "2", "4", "8", "16", "32", "64", "128", "256", "512", "1024"})
        avrCount.Add(c);
    for (const char* t : {"00:05", "00:15", "00:30", "01:00", "03:00", "10:00", "30:00"})
        avrTime.Add(t);
    // The later steps never rebuild this list; they change only its selection or its current text.
    for (const char* p : {"17", "256", "1024", "4096"})
        points.Add(p);
}

// Defined here because the header only forward-declares TDistanceUnit, and unique_ptr needs the
// complete type to delete it.
TMeasParams::~TMeasParams() = default;

// Creates the unit description on first use, so callers always get an object, though it may hold
// no current laser.
TUnitOTDR& TMeasParams::Unit() const {
    if (!device->unit)
        device->unit = std::make_unique<TUnitOTDR>();
    return *device->unit;
}

double TMeasParams::ToHost(double km) const { return units_->FromKmCurrent(km); }
double TMeasParams::ToKm(double x) const { return units_->ToKmCurrent(x); }
// The finer unit is for point spacings, which are far smaller than the ranges and window limits
// that ToHost converts.
double TMeasParams::ToSmall(double km) const { return units_->KmToFine(km); }

TString TMeasParams::DistanceText(double km) const {
    char b[128];
    units_->FormatCurrent(b, km, false);
    return TString(b);
}

TString TMeasParams::ShortText(double x) const {
    char b[128];
    units_->FormatRounded(b, x, x, true);
    return TString(b);
}

// The time is phases times range value times points scale. With no current range it is 0.
// UpdateAveraging uses the same product with ten percent added.
double TMeasParams::CycleTimeFactor(const TArrayParameters& t) {
    const TRangeEntry* r = t.CurrentRange();
    return MeasuredSerial(t, t.iCikl) * (r ? r->Value : 0) * t.curScaleAVR * 1e-9;
}

// The value goes in and comes out: for a count it holds the seconds on entry. The record is filled
// from the table at each call, so the table must already hold the new choice. False means no
// service function or no answer, and the caller falls back on its own estimate.
bool TMeasParams::AskModule(int32_t code, int32_t& value) {
    if (!device->MD_ServiceFunction)
        return false;
    TParametersMF record;
    record.SetFrom(*table, Unit());
    return device->MD_ServiceFunction(device->deviceHandle, code, &value, &record) != 0;
}

// A missing key is off and a number is on when it is not 0. A key that is present without a
// readable number answers with "loose", so the caller decides what mere presence means.
bool TMeasParams::FlagOn(const char* key, bool loose) const {
    const TIniKey* k = table->flags ? table->flags->FindKey(key) : nullptr;
    if (!k)
        return false;
    int32_t v = 0;
    const bool number = k->HasValue() && numtext::ScanInt(k->Value(), &v);
    return number ? v != 0 : loose;
}

// A negative index from the host keeps the present choice, but the Apply step that follows in
// SetParam still runs.
void TMeasParams::SelectByIndex(TParamList& list, int value) {
    if (value >= 0)
        list.Select(value);
}

// ---- Rebuilding the lists

void TMeasParams::Refresh() {
    // Works from the table alone, so a choice must be in the table before this is called or it is
    // lost.
    TUnitOTDR& u = Unit();
    laser.Clear();
    for (int i = 0; i < u.laserCount; ++i)
        laser.Add(u.GetLaserName(i).text);
    laser.enabled = u.laserCount >= 2 ? 1 : 0;
    laser.Select(u.currentLaser);

    // Value, step, upper and lower limit: the index moves in steps of 0.00001 between 1 and 2.
    groupIndex = {table->Index * 1e-5, 1e-5, 2.0, 1.0};

    range.Clear();
    const TLaserOTDR* cur = u.CurrentLaser();
    // Stops at the first range beyond the laser's Lmax instead of skipping it, so positions in the
    // list equal rows of the table. ApplyDistance relies on that when it stores the list index as
    // iRange.
    for (const TRangeEntry& r : table->ranges) {
        if (cur && r.Label > cur->Lmax)
            break;
        range.Add(ShortText(ToHost(r.Label)).text);
    }
    range.Select(table->iRange);

    backscatter = {table->BC * -0.001, 0.1, -40.0, -90.0};
    // Manual points are dropped on each rebuild, so the scale computed from the table applies
    // again.
    manualPoints = 0;
    UpdatePoints();
    wlFlag = table->WLFlag != 0;
    BuildWindowLists(0);
    // The pulse decides how finely each cycle samples: the pulse first, then the resolutions.
    BuildPulseList();
    BuildResolutionList();
    timeMode = table->flTime != 0;
    // UpdatePoints has already run this once, but with the previous time mode and before the pulse
    // and resolution were settled; the result has to be computed again.
    UpdateAveraging();
    BuildFastTimeList();
    ReadFilterFlags();
}

// "which" names the limit just edited: 1 keeps the start and rebuilds the end list, 2 the reverse,
// 0 rebuilds both. Both limits are first brought inside the range.
void TMeasParams::BuildWindowLists(int which) {
    const TRangeEntry* r = table->CurrentRange();
    if (!r)
        return;
    const double label = r->Label;
    if (table->Lbeg < 0)
        table->Lbeg = 0;
    if (table->Lend > label)
        table->Lend = label;
    if (which != 1) {
        // An empty or reversed window is opened by moving the edited limit, not the other one: a
        // start set at or past the end goes back to 0, and an end set at or before the start goes
        // to the full range.
        if (table->Lbeg >= table->Lend) {
            table->Lend = label;
            end.current = DistanceText(table->Lend);
        }
        start.Clear();
        start.current = DistanceText(table->Lbeg);
    }
    if (which != 2) {
        if (table->Lbeg >= table->Lend) {
            table->Lbeg = 0;
            start.current = DistanceText(table->Lbeg);
        }
        end.Clear();
        end.current = DistanceText(table->Lend);
    }
    // Divides the range into Diskret equal steps. A range of 20 in 4 steps with the window 5 to 15
    // offers 0, 5, 10 as starts and 10, 15, 20 as ends. The test for Diskret > 0 keeps the
    // division from zero.
    for (int k = 0; k <= r->Diskret && r->Diskret > 0; ++k) {
        const double d = static_cast<double>(k) / r->Diskret * label;
        if (which != 1 && d < table->Lend)
            start.Add(DistanceText(d).text);
        if (which != 2 && d > table->Lbeg)
            end.Add(DistanceText(d).text);
    }
}

void TMeasParams::BuildResolutionList() {
    resolution.Clear();
    candidates.clear();
    const TRangeEntry* r = table->CurrentRange();
    const double V = r ? r->Value : 0;
    for (size_t i = 0; r && i < table->cikls.size(); ++i) {
        const TCiklEntry& c = table->cikls[i];
        if (V < c.Lmin)
            continue;
        // The parts of the range outside the window, scaled to the unit of the range value and
        // capped by the cycle's own offsets, are credited to the cycle below.
        const double a = std::min(table->Lbeg * 10000, c.OffsBeg);
        const double b = std::min(V - table->Lend * 10000, c.OffsEnd);
        // A cycle fits when the range is within Lmax, or when the credit makes up for the excess
        // plus 7.5 percent of the range. With Lmax 100000, a range of 110000 and a credit of
        // 20000, the limit is 111750 and the cycle fits.
        if (V <= c.Lmax || V <= c.Lmax - 0.07500000000000001 * V + b + a)
            candidates.push_back(static_cast<int>(i));
    }
    resolution.Add("AUTO");
    // Keeps the first, middle and last: seven candidates leave numbers 0, 3 and 6. AutoSelectCycle
    // depends on this order.
    if (candidates.size() > 3)
        candidates = {candidates.front(), candidates[candidates.size() / 2], candidates.back()};
    // Each item names the spacing the trace will have: a pulse shorter than two of a cycle's points is
    // sampled with more phases than the cycle's own. Cycles the pulse samples alike give one item, which
    // stands for the first of them whatever was chosen before: the slots are stored through Auto (a
    // section resets it), so only the item, not the cycle behind it, survives a store.
    listed.clear();
    std::vector<std::string> texts;
    const double gi = table->Index * 1e-5;
    for (int i : candidates) {
        // The factor is half the speed of light in km per ns, since the light travels out and
        // back. A sampling of 10 ns at index 1.468 gives about 0.00102 km, roughly one metre.
        const double km = gi > 0 ? MeasuredSamplingNs(*table, i) / gi * 0.00014989625 : 0.0;
        const std::string text = ShortText(ToSmall(km)).text;
        if (std::find(texts.begin(), texts.end(), text) != texts.end())
            continue;
        texts.push_back(text);
        listed.push_back(i);
        resolution.Add(text.c_str());
    }
    if (table->IsAutoCM) {
        resolution.Select(0);
    } else {
        // Item 0 is AUTO, so the cycle in listed[0] is item 1. A stored cycle that is no longer
        // listed falls to item 1, or to AUTO when nothing is listed.
        const auto it = std::find(listed.begin(), listed.end(), table->iCikl);
        resolution.Select(it != listed.end() ? static_cast<int>(it - listed.begin()) + 1 : (listed.empty() ? 0 : 1));
    }
    ApplyResolution();
}

void TMeasParams::ApplyResolution() {
    // The same offset in reverse: item 2 stores listed[1]. AUTO, or no selection, hands the choice
    // to AutoSelectCycle. Both paths end in UpdateAveraging, because the cycle changes the time of
    // a pass.
    if (resolution.index > 0 && static_cast<size_t>(resolution.index) <= listed.size()) {
        table->IsAutoCM = 0;
        table->iCikl = ToIndex(listed[static_cast<size_t>(resolution.index - 1)]);
        UpdateAveraging();
        return;
    }
    table->IsAutoCM = 1;
    AutoSelectCycle();
}

void TMeasParams::AutoSelectCycle() {
    const size_t n = candidates.size();
    if (n > 0) {
        // The usual choice is the second candidate, the middle one of three. Without candidates
        // the stored cycle is left alone.
        table->iCikl = ToIndex(n == 1 ? candidates[0] : candidates[1]);
        const TPulseEntry* p = table->CurrentPulse();
        const TRangeEntry* r = table->CurrentRange();
        // A pulse under 12 ns on a range under 21 km takes the first candidate, but only with both
        // filters off. Here a filter key without a number counts as on. Ranges over 80 km take the
        // last candidate.
        if (p && r && p->Value < 12.0 && !FlagOn("HW_Filter", true) && !FlagOn("HW_Filter2", true) && r->Label < 21.0)
            table->iCikl = ToIndex(candidates[0]);
        if (r && r->Label > 80.0)
            table->iCikl = ToIndex(candidates.back());
    }
    UpdateAveraging();
}

void TMeasParams::BuildPulseList() {
    pulse.Clear();
    const TLaserOTDR* l = Unit().CurrentLaser();
    if (!l)
        return;
    // The result is used as a row count: rows 0 to n - 1 may be offered for this laser.
    const int n = table->SelectAutoPulse(l->Tmax, l->Qmin, 0);
    // Pulses the board cannot fire could never measure: the list begins past them (the longest offered
    // stays, whatever the board).
    firstPulse = 0;
    while (firstPulse < n - 1 && !BoardFires(table->pulses[static_cast<size_t>(firstPulse)]))
        ++firstPulse;
    for (int i = firstPulse; i < n; ++i)
        pulse.Add(Int(static_cast<long>(table->pulses[static_cast<size_t>(i)].Label)).c_str());
    // The table's pulse stays a row of the table, also when no pulse is offered.
    if (table->iPulse >= n)
        table->iPulse = ToIndex(n - 1);
    if (table->iPulse < firstPulse) {
        // A stored pulse the board cannot fire (an older setting) stays stored and named, no item chosen:
        // the run refuses it with its reason, and nothing changes it unasked.
        pulse.index = -1;
        // Names the stored row although it is not in the list; the index of -1 set above tells the
        // host that no item is chosen.
        pulse.current = Int(static_cast<long>(table->pulses[static_cast<size_t>(table->iPulse)].Label)).c_str();
        return;
    }
    // List positions are offset from table rows: with firstPulse 2, table row 5 is item 3. Storing
    // a choice adds firstPulse back.
    pulse.Select(table->iPulse - firstPulse);
    if (pulse.index < 0)
        pulse.Select(pulse.count - 1);
}

bool TMeasParams::BoardFires(const TPulseEntry& p) const {
    const double clock = device && device->info ? device->info->clock : 0.0;
    // Written as a negation so that a NaN clock is treated like a missing one.
    if (!(clock > 0))
        return true;
    // The board module's own rule of its refusal.
    TParametersMF record;
    record.PulseNs = p.Value;
    return PulseWord(&record, clock) >= 1;
}

void TMeasParams::UpdateAveraging() {
    // Ties the averaging count and time together: one is the user's choice and the other is
    // derived from it. It must run after a change of range, cycle, pulse, points or mode.
    uint16_t scale = table->CalcScaleAVR(true);
    int32_t manual = 0;
    // The manual number replaces the computed scale only when manual mode is on and the text reads
    // as an integer.
    if (manualPoints && numtext::ScanInt(points.current.text, &manual))
        scale = static_cast<uint16_t>(manual);
    table->curScaleAVR = scale;
    const TRangeEntry* r = table->CurrentRange();
    // One pass takes the range once for every phase the measurement samples with.
    const double t = MeasuredSerial(*table, table->iCikl) * (r ? r->Value : 0) * scale * 1.1000000000000001e-9;
    // Takes the last entry of the table's counts as the largest, and never less than 1, so the
    // clamp below has a valid range.
    const long maxCount = table->avrs.empty() ? 1 : std::max<long>(1, table->avrs.back());

    if (timeMode) {
        // Times are offered up to 8 seconds beyond the longest run. At 0.01408 seconds a pass and
        // at most 1000 passes the bound is 22.08, so 15 seconds is offered and 30 is not.
        const double longest = static_cast<double>(maxCount) * t + 8.0;
        avrTime.Clear();
        for (uint16_t s : table->times)
            if (s <= longest)
                avrTime.Add(MinSec(s / 60, s % 60).c_str());
        // Even when every time is too long, the shortest is offered: the list is never empty.
        if (avrTime.count == 0 && !table->times.empty()) {
            const uint16_t s = *std::min_element(table->times.begin(), table->times.end());
            avrTime.Add(MinSec(s / 60, s % 60).c_str());
        }
        // The offered list may have become shorter than the stored index; the table is corrected
        // so that both name the same time.
        if (table->iTime >= avrTime.count)
            table->iTime = ToIndex(avrTime.count - 1);
        avrTime.Select(table->iTime);
        table->TimeA = avrTime.current.SubString(0, TArrayParameters::kMaxTimeA);
        const long s = ParseMinSec(avrTime.current.text);
        int32_t value = static_cast<int32_t>(s);
        long count = 0;
        if (AskModule(measT44::kServiceCountForTime, value))
            count = value;
        else
            count = t > 0 ? static_cast<long>(s / t + 0.5) : 1;
        count = std::clamp(count, 1L, maxCount);
        table->avrMultiplier = static_cast<uint16_t>(count);
        table->NAVRifTime = static_cast<uint16_t>(count);
        // Item 0 serves as the place to show the derived count. It is selected first so that
        // SetItem also updates the current text, and the list is then disabled because the count
        // is not the user's to choose.
        avrCount.Select(0);
        avrCount.SetItem(0, Int(count).c_str());
        avrCount.Select(0);
        avrCount.enabled = 0;
        avrTime.enabled = 1;
        return;
    }

    avrCount.Clear();
    for (uint16_t a : table->avrs)
        avrCount.Add(Int(a).c_str());
    avrCount.Select(table->iAVR);
    // An index outside the table's counts falls back to a single pass.
    const uint16_t* count = At(table->avrs, table->iAVR);
    table->avrMultiplier = count ? *count : 1;
    int32_t value = 0;
    long ms = 0;
    if (AskModule(measT44::kServiceDuration, value))
        ms = value;
    else
        ms = instrument::Saturate<long>(table->avrMultiplier * t * 1000, nullptr);
    // Splits milliseconds into minutes and seconds: 95000 gives 1 and 35, shown as "01:35".
    const std::string text = MinSec(static_cast<long>(ms * 0.001 * 0.016666666666666666), static_cast<long>(ms * 0.001) % 60);
    avrTime.Select(0);
    avrTime.SetItem(0, text.c_str());
    avrTime.Select(0);
    table->TimeA = text.c_str();
    avrCount.enabled = 1;
    avrTime.enabled = 0;
}

void TMeasParams::UpdatePoints() {
    // Manual mode starts from the scale computed for the present settings; UpdateAveraging then
    // reads this text back as the manual value.
    if (manualPoints)
        points.current = Int(table->CalcScaleAVR(true)).c_str();
    UpdateAveraging();
}

void TMeasParams::BuildFastTimeList() {
    fastTime.Clear();
    for (uint16_t ms : table->fasts) {
        // The table holds milliseconds and the host sees seconds with one decimal: 500 becomes
        // "0.5".
        std::string s = numtext::FormatFixed(ms * 0.001, 1);
        while (s.size() < 3)
            s = " " + s;
        fastTime.Add(s.c_str());
    }
    // With no fast times the table index becomes 0, while the list's own index stays -1.
    if (table->iFast >= fastTime.count)
        table->iFast = ToIndex(fastTime.count - 1);
    fastTime.Select(table->iFast);
}

void TMeasParams::ReadFilterFlags() {
    if (!table->flags) {
        unfiltered = 1;
        lowPower = 0;
        return;
    }
    // The member is the inverse of the flags: either filter being on clears it. A key without a
    // number counts as off here, unlike in AutoSelectCycle.
    unfiltered = (FlagOn("HW_Filter", false) || FlagOn("HW_Filter2", false)) ? 0 : 1;
    lowPower = FlagOn("lowPower", false) ? 1 : 0;
}

void TMeasParams::WriteFilterFlags() {
    // Only keys the table already has are written, and both filter keys receive the same value.
    if (table->flags) {
        for (const char* key : {"HW_Filter", "HW_Filter2"})
            if (TIniKey* k = table->flags->FindKey(key))
                k->SetInteger(unfiltered != 1 ? 1 : 0);
        if (TIniKey* k = table->flags->FindKey("lowPower"))
            k->SetInteger(lowPower);
    }
    // The automatic cycle depends on the filter flags, so it is picked again; a cycle the user
    // chose is kept.
    if (table->IsAutoCM)
        AutoSelectCycle();
}

// ---- Applying choices

void TMeasParams::ApplyLaser() {
    TUnitOTDR& u = Unit();
    // The unit's current laser is set first, because the section loaded next is looked up by that
    // laser's name.
    if (laser.index >= 0 && laser.index < u.laserCount)
        u.currentLaser = static_cast<int16_t>(laser.index);
    table->LoadLaserSection(device->laserFilePath.text, u.GetCurrentLaserName().text);
    Refresh();
}

void TMeasParams::ApplyGroupIndex() {
    table->Index = instrument::Saturate<int32_t>(groupIndex.value * kGiFactor + 1e-8, "Index");
    // The spacing shown for each cycle is computed from the index, so the texts are out of date
    // until the list is rebuilt.
    BuildResolutionList();
}

void TMeasParams::ApplyDistance(int kind) {
    if (kind == 0) {
        if (range.index >= 0)
            table->iRange = ToIndex(range.index);
        // A new range discards the old window and opens the full length. This has to precede
        // Refresh, which builds the window lists from these two values.
        table->Lbeg = 0;
        if (const TRangeEntry* r = table->CurrentRange())
            table->Lend = r->Label;
        Refresh();
    } else if (kind == 1) {
        // The current text is in the host's length unit, while the table keeps kilometres.
        table->Lbeg = ToKm(ParseDouble(start.current.text));
        BuildWindowLists(1);
        BuildResolutionList();
    } else {
        table->Lend = ToKm(ParseDouble(end.current.text));
        BuildWindowLists(2);
        BuildResolutionList();
    }
    // Any change of distance returns the resolution to AUTO, so a caller that wants a fixed
    // resolution must set it afterwards.
    resolution.Select(0);
    table->IsAutoCM = 1;
    AutoSelectCycle();
}

void TMeasParams::ApplyAveraging(int kind) {
    // Kind 0 stores the mode, 1 the count and 2 the time. An empty selection stores nothing, but
    // the averaging is still recomputed.
    if (kind == 0)
        table->flTime = timeMode;
    else if (kind == 1 && avrCount.index >= 0)
        table->iAVR = ToIndex(avrCount.index);
    else if (kind == 2 && avrTime.index >= 0)
        table->iTime = ToIndex(avrTime.index);
    UpdateAveraging();
}

// ---- Files

void TMeasParams::ReloadTable(bool reload) {
    if (reload)
        table = std::make_unique<TArrayParameters>(device->modelNumber, device->paramTablePath.text);
    TUnitOTDR& u = Unit();
    TString name = u.GetCurrentLaserName();
    // Without a laser file to read (none yet, or one set aside as unreadable) the laser in use is the one
    // measured: a run with every wavelength off would measure nothing.
    if (table->LoadLaserFile(device->laserFilePath.text, u.ID.text, name) == 0)
        table->WLFlag = 1;
    u.SelectLaser(name.text);
    Refresh();
}

int TMeasParams::Commit(int mode) {
    TUnitOTDR& u = Unit();
    TParametersMF record;
    record.SetFrom(*table, u);
    TIni ini(device->measParamPath.text);
    record.WriteSection(ini, "");
    const int saved = ini.Save();
    if (saved != 0)
        return saved;
    // Mode 1 stops after the measurement parameter file; the others also store the laser's
    // settings and go on to its thresholds.
    if (mode != 1) {
        const TString name = u.GetCurrentLaserName();
        table->SaveLaserFile(device->laserFilePath.text, u.ID.text, name.text);
        if (device->thresholds)
            device->thresholds->ReadWrite(name.text, "r");
    }
    return 0;
}

int TMeasParams::LoadSettingsFile(const char* path) {
    TIni ini(path);
    // Load reports success as 0, while this method returns 1 for success. On failure the table and
    // lists are left unchanged.
    if (ini.Load() != 0)
        return 0;
    table->ReadLaserSection(ini, "ZRxxxx");
    Refresh();
    return 1;
}

// The result is dropped: if the default file cannot be loaded, the present settings stay.
void TMeasParams::LoadDefaultSettings() { LoadSettingsFile(device->defaultLaserPath.text); }

TString TMeasParams::GetLaserText(int code, int i) const {
    const TUnitOTDR& u = *device->unit;
    if (i < 0 || i >= u.laserCount || !u.lasers)
        return TString("Laser Indxex out Of Range");
    if (code == 78 || code == 96)
        return u.lasers[i].CN;
    return TString(kUnknown);
}

// ---- A measured trace's parameters

int TMeasParams::ApplyTrace(const TSorData& trace) {
    // Replays the trace's settings through the same lists the host uses. The trace must have its
    // fixed and general parameters. A setting that is not offered ends the work with a code, and
    // the steps already applied stay applied.
    const TSorBlockFixedParameters& f = *trace.fxdParams;
    const uint16_t flags = trace.ozmParams ? trace.ozmParams->flags : 0;
    if (flags & 0x0001)
        return kFastTrace;

    TUnitOTDR& u = Unit();
    int k = -1;
    for (int i = 0; i < u.laserCount && k < 0; ++i)
        if (u.lasers[i].NW == static_cast<uint16_t>(trace.genParams->NW))
            k = i;
    if (k < 0)
        return kNoLaser;
    laser.Select(k);
    u.currentLaser = static_cast<int16_t>(k);
    table->LoadLaserSection(device->laserFilePath.text, u.GetCurrentLaserName().text);
    Refresh();

    // The range is matched to the nearest offered one, compared in the host's unit. ApplyDistance
    // opens the full window, which is narrowed further down once the pulse and averaging are set.
    range.SelectNearest(ShortText(ToHost(TraceTimeToKm(trace, f.AR))).text, 2);
    ApplyDistance(0);

    const double point = f.TimeToPoint(f.AO);
    size_t seg = 0;
    long cumulative = 0;
    // Finds the pulse segment that holds the start of the window. With segments of 1000 and 3000
    // points and a start at point 1500, the running sum passes it in the second, so the second
    // pulse width is used.
    for (seg = 0; seg < f.NPPW.size(); ++seg) {
        cumulative += f.NPPW[seg];
        if (cumulative > point)
            break;
    }
    // A start beyond the last point uses the last segment.
    if (seg >= f.NPPW.size() && seg > 0)
        seg = f.NPPW.size() - 1;
    const int width = seg < f.PWU.size() ? f.PWU[seg] : 0;
    if (!pulse.SelectText(Int(width).c_str()))
        return kNotOffered;
    table->iPulse = ToIndex(firstPulse + pulse.index);
    if (table->IsAutoCM)
        AutoSelectCycle();

    timeMode = (flags & 0x8000) ? 1 : 0;
    table->flTime = timeMode;
    UpdateAveraging();

    const bool valid = trace.workRecord.AcqState != 0;
    if (timeMode) {
        const long x = valid ? trace.workRecord.AvgTime : f.AT;
        // The stored time is in tenths of a second: 300 gives "00:30".
        avrTime.SelectNearest(MinSec(x / 600, (x / 10) % 60).c_str(), 6);
        ApplyAveraging(2);
    } else {
        // The divisor is never 0: a missing or zero NASF counts as 1.
        const uint16_t nasf = trace.ozmParams && trace.ozmParams->NASF ? trace.ozmParams->NASF : 1;
        const long count = valid ? trace.workRecord.Averages : f.NAV / nasf;
        if (!avrCount.SelectText(Int(count).c_str()))
            return kNotOffered;
        ApplyAveraging(1);
    }

    start.current = DistanceText(TraceTimeToKm(trace, f.AO));
    ApplyDistance(1);
    long total = 0;
    for (int32_t n : f.NPPW)
        total += n;
    // The end of the window is the time of the point after all segments, that is, the sum of their
    // point counts.
    end.current = DistanceText(TraceTimeToKm(trace, f.PointToTime(static_cast<int32_t>(total))));
    ApplyDistance(2);

    // Comes after both window limits because each ApplyDistance puts the resolution back to AUTO.
    const double spacing = valid ? trace.workRecord.PointSpacingKm : f.GetPointSpacingKm();
    resolution.SelectNearest(TwoDigits(ToSmall(spacing)).c_str(), 2);
    ApplyResolution();

    groupIndex.value = f.GI * 1e-5;
    ApplyGroupIndex();
    // a file that stores no coefficient (0) takes its wavelength's typical one, never 0 dB
    backscatter.value = GetBackscatterCoefficient(trace);
    table->BC = instrument::Saturate<int32_t>(backscatter.value * kBcFactor, "BC");

    unfiltered = (flags & 0x0004) ? 1 : 0;
    lowPower = (flags & 0x0008) ? 1 : 0;
    WriteFilterFlags();
    manualPoints = 0;
    UpdatePoints();
    return 0;
}

// ---- Parameters by code

TString TMeasParams::GetParam(int code, int* second) {
    // Stands in for a null "second", so the cases can write their second result without testing.
    int dummy = 0;
    int& s = second ? *second : dummy;
    s = -1;
    auto flag = [](bool on) { return TString(on ? "1" : "0"); };
    // Codes 1 to 8 and 14 mostly give a whole list, and the same code plus 19 gives its current
    // text with the index as second result: 2 lists the ranges and 21 names the chosen one. Plain
    // values answer alike under both codes.
    switch (code) {
    case 1: return laser.list;
    case 2: return range.list;
    case 3: return start.list;
    case 4: return end.list;
    case 5: return resolution.list;
    case 6: return pulse.list;
    // The derived one of the two averaging lists answers with its single current text, since there
    // is nothing to choose from.
    case 7: return timeMode ? avrCount.current : avrCount.list;
    case 8: return timeMode ? avrTime.list : avrTime.current;
    case 9:
    case 28: s = timeMode ? 1 : 0; return flag(timeMode);
    case 10:
    case 29: return FormatFixed(groupIndex.value, 5);
    case 11:
    case 30: return FormatFixed(backscatter.value, 2);
    case 12:
    case 31: return flag(unfiltered);
    case 13:
    case 32: return flag(lowPower);
    case 14: return fastTime.list;
    case 15:
    case 34: return flag(wlFlag);
    case 20: s = laser.index; return laser.current;
    case 21: s = range.index; return range.current;
    case 22: s = start.index; return start.current;
    case 23: s = end.index; return end.current;
    case 24: s = resolution.index; return resolution.current;
    case 25: s = pulse.index; return pulse.current;
    case 26: s = avrCount.index; return avrCount.current;
    case 27: s = avrTime.index; return avrTime.current;
    case 33: s = fastTime.index; return fastTime.current;
    case 75: {
        const TLaserOTDR* l = Unit().CurrentLaser();
        if (!l)
            return TString(kUnknown);
        s = l->Lmax;
        return TString(Int(l->Lmax).c_str());
    }
    case 76: {
        const TLaserOTDR* l = Unit().CurrentLaser();
        // The result counts rows from 1, so the pulse itself is at k - 1.
        const int k = l ? table->SelectAutoPulse(l->Tmax, l->Qmin, 1) : 0;
        // No automatic pulse (k = 0) has no row before it.
        if (k <= 0 || static_cast<size_t>(k) > table->pulses.size())
            return TString(kUnknown);
        const double w = table->pulses[static_cast<size_t>(k - 1)].Label;
        s = static_cast<int>(w);
        return FormatFixed(w, 6);
    }
    case 79:
    case 97: return flag(manualPoints);
    case 80: return points.list;
    case 98: s = points.index; return points.current;
    default: return TString(kUnknown);
    }
}

void TMeasParams::SetParam(int value, int code) {
    switch (code) {
    case 1:
    case 20: SelectByIndex(laser, value); ApplyLaser(); break;
    case 2:
    case 21: SelectByIndex(range, value); ApplyDistance(0); break;
    case 3:
    case 22: SelectByIndex(start, value); ApplyDistance(1); break;
    case 4:
    case 23: SelectByIndex(end, value); ApplyDistance(2); break;
    case 5:
    case 24: SelectByIndex(resolution, value); ApplyResolution(); break;
    case 6:
    case 25:
    case 73:
    case 93:
        // These two codes carry a pulse width and take the nearest item; the others carry a list
        // index.
        if (code == 73 || code == 93)
            pulse.SelectNearest(Int(value).c_str(), 2);
        else
            SelectByIndex(pulse, value);
        if (pulse.index >= 0)
            table->iPulse = ToIndex(firstPulse + pulse.index);
        // The pulse decides how finely each cycle samples; the list keeps the cycle chosen (or Auto).
        BuildResolutionList();
        break;
    case 7:
    case 26: SelectByIndex(avrCount, value); ApplyAveraging(1); break;
    case 8:
    case 27: SelectByIndex(avrTime, value); ApplyAveraging(2); break;
    case 9:
    case 28:
        timeMode = value != 0;
        table->flTime = timeMode;
        UpdateAveraging();
        break;
    case 10:
    // The host sends whole steps of 1e-5: 146800 means 1.468.
    case 29: groupIndex.value = value * 1e-5; ApplyGroupIndex(); break;
    case 11:
    case 30:
        // The host sends hundredths of a dB: -8000 means -80.
        backscatter.value = value * 0.01;
        table->BC = instrument::Saturate<int32_t>(backscatter.value * kBcFactor, "BC");
        break;
    case 12:
    case 31: unfiltered = value != 0; WriteFilterFlags(); break;
    case 13:
    case 32: lowPower = value != 0; WriteFilterFlags(); break;
    case 14:
    case 33:
        SelectByIndex(fastTime, value);
        if (fastTime.index >= 0)
            table->iFast = ToIndex(fastTime.index);
        break;
    case 15:
    case 34:
        wlFlag = value != 0;
        table->WLFlag = wlFlag;
        break;
    case 17:
    // The value is in steps of 1e-5 km, so 250000 means 2.5 km. It is turned into the host's text
    // first because ApplyDistance reads the limit from there.
    case 36: start.current = DistanceText(value * 1e-5); ApplyDistance(1); break;
    case 18:
    case 37: end.current = DistanceText(value * 1e-5); ApplyDistance(2); break;
    case 72:
    // The value is compared with the list's texts, so it is a length in the host's unit.
    case 92: range.SelectNearest(Int(value).c_str(), 2); ApplyDistance(0); break;
    case 74:
    case 94: avrCount.SelectNearest(Int(value).c_str(), 2); ApplyAveraging(1); break;
    case 77:
    // The value is in seconds: 90 looks for the item nearest to "01:30".
    case 95: avrTime.SelectNearest(Int(value).c_str(), 3); ApplyAveraging(2); break;
    case 79:
    case 97: manualPoints = value != 0; UpdatePoints(); break;
    case 80:
    case 98: SelectByIndex(points, value); UpdateAveraging(); break;
    case 81:
    case 99:
    // Free entry is held between 15 and 4096 and need not match an item. It takes effect only
    // while manual points are on.
    case 100: points.current = Int(std::clamp(value, 15, 4096)).c_str(); UpdateAveraging(); break;
    default: break;
    }
}
