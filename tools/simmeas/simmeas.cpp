// simmeas PROFILE OUT.sor [KEY=VALUE...]: one measurement on a simulated instrument, driven as the engine
// drives it. The board of the named profile stands behind "OTD1:" in this process, on virtual time (a
// measurement of minutes takes seconds); the link library and the board module are the built ones from
// the program's lib/, the firmware and model file those of share/sim620/.
#include "common/base/logfile.h"
#include "common/base/tstring.h"
#include "common/instrument/meas_params.h"
#include "common/trace/sordata.h"
#include "engine/measT44/board_api.h"
#include "links/port/devinfo.h"
#include "links/port/link_api.h"
#include "platform/core/cli.h"
#include "platform/core/clock.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"
#include "platform/device/device.h"
#include "sim/board/driver.h"
#include "sim/board/profiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace {

// Exit codes.
enum : int {
    kOk = 0,
    kMeasureFailed = 1, // the module refused the measurement or ended it with an error
    kUsage = plat::cli::kUsageStatus, // wrong arguments, unknown profile or MEAS key, a value out of range
    kNoInstrument = 3,  // a module or file missing, the link not opened or the board not identified
    kNotSaved = 4,      // the trace could not be written
};

const char* kUsageText =
    "usage: simmeas PROFILE OUT.sor [KEY=VALUE...]\n"
    "Measures on the simulated instrument PROFILE and saves the final trace to OUT.sor.\n"
    "KEY=VALUE sets a key of the measurement's MEAS record over the profile's choice (e.g. AVR=1,\n"
    "Pulse(nS)=1000); the keys are those the board module reads, each with the range it takes. A setting\n"
    "is given once (Pulse and Pulse(nS) are one, as are Lmax and Lmax(nS)); WL alone picks the laser that\n"
    "sends it; a laser, wavelength or raster the instrument does not have is refused before measuring, and\n"
    "a trace whose receiver saturated beyond a reflection is not saved. Where OUT.sor is a symbolic link,\n"
    "the file it leads to is replaced and the link kept.\n"
    "Exit codes: 0 saved; 1 the measurement failed, its receiver saturated, or its trace ended short of\n"
    "the range asked (Lmax, Lmax(nS)); 2 usage, unknown profile or key, a value out of range, or a setting\n"
    "the instrument cannot measure; 3 no instrument (module, firmware or model file missing, link or\n"
    "identification failed);\n"
    "4 the trace not saved (nothing is measured where the folder cannot take it).\n";

constexpr int32_t kReadoutPoints = 800;
constexpr int64_t kStepLimit = 10'000'000; // a module that never ends its measurement

// The module's log lines go to stderr as they come.
class StderrLog : public TLogFile {
public:
    StderrLog() : TLogFile(nullptr, 0, 0) {}
    void Error(char source, const char* text, const char* detail) override {
        plat::cli::Say(stderr, "simmeas: module %c %s %s\n", source, text ? text : "", detail ? detail : "");
    }
    void Message(char, const char*, const char*) override {}
    void Warning(char source, const char* text, const char* detail) override { Error(source, text, detail); }
    void Value(const char*, int32_t) override {}
    void Text(const char*, const char*) override {}
};

struct Module {
    void* handle = nullptr;
    ~Module() {
        if (handle)
            plat::UnloadModule(handle);
    }
    bool Load(const char* name) {
        std::string error;
        handle = plat::LoadModule(plat::Folder::Lib, name, error);
        if (!handle)
            plat::cli::Say(stderr, "simmeas: cannot load %s from %s: %s\n", name,
                         plat::FolderPath(plat::Folder::Lib).c_str(), error.c_str());
        return handle != nullptr;
    }
    template <class F> F Entry(const char* name) const {
        auto f = reinterpret_cast<F>(plat::ModuleSymbol(handle, name));
        if (!f)
            plat::cli::Say(stderr, "simmeas: the module has no %s\n", name);
        return f;
    }
};

