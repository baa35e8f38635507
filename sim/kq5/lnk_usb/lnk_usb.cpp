// The USB link module of the desktop program for simulated instruments: it lists the sockets of
// LUMETRA_KQ5_DIR where kq5sim serves instruments, and connects to them or to an instrument built in
// this process ("sim:<profile>"). It reaches no real USB device. Only the desktop's entry points are shown.
#include "common/base/logfile.h"
#include "links/port/devinfo.h"
#include "sim/linkentry.h"
#include "sim/kq5/lnk_usb/usbport.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define LNK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<TLogFile*> gLog{nullptr};
std::mutex gListLock;
std::vector<std::string> gList;
constexpr size_t kIdSize = 100; // the caller's identifier buffer
} // namespace

LNK_EXPORT TLogFile* _DllInit(TLogFile* log) {
    gLog = log;
    return log;
}

LNK_EXPORT int32_t _InitDevicesList() {
    std::lock_guard<std::mutex> lock(gListLock);
    gList = simusb::ListSocketPorts();
    return 0;
}

LNK_EXPORT uint32_t _GetConnectedDevicesCount() {
    std::lock_guard<std::mutex> lock(gListLock);
    return static_cast<uint32_t>(gList.size());
}

// The identifier of a listed instrument, cut to fit the caller's 100 characters.
LNK_EXPORT int32_t _GetDeviceUniqueId(uint32_t index, char* buffer) {
    std::lock_guard<std::mutex> lock(gListLock);
    if (!buffer || index >= gList.size())
        return 1;
    const size_t n = std::min(gList[index].size(), kIdSize - 1);
    std::memcpy(buffer, gList[index].data(), n);
    buffer[n] = 0;
    return 0;
}

LNK_EXPORT int32_t _FreeDevicesList() {
    std::lock_guard<std::mutex> lock(gListLock);
    gList.clear();
    return 0;
}

LNK_EXPORT int32_t _Connect(TPort** link, const char* name, int32_t speed, int32_t timeout) {
    return sim::linkentry::Connect<simusb::TUsbSimPort>(link, name, speed, timeout, gLog.load(),
                                                        "simulated USB instrument:");
}

// The desktop record keeps the passport's date.
LNK_EXPORT int32_t _GetDevInfo(TPort* link, TOZMDevInfoDesktop* info) {
    return links::Identify(link, info, {.reset = true, .storeDate = true});
}

// Why the link could not be opened, for the connection's status.
LNK_EXPORT int32_t _LinkError(TPort* link, char* buffer, int32_t size) {
    return sim::linkentry::CopyError<simusb::TUsbSimPort>(link, buffer, size);
}
