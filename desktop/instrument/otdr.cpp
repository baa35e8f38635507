/*
 * Holds the instrument's model data, its link and the functions of its loaded measurement module.
 * ReadModel turns a section of the model file into paths, Connect opens the link through the entry
 * table, and InitDevice loads the module for the reported model and takes its unit description.
 * InitMeasure then prepares the trace that MeasStep fills step by step. The failures noted in
 * lastError carry over between these calls: InitMeasure refuses to start while it is nonzero, and
 * SetStatus puts it into the status text.
 */
#include "desktop/instrument/otdr.h"

#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/device_log.h"
#include "desktop/modules/modules.h"
#include "desktop/shell/builtin_strings.h"
#include "engine/measT44/board_api.h"
#include "links/port/port.h"
#include "platform/core/paths.h"
#include "platform/ui/sync.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string FolderWithSlash(plat::Folder folder) {
    return plat::FolderPath(folder) + "/";
}

// A file name of the model section that would reach outside its folder.
bool ReachesOutside(const char* name) {
    // Null and empty names pass. Refused are a leading slash or backslash, a colon in second place
    // such as "C:x", and ".." anywhere, so "a..b" is refused too, while "sub/x" is accepted.
    const std::string n = name ? name : "";
    if (n.empty())
        return false;
    if (n[0] == '/' || n[0] == '\\' || (n.size() > 1 && n[1] == ':'))
        return true;
    return n.find("..") != std::string::npos;
}

// printf into a TString; the formats are language texts whose conversions were checked when loaded.
template <class... Args> TString Format(const TString& format, Args... args) {
    // The first call only measures the text. For "abc" it returns 3, and the buffer gets 4 bytes
    // to make room for the closing zero. An error or an empty result gives an empty text.
    const int n = std::snprintf(nullptr, 0, format.text, args...);
    if (n <= 0)
        return TString();
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::snprintf(buffer.data(), buffer.size(), format.text, args...);
    return TString(buffer.data());
}

} // namespace

TString EtcFilePath(const char* name) {
    return TString(plat::JoinPath(plat::FolderPath(plat::Folder::Etc), name ? name : "").c_str());
}

TOTDR::TOTDR() {
    modelPath = EtcFilePath("Model.ini");
    unitPath = EtcFilePath("unit.ini");
    unitPatchPath = EtcFilePath("unit_patch.ini");
    lastError = 0; // before the model is read: a refused file name of its section stays noted
    ReadModel(modelPath.text);
    initialised = 0;
    trace = new TSorData();
    devInfo = new TOZMDevInfoDesktop();
    region = new TRangeView();
    region->Mode = measT44::kViewZoom;
    region->Points = 500;
    // ownedUnit_ holds the description and unit only points to it, so unit must be set again
    // whenever the owner is reset.
    ownedUnit_ = std::make_unique<TUnitOTDR>();
    ownedUnit_->LoadFromFile(unitPath.text); // a missing file leaves the defaults
    unit = ownedUnit_.get();
    stopRequest = 0;
    identKind = -1;
    averaging = 0;
}

TOTDR::~TOTDR() {
    // The connection thread works on this object, so it has to end before anything is torn down.
    // Cooling is switched off next, while the entry table is still filled.
    StopConnection();
    SetCooling(0);
    // The next connection's model loads the modules again: the loader must not clear this table then.
    if (TModules* modules = ProgramModules(); modules && modules->ModuleDll)
        modules->ModuleDll->ForgetEntries(&entries);
    // Nor may the automatic setup keep writing for a model that is gone.
    if (TModules* modules = ProgramModules(); modules && modules->Instrument == this)
        modules->Instrument = nullptr;
    unit = nullptr;
    ownedUnit_.reset();
    delete devInfo;
    delete trace;
    delete region;
    // The link object came from the link module, which is still loaded: its own destructor runs.
    delete link;
    link = nullptr;
}

