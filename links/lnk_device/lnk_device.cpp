// The board-driver link library: its four exports are all it shows.
#include "links/lnk_device/otdport.h"
#include "links/port/link_api.h"

#define LNK_EXPORT extern "C" __attribute__((visibility("default")))

LNK_EXPORT int32_t Connect(TPort** port, const char* name, int32_t speed, int32_t timeout) {
    return links::ConnectDevice(port, name, speed, timeout);
}

LNK_EXPORT int32_t GetDevInfo(TPort* port, TOZMDevInfo* info) {
    return links::Identify(port, info);
}

LNK_EXPORT TLogFile* DllInit(TLogFile* log) {
    return log;
}

LNK_EXPORT int32_t ServiceFunction(int32_t, void*, void*) {
    return 0;
}
