#include "handheld/meas/measmodule.h"

#include "common/base/logfile.h"
#include "handheld/util/globals.h"
#include "handheld/util/pathutils.h"
#include "platform/core/cp1251.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"

CMeasModule* g_pMeasModule = nullptr;
CMeasSession* g_pMeasSession = nullptr;

CMeasModule::CMeasModule(const CString& folder) : m_strFolder(folder) {}

CMeasModule::~CMeasModule() { Free(); }

void CMeasModule::Free() {
    if (m_hModule) plat::UnloadModule(m_hModule);
    m_hModule = nullptr;
    m_pInitOTDR = nullptr;
    m_pMeasPrepare = nullptr;
    m_pMeasStep = nullptr;
    m_pMeasStop = nullptr;
    m_pMeasFull = nullptr;
    m_pServiceFunction = nullptr;
}

int CMeasModule::Load(const CString& moduleName, TDistanceUnit* unit) {
    Free();
    const std::string name = CStringToNarrow(moduleName);
    const std::string folder = plat::Utf16ToUtf8(m_strFolder);
    // Modules live in the program's lib/ folder and are named there; a name with a folder is refused.
    std::string error;
    m_hModule = plat::LoadModuleFrom(folder + "lib", name, error);
    if (!m_hModule) {
        if (g_pLogFile) g_pLogFile->Error('M', "error loading module:", (name + (error.empty() ? "" : " (" + error + ")")).c_str());
        return 0;
    }
    if (g_pLogFile) g_pLogFile->Message('M', "module loaded:", name.c_str());
    if (auto init = reinterpret_cast<DllInitFn>(plat::ModuleSymbol(m_hModule, "DllInit")))
        init(folder.c_str(), g_pLogFile, unit);
    m_pInitOTDR = reinterpret_cast<InitOTDRFn>(plat::ModuleSymbol(m_hModule, "InitOTDR"));
    m_pMeasFull = reinterpret_cast<MeasFullFn>(plat::ModuleSymbol(m_hModule, "MeasFull"));
    m_pServiceFunction = reinterpret_cast<ServiceFunctionFn>(plat::ModuleSymbol(m_hModule, "ServiceFunction"));
    m_pMeasStep = reinterpret_cast<MeasStepFn>(plat::ModuleSymbol(m_hModule, "MeasStep"));
    m_pMeasStop = reinterpret_cast<MeasStopFn>(plat::ModuleSymbol(m_hModule, "MeasStop"));
    m_pMeasPrepare = reinterpret_cast<MeasPrepareFn>(plat::ModuleSymbol(m_hModule, "MeasPrepare"));
    return 1;
}

int CMeasModule::InitOTDR(int kind, const char* text, int speed) {
    return m_pInitOTDR ? m_pInitOTDR(kind, text, speed) : 1;
}

int CMeasModule::ServiceFunction(int code, int* in, void** out) {
    return m_pServiceFunction ? m_pServiceFunction(code, in, out) : 0;
}

int CMeasModule::MeasPrepare(int mode) { return m_pMeasPrepare ? m_pMeasPrepare(mode) : 1; }
int CMeasModule::MeasStep(TSorData** out) { return m_pMeasStep ? m_pMeasStep(out) : 1; }
int CMeasModule::MeasStop(TSorData** out, int abort) { return m_pMeasStop ? m_pMeasStop(out, abort) : 1; }
int CMeasModule::MeasFull(TSorData** out) { return m_pMeasFull ? m_pMeasFull(out) : 1; }

CString ProgramFolder() { return plat::Utf8ToUtf16(plat::ProgramRoot() + "/"); }

CString UserSettingsPath() {
    const CString folder = g_pMeasModule ? g_pMeasModule->Folder() : ProgramFolder();
    return folder + u"etc_gui/ref_user_tavek.ini";
}

void CMeasSession::LoadSettings(const CString& path) {
    if (path.empty())
        m_strSettingsPath = UserSettingsPath();
    else if (IsRelativePath(path))
        m_strSettingsPath = (g_pMeasModule ? g_pMeasModule->Folder() : ProgramFolder()) + path;
    else
        m_strSettingsPath = path;
}
