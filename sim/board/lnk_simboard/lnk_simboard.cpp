// The simulated-instrument link module of the desktop program: its port "sim:<profile>" runs the board
// simulator of that profile in this process. Only the desktop's entry points are shown.
#include "common/base/logfile.h"
#include "links/port/devinfo.h"
#include "sim/linkentry.h"
#include "sim/board/lnk_simboard/simport.h"

#include <atomic>

#define LNK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<TLogFile*> gLog{nullptr};
} // namespace

LNK_EXPORT TLogFile* _DllInit(TLogFile* log) {
    gLog = log;
    return log;
}

LNK_EXPORT int32_t _Connect(TPort** link, const char* name, int32_t speed, int32_t timeout) {
    return sim::linkentry::Connect<simlink::TSimBoardPort>(link, name, speed, timeout, gLog.load(),
                                                           "simulated instrument:");
}

// The desktop record keeps the passport's date.
LNK_EXPORT int32_t _GetDevInfo(TPort* link, TOZMDevInfoDesktop* info) {
    return links::Identify(link, info, {.reset = true, .storeDate = true});
}

// Why the link could not be opened, for the connection's status.
LNK_EXPORT int32_t _LinkError(TPort* link, char* buffer, int32_t size) {
    return sim::linkentry::CopyError<simlink::TSimBoardPort>(link, buffer, size);
}
