#pragma once
// The contract of the board measurement module measT44 with its hosts: the read-out region and the
// status word that drive a measurement step by step, and the module's entry points, bound by name.
// The plain entry points work on the module's default device, the MD_ ones on a device given by
// handle (null: the default device). Results are small codes, 0 for success; nothing is thrown across
// the module boundary.
#include <cstddef>
#include <cstdint>
#include <type_traits>

class TLogFile;
class TPort;
class TSorData;
struct TOZMDevInfo;

// The read-out region a host hands to every measurement step. Times are nanoseconds of round-trip time.
struct TRangeView {
    double WindowStart = 0; // the window of interest
    double WindowEnd = 0;
    double RangeStart = 0; // the whole trace
    double RangeEnd = 0;
    double NoiseStart = 0; // where the noise window starts
    double Limit95 = 0;    // 95 % of the range
    double RangeLength = 0;
    int32_t Points = 0; // requested number of points (by Mode)
    int32_t Mode = 0;   // layout of the read-out, see TRangeViewMode
};
static_assert(std::is_standard_layout_v<TRangeView>);
static_assert(offsetof(TRangeView, WindowStart) == 0);
static_assert(offsetof(TRangeView, WindowEnd) == 8);
static_assert(offsetof(TRangeView, RangeStart) == 16);
static_assert(offsetof(TRangeView, RangeEnd) == 24);
static_assert(offsetof(TRangeView, NoiseStart) == 32);
static_assert(offsetof(TRangeView, Limit95) == 40);
static_assert(offsetof(TRangeView, RangeLength) == 48);
static_assert(offsetof(TRangeView, Points) == 56);
static_assert(offsetof(TRangeView, Mode) == 60);
static_assert(sizeof(TRangeView) == 64);

namespace measT44 {

// Layouts of the read-out (TRangeView::Mode).
enum TRangeViewMode : int32_t {
    kViewAccumulateOnly = -1, // no samples read; the round only accumulates
    kViewWindow = 0,          // the caller's window, no coarse parts
    kViewPercent = 1,         // whole trace at Points percent of the buffer span
    kViewWhole = 2,           // whole trace in at most Points points
    kViewZoom = 3,            // the window at Points points, the rest coarse
    kViewWindow4 = 4,         // like kViewWindow
    kViewFull = 5,            // full resolution (the final trace)
    kViewFullFloor = 6,       // like kViewFull, with the floor raised
};

// The status word of a measurement, owned by the host: the host writes start, stop and abort; the
// module writes the others.
enum MeasStatus : int32_t {
    kStatusStart = 1,      // host: start (InitMeasure also sets the module's state to it)
    kStatusCycleOver = 2,  // module: the next step reads the board and builds the trace
    kStatusTraceReady = 3, // module: a trace is ready in the host's TSorData
    kStatusAcquiring = 4,  // module: a board cycle runs
    kStatusStop = 5,       // host: finish after the trace being acquired
    kStatusAbort = 6,      // host: finish at once
    kStatusDone = 7,       // module: the measurement is over; further steps do nothing
};

// Codes of the module services a host asks for (ServiceFunction, MD_ServiceFunction); a result of 0
// means the module did not answer.
enum ModuleService : int32_t {
    kServiceModelName = 1,    // ptr receives the address of the model name text (a TString)
    kServiceDeviceNumber = 2, // ptr receives the address of the device number text (a TString)
    kServiceUnit = 3,         // ptr receives the address of the module's unit description
    kServiceProgress = 5,     // value out: percent of the averaging done
    kServiceApdLevel = 6,     // value in below 2: out the APD tuning's level difference x 1000; else apdOffset
    kServiceApdOffset = 7,    // value: the offset DAC value to store and send
    kServiceDuration = 8,     // ptr: a TParametersMF; value out: one measurement's duration, ms
    kServiceOffsetDac = 10,   // value: sent to DAC channel 0
    kServiceCheckCount = 11,  // result: the read-out's check counter less one
    kServiceTemperature = 12, // value out: tenths of a degree
    kServiceBoardTemperature = 13,
    kServiceLevelReadout = 15,
    kServiceCountForTime = 16, // ptr: a TParametersMF; value in: seconds, out: the averaging count
    kServiceRepeat = 17,
    kServiceModelFile = 18, // ptr: the model's parameter table path (a TString); value: protocol version
    kServiceLevelFlag = 19,
    kServiceApdBias = 20,   // value 512 query, 256 retune, 0..255 set
    kServiceSupply = 21,    // value out: supply voltage, mV
    kServiceLinkReset = 22, // result: the board's version byte
    kServiceLinkSpeed = 23, // value in: 0 block throughput, else single-byte rate; out: the figure
    kServiceBoardLevel = 24,
    kServiceCooler = 25,
    kServiceStabiliseApd = 26,
    kServiceFibreEnd = 27,    // value: mode of the fibre-end estimate
    kServiceSetFibreEnd = 28, // value: fibre end, ns
    kServiceDeviceCode = 29, // value: the device code replacing the identified one
};

// A device handle is the device object's address; null is the module's default device.
using DeviceHandle = void*;

// Result of an MD_ entry point given a handle that is not one of the module's devices.
constexpr int32_t kUnknownDevice = -1;

// The one-byte mask of the scrambled ("BIT") firmware files: it only hides the words, it protects
// nothing.
constexpr uint8_t kFirmwareBitMask = 0x5A;

// Entry points, in the form a host binds them.
using DllInitFn = void (*)(TLogFile* log);
using GetModuleVersionFn = int32_t (*)(char* buffer, int32_t size);
using InitDeviceFn = int32_t (*)(TPort* link, TOZMDevInfo* info);
using InitMeasureFn = int32_t (*)(TSorData* trace, int32_t flag);
using MeasFullFn = int32_t (*)(TSorData* trace, int32_t kind, const char* fileName);
using MeasStepFn = int32_t (*)(TSorData* trace, TRangeView* view, int32_t* status);
using ServiceFunctionFn = int32_t (*)(int32_t code, int32_t* value, void* ptr);
using SetCoolingFn = int32_t (*)(int32_t flag);

using MD_InitDeviceFn = int32_t (*)(DeviceHandle device, TPort* link, TOZMDevInfo* info);
using MD_InitMeasureFn = int32_t (*)(DeviceHandle device, TSorData* trace, int32_t flag);
using MD_MeasFullFn = int32_t (*)(DeviceHandle device, TSorData* trace, int32_t kind, const char* fileName);
using MD_MeasStepFn = int32_t (*)(DeviceHandle device, TSorData* trace, TRangeView* view, int32_t* status);
using MD_ServiceFunctionFn = int32_t (*)(DeviceHandle device, int32_t code, int32_t* value, void* ptr);
using MD_SetCoolingFn = int32_t (*)(DeviceHandle device, int32_t flag);
using MD_AddDeviceFn = DeviceHandle (*)();
using MD_DeleteDeviceFn = void (*)(DeviceHandle device);

} // namespace measT44
