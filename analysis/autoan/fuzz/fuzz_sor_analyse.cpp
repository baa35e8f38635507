// libFuzzer target: a SOR image is loaded; when it loads, the automatic analysis runs on it through the
// analysis module's entry point as the desktop calls it (with the trace's own thresholds), every key event
// is measured again, and the trace is saved and read back. What must hold: no crash, no hang, no leak, no
// undefined behaviour; the saved trace loads again, and every event it carries lies within the trace.
#include "analysis/autoan/autoan_api.h"
#include "analysis/events/measure.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int ServiceFunction(int type, int* flag, TAutoData* request);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TSorData trace;
    TSorFile in(data, size);
    if (trace.LoadGuarded(in) != SOR_OK) return 0;
    // The analysis works on the points of the first set; a trace without any is not offered to it.
    if (!trace.dataPts || trace.dataPts->GetPointCount() < 2 || !trace.fxdParams || !trace.keyEvents) return 0;

    TTH thresholds;
    thresholds.ReadFromTrace(trace);
    thresholds.GivenThresholds = 1;
    TAutoData request;
    request.trace = &trace;
    request.thresholds = &thresholds;
    int flag = 0;
    const int analysed = ServiceFunction(size % 2 ? AUTOAN_ANALYSE : AUTOAN_ANALYSE_END_ONLY, &flag, &request);
    if (trace.keyEvents) RecalcAllEvents(&trace, trace.keyEvents);

    TSorFile out(nullptr, "m");
    trace.Save(out);
    TSorData again;
    TSorFile back(out.GetMemoryData(), static_cast<size_t>(out.GetMemorySize()));
    if (again.LoadGuarded(back) != SOR_OK) std::abort(); // what was saved must load
    // The events of an analysis that ran to its end lie within the trace (one sample of slack at each
    // end), or at the zero point where times before it are kept (a user offset past the trace's end puts
    // every point before it); a refused analysis leaves the file's own events, which are the file's business.
    const int32_t points = again.dataPts ? again.dataPts->GetPointCount() : 0;
    if (analysed == 1 && again.keyEvents && again.fxdParams && points > 1) {
        const double start = again.GetStartTime(), end = again.GetEndTime();
        const double step = (end - start) / (points - 1);
        for (int i = 0; i < again.keyEvents->events.count; ++i) {
            const int32_t stored = again.keyEvents->GetEvent(i)->EPT;
            const double t = again.EventTimeToTraceTime(stored);
            if (stored != 0 && (t < start - step || t > end + step)) std::abort();
        }
    }
    return 0;
}
