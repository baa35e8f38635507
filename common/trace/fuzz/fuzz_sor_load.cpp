// libFuzzer target: any bytes given to the whole-file load either load or are refused, never crash, hang,
// leak or run into undefined behaviour; whatever loads is also saved, dumped and queried.
#include "common/trace/sordata.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    TSorData trace;
    TSorFile in(data, size);
    if (trace.LoadGuarded(in) != SOR_OK) return 0;

    TSorFile out(nullptr, "m");
    trace.Save(out);
    TSorData again;
    TSorFile back(out.GetMemoryData(), static_cast<size_t>(out.GetMemorySize()));
    again.LoadGuarded(back);

    if (sink) trace.Print(sink, true);
    const double start = trace.GetStartTime();
    const double end = trace.GetEndTime();
    trace.GetValueAtTime((start + end) / 2, 1);
    trace.GetValueAtDistance(1, 1000);
    int at = 0;
    trace.GetMaxInRange(0, 1000, at);
    float lo = 0, hi = 0;
    trace.GetMinMaxMeanInRange(0, 1000, lo, hi);
    trace.GetPulseWidthAt(0);
    trace.GetEnob();
    return 0;
}
