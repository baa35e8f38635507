// The automatic measurement setup: a first measurement with starting parameters, the fibre length
// estimated from its analysis, and range, pulse and averaging derived from that length (measuring
// once more with long-range parameters when no fibre end was found).
#include "analysis/autoan/autoan_api.h"
#include "common/base/logfile.h"
#include "common/instrument/array_params.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "desktop/instrument/otdr.h"
#include "desktop/modules/modules.h"
#include "platform/core/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

bool IsUnitKind(const TUnitOTDR* unit, char kind) {
    return unit && unit->ID.text && unit->ID.text[0] == kind;
}

// Reads the second character of the event code, so a code "1E" gives 'E'. A shorter code gives
// '\0', which matches none of the kinds tested below.
char EventKind(const TSorBlockKeyEvents1E& event) {
    const TString& code = event.EC;
    return code.text && code.length > 1 ? code.text[1] : '\0';
}

struct TRangeRow {
    double below;
    double range;
    int32_t averaging;
};

// Range and averaging by the estimated length L (first row whose bound L is below).
constexpr TRangeRow kRangeRows[] = {{2, 2, 4},     {5, 5, 4},     {10, 10, 4},   {20, 20, 4},
                                    {40, 40, 4},   {80, 80, 8},   {120, 120, 8}, {160, 160, 16}};
// Used when no row matches, that is for L of 160 or more; its bound of 0 is not compared with
// anything.
constexpr TRangeRow kLongestRange = {0, 240, 32};

} // namespace

// Reads back what WriteSetupParameters put into SetupParams, so it has to run after that call;
// earlier it would pick up the previous record.
void TModules::TakeFoundFromRecord() {
    FoundRange = SetupParams.Lmax;
    FoundPulse = SetupParams.Pulse;
    FoundAveraging = SetupParams.AVR;
}

// With a section name, even an empty one, the parameters come from the auto-measurement file; with
// null they are selected from the Found fields. Both ways end in SetupParams, which is then saved
// to the device's measurement file. A failed save is only logged, and SetupParams keeps its new
// values.
void TModules::WriteSetupParameters(const char* section, bool at1550, bool refill) {
    if (!Instrument)
        return;
    // Stands in when the instrument has no unit, so the reference below has an object to bind to.
    const TUnitOTDR defaultUnit;
    const TUnitOTDR& unit = Instrument->unit ? *Instrument->unit : defaultUnit;
    TArrayParameters params(Instrument->model, Instrument->filePath.text);
    if (section) {
        params.LoadMeasSection(Instrument->autoMeasFilePath.text, section);
        if (IsUnitKind(Instrument->unit, 'M'))
            params.SelectPulse(300.0);
    } else {
        params.SelectRange(FoundRange, 1);
        params.SelectCikl(static_cast<int>(FoundResolution), -1.0);
        params.SelectPulse(FoundPulse);
        params.flTime = FoundModeFlag;
        params.SelectAVR(FoundAveraging);
        params.curScaleAVR = params.CalcScaleAVR();
        params.SetDefaultFlags();
    }
    if (at1550)
        SetupParams.SetFromWavelength(params, unit, 1550);
    else
        SetupParams.SetFrom(params, unit);
    // This fill runs over the result of the 1550 fill, so it has the last word on the fields
    // SetFrom writes.
    if (refill)
        SetupParams.SetFrom(params, unit);
    const char* path = Instrument->devInfo ? Instrument->devInfo->measFile : "";
    if (SetupParams.SaveToFile(path) != 0 && log_)
        log_->Error('M', "error writing file:", path);
}

