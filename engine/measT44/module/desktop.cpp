// The module's desktop entry points: the same devices behind the names the desktop program binds
// (a leading underscore), with the desktop's 552-byte device record and its forms of services 15 and 18.
// No `_MeasFull` and no cooling entries: the desktop program has neither.
#include "common/base/tstring.h"
#include "engine/measT44/board_api.h"
#include "engine/measT44/device/device.h"
#include "links/port/devinfo.h"

#include <cstring>
#include <memory>
#include <new>

#define MEAS_EXPORT extern "C" __attribute__((visibility("default")))

using namespace measT44;

// The handheld entry points of this module (module.cpp).
extern "C" {
void DllInit(TLogFile* log);
int32_t GetModuleVersion(char* buffer, int32_t size);
int32_t MD_InitDevice(DeviceHandle h, TPort* link, TOZMDevInfo* info);
int32_t MD_InitMeasure(DeviceHandle h, TSorData* trace, int32_t flag);
int32_t MD_MeasFull(DeviceHandle h, TSorData* trace, int32_t kind, const char* fileName);
int32_t MD_MeasStep(DeviceHandle h, TSorData* trace, TRangeView* view, int32_t* status);
int32_t MD_ServiceFunction(DeviceHandle h, int32_t code, int32_t* value, void* ptr);
DeviceHandle MD_AddDevice();
void MD_DeleteDevice(DeviceHandle h);
}

namespace {

// A text field of the desktop record, which may lack its terminating zero.
template <size_t N, size_t M> void CopyText(char (&to)[N], const char (&from)[M]) {
    static_assert(N > M);
    const size_t n = strnlen(from, M);
    std::memcpy(to, from, n);
    to[n] = 0;
}

// The numeric fields, which both records name alike; either way round.
template <class From, class To> void CopyNumbers(const From& from, To& to) {
    to.deviceType = from.deviceType;
    to.protocolVersion = from.protocolVersion;
    to.modelId = from.modelId;
    to.deviceNumber = from.deviceNumber;
    to.secondDeviceWord = from.secondDeviceWord;
    to.clock = from.clock;
    to.passportDate = from.passportDate;
    to.dspStart = from.dspStart;
    to.passportWord = from.passportWord;
    to.boardVersion = from.boardVersion;
}

// Service 15's modes of the desktop: -1 the linear reading of the zero level, 1 the normal reading.
constexpr int32_t kLinearReading = -1;
constexpr int32_t kNormalReading = 1;
// The level read-out answers this while a measurement runs, without a reading.
constexpr int32_t kReadoutBusy = 2;

} // namespace

MEAS_EXPORT TLogFile* _DllInit(TLogFile* log) {
    DllInit(log);
    return log;
}

MEAS_EXPORT int32_t _GetModuleVersion(char* buffer, int32_t size) {
    return GetModuleVersion(buffer, size);
}

// The device works on a record of the handheld layout: the desktop's is copied into one, and what the
// device writes back into it (the corrected device code) returns to the desktop's.
MEAS_EXPORT int32_t _MD_InitDevice(DeviceHandle h, TPort* link, TOZMDevInfoDesktop* info) {
    if (!info)
        return MD_InitDevice(h, link, nullptr);
    std::unique_ptr<TOZMDevInfo> record(new (std::nothrow) TOZMDevInfo());
    if (!record)
        return kErrInternal;
    CopyNumbers(*info, *record);
    CopyText(record->measFile, info->measFile);
    CopyText(record->dspFile, info->dspFile);
    static_assert(sizeof record->dspFileType == sizeof info->dspFileType);
    std::memcpy(record->dspFileType, info->dspFileType, sizeof record->dspFileType);
    const int32_t result = MD_InitDevice(h, link, record.get());
    CopyNumbers(*record, *info);
    return result;
}

MEAS_EXPORT int32_t _MD_InitMeasure(DeviceHandle h, TSorData* trace, int32_t flag) {
    return MD_InitMeasure(h, trace, flag);
}

MEAS_EXPORT int32_t _MD_MeasFull(DeviceHandle h, TSorData* trace, int32_t kind, const char* fileName) {
    return MD_MeasFull(h, trace, kind, fileName);
}

MEAS_EXPORT int32_t _MD_MeasStep(DeviceHandle h, TSorData* trace, TRangeView* view, int32_t* status) {
    return MD_MeasStep(h, trace, view, status);
}

// The desktop passes its arguments as (input, output). Code 18 hands a pointer to a pointer to the path
// text; code 15 a pointer to the reading and one to the mode. Every other code is the device's own.
MEAS_EXPORT int32_t _MD_ServiceFunction(DeviceHandle h, int32_t code, void* input, void* output) {
    auto* value = static_cast<int32_t*>(input);
    if (code == kServiceModelFile) {
        auto* path = static_cast<TString**>(output);
        return MD_ServiceFunction(h, code, value, path ? *path : nullptr);
    }
    if (code == kServiceLevelReadout) {
        auto* mode = static_cast<int32_t*>(output);
        if (!value || !mode || (*mode != kLinearReading && *mode != kNormalReading))
            return 0;
        int32_t range = *mode;
        int32_t reading = 1; // non-zero: the level read-out, not the zero level
        const int32_t result = MD_ServiceFunction(h, code, &reading, &range);
        if (result == kUnknownDevice)
            return result;
        // The desktop takes any non-zero answer for a reading.
        if (result == 0 || result == kReadoutBusy)
            return 0;
        *value = reading;
        return result;
    }
    return MD_ServiceFunction(h, code, value, output);
}

MEAS_EXPORT DeviceHandle _MD_AddDevice() {
    return MD_AddDevice();
}

MEAS_EXPORT void _MD_DeleteDevice(DeviceHandle h) {
    MD_DeleteDevice(h);
}

MEAS_EXPORT int32_t _InitDevice(TPort* link, TOZMDevInfoDesktop* info) {
    return _MD_InitDevice(nullptr, link, info);
}

MEAS_EXPORT int32_t _InitMeasure(TSorData* trace, int32_t flag) {
    return MD_InitMeasure(nullptr, trace, flag);
}

MEAS_EXPORT int32_t _MeasStep(TSorData* trace, TRangeView* view, int32_t* status) {
    return MD_MeasStep(nullptr, trace, view, status);
}

MEAS_EXPORT int32_t _ServiceFunction(int32_t code, void* input, void* output) {
    return _MD_ServiceFunction(nullptr, code, input, output);
}
