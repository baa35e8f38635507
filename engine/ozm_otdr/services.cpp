// The engine's service entry point and the automatic parameter setup.
#include "analysis/thresholds/thresholds.h"
#include "common/ini/ini.h"
#include "common/ini/numtext.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "engine/measT44/board_api.h"
#include "engine/otdr/engine_log.h"
#include "engine/otdr/meas_service.h"
#include "engine/otdr/module_host.h"
#include "engine/otdr/otdr_device.h"
#include "engine/ozm_otdr/engine_state.h"
#include "platform/ce/device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

namespace ozm {

namespace {

// The slot works both ways: the caller puts a trace pointer into it before the call.
TSorData* TraceIn(void** out) { return out ? static_cast<TSorData*>(*out) : nullptr; }

// A module without the service function yields 0, the same answer as an unknown service code.
int PassOn(int32_t code, int* in, void** out) {
    TOtdrDevice& d = *State().device;
    if (!d.MD_ServiceFunction)
        return 0;
    return d.MD_ServiceFunction(d.deviceHandle, code, in, out);
}

// The text is kept in the state so that the pointer outlives the call. The next text handed out
// overwrites it, so a caller must copy it first.
const char* Hand(const TString& text) {
    State().resultText = text;
    return State().resultText.text;
}

bool SameNoCase(const TString& a, const TString& b) {
    if (a.length != b.length)
        return false;
    // The casts are needed because tolower is undefined for negative char values.
    for (int i = 0; i < a.length; ++i)
        if (std::tolower(static_cast<unsigned char>(a.text[i])) != std::tolower(static_cast<unsigned char>(b.text[i])))
            return false;
    return true;
}

// A trial's trace under "/Hard Disk/Software" of the device root (the folder made when missing).
void SaveStepFile(TSorData& trace, int i) {
    const std::u16string folder = u"/Hard Disk/Software";
    const plat::ce::HostPath dir = plat::ce::ToHostPath(folder);
    if (!dir)
        return;
    // The error is collected instead of thrown and then ignored: a trial file that cannot be
    // written must not stop the setup.
    std::error_code ec;
    std::filesystem::create_directories(dir.path, ec);
    const std::string name = "/step" + std::to_string(i) + ".sor";
    const plat::ce::HostPath file = plat::ce::ToHostPath(folder + std::u16string(name.begin(), name.end()));
    if (file)
        trace.SaveToFile(file.path.c_str(), "wb");
}

// One row of the setup table, chosen by the distance of the fibre end. RunAutoSetup takes the
// first row whose bound lies above that distance.
struct Decision {
    // Upper bound in km, not included: an end at exactly 5 km belongs to the row after this one.
    double below;
    int rangeKm;
    int averages[2]; // low dM not set / set
    int pulse[2];    // neither set / low dM or multimode set
};

// Must stay sorted by rising bound. The last bound, 1e300, ends the search for any real distance.
// An end at 30 km passes the bounds 2, 5, 10 and 20 and stops at 40: range 40, averages 4 or 8,
// pulse 300 or 1000.
constexpr Decision kDecisions[] = {
    {2, 2, {4, 8}, {30, 100}},          {5, 5, {4, 8}, {30, 100}},        {10, 10, {4, 8}, {100, 300}},
    {20, 20, {4, 8}, {100, 300}},       {40, 40, {4, 8}, {300, 1000}},    {80, 80, {8, 8}, {1000, 3000}},
    {120, 120, {8, 16}, {3000, 3000}},  {160, 160, {16, 32}, {10000, 10000}}, {240, 240, {16, 32}, {20000, 20000}},
    {1e300, 240, {32, 32}, {20000, 20000}},
};

} // namespace

// More than two events always count as a fibre, fewer than two never do. Exactly two are decided
// by their marks.
int HasFibreEvents(const TSorData& trace) {
    const TSorBlockKeyEvents* k = trace.keyEvents;
    if (!k || k->events.count < 2)
        return 0;
    if (k->events.count > 2)
        return 1;
    const TSorBlockKeyEvents1E* a = k->GetEvent(0);
    const TSorBlockKeyEvents1E* b = k->GetEvent(1);
    if (!a || !b)
        return 0;
    // All three equalities together mean that the four marks share one position, so the two events
    // have no fibre between them.
    const bool together = a->ML[2] == a->ML[3] && b->ML[0] == b->ML[1] && a->ML[3] == b->ML[1];
    return together ? 0 : 1;
}

// Looks for a laser whose parameter 15 reads "1" and whose FB does not begin with 'S'. Reading
// needs the laser selected first, so the selection is left on the last one looked at.
int HasMultimodeLaser() {
    EngineState& s = State();
    TUnitOTDR& u = *s.device->unit;
    for (int i = 0; i < u.laserCount; ++i) {
        s.params->SetParam(i, 1);
        if (std::string(s.params->GetParam(15, nullptr).text) == "1" && u.lasers[i].FB[0] != 'S')
            return 1;
    }
    return 0;
}

// Takes the first laser whose parameter 15 reads "1" and returns the longest wavelength among the
// lasers with the same CN. If that laser has 1310 and another with its CN has 1550, the result is
// 1550. Without such a laser the search starts from 1550.
int AutoSetupWavelength() {
    EngineState& s = State();
    TUnitOTDR& u = *s.device->unit;
    int w = 1550;
    TString cn;
    for (int i = 0; i < u.laserCount; ++i) {
        s.params->SetParam(i, 1);
        if (std::string(s.params->GetParam(15, nullptr).text) == "1") {
            w = u.lasers[i].NW;
            cn = u.lasers[i].CN;
            break;
        }
    }
    for (int i = 0; i < u.laserCount; ++i)
        if (SameNoCase(u.lasers[i].CN, cn))
            w = std::max<int>(w, u.lasers[i].NW);
    return w;
}

// SetParam takes the value first and the parameter code second, so range and pulse both become 10
// here. A mode other than 0 also sets 2 averages.
void ApplyShortDefaults(int mode) {
    EngineState& s = State();
    TMeasParams& p = *s.params;
    for (int i = 0; i < s.device->unit->laserCount; ++i) {
        // Selects the laser that the following values belong to, so it has to come first in each
        // round.
        p.SetParam(i, 1);
        p.SetParam(10, 72);
        p.SetParam(10, 73);
        if (mode != 0) {
            p.SetParam(0, 9);
            p.SetParam(2, 74);
        } else {
            p.SetParam(1, 9);
            p.SetParam(0, 8);
        }
        p.SetParam(0, 5);
        p.Commit(0);
    }
}

// Measures with the trial settings one after another until a fibre end is seen within a trial's
// reach, then derives range, pulse and averages from its distance and commits them for each laser.
// Returns 1 when that was done, 0 when no usable end was found and -1 when the setup file or a
// measurement failed.
int RunAutoSetup() {
    EngineState& s = State();
    TOtdrDevice& d = *s.device;
    TMeasParams& p = *s.params;
    const bool mm = HasMultimodeLaser() != 0;
    const bool lowDm = d.unit->dM < 0.01;
    TIni setup(d.autoSetupPath.text);
    if (setup.Load() != 0)
        return -1;
    const int n = setup.ReadInteger(mm ? "MAIN_MM" : "MAIN", "NumberOfSteps", 3);
    d.unit->SelectLaserByNumber(AutoSetupWavelength());

    double km = 0;
    const TSorBlockKeyEvents1E* last = nullptr;
    for (int i = 0;; ++i) {
        // No trial had its end within reach; the caller falls back to the short defaults.
        if (i >= n)
            return 0;
        const std::string section = (mm ? "MEAS_MM_S" : "MEAS_S") + std::to_string(i);
        p.table->ReadLaserSection(setup, section.c_str());
        TParametersMF record;
        record.SetFrom(*p.table, *d.unit);
        // Filled without a load, so the record saved is this trial's alone. It must be on disk
        // before MeasFull prepares the measurement.
        TIni meas(d.measParamPath.text);
        record.WriteSection(meas, "");
        meas.Save();
        TSorData* trace = nullptr;
        if (MeasFull(&trace) != kOk || !trace)
            return -1;
        SaveStepFile(*trace, i);
        // A trace without fibre events ends the search at once; later trials are not tried.
        if (!trace->keyEvents || trace->keyEvents->events.count < 2 || !HasFibreEvents(*trace))
            return 0;
        // Points into the device's trace, which stays unchanged after the loop because no further
        // measurement is made.
        last = trace->keyEvents->GetEvent(trace->keyEvents->events.count - 1);
        km = TraceTimeToKm(*trace, trace->EventTimeToTraceTime(last->EPT)); // stored from the user offset
        // An end at or beyond MaxRange moves on to the next trial: with a limit of 1, a 30 km
        // fibre goes through all of them.
        if (km < setup.ReadFloat(section.c_str(), "MaxRange", 500.0))
            break;
    }

    const Decision* row = &kDecisions[0];
    while (km >= row->below)
        ++row;
    int rangeKm = row->rangeKm;
    // Low dM or multimode selects the second pulse, but only low dM selects the second averages
    // value.
    int pulse = row->pulse[(lowDm || mm) ? 1 : 0];
    const int averages = row->averages[lowDm ? 1 : 0];
    if (mm) {
        pulse = std::min(pulse, 1000);
        rangeKm = std::min(rangeKm, 80);
    }
    // ER is scaled by a thousandth: -35000 becomes -35, above -40, and gives 2.1, while -50000
    // gives 1.6. For the 40 km row the smaller factor makes 64.
    const float factor = last->ER * 0.001 > -40.0 ? 2.1f : 1.6f;
    const int rv = static_cast<int>(static_cast<float>(rangeKm) * factor);

    for (int j = 0; j < d.unit->laserCount; ++j) {
        p.SetParam(j, 1);
        // The range is set in the user's current distance unit; without a unit object the km value
        // is used as it is.
        const double host = s.units ? s.units->FromKmCurrent(rv) : rv;
        p.SetParam(static_cast<int>(host), 72);
        p.SetParam(pulse, 73);
        p.SetParam(0, 9);
        p.SetParam(averages, 74);
        p.SetParam(0, 5);
        // Mode 0 sets a duration as well. The text is read after range, pulse and averages were
        // set, and "1:30" becomes 90 seconds. Text that does not parse leaves 0.
        if (s.autoSetupMode == 0) {
            long m = 0, sec = 0;
            std::sscanf(p.GetParam(27, nullptr).text, "%ld:%ld", &m, &sec);
            p.SetParam(1, 9);
            p.SetParam(static_cast<int>(m * 60 + sec), 77);
        }
        p.Commit(0);
    }
    return 1;
}

// The meaning of in and out changes with the code: out may be a slot holding a pointer or the
// address of plain values cast to void**. Unknown codes return 0, so a caller cannot tell them
// from success.
int ServiceFunction(int code, int* in, void** out) {
    if (!Guard())
        return kNotInitialised;
    EngineState& s = State();
    TOtdrDevice& d = *s.device;
    TMeasParams& p = *s.params;
    switch (code) {
    case 701: {
        // Needs a base stored by service 704. This is checked before the caller's trace, so 871
        // comes back even when no trace was given.
        if (!s.baseTrace)
            return kNoBaseTrace;
        TSorData* t = TraceIn(out);
        if (!t)
            return 0;
        if (!s.compareCopy)
            s.compareCopy = std::make_unique<TSorData>();
        // The analysis works on the engine's copy, and the result is copied back into the caller's
        // trace afterwards.
        s.compareCopy->Assign(t);
        s.monitor.trace = s.compareCopy.get();
        s.monitor.base = s.baseTrace.get();
        s.host->CallAnalysis(AUTOAN_MONITOR, &s.monitor);
        t->Assign(s.compareCopy.get());
        return 0;
    }
    case 702: {
        // The return value here is the parameter's second value, not a status; it stays -1 unless
        // GetParam changes it.
        int second = -1;
        const TString text = p.GetParam(in ? *in : 0, &second);
        if (out)
            *out = const_cast<char*>(Hand(text));
        return second;
    }
    case 704:
        if (TSorData* t = TraceIn(out)) {
            if (!s.baseTrace)
                s.baseTrace = std::make_unique<TSorData>();
            // A copy is stored, so the caller keeps its own trace and may change or delete it.
            s.baseTrace->Assign(t);
        }
        return 0;
    case 705:
        // Here out is the address of an integer value and not a slot with a pointer. Codes outside
        // 1 to 99 are ignored.
        if (in && out && *in >= 1 && *in <= 99)
            p.SetParam(*reinterpret_cast<int32_t*>(out), *in);
        return 0;
    case 707:
        if (out)
            *out = s.baseTrace.get();
        return 0;
    case 708:
        if (TSorData* t = TraceIn(out))
            return p.ApplyTrace(*t);
        return 0;
    case 714:
        if (out && *out)
            s.host->CallAnalysis(in ? *in : 0, static_cast<TAutoData*>(*out));
        return 0;
    case 715:
        // Points into the state, so it holds only until the next start or teardown changes the
        // identity.
        if (out)
            *out = const_cast<char*>(s.identity.c_str());
        return 0;
    case 716:
        p.Commit(in ? *in : 0);
        return 0;
    case 718: p.LoadDefaultSettings(); return 0;
    case 719:
        if (in)
            *in = static_cast<int>(d.unit->SC * 100.0);
        return 0;
    case 720:
        if (d.MD_ServiceFunction) {
            int32_t one = 1;
            d.MD_ServiceFunction(d.deviceHandle, measT44::kServiceLevelFlag, &one, nullptr);
        }
        return 0;
    case 721:
        if (out && *out)
            s.host->CallAnalysis(AUTOAN_ANALYSE_END_ONLY, static_cast<TAutoData*>(*out));
        return 0;
    case 722:
        if (in && out) {
            // Here out is the address of two doubles, the start and end of the window. MeasPrepare
            // switches the window off, so this has to follow it.
            const double* w = reinterpret_cast<const double*>(out);
            s.windowOn = *in != 0;
            s.windowStart = w[0];
            s.windowEnd = w[1];
        }
        return 0;
    case 723: {
        s.autoSetupMode = in ? *in : 0;
        const int r = RunAutoSetup();
        // Both success (1) and failure (-1) go straight back; only 0 leads to the short defaults,
        // and the caller then gets 0.
        if (r != 0)
            return r;
        ApplyShortDefaults(s.autoSetupMode);
        return 0;
    }
    case 724:
        if (out && *out)
            p.table->SaveLaserFile(static_cast<const char*>(*out), d.unit->ID.text, "ZRxxxx");
        return 0;
    case 725: return out && *out ? p.LoadSettingsFile(static_cast<const char*>(*out)) : 0;
    case 726: return PassOn(measT44::kServiceLevelReadout, in, out);
    case 739: {
        int32_t index = 0;
        // The slot holds the laser index as text on entry and the answer on return. Text that is
        // not a number selects index 0.
        if (out && *out && !numtext::ScanInt(static_cast<const char*>(*out), &index))
            index = 0;
        const TString text = p.GetLaserText(in ? *in : 0, index);
        if (out)
            *out = const_cast<char*>(Hand(text));
        return 0;
    }
    case 741: return PassOn(measT44::kServiceBoardLevel, in, out);
    case 742: return PassOn(measT44::kServiceRepeat, in, out);
    default: return 0;
    }
}

} // namespace ozm
