// The serial link library: its five exports are all it shows.
#include "links/lnk_serial/comport.h"
#include "links/port/link_api.h"
#include "platform/core/version_resource.h"

// C linkage keeps the plain names by which a loader looks these functions up; the visibility
// attribute exports them even from a library built with hidden symbols.
#define LNK_EXPORT extern "C" __attribute__((visibility("default")))

LNK_EXPORT int32_t Connect(TPort** port, const char* name, int32_t speed, int32_t timeout) {
    return links::ConnectSerial(port, name, speed, timeout);
}

LNK_EXPORT int32_t GetDevInfo(TPort* port, TOZMDevInfo* info) {
    return links::Identify(port, info);
}

// Hands back the pointer it was given and keeps no copy.
LNK_EXPORT TLogFile* DllInit(TLogFile* log) {
    return log;
}

LNK_EXPORT int32_t ServiceFunction(int32_t, void*, void*) {
    return 0;
}

LNK_EXPORT int32_t GetModuleVersion(char* buffer, int32_t size) {
    return plat::CopyVersionText(lumetra_version_strings()->fileVersion, buffer, size);
}