int TOTDR::ReadModel(const char* path) {
    TIni ini(path);
    // An unreadable file changes nothing: the model and paths read earlier stay in force.
    if (ini.Load() != 0)
        return 0;
    model = ini.ReadInteger("ACTUAL", "MODEL", 500);
    // A stored 0 is treated like a missing entry, and both give model 500.
    if (model == 0)
        model = 500;
    char section[16];
    std::snprintf(section, sizeof section, "%ld", static_cast<long>(model));
    bool refused = false;
    // Reads one file name and puts its folder in front. A refused name leaves just the folder path
    // and sets the flag, and reading goes on, so each refused name gets into the log.
    const auto file = [&](const char* key, plat::Folder folder) {
        const TString value = ini.ReadString(section, key, "");
        if (ReachesOutside(value.text)) {
            DeviceLogWarning("model file name refused:", (std::string(key) + "=" + value.text).c_str());
            refused = true;
            return TString(FolderWithSlash(folder).c_str());
        }
        return TString((FolderWithSlash(folder) + value.text).c_str());
    };
    modulePath = file("FDLL", plat::Folder::Lib);
    dspPath = file("FDSP", plat::Folder::Lib);
    typeText = ini.ReadString(section, "FTYP", "").SubString(0, 3);
    filePath = file("FILE", plat::Folder::Etc);
    laserFilePath = file("FINILAS", plat::Folder::Etc);
    measFilePath = file("FMEAS", plat::Folder::Etc);
    autoMeasFilePath = file("FAUMEAS", plat::Folder::Etc);
    modelClass = ini.ReadInteger(section, "CLASS", 500);
    // The flag is kept besides lastError because lastError can be overwritten later; InitDevice
    // checks the flag before it loads a module.
    modelFilesRefused_ = refused;
    if (refused)
        lastError = kModuleMissing;
    return 1;
}

// Selects a model by writing its number to the file and reading the file again. On failure it
// returns 0 and the model data read earlier stays.
int TOTDR::SetModel(const char* path, int32_t number) {
    TIni ini(path);
    if (ini.Load() != 0)
        return 0;
    char section[16];
    std::snprintf(section, sizeof section, "%ld", static_cast<long>(number));
    // The instrument names the model; only a model this installation describes may be selected.
    if (!ini.FindSection(section)) {
        DeviceLogWarning("model without a section in Model.ini:", section);
        return 0;
    }
    // ReadModel takes the number from the file, so it has to be saved before the reload.
    ini.WriteInteger("ACTUAL", "MODEL", number);
    if (ini.Save() != 0) {
        lastError = kModelNotWritable;
        return 0;
    }
    ReadModel(path);
    return 1;
}

// Replaces any earlier link. The module creates the new one through the pointer passed in, and
// this object owns it from then on.
int32_t TOTDR::Connect(const char* port, int32_t speed, int32_t timeout) {
    if (!entries.Connect)
        return kNoLinkModule;
    delete link;
    // Cleared at once, so that a failed connect cannot leave a pointer to the deleted link.
    link = nullptr;
    linkErrorText = TString();
    const int32_t result = reinterpret_cast<desktopdev::ConnectFn>(entries.Connect)(&link, port, speed, timeout);
    // A failed attempt may still leave a link object, and that is what can name the cause.
    // SetStatus adds the text to its message for code 3.
    if (result != 0 && link && entries.LinkError) {
        char reason[512] = {};
        if (reinterpret_cast<desktopdev::LinkErrorFn>(entries.LinkError)(link, reason, sizeof reason) > 0)
            linkErrorText = reason;
    }
    return result;
}

int32_t TOTDR::GetDevInfo() {
    if (!entries.GetDevInfo)
        return kNoModule;
    return reinterpret_cast<desktopdev::GetDevInfoFn>(entries.GetDevInfo)(link, devInfo);
}

int32_t TOTDR::MeasStep(int32_t* state) {
    // A missing entry returns an error code here, which ends the loop in TMeasure::Execute.
    // SetCooling and ServiceFunction treat a missing entry as nothing to do and return 0.
    if (!entries.MeasStep)
        return kNoModule;
    return reinterpret_cast<desktopdev::MeasStepFn>(entries.MeasStep)(trace, region, state);
}

int32_t TOTDR::SetCooling(uint8_t flag) {
    if (!entries.SetCooling)
        return 0;
    return reinterpret_cast<desktopdev::SetCoolingFn>(entries.SetCooling)(flag);
}

int32_t TOTDR::ServiceFunction(int32_t code, void* input, void* output) {
    if (!entries.ServiceFunction)
        return 0;
    return reinterpret_cast<desktopdev::ServiceFunctionFn>(entries.ServiceFunction)(code, input, output);
}

int TOTDR::LoadMeasModule() {
    // The entry table is filled by the loader; the helper module is given the link and device
    // information only after that has worked.
    TModules* modules = ProgramModules();
    if (!modules || !modules->ModuleDll || !modules->ModuleDll->LoadMeasModule(modulePath.text, &entries))
        return 0;
    if (modules->ModuleUtil)
        modules->ModuleUtil->SetDeviceContext(link, devInfo, this);
    return 1;
}

