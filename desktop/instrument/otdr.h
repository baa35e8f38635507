#pragma once
// The desktop program's model of the connected instrument: the selected model of etc/Model.ini and its
// files, the entry table of the loaded link and measurement modules, the link, the trace template the
// measurement module fills, the device information record, the unit description and the outcome of
// the last connection attempt. Every call into a module goes through an operation here, which answers
// a fixed value when the module lacks the entry.
#include "common/base/tstring.h"
#include "desktop/modules/module_dll.h"
#include "links/port/devinfo.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TDeviceConnectionThread;
class TPort;
class TSorData;
class TTH;
class TUnitOTDR;
struct TRangeView;

// The entries of the desktop link and measurement modules, in the form they are called.
namespace desktopdev {
using ConnectFn = int32_t (*)(TPort** link, const char* port, int32_t speed, int32_t timeout);
// Optional: the reason a link did not open, into the buffer; the length, 0 for none.
using LinkErrorFn = int32_t (*)(TPort* link, char* buffer, int32_t size);
using GetDevInfoFn = int32_t (*)(TPort* link, TOZMDevInfoDesktop* info);
using InitDeviceFn = int32_t (*)(TPort* link, TOZMDevInfoDesktop* info);
using InitMeasureFn = int32_t (*)(TSorData* trace, int32_t averaging);
using MeasStepFn = int32_t (*)(TSorData* trace, TRangeView* region, int32_t* state);
using SetCoolingFn = int32_t (*)(int32_t flag);
using ServiceFunctionFn = int32_t (*)(int32_t code, void* input, void* output);
} // namespace desktopdev

class TOTDR {
public:
    // Fallbacks of the module calls when the entry is missing.
    static constexpr int32_t kNoLinkModule = 4;
    static constexpr int32_t kNoModule = 24;
    // lastError values of the model itself.
    static constexpr int32_t kModelNotWritable = 9;
    static constexpr int32_t kModuleMissing = 24;
    // Sizes of the device information record's text fields, with their terminating zero.
    static constexpr size_t kDevInfoPathSize = sizeof(TOZMDevInfoDesktop::measFile);
    static constexpr size_t kDevInfoTypeSize = sizeof(TOZMDevInfoDesktop::dspFileType);

    TDeviceModuleEntries entries; // filled by the module loader
    TString softwareText;
    TString modelPath;     // etc/Model.ini
    TString unitPath;      // etc/unit.ini
    TString unitPatchPath; // etc/unit_patch.ini
    TString filePath;      // etc/ + FILE
    TString laserFilePath; // etc/ + FINILAS
    TString measFilePath;  // etc/ + FMEAS
    TString autoMeasFilePath; // etc/ + FAUMEAS
    TString dspPath;       // lib/ + FDSP
    TString typeText;      // FTYP
    TString modulePath;    // lib/ + FDLL
    int32_t modelClass = 0;
    int32_t model = 0;
    std::atomic<int32_t> stopRequest{0}; // written by the main window, read by the measurement thread
    int32_t initialised = 0;
    int32_t identKind = -1;
    int32_t lastError = 0;
    int32_t initMeasureCode = 0; // the module's answer to the last measurement preparation
    static constexpr int32_t kPulseRefused = 42; // that answer for a pulse the board cannot fire
    TString statusText;
    TString linkErrorText; // the link module's reason for a port that did not open, when it gives one
    TString* mfidText = nullptr;         // the module's model text (service 1)
    TString* deviceNumberText = nullptr; // the module's device number text (service 2)
    TString deviceName;
    int32_t averaging = 0;
    TPort* link = nullptr; // owned
    TSorData* trace = nullptr;
    TRangeView* region = nullptr;
    TOZMDevInfoDesktop* devInfo = nullptr;
    TTH* thresholds = nullptr; // not owned
    TUnitOTDR* unit = nullptr;
    TUnitOTDR* moduleUnit = nullptr; // the module's own, not owned
    // 0 running, 1 connected, 2 failed; published after statusText.
    std::atomic<int32_t> connState{0};
    TDeviceConnectionThread* connThread = nullptr; // owned

    TOTDR();
    ~TOTDR();
    TOTDR(const TOTDR&) = delete;
    TOTDR& operator=(const TOTDR&) = delete;

    // Model file: 0 when it cannot be loaded (members unchanged), else 1.
    int ReadModel(const char* path);
    // Selects the model in [ACTUAL] and reads its section: 0 when the file does not load, has no
    // section for the model or cannot be saved (lastError 9).
    int SetModel(const char* path, int32_t number);

    int32_t Connect(const char* port, int32_t speed, int32_t timeout);
    int32_t GetDevInfo();
    int32_t MeasStep(int32_t* state);
    int32_t SetCooling(uint8_t flag);
    int32_t ServiceFunction(int32_t code, void* input, void* output);

    int LoadMeasModule();
    // False (logged) when a path does not fit its field; nothing is then copied.
    bool CopyPathsToDevInfo();
    TUnitOTDR* GetModuleUnit();
    int InitDevice();
    int InitMeasure();
    void Disconnect();

    void StartConnection();
    void StopConnection();
    void SetStatus(int32_t code);

    // True when the model section named a file that reaches outside its folder.
    bool ModelFilesRefused() const { return modelFilesRefused_; }

private:
    bool modelFilesRefused_ = false;
    std::unique_ptr<TUnitOTDR> ownedUnit_; // the program's own copy, when `unit` is not the module's
};

// The analysis thresholds' file and other instrument files of the program's etc/ folder.
TString EtcFilePath(const char* name);
