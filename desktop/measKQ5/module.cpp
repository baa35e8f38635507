// The measurement module of the USB instrument: the desktop's entry points over one default device and
// a list of devices added by handle (the handle is the device's address). Nothing leaves the module as
// an exception.
#include "common/base/logfile.h"
#include "common/trace/sordata.h"
#include "desktop/measKQ5/kq5.h"
#include "engine/measT44/board_api.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#define MEAS_EXPORT extern "C" __attribute__((visibility("default")))

using measT44::DeviceHandle;

namespace {

// The module's own failure of a call (out of memory, an internal fault): no such device answer.
constexpr int32_t kInternalError = 1;

// The owning device list: removing a device destroys it.
class TKQ5List {
public:
    ~TKQ5List() {
        for (int32_t i = 0; i < count_; ++i)
            delete items_[i];
    }
    int32_t Count() const { return count_; }
    TKQ5* At(int32_t i) const { return items_[i]; }
    int32_t Find(const void* handle) const {
        for (int32_t i = 0; i < count_; ++i)
            if (items_[i] == handle)
                return i;
        return -1;
    }
    void Append(TKQ5* device) {
        auto grown = std::make_unique<TKQ5*[]>(static_cast<size_t>(count_) + 1);
        std::copy(items_.get(), items_.get() + count_, grown.get());
        grown[count_] = device;
        items_ = std::move(grown);
        ++count_;
    }
    void Remove(int32_t index) {
        if (count_ == 0)
            return;
        if (index >= count_ || index < 0)
            index = count_ - 1;
        TKQ5* gone = items_[index];
        auto shrunk = std::make_unique<TKQ5*[]>(static_cast<size_t>(count_) - 1);
        std::copy(items_.get(), items_.get() + index, shrunk.get());
        std::copy(items_.get() + index + 1, items_.get() + count_, shrunk.get() + index);
        items_ = std::move(shrunk);
        --count_;
        delete gone;
    }

private:
    std::unique_ptr<TKQ5*[]> items_;
    int32_t count_ = 0;
};

struct Module {
    std::unique_ptr<TKQ5> fallback;
    TKQ5List list;
    Module() {
        try {
            fallback = std::make_unique<TKQ5>();
        } catch (...) {
            fallback.reset();
        }
    }
};

Module gModule;
std::atomic<TLogFile*> gLog{nullptr};

// Runs `f` on the device of a handle: null is the default device; one not in the list gives -1.
template <class F> int32_t OnDevice(DeviceHandle h, F f) {
    TKQ5* d = nullptr;
    if (!h) {
        d = gModule.fallback.get();
        if (!d)
            return kInternalError;
    } else {
        const int32_t i = gModule.list.Find(h);
        if (i < 0)
            return measT44::kUnknownDevice;
        d = gModule.list.At(i);
    }
    try {
        return f(*d);
    } catch (...) {
        if (TLogFile* log = gLog.load())
            log->Error('M', "measKQ5:", "internal failure");
    }
    return kInternalError;
}

} // namespace

MEAS_EXPORT TLogFile* _DllInit(TLogFile* log) {
    gLog = log;
    return log;
}

// The version text is empty: a null buffer asks for its size (1), any other gets its zero byte.
MEAS_EXPORT int32_t _GetModuleVersion(char* buffer, int32_t size) {
    const char* text = "";
    const int32_t n = static_cast<int32_t>(std::strlen(text)) + 1;
    if (!buffer)
        return n;
    const int32_t copied = std::min(size, n);
    if (copied <= 0)
        return 0;
    std::memcpy(buffer, text, static_cast<size_t>(copied));
    return copied;
}

MEAS_EXPORT int32_t _MD_ServiceFunction(DeviceHandle h, int32_t code, void* value, void* object) {
    return OnDevice(h, [&](TKQ5& d) { return d.ServiceFunction(code, static_cast<int32_t*>(value), object); });
}

MEAS_EXPORT int32_t _MD_InitDevice(DeviceHandle h, TPort* link, TOZMDevInfoDesktop* info) {
    return OnDevice(h, [&](TKQ5& d) { return d.InitDevice(info, link); });
}

MEAS_EXPORT int32_t _MD_InitMeasure(DeviceHandle h, TSorData* trace, int32_t flag) {
    return OnDevice(h, [&](TKQ5& d) { return d.InitMeasure(trace, flag); });
}

MEAS_EXPORT int32_t _MD_MeasStep(DeviceHandle h, TSorData* trace, TRangeView* view, int32_t* state) {
    return OnDevice(h, [&](TKQ5& d) { return d.MeasStep(trace, view, state); });
}

// Runs no measurement: the device's error code.
MEAS_EXPORT int32_t _MD_MeasFull(DeviceHandle h, TSorData*, int32_t, const char*) {
    return OnDevice(h, [](TKQ5& d) { return d.GetLastError(); });
}

MEAS_EXPORT DeviceHandle _MD_AddDevice() {
    try {
        auto device = std::make_unique<TKQ5>();
        gModule.list.Append(device.get());
        return device.release();
    } catch (...) {
        return nullptr;
    }
}

MEAS_EXPORT void _MD_DeleteDevice(DeviceHandle h) {
    if (!h)
        return; // the default device stays
    const int32_t i = gModule.list.Find(h);
    if (i >= 0)
        gModule.list.Remove(i);
}

MEAS_EXPORT int32_t _ServiceFunction(int32_t code, void* value, void* object) {
    return _MD_ServiceFunction(nullptr, code, value, object);
}

MEAS_EXPORT int32_t _InitDevice(TPort* link, TOZMDevInfoDesktop* info) {
    return _MD_InitDevice(nullptr, link, info);
}

MEAS_EXPORT int32_t _InitMeasure(TSorData* trace, int32_t flag) {
    return _MD_InitMeasure(nullptr, trace, flag);
}

MEAS_EXPORT int32_t _MeasStep(TSorData* trace, TRangeView* view, int32_t* state) {
    return _MD_MeasStep(nullptr, trace, view, state);
}
