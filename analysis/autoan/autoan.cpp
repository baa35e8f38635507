// The analysis module: one trace per call, analysed or compared in place.
#include "analysis/autoan/autoan_api.h"

#include "analysis/events/fibreend.h"
#include "analysis/events/measure.h"
#include "analysis/monitor/monitor.h"
#include "analysis/score/endcheck.h"
#include "analysis/search/analyse.h"
#include "analysis/session/session.h"
#include "common/base/cmdline.h"
#include "common/base/logfile.h"
#include "common/sor/sorblock.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#define AUTOAN_EXPORT __attribute__((visibility("default")))

namespace {

// Module-wide values: written at load and by DllInit only.
TLogFile* hostLog = nullptr;
void* instance = nullptr;
std::string modulePath;
std::string versionText;

// Runs when the module is loaded, after the values above are initialised.
struct Attach {
    Attach();
} attach;

Attach::Attach() {
    Dl_info info{};
    if (dladdr(static_cast<void*>(&instance), &info) && info.dli_fname) {
        modulePath = info.dli_fname;
        // The handle of this very image; the extra reference is given back at once.
        instance = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (instance) dlclose(instance);
    }
    TProjectRCVersion version(instance);
    const char* text = nullptr;
    if (version.GetFileVersion(&text) && text) versionText = text;
}

// 1 when the analysis ran to its end, 0 when there was no trace or it proved unusable: a host must not
// take a trace without a result for an analysed one.
int Analyse(int type, TAutoData* request) {
    if (!request || !request->trace) return 0;
    TAnalysisSession session;
    const int result = AnalyseRequest(session, request->trace, request->thresholds);
    // The end judge's doubt of the end the analysis decided, read on the points by the judge alone: for the
    // log, where there is one to write it in (the judge decides nothing).
    std::string doubt;
    if (hostLog && result == 1 && session.EndNote.empty()) {
        const endcheck::Verdict v = endcheck::Check(endcheck::MeasuredFromSor(*request->trace), session.Lend);
        char head[96];
        std::snprintf(head, sizeof head, "the fibre end at %.4f km stands, though the end check reads: ", session.Lend);
        if (!v.Holds()) doubt = head + v.Text();
    }
    if (type == AUTOAN_ANALYSE_END_ONLY) FibreEndOnly(request->trace);
    // which loss figure stands, and what the figures leave out, where the trace does not let both be measured
    const std::string note = result == 1 ? EndToEndNote(request->trace) : std::string();
    if (hostLog && !note.empty()) hostLog->Message('A', "analysis:", note.c_str());
    if (hostLog && !session.EndNote.empty()) hostLog->Message('A', "analysis:", session.EndNote.c_str());
    if (hostLog && !doubt.empty()) hostLog->Message('A', "analysis:", doubt.c_str());
    return result == 1 ? 1 : 0;
}

int Compare(const int* flag, TAutoData* request) {
    if (!request || !request->trace || !request->base) return MONITOR_NO_LEVEL;
    TAnalysisSession session;
    return Monitor(session, request->base, request->trace, flag && *flag != 0);
}

int Serve(int type, int* flag, TAutoData* request) {
    // Nothing may escape to the host: a failed analysis reads 0 there, as hosts count a throwing call,
    // and a failed comparison reads as one that could not take place.
    try {
        switch (type) {
        case AUTOAN_ANALYSE:
        case AUTOAN_ANALYSE_END_ONLY: return Analyse(type, request);
        case AUTOAN_MONITOR: return Compare(flag, request);
        default: return 1;
        }
    } catch (...) {
        return type == AUTOAN_MONITOR ? MONITOR_NO_LEVEL : 0;
    }
}

TLogFile* Init(TLogFile* log) {
    hostLog = log;
    SetSorProcessLog(log);
    return log;
}

} // namespace

extern "C" {

AUTOAN_EXPORT TLogFile* DllInit(TLogFile* log) { return Init(log); }
AUTOAN_EXPORT TLogFile* _DllInit(TLogFile* log) { return Init(log); }

AUTOAN_EXPORT int GetModuleVersion(char* buffer, int size) {
    const int total = static_cast<int>(versionText.size()) + 1;
    if (!buffer) return total;
    if (size <= 0) return 0;
    const int n = total < size ? total : size;
    std::memcpy(buffer, versionText.c_str(), static_cast<size_t>(n));
    return n;
}

AUTOAN_EXPORT int ServiceFunction(int type, int* flag, TAutoData* request) { return Serve(type, flag, request); }
AUTOAN_EXPORT int _ServiceFunction(int type, int* flag, TAutoData* request) { return Serve(type, flag, request); }

} // extern "C"
