/*
 * Holds the shared runner in a static, empty until assigned.
 */
#include "handheld/filedlg/traceinfo.h"

namespace hh {

TTraceInfoRunner& TraceInfoRunner() {
    static TTraceInfoRunner runner;
    return runner;
}

} // namespace hh
