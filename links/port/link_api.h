#pragma once
// The interface of the handheld link libraries: exports with undecorated names, bound by name by the
// measurement engine and the remote-API extension.
#include "links/port/devinfo.h"

#include <cstdint>

class TLogFile;

namespace links {

// Builds the link object, stores it through `port` before opening, opens it; the open status.
using ConnectFn = int32_t (*)(TPort** port, const char* name, int32_t speed, int32_t timeout);
// Identifies the instrument behind the link.
using GetDevInfoFn = int32_t (*)(TPort* port, TOZMDevInfo* info);
// Returns its argument; the logger is not kept.
using DllInitFn = TLogFile* (*)(TLogFile* log);
using ServiceFunctionFn = int32_t (*)(int32_t code, void* a, void* b);
using GetModuleVersionFn = int32_t (*)(char* buffer, int32_t size);

} // namespace links
