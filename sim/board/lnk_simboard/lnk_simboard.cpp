// The simulated-instrument link module of the desktop program: its port "sim:<profile>" runs the board
// simulator of that profile in this process. Only the desktop's entry points are shown.
#include "common/base/logfile.h"
#include "links/port/devinfo.h"
#include "sim/board/lnk_simboard/simport.h"

#include <atomic>
#include <cstring>
#include <new>

#define LNK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<TLogFile*> gLog{nullptr};
} // namespace

LNK_EXPORT TLogFile* _DllInit(TLogFile* log) {
    gLog = log;
    return log;
}

// As every link module: the link object is handed out before it opens, so the caller owns it whatever
// the open gives.
LNK_EXPORT int32_t _Connect(TPort** link, const char* name, int32_t speed, int32_t timeout) {
    auto* port = new (std::nothrow) simlink::TSimBoardPort();
    if (!port)
        return 1;
    const int32_t result = links::ConnectPort(port, link, name, speed, timeout);
    if (result != 0 && link && *link == port)
        if (TLogFile* log = gLog.load())
            log->Error('L', "simulated instrument:", port->Error().c_str());
    return result;
}

// The desktop record keeps the passport's date.
LNK_EXPORT int32_t _GetDevInfo(TPort* link, TOZMDevInfoDesktop* info) {
    return links::Identify(link, info, {.reset = true, .storeDate = true});
}

// Why the link could not be opened, for the connection's status: the length copied (at most size - 1
// characters and a terminating zero), 0 when there is nothing to say.
LNK_EXPORT int32_t _LinkError(TPort* link, char* buffer, int32_t size) {
    auto* port = dynamic_cast<simlink::TSimBoardPort*>(link);
    if (!port || !buffer || size <= 0 || port->Error().empty())
        return 0;
    const size_t n = std::min(port->Error().size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, port->Error().data(), n);
    buffer[n] = 0;
    return static_cast<int32_t>(n);
}
