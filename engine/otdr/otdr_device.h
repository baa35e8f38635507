#pragma once
// The engine's context of one instrument: the entry points bound from its link library and its
// measurement module, the module's device, the link, the result trace and read-out region, the
// instrument and unit descriptions, and the paths of the model's files as "Model.ini" names them.
#include "common/base/tstring.h"
#include "engine/measT44/board_api.h"
#include "engine/otdr/module_host.h"
#include "links/port/devinfo.h"
#include "links/port/link_api.h"

#include <cstdint>
#include <memory>

class TLogFile;
class TSorData;
class TTH;
class TUnitOTDR;

class TOtdrDevice {
public:
    // Device errors of the context's own (other values are the module's).
    static constexpr int32_t kErrModelFile = 9;     // "Model.ini" could not be written
    static constexpr int32_t kErrModuleBinding = 24; // module not bound or context files not made
    // The model used when the instrument names one without a section in "Model.ini".
    static constexpr int32_t kUnknownModel = 665;

    links::ConnectFn Connect = nullptr;
    links::GetDevInfoFn GetDevInfo = nullptr;
    measT44::MD_InitDeviceFn MD_InitDevice = nullptr;
    measT44::MD_InitMeasureFn MD_InitMeasure = nullptr;
    measT44::MD_MeasFullFn MD_MeasFull = nullptr;
    measT44::MD_MeasStepFn MD_MeasStep = nullptr;
    measT44::MD_SetCoolingFn MD_SetCooling = nullptr;
    measT44::MD_ServiceFunctionFn MD_ServiceFunction = nullptr;
    measT44::MD_DeleteDeviceFn MD_DeleteDevice = nullptr;
    measT44::DeviceHandle deviceHandle = nullptr; // null: the module's default device
    ModuleHandle linkModule = nullptr;
    ModuleHandle measModule = nullptr;

    TString libraryFolder;
    TString configFolder;
    TString softwareRevision;
    TString modelPath;
    TString unitPath;
    TString unitPatchPath;
    TString paramTablePath;
    TString laserFilePath;
    TString defaultLaserPath;
    TString autoSetupPath;
    TString measParamPath;
    TString dspPath;
    TString moduleType;
    TString measModulePath;
    TString measModuleName; // FDLL as written: the host loads it by this plain name
    int32_t modelClass = 500;
    int32_t modelNumber = 0;
    int32_t assigned = 0;
    int32_t deviceError = 0;
    int32_t prepareError = 0; // the module's refusal of the last measurement preparation (the device stays usable)
    const TString* moduleTexts[2] = {nullptr, nullptr}; // the module's identification texts (1, 2)
    int32_t measFlag = 0;
    TPort* link = nullptr; // owned
    std::unique_ptr<TSorData> trace;
    std::unique_ptr<TRangeView> view;
    std::unique_ptr<TOZMDevInfo> info;
    TTH* thresholds = nullptr; // borrowed from the engine
    std::unique_ptr<TUnitOTDR> unit;
    uint8_t filesReady = 0;
    uint8_t primary = 0;

    TOtdrDevice(TModuleHost& host, TLogFile* log, const TString& libraryFolder, const TString& configFolder);
    ~TOtdrDevice();
    TOtdrDevice(const TOtdrDevice&) = delete;
    TOtdrDevice& operator=(const TOtdrDevice&) = delete;

    // 1 read, 0 the file could not be opened (nothing changed).
    int ReadModel(const char* path, bool readActual);
    // Writes [ACTUAL] MODEL and reads the description again; 0 when the file could not be read or
    // written (device error 9 for the latter).
    int SetActualModel(const char* path, int32_t model);
    int AssignModel();
    int LoadMeasModule();
    int CreateContextCopy();
    int PrepareMeasurement();
    void ReleaseModules();

    // The module's own unit description (service 3), checked before it may replace "unit.ini": null
    // when it is absent or unsound (logged).
    TUnitOTDR* ModuleUnit();

    void SetLog(TLogFile* log) { log_ = log; }

    // Joins a folder and a name as the engine's paths are joined.
    static TString JoinPath(const TString& folder, const char* name);
    // The private copy's name for a device handle: the handle's text and "_" before the file name.
    TString DeviceFileName(const TString& path) const;

private:
    TString CopyFileForDevice(const TString& path);

    TModuleHost& host_;
    TLogFile* log_;
};
