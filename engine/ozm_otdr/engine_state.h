#pragma once
// The measurement engine's one state per loaded library and the operations behind its entry points.
#include "analysis/autoan/autoan_api.h"
#include "common/base/tstring.h"

#include <cstdint>
#include <memory>
#include <string>

class TDistanceUnit;
class TLogFile;
class TMeasParams;
class TModuleHost;
class TOtdrDevice;
class TPort;
class TSorData;
class TTH;

namespace ozm {

// Results of the entry points.
enum : int {
    kOk = 0,
    kNotInitialised = 1,
    kConnectBase = 801, // + the Connect status
    kNoLinkName = 810,
    kNoLinkLibrary = 811,
    kNoIdentity = 812,
    kNoModuleTexts = 813,
    kDeviceErrorBase = 814, // + the device or module error
    kNoMeasModule = 870,
    kNoBaseTrace = 871,
    kPrepareFailed = 872,
    kAfterEnd = 873,
    kStopAfterEnd = 875,
    kNoInstrument = 876,
    kEnded = 10001,
};

struct EngineState {
    int initialised = 0;
    TLogFile* log = nullptr;
    bool logGiven = false;
    std::unique_ptr<TLogFile> ownLog;
    TDistanceUnit* units = nullptr;
    TString configFolder, libraryFolder, workFolder;
    std::unique_ptr<TTH> thresholds;
    std::unique_ptr<TModuleHost> host;
    std::unique_ptr<TOtdrDevice> device;
    std::unique_ptr<TMeasParams> params;
    int deviceFound = 0;
    int32_t status = 0;
    bool windowOn = false;
    double windowStart = 0, windowEnd = 0;
    int autoSetupMode = 0;
    std::string identity;
    TString resultText;
    TAutoData monitor;
    std::unique_ptr<TSorData> baseTrace, compareCopy;
    // The link of an earlier start, closed, kept until a new start has handed its own to the module.
    TPort* retiredLink = nullptr;
    void* retiredLinkModule = nullptr;
};

EngineState& State();

// Folder text of a root: separators made '/', one '/' before the sub-folder.
TString BuildFolder(const char* root, const char* sub);

void DllInit(const char* root, TLogFile* log, TDistanceUnit* units);
void EngineSetup(TDistanceUnit* units);
void EngineTeardown();
void ResetInitialised();
// The guard of every entry point but DllInit: false (after the box) when the engine is not set up.
bool Guard();

int WriteHardwareSettings(int kind, const char* text, int speed);
int InitOTDR(int kind, const char* text, int speed);
int MeasPrepare(int mode);
int MeasStep(TSorData** out);
int MeasStop(TSorData** out, int abort);
int MeasFull(TSorData** out);
int ServiceFunction(int code, int* in, void** out);

int RunAutoSetup();
int HasMultimodeLaser();
int AutoSetupWavelength();
int HasFibreEvents(const TSorData& trace);
// The short default set of every laser, committed (no fibre end was seen).
void ApplyShortDefaults(int mode);

} // namespace ozm
