// The board measurement module: its entry points over the default device and the devices added by
// handle. Nothing leaves the module as an exception.
#include "common/instrument/instrument_log.h"
#include "engine/measT44/board_api.h"
#include "engine/measT44/device/device.h"
#include "platform/core/version_resource.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the build hides other symbols.
#define MEAS_EXPORT extern "C" __attribute__((visibility("default")))

using namespace measT44;

namespace {

// The module's devices: the default one, made when the module is loaded, and the owning list of
// those added by handle. Both go when the module is unloaded.
struct Devices {
    std::unique_ptr<TAcqDevice2> fallback;
    // Each device is allocated on its own, so its address, which serves as the handle, stays valid
    // when the vector grows or another device is erased.
    std::vector<std::unique_ptr<TAcqDevice2>> list;

    Devices() {
        // This runs while the module loads, where an escaping exception would end the process. A
        // failed default device stays null and OnDevice answers kErrInternal for it.
        try {
            fallback = std::make_unique<TAcqDevice2>();
        } catch (...) {
            fallback.reset();
        }
    }

    // Index in the list, or -1.
    int FindDevice(DeviceHandle h) const {
        // The handle is compared as an address and not dereferenced, so an unknown one simply
        // gives -1.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == h)
                return static_cast<int>(i);
        return -1;
    }
};

Devices gDevices;

// Runs an operation of the device behind the handle: null is the default device, an unknown handle
// gives kUnknownDevice.
template <class F> int32_t OnDevice(DeviceHandle h, F f) {
    TAcqDevice2* d = nullptr;
    if (!h) {
        d = gDevices.fallback.get();
        if (!d)
            return kErrInternal;
    } else {
        const int i = gDevices.FindDevice(h);
        if (i < 0)
            return kUnknownDevice;
        d = gDevices.list[static_cast<size_t>(i)].get();
    }
    // Exceptions must not cross the C entry points, so they are logged and become kErrInternal.
    // What the operation had already changed in the device is not rolled back.
    try {
        return f(*d);
    } catch (const std::bad_alloc&) {
        LogError("measT44", "out of memory");
    } catch (...) {
        LogError("measT44", "internal failure");
    }
    return kErrInternal;
}

int32_t DoInitDevice(TAcqDevice2& d, TPort* link, TOZMDevInfo* info) { return d.InitDevice(info, link); }

// The run state is reset before InitMeasure, so a stop request left from an earlier run does not
// carry over. InitMeasure gets the flag inverted, 1 for 0 and 0 for anything else, and the path
// from devInfo.measFile, which must be filled by then.
int32_t DoInitMeasure(TAcqDevice2& d, TSorData* trace, int32_t flag) {
    d.measMode = flag;
    d.measState = kStatusStart;
    d.stopRequest = 0;
    return d.InitMeasure(trace, flag == 0 ? 1 : 0, d.devInfo.measFile);
}

// Only flag 0 does anything: it sets coolingStop and calls CRC_FlexReg. A non-zero flag, a
// sensorKind below 2 or an error already held by the device returns 0 and changes nothing.
int32_t DoSetCooling(TAcqDevice2& d, int32_t flag) {
    if (flag != 0)
        return 0;
    if (d.sensorKind < 2 || d.error != 0)
        return 0;
    d.coolingStop = 1;
    d.CRC_FlexReg(2113);
    return 1;
}

} // namespace

// The log goes to two places, this module's own setting and the instrument code that LogError
// belongs to.
MEAS_EXPORT void DllInit(TLogFile* log) {
    SetModuleLog(log);
    instrument::SetLog(log);
}

MEAS_EXPORT int32_t GetModuleVersion(char* buffer, int32_t size) {
    try {
        return plat::CopyVersionText(lumetra_version_strings()->fileVersion, buffer, size);
    } catch (...) {
        return 0;
    }
}

// The entries without a handle pass null to OnDevice, which selects the default device.
MEAS_EXPORT int32_t InitDevice(TPort* link, TOZMDevInfo* info) {
    return OnDevice(nullptr, [&](TAcqDevice2& d) { return DoInitDevice(d, link, info); });
}

MEAS_EXPORT int32_t InitMeasure(TSorData* trace, int32_t flag) {
    return OnDevice(nullptr, [&](TAcqDevice2& d) { return DoInitMeasure(d, trace, flag); });
}

MEAS_EXPORT int32_t MeasFull(TSorData* trace, int32_t kind, const char* fileName) {
    return OnDevice(nullptr, [&](TAcqDevice2& d) { return d.MeasFull(trace, kind, fileName); });
}

MEAS_EXPORT int32_t MeasStep(TSorData* trace, TRangeView* view, int32_t* status) {
    return OnDevice(nullptr, [&](TAcqDevice2& d) { return d.MeasStep(trace, view, status); });
}

MEAS_EXPORT int32_t ServiceFunction(int32_t code, int32_t* value, void* ptr) {
    return OnDevice(nullptr, [&](TAcqDevice2& d) { return d.ServiceFunction(code, value, ptr); });
}

MEAS_EXPORT int32_t SetCooling(int32_t flag) {
    return OnDevice(nullptr, [&](TAcqDevice2& d) { return DoSetCooling(d, flag); });
}

// The MD_ forms share the same helpers and also accept a null handle, which then acts on the
// default device; a handle not in the list gives kUnknownDevice.
MEAS_EXPORT int32_t MD_InitDevice(DeviceHandle h, TPort* link, TOZMDevInfo* info) {
    return OnDevice(h, [&](TAcqDevice2& d) { return DoInitDevice(d, link, info); });
}

MEAS_EXPORT int32_t MD_InitMeasure(DeviceHandle h, TSorData* trace, int32_t flag) {
    return OnDevice(h, [&](TAcqDevice2& d) { return DoInitMeasure(d, trace, flag); });
}

MEAS_EXPORT int32_t MD_MeasFull(DeviceHandle h, TSorData* trace, int32_t kind, const char* fileName) {
    return OnDevice(h, [&](TAcqDevice2& d) { return d.MeasFull(trace, kind, fileName); });
}

MEAS_EXPORT int32_t MD_MeasStep(DeviceHandle h, TSorData* trace, TRangeView* view, int32_t* status) {
    return OnDevice(h, [&](TAcqDevice2& d) { return d.MeasStep(trace, view, status); });
}

MEAS_EXPORT int32_t MD_ServiceFunction(DeviceHandle h, int32_t code, int32_t* value, void* ptr) {
    return OnDevice(h, [&](TAcqDevice2& d) { return d.ServiceFunction(code, value, ptr); });
}

MEAS_EXPORT int32_t MD_SetCooling(DeviceHandle h, int32_t flag) {
    return OnDevice(h, [&](TAcqDevice2& d) { return DoSetCooling(d, flag); });
}

MEAS_EXPORT DeviceHandle MD_AddDevice() {
    try {
        auto d = std::make_unique<TAcqDevice2>();
        // Taken before the move, which leaves d empty. If push_back throws, the device is freed
        // and null is returned; callers must check for that, since null passed on as a handle
        // would address the default device.
        DeviceHandle h = d.get();
        gDevices.list.push_back(std::move(d));
        return h;
    } catch (...) {
        return nullptr;
    }
}

MEAS_EXPORT void MD_DeleteDevice(DeviceHandle h) {
    const int i = gDevices.FindDevice(h);
    // Erasing destroys the device, so its handle must not be used again. A null or unknown handle
    // does nothing, which also means the default device cannot be deleted here.
    if (h && i >= 0)
        gDevices.list.erase(gDevices.list.begin() + i);
}