bool TOTDR::CopyPathsToDevInfo() {
    // Both lengths are checked before anything is written, so a refusal leaves the device
    // information unchanged. A path as long as the limit is refused as well, since the closing
    // zero needs a place.
    if (std::strlen(measFilePath.text) >= kDevInfoPathSize || std::strlen(dspPath.text) >= kDevInfoPathSize) {
        DeviceLogWarning("instrument file path too long for the device information:",
                             std::strlen(measFilePath.text) >= kDevInfoPathSize ? measFilePath.text : dspPath.text);
        return false;
    }
    std::memset(devInfo->measFile, 0, sizeof devInfo->measFile);
    std::memset(devInfo->dspFile, 0, sizeof devInfo->dspFile);
    std::memset(devInfo->dspFileType, 0, sizeof devInfo->dspFileType);
    std::memcpy(devInfo->measFile, measFilePath.text, std::strlen(measFilePath.text));
    std::memcpy(devInfo->dspFile, dspPath.text, std::strlen(dspPath.text));
    // A type text that is too long is cut instead of refused; the bytes cleared above supply the
    // closing zero.
    std::memcpy(devInfo->dspFileType, typeText.text, std::min(std::strlen(typeText.text), kDevInfoTypeSize - 1));
    return true;
}

TUnitOTDR* TOTDR::GetModuleUnit() {
    int32_t scratch = 0;
    // Starts as null because ServiceFunction leaves it untouched when the module has no such
    // entry; InitDevice takes null as a failure.
    TUnitOTDR* answer = nullptr;
    ServiceFunction(3, &scratch, &answer);
    return answer;
}

// Brings up the module for the connected instrument. The order is fixed: the model gives the
// module's path, the module must be loaded before its functions can be called, and the unit
// description is asked for after its InitDevice.
int TOTDR::InitDevice() {
    model = devInfo->modelId;
    SetModel(modelPath.text, model);
    if (modelFilesRefused_ || !LoadMeasModule()) {
        lastError = kModuleMissing;
        return 0;
    }
    if (!CopyPathsToDevInfo()) {
        lastError = kModuleMissing;
        return 0;
    }
    if (entries.ServiceFunction) {
        int32_t version = devInfo->protocolVersion;
        TString* parameterFile = &filePath;
        // Passes the address of a pointer to filePath, so the text must outlive the call; it is a
        // member for that reason among others.
        ServiceFunction(18, &version, &parameterFile);
    }
    if (entries.InitDevice) {
        lastError = reinterpret_cast<desktopdev::InitDeviceFn>(entries.InitDevice)(link, devInfo);
        if (lastError != 0)
            return 0;
    }
    TUnitOTDR* answered = GetModuleUnit();
    if (!answered) {
        DeviceLogWarning("the measurement module gave no unit description", "");
        lastError = kModuleMissing;
        return 0;
    }
    // unit pointed at the object released here, so it is moved to the module's description
    // straight away. That one is held by a plain pointer and not deleted by this class.
    ownedUnit_.reset();
    moduleUnit = answered;
    unit = moduleUnit;
    // Patched before MN is read, so a model number from the patch file counts below.
    moduleUnit->ApplyPatchFile(unitPatchPath.text);
    if (*moduleUnit->MN.text) {
        int32_t corrected = moduleUnit->MN.ToInt();
        // A nonzero number in MN overrides the model the device reported. The paths are read again
        // for it, and the module that is already loaded is told the new number.
        if (corrected != 0) {
            devInfo->modelId = static_cast<uint16_t>(corrected);
            model = corrected;
            ServiceFunction(29, &corrected, nullptr);
            SetModel(modelPath.text, corrected);
            if (modelFilesRefused_)
                lastError = kModuleMissing;
        }
    }
    // From here the program works on its own copy, read back from the file just written, so its
    // changes do not reach the module's description.
    ownedUnit_ = std::make_unique<TUnitOTDR>();
    const int saved = moduleUnit->SaveToFile(unitPath.text);
    if (saved == 0) {
        ownedUnit_->LoadFromFile(unitPath.text);
    } else {
        // The file may still hold another instrument's description: work on the module's own.
        DeviceLogWarning("unit description not saved:", unitPath.text);
        ownedUnit_->Assign(*moduleUnit);
    }
    unit = ownedUnit_.get();
    // Can still be set by the model selection above, for a refused file name or a model file that
    // could not be written. The unit is usable by then, but the device does not count as
    // initialised.
    if (lastError != 0)
        return 0;
    initialised = 1;
    return 1;
}

