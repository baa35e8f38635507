#pragma once
// The entry points the simulated instruments' link modules share: a connect that logs why a link did
// not open, and the copy of that reason for the caller.
#include "common/base/logfile.h"
#include "links/port/port.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace sim::linkentry {

// The link object is handed out before it opens, so the caller owns it whatever the open gives.
template <class Port>
int32_t Connect(TPort** link, const char* name, int32_t speed, int32_t timeout, TLogFile* log,
                const char* what) {
    auto* port = new (std::nothrow) Port();
    if (!port)
        return 1;
    const int32_t result = links::ConnectPort(port, link, name, speed, timeout);
    if (result != 0 && link && *link == port && log)
        log->Error('L', what, port->Error().c_str());
    return result;
}

// Why the link could not be opened: the length copied (at most size - 1 characters and a zero), 0 when
// there is nothing to say.
template <class Port> int32_t CopyError(TPort* link, char* buffer, int32_t size) {
    auto* port = dynamic_cast<Port*>(link);
    if (!port || !buffer || size <= 0 || port->Error().empty())
        return 0;
    const size_t n = std::min(port->Error().size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, port->Error().data(), n);
    buffer[n] = 0;
    return static_cast<int32_t>(n);
}

} // namespace sim::linkentry