// A return of 1 means that another trace is needed, to be passed in with kSetupAnalyse. 0 covers
// finished, refused and unknown steps alike, so it does not by itself prove success.
int TModules::AutoSetup(void* object, int step) {
    switch (step) {
    case kSetupStart: {
        Instrument = static_cast<TOTDR*>(object);
        if (!Instrument)
            return 0;
        // FoundAveraging doubles as the marker that CheckFiberConnection leaves, so it is tested
        // here, before TakeFoundFromRecord replaces it with the record's averaging.
        WriteSetupParameters("", true, FoundAveraging == kBadConnection);
        TakeFoundFromRecord();
        SetupStep = 0;
        return 1;
    }
    case kSetupAnalyse:
        return AnalyseSetupTrace(static_cast<TSorData*>(object));
    case kSetupApply:
        // A negative range or pulse is the state kSetupReset leaves: there is no result to apply,
        // and the record and its file stay as they are.
        if (FoundRange < 0 || FoundPulse < 0 || !Instrument)
            return 0;
        if (Instrument->trace && Instrument->trace->ozmParams)
            Instrument->trace->ozmParams->SetFlagBit11(true);
        WriteSetupParameters(nullptr, false);
        SetupStep = 0;
        return 0;
    case kSetupReset:
        FoundRange = FoundPulse = FoundResolution = -1.0;
        FoundAveraging = -1;
        SetupStep = 0;
        return 0;
    case kSetupDefaults:
        FoundRange = 5.0;
        FoundResolution = 9999.0;
        FoundPulse = 90.0;
        FoundModeFlag = 0;
        FoundAveraging = 1;
        WriteSetupParameters(nullptr, false);
        SetupStep = 0;
        return 0;
    default:
        return 0;
    }
}

int TModules::AnalyseSetupTrace(TSorData* trace) {
    if (!Instrument || !trace || !trace->fxdParams || !trace->genParams || !trace->keyEvents)
        return 0;
    const bool singleMode = IsUnitKind(Instrument->unit, 'S');
    const bool multimode = IsUnitKind(Instrument->unit, 'M');

    trace->fxdParams->LT = 100;
    trace->fxdParams->RT = 50000;
    trace->fxdParams->ET = 6000;
    if (trace->ozmParams)
        trace->ozmParams->CT = 250;
    TAutoData request;
    request.trace = trace;
    DoAuto(AUTOAN_ANALYSE, &request, 0);

    char name[32];
    // Named before SetupStep moves on, so the first pass writes auto0.sor and the second
    // auto1.sor.
    std::snprintf(name, sizeof name, "auto%i.sor", static_cast<int>(SetupStep));
    const std::string path = plat::JoinPath(plat::FolderPath(plat::Folder::Share), name);
    if (trace->SaveToFile(path.c_str(), "wb") != 0 && log_)
        log_->Error('D', "error writing file:", path.c_str());

    // The fibre end: the first end-type event after the start, else the last event. Without at least
    // two events there is no event to measure the length to, and so no end.
    const TSorBlockKeyEvents& events = *trace->keyEvents;
    // The smaller of the stated count and the slots present, so a stated count that is too large
    // cannot lead past the table.
    int count = std::min<int>(events.TNKE, events.events.count);
    for (int i = 0; i < count; ++i)
        if (!events.GetEvent(i))
            count = i; // the table ends at an empty slot
    const TSorBlockKeyEvents1E* examined = nullptr;
    bool endFound = false;
    if (count >= 2) {
        for (int i = 1; i < count && !endFound; ++i) {
            const char kind = EventKind(*events.GetEvent(i));
            if (kind == 'E' || kind == 'D' || kind == 'O') {
                examined = events.GetEvent(i);
                endFound = true;
            }
        }
        // The last event gives a place to measure to but leaves endFound false; only the noise
        // test below can still accept it.
        if (!examined)
            examined = events.GetEvent(count - 1);
        // For a unit of kind 'S' an end of kind 'O' or with ACI above 500 is withdrawn. The event
        // stays in examined, so the noise test can still use its position.
        if (singleMode && (EventKind(*examined) == 'O' || examined->ACI > 500))
            endFound = false;
        // A first-pass trace that sinks into the noise before 30 km has its end nearby.
        if (SetupStep == 0 && !endFound) {
            trace->dataPts->SetDataMode(trace->GetDataMode());
            const int32_t points = trace->dataPts->GetPointCount();
            const double floor = trace->levelMin + 1.0;
            // Looks from point 30 on for two neighbouring points below the floor, so a single dip
            // does not count. Without such a pair the position is three points before the end, or
            // 0 on a very short trace.
            int32_t i = 30;
            while (i < points - 3 && !(trace->dataPts->GetPoint(i) < floor && trace->dataPts->GetPoint(i + 1) < floor))
                ++i;
            if (i >= points - 3)
                i = std::max(points - 3, 0);
            if (trace->LocationKm(trace->fxdParams->PointToTime(i)) < 30.0)
                endFound = true;
        }
    }

    // The first pass without an end loads section "1" and asks for another trace; the second
    // settles for section "2" and derives nothing.
    if (!endFound) {
        if (SetupStep == 0) {
            WriteSetupParameters("1", true);
            SetupStep = 1;
            TakeFoundFromRecord();
            return 1;
        }
        if (SetupStep == 1) {
            WriteSetupParameters("2", false);
            SetupStep = 0;
            TakeFoundFromRecord();
            return 0;
        }
        SetupStep = 0;
        return 0;
    }

    // An end at 10 km gives L = 16 and H = 8: range 20, averaging 4 and pulse 40, or 100 for a
    // unit of kind 'M'.
    const double L =
        1.6 * trace->LocationKm(trace->EventTimeToTraceTime(examined->EPT)); // stored from the user offset
    const double H = L * 0.5;
    if (SetupStep == 0) {
        TRangeRow row = kLongestRange;
        for (const TRangeRow& r : kRangeRows)
            if (L < r.below) {
                row = r;
                break;
            }
        FoundRange = row.range;
        FoundAveraging = row.averaging;
        if (H < 5)
            FoundPulse = 30;
        else if (H < 20)
            FoundPulse = multimode ? 100 : 40;
        else if (H <= 40)
            FoundPulse = 300;
        else
            FoundPulse = 10000;
        // Matters for H between 3.5 and 5, where the steps above chose 30; from 5 up to 10 they
        // already gave 100.
        if (multimode && H > 3.5 && H < 10)
            FoundPulse = 100;
    } else if (SetupStep == 1) {
        // After the second pass only the pulse depends on the length: an end at 50 km gives H = 40
        // and pulse 3000, one at 80 km gives H = 64 and pulse 10000.
        FoundPulse = H < 60 ? 3000 : (H < 160 ? 10000 : 20000);
        FoundRange = 160;
        FoundAveraging = 32;
    } else {
        SetupStep = 0;
        return 0;
    }
    // Comes after both branches, so it also limits the second pass: range 160 becomes 80 and pulse
    // 3000 becomes 1000.
    if (multimode) {
        if (FoundRange > 80)
            FoundRange = 80;
        if (FoundPulse > 1000)
            FoundPulse = 1000;
    }
    FoundResolution = 0;
    FoundModeFlag = 0;
    WriteSetupParameters(nullptr, false);
    SetupStep = 0;
    return 0;
}

