/*
 * Takes an instrument from its reported model number to a started measurement module, and later
 * takes it down again. AssignModel expects info to be filled and link to be connected; it reads
 * the model's section, binds the module through the host, starts its device and settles the unit
 * description. PrepareMeasurement then readies the trace, but only while deviceError is 0. The
 * primary flag decides whether the device works on the shared configuration files or on copies
 * named after its device handle. ReleaseModules ends the cycle and also serves as the destructor.
 */
#include "engine/otdr/otdr_device.h"

#include "common/ini/ini.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "engine/otdr/engine_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kRevision = "v1.01T ";

// Longest text of the module's unit description that may reach "unit.ini".
constexpr int kMaxUnitText = 255;

// Cuts the text to fit and ends it with a zero: a field of 4 bytes receives at most 3 characters.
// The size must be at least 1, because size - 1 would wrap round at 0.
void CopyText(char* dst, size_t size, const char* src) {
    const size_t n = ::strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

std::string Decimal(long n) { return std::to_string(n); }

// Copies a file through a temporary file beside the target and a rename, so that an existing copy is
// replaced whole or not at all.
bool CopyWhole(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The process id in the name keeps two processes that copy to the same target from writing one
    // temporary file. The inner scope closes the stream before the rename.
    const std::string temp = to + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        const std::string s = bytes.str();
        out.write(s.data(), static_cast<std::streamsize>(s.size()));
        if (!out.flush()) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), to.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool SectionExists(const char* path, int32_t model) {
    TIni ini(path);
    return ini.Load() == 0 && ini.FindSection(Decimal(model).c_str()) != nullptr;
}

} // namespace

TString TOtdrDevice::JoinPath(const TString& folder, const char* name) {
    if (!name || !*name)
        return folder;
    if (folder.length == 0)
        return TString(name);
    const char last = folder.text[folder.length - 1];
    // A backslash is added only when neither side brings a separator: "etc" and "a.ini" give
    // "etc\a.ini", while "etc/" and "a.ini" are joined as they are.
    TString r = folder;
    if (last != '\\' && last != '/' && name[0] != '\\' && name[0] != '/')
        r += "\\";
    r += name;
    return r;
}

TOtdrDevice::TOtdrDevice(TModuleHost& host, TLogFile* log, const TString& libFolder, const TString& etcFolder)
    : host_(host), log_(log) {
    softwareRevision = kRevision;
    libraryFolder = libFolder;
    configFolder = etcFolder;
    modelPath = JoinPath(configFolder, "Model.ini");
    unitPath = JoinPath(configFolder, "unit.ini");
    unitPatchPath = JoinPath(configFolder, "unit_patch.ini");
    // Needs modelPath, libraryFolder and configFolder, so it comes after them. If the file cannot
    // be read, modelNumber stays 0 and the model's paths stay empty.
    ReadModel(modelPath.text, true);
    trace = std::make_unique<TSorData>();
    info = std::make_unique<TOZMDevInfo>();
    view = std::make_unique<TRangeView>();
    view->Mode = measT44::kViewZoom;
    view->Points = 500;
    unit = std::make_unique<TUnitOTDR>();
    unit->Load(unitPath.text);
}

TOtdrDevice::~TOtdrDevice() { ReleaseModules(); }

int TOtdrDevice::ReadModel(const char* path, bool readActual) {
    TIni ini(path);
    if (ini.Load() != 0)
        return 0;
    if (readActual)
        modelNumber = ini.ReadInteger("ACTUAL", "MODEL", 500);
    // A number without a section falls back to 665. That section may be missing as well, so
    // AddSection is used to have one to read from, and the defaults then apply: an empty module
    // name, which the host refuses to load, and class 500. A file key that is absent leaves its
    // path as the bare folder. Nothing is saved here.
    if (!ini.FindSection(Decimal(modelNumber).c_str()))
        modelNumber = kUnknownModel;
    TIniSection& s = *ini.AddSection(Decimal(modelNumber).c_str());
    measModuleName = s.ReadString("FDLL", "");
    measModulePath = JoinPath(libraryFolder, measModuleName.text);
    dspPath = JoinPath(libraryFolder, s.ReadString("FDSP", "").text);
    moduleType = s.ReadString("FTYP", "");
    paramTablePath = JoinPath(configFolder, s.ReadString("FILE", "").text);
    laserFilePath = JoinPath(configFolder, s.ReadString("FINILAS", "").text);
    defaultLaserPath = JoinPath(configFolder, s.ReadString("FDEFINILAS", "").text);
    measParamPath = JoinPath(configFolder, s.ReadString("FMEAS", "").text);
    autoSetupPath = JoinPath(configFolder, s.ReadString("FAUTOINI", "").text);
    modelClass = s.ReadInteger("CLASS", 500);
    return 1;
}