int TOTDR::InitMeasure() {
    if (lastError != 0)
        return 0;
    // A module without this entry gives -1, so it is handled like one that reported an error.
    initMeasureCode = entries.InitMeasure
                          ? reinterpret_cast<desktopdev::InitMeasureFn>(entries.InitMeasure)(trace, averaging)
                          : -1;
    if (initMeasureCode != 0)
        return 0;
    // Drops a stop request left from an earlier measurement, which would otherwise end the new one
    // at its first step.
    stopRequest = 0;
    const TLaserOTDR* laser = unit ? unit->CurrentLaser() : nullptr;
    // Without a laser the trace counts as single-mode.
    trace->genParams->FT = static_cast<int16_t>(laser && laser->FB[0] == 'M' ? 651 : 652);
    trace->supParams->SR = softwareText;
    trace->InitLevels();
    trace->SetLevelMax(0.0);
    return 1;
}

void TOTDR::Disconnect() {
    // Only closes the link. The object stays until the next Connect or the destructor deletes it.
    if (link)
        link->Close();
    initialised = 0;
}

void TOTDR::StartConnection() {
    // There is one thread pointer, so an earlier attempt must be finished and deleted before it is
    // overwritten.
    StopConnection();
    connThread = new TDeviceConnectionThread(true, this);
    connThread->start(QThread::NormalPriority);
}

void TOTDR::StopConnection() {
    if (!connThread)
        return;
    if (connThread->isRunning()) {
        connThread->Terminate();
        // The thread may be waiting for the GUI thread (a loader's message box).
        WaitServingGui(*connThread);
    }
    // Also covers a thread that had already finished. A QThread must not be deleted while it runs.
    connThread->wait();
    delete connThread;
    connThread = nullptr;
}

// Turns a connection code into the status text. Code 0 also builds the device name and may set
// identKind, which ShowProgress reads later.
void TOTDR::SetStatus(int32_t code) {
    switch (code) {
    case 0: {
        // Missing parts become empty texts, because the formats below take plain character
        // pointers.
        const char* m = mfidText ? mfidText->text : "";
        const char* n = deviceNumberText ? deviceNumberText->text : "";
        const char* u = unit ? unit->ID.text : "";
        const char* s = unit ? unit->OMSN.text : "";
        if (!mfidText) {
            deviceName = TString();
        } else if (model <= 200) {
            // An instrument that reports no number of its own carries its serial in the unit's.
            deviceName = Format(ShellString(3605), m, *n ? n : s, u);
        } else if (std::strstr(m, "TRV") && std::strchr(s, '/')) {
            // With a serial "AB/123" the name is built from "AB" and "123" separately. Kind 4
            // makes ShowProgress split the trace's texts the same way.
            const char* slash = std::strchr(s, '/');
            const std::string before(s, static_cast<size_t>(slash - s));
            deviceName = Format(ShellString(3604), before.c_str(), u, slash + 1);
            identKind = 4;
        } else {
            // A missing number, or one below 1, is left out of the name by using the shorter
            // format.
            const int number = deviceNumberText ? deviceNumberText->ToInt() : 0;
            if (number < 1)
                deviceName = Format(ShellString(3605), m, s, u);
            else
                deviceName = Format(ShellString(3601), m, n, u, s);
            // These instruments carry their number with five digits; the name keeps the text shown.
            for (const char* family : {"RTU", "VQN"})
                if (std::strstr(m, family) && deviceNumberText) {
                    char digits[16];
                    // Pads with zeros to five digits: 42 becomes 00042, and a longer number is not
                    // cut.
                    std::snprintf(digits, sizeof digits, "%.*d", 5, deviceNumberText->ToInt());
                    *deviceNumberText = digits;
                    identKind = 6;
                }
        }
        statusText = Format(ShellString(3606), deviceName.text);
        break;
    }
    case 1:
        statusText = ShellString(3205);
        break;
    case 2:
        statusText = ShellString(3204);
        break;
    case 3:
        statusText = ShellString(3201);
        // A link that knows why it did not open says so: "in use" is not the only cause.
        if (*linkErrorText.text)
            statusText = TString((std::string(statusText.text) + "\n" + linkErrorText.text).c_str());
        break;
    case 5:
        statusText = ShellString(3101);
        break;
    case 6:
        // A missing module gets the same text as code 1; other errors are shown with their number.
        statusText = lastError == kModuleMissing ? ShellString(3205) : Format(ShellString(3202), lastError);
        break;
    default:
        statusText = ShellString(3001);
        break;
    }
}