// Returns 0 only for a bad connection; 1 also covers a trace that cannot be judged, such as one
// with a pulse other than 300.
int TModules::CheckFiberConnection(TSorData* trace) {
    if (!trace || !trace->fxdParams || !trace->genParams || !trace->dataPts)
        return 1;
    if (static_cast<int>(trace->GetPulseWidthAt(0)) != 300)
        return 1;
    double p1 = 0;
    if (const TUnitOTDR* unit = Instrument ? Instrument->unit : nullptr; unit && unit->lasers)
        for (int k = 0; k < unit->laserCount; ++k)
            if (unit->lasers[k].NW == static_cast<uint16_t>(trace->genParams->NW)) {
                p1 = unit->lasers[k].P1;
                break;
            }
    // With p1 = 0, also the value when no laser matches, this is about -2.61 - 0.5 = -3.11.
    const double expected = 5 * std::log10(0.3) - p1 - 0.5;
    const double v1 = trace->GetValueAtTime(trace->LocationTime(0.14), 1);
    const double v2 = trace->GetValueAtTime(trace->LocationTime(0.15), 1);
    // All three conditions must hold. With expected at -3.11, v1 = -4.5 and v2 = -5 fail the check
    // (drop 0.5, distance 1.89), while v2 = -3.5 passes at a distance of 0.39.
    if (v1 > v2 && std::fabs(v1 - v2) > 0.1 && std::fabs(expected - v2) > 0.85) {
        FoundAveraging = kBadConnection;
        return 0;
    }
    return 1;
}