int TOtdrDevice::SetActualModel(const char* path, int32_t model) {
    TIni ini(path);
    if (ini.Load() != 0)
        return 0;
    ini.WriteInteger("ACTUAL", "MODEL", model);
    if (ini.Save() != 0) {
        deviceError = kErrModelFile;
        return 0;
    }
    ReadModel(path, true);
    return 1;
}

TUnitOTDR* TOtdrDevice::ModuleUnit() {
    if (!MD_ServiceFunction)
        return nullptr;
    TUnitOTDR* u = nullptr;
    int32_t value = 0;
    if (MD_ServiceFunction(deviceHandle, measT44::kServiceUnit, &value, &u) == 0 || !u)
        return nullptr;
    // The description comes from the instrument and is about to become the configuration file.
    const TString* texts[] = {&u->SN, &u->ID, &u->MFID, &u->MN, &u->OMSN, &u->Date, &u->CMT};
    // The counts are checked before the laser texts are read, and the loop below stops as soon as
    // sound is false, so a bad laserCount is not used as an array bound. A text of 255 characters
    // passes, one of 256 is refused. A null array is accepted only with a count of 0.
    bool sound = u->laserCount >= 0 && u->laserCount <= TUnitOTDR::kMaxLasers && (u->laserCount == 0 || u->lasers) &&
                 u->tempCount >= 0 && u->tempCount <= 4 && u->redCount >= 0 && u->redIndex >= 0 &&
                 u->redIndex <= u->redCount && (u->redCount == 0 || u->redLasers);
    for (const TString* t : texts)
        sound = sound && t->length <= kMaxUnitText;
    for (int k = 0; sound && k < u->laserCount; ++k)
        sound = u->lasers[k].CN.length <= kMaxUnitText;
    if (!sound) {
        engine::LogError(log_, 'D', "InitOTDR", "!unit description refused");
        return nullptr;
    }
    return u;
}

int TOtdrDevice::AssignModel() {
    modelNumber = info->modelId;
    engine::LogMessage(log_, 'D', "InitOTDR", "Model = " + Decimal(modelNumber));
    // Only a model that the configuration describes is written into it.
    const bool known = SectionExists(modelPath.text, modelNumber);
    if (primary && known)
        SetActualModel(modelPath.text, modelNumber);
    // Keeps the number the instrument reported instead of the one under ACTUAL, which may differ
    // when the model is unknown or the device is not primary. For an unknown model this is where
    // modelNumber turns into 665.
    ReadModel(modelPath.text, false);

    if (!LoadMeasModule()) {
        deviceError = kErrModuleBinding;
        engine::LogError(log_, 'D', "InitOTDR", "!Assign");
        return 0;
    }

    // Filled in after LoadMeasModule, which may replace measParamPath with a private copy, and
    // before MD_InitDevice, which receives info with these names in it.
    CopyText(info->measFile, sizeof info->measFile, measParamPath.text);
    CopyText(info->dspFile, sizeof info->dspFile, dspPath.text);
    CopyText(info->dspFileType, sizeof info->dspFileType, moduleType.text);

    if (MD_ServiceFunction) {
        int32_t version = info->protocolVersion;
        MD_ServiceFunction(deviceHandle, measT44::kServiceModelFile, &version, &paramTablePath);
    }
    if (MD_InitDevice) {
        deviceError = MD_InitDevice(deviceHandle, link, info.get());
        if (deviceError != 0) {
            engine::LogError(log_, 'D', "InitOTDR1", "error = " + Decimal(deviceError));
            return 0;
        }
    }

    unit.reset();
    if (TUnitOTDR* mu = ModuleUnit()) {
        // The patch is applied to the module's own description before the save, so the patched
        // values reach the file and, through the reload below, the engine's unit. An MN of "611"
        // overrides the reported model with 611; an empty or non-numeric MN gives 0 and leaves the
        // model alone.
        mu->ApplyPatch(unitPatchPath.text);
        const int32_t n = mu->MN.length > 0 ? std::atoi(mu->MN.text) : 0;
        if (n != 0) {
            info->modelId = static_cast<uint16_t>(n);
            modelNumber = n;
            int32_t code = n;
            MD_ServiceFunction(deviceHandle, measT44::kServiceDeviceCode, &code, nullptr);
            if (primary && SectionExists(modelPath.text, n))
                SetActualModel(modelPath.text, n);
            ReadModel(modelPath.text, false);
        }
        if (mu->Save(unitPath.text) != 0)
            engine::LogError(log_, 'D', "InitOTDR", "!unit.ini not written: " + std::string(unitPath.text));
    }
    // Loaded from the file in either case: it holds the module's description if that was accepted
    // and written, otherwise the earlier contents.
    unit = std::make_unique<TUnitOTDR>();
    unit->Load(unitPath.text);

    // Catches an error set after the device start, such as 9 when SetActualModel could not save
    // the corrected model.
    if (deviceError != 0) {
        engine::LogError(log_, 'D', "InitOTDR2", "error = " + Decimal(deviceError));
        return 0;
    }
    assigned = 1;
    return 1;
}

