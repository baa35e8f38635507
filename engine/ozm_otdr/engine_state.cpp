/*
 * Holds the engine's one shared state and carries out set-up, start and measurement on it. DllInit
 * builds the folders, modules and device; InitOTDR then opens a link, identifies the instrument
 * and sets deviceFound, which the measuring calls require. From there a caller either uses
 * MeasPrepare and repeats MeasStep until the result is no longer kOk, or lets MeasFull do a whole
 * run. The module's progress is kept in status between calls, so MeasStep and MeasStop carry on
 * where the last call left off. EngineTeardown takes everything down in an order that lets objects
 * go before the modules they came from.
 */
#include "engine/ozm_otdr/engine_state.h"

#include "analysis/thresholds/thresholds.h"
#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "engine/measT44/board_api.h"
#include "engine/otdr/engine_log.h"
#include "engine/otdr/meas_service.h"
#include "engine/otdr/module_host.h"
#include "engine/otdr/otdr_device.h"
#include "links/port/port.h"
#include "platform/ce/alerts.h"

#include <cstdio>
#include <sys/stat.h>

namespace ozm {

namespace {

constexpr int32_t kLinkTimeoutMs = 800;
constexpr int kReadoutPoints = 800;
constexpr size_t kMaxIdentity = 511;

// Error groups of a failed start, as its log line names them.
enum StartGroup { kGroupName = 1, kGroupLibrary = 2, kGroupConnect = 4, kGroupIdentify = 5, kGroupModel = 6, kGroupTexts = 7 };

// Does nothing without a device or an open link object, so callers need not test for either.
void Indicator(uint32_t on) {
    TOtdrDevice* d = State().device.get();
    if (d && d->link)
        d->link->Control(on);
}

// The folder text already ends in '/' because BuildFolder was given "etc/", so the name is simply
// appended.
std::string ConfigFile(const char* name) { return std::string(State().configFolder.text) + name; }

// Gives up the link of an earlier start that the module no longer uses.
void DropRetiredLink() {
    EngineState& s = State();
    // The object goes before its module is unloaded, since its code lives in that module.
    delete s.retiredLink;
    s.retiredLink = nullptr;
    if (s.retiredLinkModule) {
        s.host->Unload(s.retiredLinkModule);
        s.retiredLinkModule = nullptr;
    }
}

// Closes the link of an earlier start before a new one is opened on the same port. The object stays
// alive (the module's device still holds it) until the new start has given the module its own.
void RetireLink() {
    EngineState& s = State();
    TOtdrDevice& d = *s.device;
    if (d.link) {
        d.link->Close();
        if (s.retiredLink)
            DropRetiredLink();
        s.retiredLink = d.link;
        s.retiredLinkModule = d.linkModule;
        // Ownership has moved to the retired pair; clearing these keeps the link from being closed
        // or deleted a second time through the device.
        d.link = nullptr;
        d.linkModule = nullptr;
    } else if (d.linkModule) {
        // A library was bound but gave no link object, so nothing depends on it and it can be
        // unloaded at once.
        s.host->Unload(d.linkModule);
        d.linkModule = nullptr;
    }
    // Both pointers lead into the library just given up. InitOTDR tests them for null before it
    // calls them.
    d.Connect = nullptr;
    d.GetDevInfo = nullptr;
}

// Logs the group number with the extra text and hands the code back, so a caller can return it
// directly. Connect status 1 with OS error 16 logs "catched! 4, OS error code 16" and returns 802.
// The link is closed but not deleted: RetireLink takes it over at the next start.
int FailStart(int code, StartGroup group, const std::string& extra) {
    EngineState& s = State();
    engine::LogError(s.log, 'T', "catched!", std::to_string(group) + extra);
    if (s.device->link)
        s.device->link->Close();
    return code;
}

// A trace counts only when averages were made and its first data set has at least one point.
// MeasStep keeps stepping past a ready trace that fails this test.
bool HasData(const TSorData& t) {
    return t.fxdParams && t.fxdParams->NAV != 0 && t.dataPts && t.dataPts->sets.count > 0 && t.dataPts->sets.items[0] &&
           t.dataPts->sets.items[0]->GetCount() >= 1;
}

} // namespace

EngineState& State() {
    static EngineState state;
    return state;
}

// The root "C:\ozm" with "etc/" gives "C:/ozm/etc/". A null or empty root gets no leading '/', so
// the result is the relative "etc/".
TString BuildFolder(const char* root, const char* sub) {
    std::string r = root ? root : "";
    for (char& c : r)
        if (c == '\\')
            c = '/';
    if (!r.empty() && r.back() != '/')
        r += '/';
    return TString((r + sub).c_str());
}

// Used when DllInit threw half way. Objects already built stay, and the next DllInit tears them
// down because it looks at the device as well as at this flag.
void ResetInitialised() { State().initialised = 0; }

// Tells only that the set-up was completed; whether an instrument was found is a separate test on
// deviceFound.
bool Guard() {
    if (State().initialised)
        return true;
    plat::ce::Alert(plat::ce::kAlertError, u"Library has not been initialized. Call DllInit() first.", u"ozmOTDR.dll");
    return false;
}

void DllInit(const char* root, TLogFile* log, TDistanceUnit* units) {
    // A second call starts from the state of a fresh load.
    if (State().initialised || State().device)
        EngineTeardown();
    EngineState& s = State();
    s.log = log;
    // Remembered apart from the pointer, because EngineSetup fills log with the engine's own file
    // when none was given.
    s.logGiven = log != nullptr;
    s.workFolder = BuildFolder(root, "share/");
    s.libraryFolder = BuildFolder(root, "lib/");
    s.configFolder = BuildFolder(root, "etc/");
    EngineSetup(units);
}

// The order matters: the log is needed by host and device, the host by the device, and the device
// by the parameters. DllInit must have filled the three folders before.
void EngineSetup(TDistanceUnit* units) {
    EngineState& s = State();
    if (!s.logGiven) {
        s.ownLog = std::make_unique<TLogFile>((std::string(s.workFolder.text) + "lumetra.log").c_str(), 0, 0);
        s.ownLog->handheldTime = 1;
        s.ownLog->SetLevels(7);
        s.log = s.ownLog.get();
    }
    s.units = units;
    s.thresholds = std::make_unique<TTH>(ConfigFile("ThresH.ini").c_str());
    s.host = std::make_unique<TModuleHost>(s.log, s.libraryFolder.text);
    s.device = std::make_unique<TOtdrDevice>(*s.host, s.log, s.libraryFolder, s.configFolder);
    s.device->primary = 1;
    s.params = std::make_unique<TMeasParams>(s.device.get(), units);
    // Loaded here without a known instrument; InitOTDR reloads it with true once the model is
    // assigned.
    s.params->ReloadTable(false);
    // The device only borrows the thresholds, so EngineTeardown destroys it before them.
    s.device->thresholds = s.thresholds.get();
    TIni ini(ConfigFile("otdr_lumetra.ini").c_str());
    ini.Load();
    s.host->BindAnalysis(ini.ReadString("modules", "auto", "").text);
    // Set last, so that an exception in any step above leaves Guard refusing every call.
    s.initialised = 1;
}

// Can run on a state that was never set up or only partly built, since each owner is tested or may
// be empty. The host goes after the device because unloading modules passes through it.
void EngineTeardown() {
    EngineState& s = State();
    // The host's log may be gone by now: nothing below writes to it.
    if (s.host)
        s.host->SetLog(nullptr);
    if (s.device)
        s.device->SetLog(nullptr);
    if (s.device) {
        // The measurement module may still hold the retired link, so it is released before that
        // link is deleted.
        s.device->ReleaseModules();
        if (s.retiredLink)
            DropRetiredLink();
        s.device.reset();
    }
    s.params.reset();
    s.host.reset();
    s.thresholds.reset();
    s.ownLog.reset();
    s.baseTrace.reset();
    s.compareCopy.reset();
    // These pointed into the two traces just destroyed.
    s.monitor.trace = nullptr;
    s.monitor.base = nullptr;
    s.initialised = 0;
    s.log = nullptr;
    s.logGiven = false;
    s.units = nullptr;
    // The folders, window edges and autoSetupMode keep their old values: DllInit rewrites the
    // folders, the edges are read only while windowOn is set, and service 723 sets the mode before
    // using it.
    s.deviceFound = 0;
    s.status = 0;
    s.windowOn = false;
    s.identity.clear();
}

// Returns 0 when there is nothing to write, 1 when an existing file could not be read, and
// otherwise the result of saving. Keys that are not set here stay as loaded.
int WriteHardwareSettings(int kind, const char* text, int speed) {
    if (kind == 100)
        return 0;
    const std::string path = ConfigFile("otdr_lumetra.ini");
    TIni ini(path.c_str());
    struct stat st {};
    // A file that is there but cannot be read is never replaced: it holds the ports and modules.
    if (ini.Load() != 0 && ::stat(path.c_str(), &st) == 0)
        return 1;
    const std::string speedText = std::to_string(speed);
    switch (kind) {
    case 101:
        ini.WriteString("hardware", "port_type", "COM");
        ini.WriteString("hardware", "port_name", text ? text : "");
        ini.WriteString("hardware", "port_speed", speedText.c_str());
        break;
    case 102: ini.WriteString("hardware", "port_type", "USB"); break;
    // For TCP the arguments change their role: text is stored as the address and speed as the port
    // number.
    case 103:
        ini.WriteString("hardware", "port_type", "TCP");
        ini.WriteString("hardware", "tcp_ip", text ? text : "");
        ini.WriteString("hardware", "tcp_port", speedText.c_str());
        break;
    case 104: ini.WriteString("hardware", "port_type", "KVB"); break;
    // Kind 109 ends here: the file is saved with its contents unchanged, as the link library comes
    // from the caller and not from it.
    default: break;
    }
    return ini.Save();
}

// Runs the start in fixed stages, each with its own group number in the log and its own result. A
// failed start does not clear deviceFound, so an instrument found earlier still counts as found.
int InitOTDR(int kind, const char* text, int speed) {
    if (!Guard())
        return kNotInitialised;
    EngineState& s = State();
    TOtdrDevice& d = *s.device;
    // Not fatal: the start goes on with whatever the settings file holds.
    if (WriteHardwareSettings(kind, text, speed) != 0)
        engine::LogError(s.log, 'T', "InitOTDR", "otdr_lumetra.ini not written");
    TIni ini(ConfigFile("otdr_lumetra.ini").c_str());
    ini.Load();

    std::string name;
    // Kind 109 names the link library directly. Other kinds take two lookups: port_type=COM under
    // [hardware] leads to the COM entry under [port], which names the library.
    if (kind == 109) {
        if (!text)
            return FailStart(kNoLinkName, kGroupName, "");
        name = text;
    } else {
        const TString portType = ini.ReadString("hardware", "port_type", "");
        name = ini.ReadString("port", portType.text, "").text;
    }

    // Must come before the new library is bound, because the old link may occupy the same port and
    // BindLink fills the fields cleared here.
    RetireLink();
    if (!s.host->BindLink(name, d))
        return FailStart(kNoLinkLibrary, kGroupLibrary, "");

    // Stands when the library has no Connect, giving 801 + 4 = 805.
    int32_t status = 4;
    if (d.Connect) {
        if (kind == 109)
            status = d.Connect(&d.link, "COM1:", speed, kLinkTimeoutMs);
        else
            status = d.Connect(&d.link, ini.ReadString("hardware", "port_name", "COM1").text,
                               ini.ReadInteger("hardware", "port_speed", 9600), kLinkTimeoutMs);
    }
    // The link may be null even here, in which case the OS error is logged as 0.
    if (status != 0)
        return FailStart(kConnectBase + status, kGroupConnect,
                         ", OS error code " + std::to_string(d.link ? d.link->lastOsError : 0));

    // The 24 for a missing GetDevInfo shows only in the log; the caller gets 812 for each
    // identification failure.
    const int32_t identified = d.GetDevInfo ? d.GetDevInfo(d.link, d.info.get()) : 24;
    if (identified != 0)
        return FailStart(kNoIdentity, kGroupIdentify, ", GetDevInfo error code " + std::to_string(identified));

    if (!d.AssignModel())
        return FailStart(d.deviceError == TOtdrDevice::kErrModuleBinding ? kNoMeasModule : kDeviceErrorBase + d.deviceError,
                         kGroupModel, "");
    // Set before the module texts are read, so a start that ends with kNoModuleTexts still leaves
    // an instrument that can be prepared and measured.
    s.deviceFound = 1;
    // The module now works with the new link: the earlier one can go.
    DropRetiredLink();

    s.params->ReloadTable(true);
    s.params->Commit(0);

    // The service calls require an integer slot even where only the text is wanted. A return of
    // zero means failure, and the text pointers are checked as well before they are used.
    int32_t scratch = 0;
    if (!d.MD_ServiceFunction ||
        !d.MD_ServiceFunction(d.deviceHandle, measT44::kServiceModelName, &scratch, &d.moduleTexts[0]) ||
        !d.MD_ServiceFunction(d.deviceHandle, measT44::kServiceDeviceNumber, &scratch, &d.moduleTexts[1]) ||
        !d.moduleTexts[0] || !d.moduleTexts[1])
        return FailStart(kNoModuleTexts, kGroupTexts, "");

    // Four parts joined by '+', for example "OTDR-620+0042+SM/1310/1550+SIM-0001". Service 715
    // hands this text out.
    s.identity = std::string(d.moduleTexts[0]->text) + "+" + d.moduleTexts[1]->text + "+" + d.unit->ID.text + "+" +
                 d.unit->OMSN.text;
    if (s.identity.size() > kMaxIdentity)
        s.identity.resize(kMaxIdentity);
    engine::LogMessage(s.log, 'T', "DEV_FOUND", s.identity);

    // Asked twice, with 0 and then 1 as input, and logged as "first:second". If the second call
    // fails the part after the colon stays empty; neither failure affects the start.
    scratch = 0;
    if (d.MD_ServiceFunction(d.deviceHandle, measT44::kServiceLinkSpeed, &scratch, nullptr)) {
        std::string report = std::to_string(scratch) + ":";
        scratch = 1;
        if (d.MD_ServiceFunction(d.deviceHandle, measT44::kServiceLinkSpeed, &scratch, nullptr))
            report += std::to_string(scratch);
        engine::LogMessage(s.log, 'T', "Device Speed ", report);
    }
    return kOk;
}

int MeasPrepare(int mode) {
    if (!Guard())
        return kNotInitialised;
    EngineState& s = State();
    if (!s.deviceFound)
        return kNoInstrument;
    TOtdrDevice& d = *s.device;
    // Any other mode keeps the flag of the previous measurement.
    if (mode == 601)
        d.measFlag = 1;
    else if (mode == 600)
        d.measFlag = 0;
    // Device error 11 has a result of its own. Otherwise the device error is reported, or the
    // prepare error when the device has none: 24 gives 814 + 24 = 838.
    if (!d.PrepareMeasurement())
        return d.deviceError == 11 ? kPrepareFailed : kDeviceErrorBase + (d.deviceError ? d.deviceError : d.prepareError);
    // Leaves the ended state, so MeasStep works again. The window is cleared too, so service 722
    // has to be called after this and not before.
    s.status = measT44::kStatusStart;
    s.windowOn = false;
    Indicator(1);
    return kOk;
}

// Steps the module until it has a trace to show, has ended or has failed. The caller's pointer is
// written only together with kOk and leads to the device's own trace, which later steps write to
// again.
int MeasStep(TSorData** out) {
    if (!Guard())
        return kNotInitialised;
    EngineState& s = State();
    if (!s.deviceFound)
        return kNoInstrument;
    if (s.status == measT44::kStatusDone)
        return kAfterEnd;
    TOtdrDevice& d = *s.device;
    int32_t error = 0;
    for (;;) {
        // A step that failed ends the measurement as failed, even where the module has gone on to its end:
        // what it read last is a partial trace, not one whose averaging ended.
        if (error != 0) {
            if (s.status == measT44::kStatusDone)
                Indicator(0);
            return kDeviceErrorBase + error;
        }
        if (s.status == measT44::kStatusDone) {
            Indicator(0);
            return kEnded;
        }
        TRangeView& v = *d.view;
        v.Mode = s.windowOn ? measT44::kViewZoom : measT44::kViewWhole;
        v.Points = kReadoutPoints;
        if (s.windowOn) {
            v.WindowStart = s.windowStart;
            v.WindowEnd = s.windowEnd;
        }
        // Left to the check at the top of the loop, which returns it as 814 + 24 = 838.
        if (!d.MD_MeasStep) {
            error = TOtdrDevice::kErrModuleBinding;
        } else {
            try {
                error = d.MD_MeasStep(d.deviceHandle, d.trace.get(), &v, &s.status);
            } catch (...) {
                // A module that throws would be stepped for ever: the run ends here.
                engine::LogError(s.log, 'T', "MeasStep", "exception in the measurement module");
                return kDeviceErrorBase + TOtdrDevice::kErrModuleBinding;
            }
        }
        // A ready trace without points fails this test and the loop steps on, so the caller never
        // sees an empty pass.
        if (s.status == measT44::kStatusTraceReady && HasData(*d.trace) && error == 0) {
            TSorData* t = d.trace.get();
            t->InitLevels();
            t->supParams->MFID = "OZM-5100";
            t->supParams->SN = "Pevolt";
            if (out)
                *out = t;
            return kOk;
        }
        if (s.status == measT44::kStatusStop)
            return kEnded;
    }
}

// Turns the request into a status and lets MeasStep bring it to the module. A stop can still
// deliver the pass under way and returns kOk; an abort that yields no trace returns kEnded.
int MeasStop(TSorData** out, int abort) {
    if (!Guard())
        return kNotInitialised;
    EngineState& s = State();
    if (!s.deviceFound)
        return kNoInstrument;
    // An ended measurement keeps its status, so that MeasStep answers kAfterEnd and the caller
    // gets kStopAfterEnd.
    if (s.status != measT44::kStatusDone)
        s.status = abort ? measT44::kStatusAbort : measT44::kStatusStop;
    const int r = MeasStep(out);
    if (r == kOk) {
        // With the last trace delivered, one more call lets the module go on to its end; its
        // result is not needed.
        MeasStep(out);
        Indicator(0);
        return kOk;
    }
    return r == kAfterEnd ? kStopAfterEnd : r;
}

// Prepares, measures and analyses in one blocking call, always with measFlag 1. The caller gets
// the trace even when the result is an error, so the result must be checked separately.
int MeasFull(TSorData** out) {
    if (!Guard())
        return kNotInitialised;
    EngineState& s = State();
    if (!s.deviceFound)
        return kNoInstrument;
    TOtdrDevice& d = *s.device;
    d.measFlag = 1;
    if (!d.PrepareMeasurement()) {
        if (out)
            *out = d.trace.get();
        return d.deviceError == 11 ? kPrepareFailed : kDeviceErrorBase + (d.deviceError ? d.deviceError : d.prepareError);
    }
    Indicator(1);
    // Stays in force when the module offers no MD_MeasFull.
    int32_t e = TOtdrDevice::kErrModuleBinding;
    if (d.MD_MeasFull) {
        try {
            e = d.MD_MeasFull(d.deviceHandle, d.trace.get(), 1, "ozm.sor");
        } catch (...) {
            engine::LogError(s.log, 'T', "MeasFull", "exception in the measurement module");
            e = TOtdrDevice::kErrModuleBinding;
        }
    }
    Indicator(0);
    d.trace->InitLevels();
    // Analysed with fixed thresholds rather than the ones from ThresH.ini, and also after a failed
    // measurement. Both th and request live on the stack, so they are valid only during the
    // analysis call.
    TTH th(nullptr);
    th.THLoss = 0.05;
    th.THRef = -65.0;
    th.THEnd = 20.0;
    th.dBkm = 0.3;
    th.GivenThresholds = 1;
    TAutoData request;
    request.trace = d.trace.get();
    request.thresholds = &th;
    s.host->CallAnalysis(AUTOAN_ANALYSE, &request);
    if (out)
        *out = d.trace.get();
    return e == 0 ? kOk : kDeviceErrorBase + e;
}

} // namespace ozm
