/*
 * Sends warnings to one shared log, held as an atomic pointer and never deleted here.
 */
#include "common/instrument/instrument_log.h"

#include "common/base/logfile.h"

#include <atomic>

namespace instrument {

namespace {
std::atomic<TLogFile*> gLog{nullptr};
}

void SetLog(TLogFile* log) { gLog.store(log, std::memory_order_release); }

TLogFile* Log() { return gLog.load(std::memory_order_acquire); }

void Warn(const char* text, const char* detail) {
    // A single load keeps test and call on the same pointer; null drops the warning.
    if (TLogFile* log = Log())
        log->Warning('U', text, detail ? detail : "");
}

} // namespace instrument