int TOtdrDevice::LoadMeasModule() {
    // The new binding is made before the earlier one is given up. If both name the same module,
    // its count goes from 1 to 2 and back to 1, so it stays loaded. If the bind fails, the old
    // handle is put back and still matches the entry points, which BindMeasModule has not touched.
    const ModuleHandle earlier = measModule;
    measModule = nullptr;
    if (!host_.BindMeasModule(measModuleName.text, *this, primary == 0)) {
        measModule = earlier;
        engine::LogError(log_, 'D', "InitOTDR", "!LoadMeasModule");
        return 0;
    }
    // A new start binds anew; the binding of the earlier start is given up.
    if (earlier)
        host_.Unload(earlier);
    if (!CreateContextCopy()) {
        engine::LogError(log_, 'D', "InitOTDR", "!CreateContextCopy");
        return 0;
    }
    host_.context = {link, info.get(), this};
    return 1;
}

TString TOtdrDevice::DeviceFileName(const TString& path) const {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%p_", deviceHandle);
    const std::string p(path.text);
    const size_t slash = p.rfind('/');
    const size_t cut = slash == std::string::npos ? 0 : slash + 1;
    return TString((p.substr(0, cut) + prefix + p.substr(cut)).c_str());
}

TString TOtdrDevice::CopyFileForDevice(const TString& path) {
    const TString copy = DeviceFileName(path);
    if (!CopyWhole(path.text, copy.text))
        return TString();
    return copy;
}

int TOtdrDevice::CreateContextCopy() {
    if (primary) {
        filesReady = 1;
        return 1;
    }
    filesReady = 0;
    if (deviceHandle) {
        laserFilePath = CopyFileForDevice(laserFilePath);
        measParamPath = CopyFileForDevice(measParamPath);
        // Built from configFolder again because unitPath may already name a private copy from an
        // earlier start; copying that would put a second prefix before the name.
        unitPath = CopyFileForDevice(JoinPath(configFolder, "unit.ini"));
    }
    filesReady = laserFilePath.length > 0 && measParamPath.length > 0 && unitPath.length > 0 ? 1 : 0;
    return filesReady;
}

int TOtdrDevice::PrepareMeasurement() {
    if (deviceError != 0 || !trace)
        return 0;
    {
        TSorData empty;
        trace->Assign(&empty);
    }
    // A module without MD_InitMeasure counts as ready. A refusal goes to prepareError and not to
    // deviceError, so a later call may try again; the trace has been emptied by then.
    prepareError = MD_InitMeasure ? MD_InitMeasure(deviceHandle, trace.get(), measFlag) : 0;
    if (prepareError != 0)
        return 0;
    const TLaserOTDR* laser = unit ? unit->CurrentLaser() : nullptr;
    // A fibre text that begins with 'M' gives 651; other texts, or no current laser, give 652.
    trace->genParams->FT = laser && laser->FB[0] == 'M' ? 651 : 652;
    trace->supParams->SR = softwareRevision;
    trace->InitLevels();
    trace->SetLevelMax(0.0);
    return 1;
}

// The order matters. MD_DeleteDevice is code of the measurement module and has to run before the
// unload, and the link object is deleted while the link module is still loaded. Handles and entry
// points are cleared, so a second call, such as the destructor's after an explicit release, does
// not delete or unload again. Since info is gone afterwards, AssignModel must not be called on a
// released device.
void TOtdrDevice::ReleaseModules() {
    unit.reset();
    info.reset();
    trace.reset();
    view.reset();
    if (filesReady && !primary)
        filesReady = 0;
    if (MD_DeleteDevice)
        MD_DeleteDevice(deviceHandle);
    if (measModule) {
        host_.Unload(measModule);
        measModule = nullptr;
    }
    if (link) {
        delete link;
        link = nullptr;
    }
    if (linkModule) {
        host_.Unload(linkModule);
        linkModule = nullptr;
    }
    Connect = nullptr;
    GetDevInfo = nullptr;
    MD_InitDevice = nullptr;
    MD_InitMeasure = nullptr;
    MD_MeasFull = nullptr;
    MD_MeasStep = nullptr;
    MD_SetCooling = nullptr;
    MD_ServiceFunction = nullptr;
    MD_DeleteDevice = nullptr;
    moduleTexts[0] = moduleTexts[1] = nullptr;
    // Another device may have become the current one since, and its context must stay.
    if (host_.context.device == this)
        host_.context = TContextRecord();
}