// A private folder for the measurement's parameter file, removed at the end.
struct WorkFolder {
    std::string path;
    WorkFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "simmeas-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~WorkFolder() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

void CopyText(char* to, size_t size, const std::string& text) { std::snprintf(to, size, "%s", text.c_str()); }

// The trace's own save writes a temporary file beside OUT.sor and renames it over it, so a failed save
// leaves no broken OUT.sor.
bool Save(TSorData& trace, const std::string& out) {
    errno = 0;
    if (trace.SaveToFile(out.c_str(), "wb") != 0) {
        const int e = errno;
        plat::cli::Say(stderr, "simmeas: %s: the trace could not be written%s%s\n", out.c_str(), e ? ": " : "",
                     e ? std::strerror(e) : "");
        return false;
    }
    return true;
}

// The folder OUT.sor goes into must take a new file before minutes of averaging are spent; the system's
// reason when it does not.
bool CanWriteInto(const std::string& out) {
    const std::filesystem::path parent = std::filesystem::path(out).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        plat::cli::Say(stderr, "simmeas: %s: cannot be written into %s: %s\n", out.c_str(), folder.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

bool WriteRecord(const sim::board::MeasRecord& record, const std::string& measFile) {
    std::ofstream f(measFile, std::ios::binary);
    f << record.Text();
    if (!f.flush()) {
        plat::cli::Say(stderr, "simmeas: %s could not be written\n", measFile.c_str());
        return false;
    }
    return true;
}

// An averaging by time runs, as the engine sets it up, with the count the module gives for that time:
// the module's progress is a share of that count.
bool SetCountForTime(sim::board::MeasRecord record, const std::string& measFile,
                     measT44::MD_ServiceFunctionFn service) {
    TParametersMF params;
    if (ReadMeasFile(params, measFile.c_str()) != 0 || params.flTime == 0)
        return true;
    int32_t count = params.TimeS;
    if (!service(nullptr, measT44::kServiceCountForTime, &count, &params) || count < 1)
        count = 1;
    record.Set("AVR", std::to_string(std::min<int32_t>(count, 0xFFFF)));
    return WriteRecord(record, measFile);
}

// Where the receiver was driven to its top for longer than a reflection of the pulse lasts, the
// backscatter there was clipped, not measured: the longest stretch of points at the trace's top level, as
// a line for the user; empty when there is none.
std::string Clipped(TSorData& trace) {
    if (!trace.fxdParams || !trace.dataPts)
        return {};
    const int32_t n = trace.dataPts->GetPointCount();
    if (n < 2)
        return {};
    float top = trace.dataPts->GetPointF(0);
    for (int32_t i = 1; i < n; ++i)
        top = std::max(top, trace.dataPts->GetPointF(i));
    int32_t first = 0, count = 0;
    for (int32_t i = 0; i < n;) {
        int32_t j = i;
        while (j < n && trace.dataPts->GetPointF(j) == top)
            ++j;
        if (j - i > count) {
            first = i;
            count = j - i;
        }
        i = j > i ? j : i + 1;
    }
    const double from = trace.fxdParams->PointToTime(first), to = trace.fxdParams->PointToTime(first + count);
    const int pulseNs = trace.fxdParams->GetPulseWidthAt(from);
    const double fromKm = trace.LocationKm(from), toKm = trace.LocationKm(to);
    // A reflection holds the receiver at its top for about the pulse's length in the fibre.
    const double pulseKm = std::max(pulseNs, 1) * 0.299792458 / (2 * trace.fxdParams->GroupIndexOrVacuum()) / 1000;
    if (count < 3 || toKm - fromKm <= 2 * pulseKm)
        return {};
    char line[300];
    std::snprintf(line, sizeof line,
                  "the receiver saturated from %.2f to %.2f km (%d points at its top, far longer than a reflection "
                  "of the %d ns pulse lasts): the backscatter there was not measured, the pulse is too strong for "
                  "this link",
                  fromKm, toKm, count, pulseNs);
    return line;
}

int Run(const sim::board::SimProfile& profile, const sim::board::MeasRecord& record, const std::string& out,
        double rangeKm) {
    // Program files: the program root's share/, whatever data root is set.
    const std::string share = plat::JoinPath(plat::ProgramRoot(), "share/sim620/");
    const std::string firmware = share + "sim620.bin";
    const std::string modelFile = share + "model620.ini";
    for (const std::string& f : {firmware, modelFile})
        if (!FileExists(f)) {
            plat::cli::Say(stderr, "simmeas: %s is missing\n", f.c_str());
            return kNoInstrument;
        }
    WorkFolder work;
    if (work.path.empty()) {
        plat::cli::Say(stderr, "simmeas: no folder for the parameter file\n");
        return kNoInstrument;
    }
    const std::string measFile = work.path + "/meas620.ini";
    if (!WriteRecord(record, measFile))
        return kNoInstrument;

    // The instrument: the simulated driver is "OTD1:" for this process, never a socket.
    unsetenv(plat::kOtdSocketVariable);
    sim::board::SimBoardDriverScope board(profile.instrument.board);
    const sim::board::InstalledInstrument instrument =
        sim::board::InstallInstrument(board.Sim(), profile.instrument);

    Module link, meas;
    if (!link.Load("lnk_device.dll") || !meas.Load("measT44.dll"))
        return kNoInstrument;
    auto connect = link.Entry<links::ConnectFn>("Connect");
    auto getDevInfo = link.Entry<links::GetDevInfoFn>("GetDevInfo");
    auto dllInit = meas.Entry<measT44::DllInitFn>("DllInit");
    auto initDevice = meas.Entry<measT44::MD_InitDeviceFn>("MD_InitDevice");
    auto initMeasure = meas.Entry<measT44::MD_InitMeasureFn>("MD_InitMeasure");
    auto measStep = meas.Entry<measT44::MD_MeasStepFn>("MD_MeasStep");
    auto service = meas.Entry<measT44::MD_ServiceFunctionFn>("MD_ServiceFunction");
    if (!connect || !getDevInfo || !dllInit || !initDevice || !initMeasure || !measStep || !service)
        return kNoInstrument;
    StderrLog log;
    dllInit(&log);
    struct LogOff {
        measT44::DllInitFn f;
        ~LogOff() { f(nullptr); }
    } logOff{dllInit};

    TPort* rawPort = nullptr;
    const int32_t opened = connect(&rawPort, "OTD1:", 230400, 800);
    std::unique_ptr<TPort> port(rawPort);
    if (opened != 0 || !port) {
        plat::cli::Say(stderr, "simmeas: the link to OTD1: did not open (%d)\n", opened);
        return kNoInstrument;
    }
    auto info = std::make_unique<TOZMDevInfo>();
    const int32_t identified = getDevInfo(port.get(), info.get());
    if (identified != 0) {
        plat::cli::Say(stderr, "simmeas: the board was not identified (%d)\n", identified);
        return kNoInstrument;
    }
    plat::cli::Say(stderr, "simmeas: board %u, version %u, F %.2f\n", info->modelId, info->protocolVersion, info->clock);
    CopyText(info->measFile, sizeof info->measFile, measFile);
    CopyText(info->dspFile, sizeof info->dspFile, firmware);
    CopyText(info->dspFileType, sizeof info->dspFileType, "BIN");

    const measT44::DeviceHandle device = nullptr; // the module's own device, as the engine's first one
    int32_t version = info->protocolVersion;
    TString modelPath(modelFile.c_str());
    service(device, measT44::kServiceModelFile, &version, &modelPath);
    if (const int32_t e = initDevice(device, port.get(), info.get()); e != 0) {
        plat::cli::Say(stderr, "simmeas: the board module did not start the board (error %d)\n", e);
        return kNoInstrument;
    }
    plat::cli::Say(stderr, "simmeas: board started\n");
    if (!SetCountForTime(record, measFile, service))
        return kNoInstrument;

    TSorData trace;
    if (const int32_t e = initMeasure(device, &trace, 1); e != 0) {
        plat::cli::Say(stderr, "simmeas: the measurement was refused (error %d)\n", e);
        return kMeasureFailed;
    }
    TRangeView view;
    int32_t status = measT44::kStatusStart;
    int traces = 0;
    int32_t points = 0;
    const uint32_t start = plat::TickMs();
    for (int64_t steps = 0; status != measT44::kStatusDone; ++steps) {
        if (steps == kStepLimit) {
            plat::cli::Say(stderr, "simmeas: the measurement did not end after %lld steps\n", static_cast<long long>(steps));
            return kMeasureFailed;
        }
        view.Mode = measT44::kViewZoom;
        view.Points = kReadoutPoints;
        // The zoom window is the displayed section, once the module has told where it lies.
        view.WindowStart = view.RangeStart;
        view.WindowEnd = view.RangeEnd;
        const int32_t e = measStep(device, &trace, &view, &status);
        if (e != 0) {
            // A step that failed is not repeated: the board cannot run what it was given.
            plat::cli::Say(stderr, "simmeas: measurement error %d\n", e);
            return kMeasureFailed;
        }
        if (status == measT44::kStatusTraceReady) {
            int32_t percent = 0;
            service(device, measT44::kServiceProgress, &percent, nullptr);
            // A step that only accumulates reads out nothing: the trace being averaged is the last one
            // read out. An averaging by time ends by the clock, a little before or after its count.
            if (const int32_t n = trace.dataPts ? trace.dataPts->GetPointCount() : 0)
                points = n;
            plat::cli::Say(stderr, "simmeas: trace %d: %d points, %d %%, %.1f s\n", ++traces, points,
                         std::clamp(percent, 0, 100), (plat::TickMs() - start) / 1000.0);
        }
    }
    // The instrument may not reach a range it is asked for: a trace that ends short of it is not passed off
    // as one of that range.
    if (const double reached = trace.fxdParams && trace.dataPts && trace.dataPts->GetPointCount() > 0
                                   ? trace.LocationKm(trace.GetEndTime())
                                   : 0.0;
        rangeKm > 0 && reached < rangeKm * 0.97) {
        plat::cli::Say(stderr,
                     "simmeas: the trace ends at %.3f km, short of the %.3f km range asked; nothing saved\n",
                     reached, rangeKm);
        return kMeasureFailed;
    }
    if (const std::string clipped = Clipped(trace); !clipped.empty()) {
        plat::cli::Say(stderr, "simmeas: %s; nothing saved\n", clipped.c_str());
        return kMeasureFailed;
    }
    // The measuring programs store their analysis thresholds with every trace; without them the field's
    // -40 dB reflectance threshold would class the link's connectors as splices.
    if (trace.fxdParams) trace.fxdParams->RT = 60000;
    if (!Save(trace, out))
        return kNotSaved;
    plat::cli::Say(stderr, "simmeas: %s: %d points\n", out.c_str(), trace.dataPts ? trace.dataPts->GetPointCount() : 0);
    return kOk;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (plat::cli::IsHelp(argv[i]))
            return plat::cli::Help(kUsageText);
        if (plat::cli::IsOption(argv[i]))
            return plat::cli::UnknownOption("simmeas", argv[i], kUsageText);
    }
    if (argc < 3)
        return plat::cli::UsageError("simmeas", "PROFILE and OUT.sor are needed", kUsageText);
    std::error_code ec;
    if (std::filesystem::is_directory(argv[2], ec)) {
        plat::cli::Say(stderr, "simmeas: %s is a folder, not a trace file\n", argv[2]);
        return kNotSaved;
    }
    const std::optional<sim::board::SimProfile> profile = sim::board::FindSimProfile(argv[1]);
    if (!profile) {
        plat::cli::Say(stderr, "simmeas: %s\n", sim::board::UnknownSimProfileText(argv[1]).c_str());
        return kUsage;
    }
    sim::board::MeasRecord record = profile->meas;
    // A setting given twice, under one name or under its other one (a value and its label, a range in km
    // and in time), has no one value: the record would hold one and the trace say the other.
    std::map<std::string, std::string> settings;
    for (int i = 3; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq || eq == argv[i]) {
            plat::cli::Say(stderr, "simmeas: %s: expected KEY=VALUE\n", argv[i]);
            return kUsage;
        }
        const std::string key(argv[i], static_cast<size_t>(eq - argv[i]));
        if (!record.Set(key, eq + 1)) {
            std::string known;
            for (const std::string& k : sim::board::MeasKeyNames())
                known += (known.empty() ? "" : ", ") + k;
            plat::cli::Say(stderr, "simmeas: unknown MEAS key \"%s\"; the keys are: %s\n", key.c_str(), known.c_str());
            return kUsage;
        }
        if (const std::string problem = sim::board::MeasValueProblem(key, eq + 1); !problem.empty()) {
            plat::cli::Say(stderr, "simmeas: %s: %s\n", argv[i], problem.c_str());
            return kUsage;
        }
        const std::string name = *sim::board::MeasKeyName(key);
        const std::string setting = name == "Pulse(nS)" ? "Pulse" : name == "Lmax(nS)" ? "Lmax" : name;
        if (const auto [at, added] = settings.emplace(setting, argv[i]); !added) {
            plat::cli::Say(stderr, "simmeas: %s: %s is set twice, also by %s; give it once\n", argv[i],
                         setting.c_str(), at->second.c_str());
            return kUsage;
        }
    }
    if (!CanWriteInto(argv[2]))
        return kNotSaved;
    plat::cli::Say(stderr, "simmeas: profile %s: %s\n", profile->name.c_str(), profile->summary.c_str());
    // A pulse changed on the command line gets the raster the instrument's setup would give it.
    std::vector<std::string> given;
    for (int i = 3; i < argc; ++i)
        given.emplace_back(argv[i], std::strchr(argv[i], '='));
    const double rangeKm = sim::board::PairRangeKeys(record, given);
    if (const std::string raster = sim::board::FitRecordToPulse(record, given, profile->instrument.board.clock);
        !raster.empty())
        plat::cli::Say(stderr, "simmeas: %s\n", raster.c_str());
    // What the unit and the board cannot measure is refused here, not stored as if it had been measured.
    for (const std::string& problem :
         {sim::board::FitRecordToLasers(record, given, profile->instrument),
          sim::board::RasterProblem(record, profile->instrument.board.clock)})
        if (!problem.empty()) {
            plat::cli::Say(stderr, "simmeas: %s; nothing was measured\n", problem.c_str());
            return kUsage;
        }
    // The board fires whole steps of its clock: a pulse below the first step would leave no light.
    if (const double clock = profile->instrument.board.clock; clock > 0) {
        TParametersMF asked;
        asked.PulseNs = std::strtod(record.Get("Pulse(nS)").value_or("0").c_str(), nullptr);
        if (PulseWord(&asked, clock) < 1) {
            plat::cli::Say(stderr,
                         "simmeas: Pulse(nS)=%g: shorter than the board's shortest pulse of %.2f ns; "
                         "nothing was measured\n",
                         asked.PulseNs, PulseStepNs(clock));
            return kUsage;
        }
    }
    // Virtual time: the simulated board's cycles and the link's waits move the clock instead of sleeping.
    plat::SetFixedNow(plat::NowUnixMs());
    const int rc = Run(*profile, record, argv[2], rangeKm);
    plat::SetFixedNow(std::nullopt);
    return rc;
}
