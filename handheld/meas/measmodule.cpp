/*
 * Binds a measuring module loaded at run time and carries traces in memory buffers. Load brings
 * the module in, runs its DllInit and looks up the entry points; the measuring methods then
 * forward to them, or return a fixed value where an entry is absent. The free functions below turn
 * a trace into a heap buffer and back, with the image owning the buffer in between.
 */
#include "handheld/meas/measmodule.h"

#include "common/base/logfile.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "handheld/util/globals.h"
#include "platform/core/cp1251.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"

#include <cstring>

CMeasModule* g_pMeasModule = nullptr;

CMeasModule::CMeasModule(const CString& folder) : m_strFolder(folder) { Reset(); }

CMeasModule::~CMeasModule() { Free(); }

// Only forgets the handle and the entry points. Free unloads the module first, as the handle is
// lost afterwards.
void CMeasModule::Reset() {
    m_bBound = 0;
    m_hModule = nullptr;
    m_pInitOTDR = nullptr;
    m_pMeasFull = nullptr;
    m_pServiceFunction = nullptr;
    m_pMeasStep = nullptr;
    m_pMeasStop = nullptr;
    m_pMeasPrepare = nullptr;
    m_md = {};
}

void CMeasModule::Free() {
    if (m_hModule) plat::UnloadModule(m_hModule);
    Reset();
}

// Leaves the slot either holding an initialised module or null, and returns 1 or 0 to match. A
// module already in the slot is unloaded first.
int CMeasModule::LoadAndInit(void*& slot, const CString& moduleName, TDistanceUnit* unit) {
    if (slot) plat::UnloadModule(slot);
    slot = nullptr;
    const std::string name = CStringToNarrow(moduleName);
    const std::string folder = plat::Utf16ToUtf8(m_strFolder);
    auto failed = [&](const std::string& why) {
        if (g_pLogFile) g_pLogFile->Error('M', "error loading module:", (name + (why.empty() ? "" : " (" + why + ")")).c_str());
        return 0;
    };
    // Modules live in the program's lib/ folder and are named there; a name with a folder or a drive
    // is refused.
    if (name.find(':') != std::string::npos) return failed("refused module name: " + name);
    std::string error;
    // The folder is joined without a separator, so it has to end with one, as the result of
    // ProgramFolder does.
    slot = plat::LoadModuleFrom(folder + "lib", name, error);
    if (!slot) return failed(error);
    auto init = reinterpret_cast<DllInitFn>(plat::ModuleSymbol(slot, "DllInit"));
    if (!init) {
        plat::UnloadModule(slot);
        slot = nullptr;
        return failed("no DllInit");
    }
    // The folder text is a local string, so its pointer holds only until this function returns.
    init(folder.c_str(), g_pLogFile, unit);
    if (g_pLogFile) g_pLogFile->Message('M', "module loaded:", name.c_str());
    return 1;
}

// The previous module goes first, so a failed load leaves the object unbound rather than on the
// old module.
int CMeasModule::Load(const CString& moduleName, TDistanceUnit* unit) {
    Free();
    void* module = nullptr;
    if (!LoadAndInit(module, moduleName, unit)) return 0;
    m_hModule = module;
    auto sym = [&](const char* n) { return plat::ModuleSymbol(m_hModule, n); };
    m_pInitOTDR = reinterpret_cast<InitOTDRFn>(sym("InitOTDR"));
    m_pMeasFull = reinterpret_cast<MeasFullFn>(sym("MeasFull"));
    m_pServiceFunction = reinterpret_cast<ServiceFunctionFn>(sym("ServiceFunction"));
    m_pMeasStep = reinterpret_cast<MeasStepFn>(sym("MeasStep"));
    m_pMeasStop = reinterpret_cast<MeasStopFn>(sym("MeasStop"));
    m_pMeasPrepare = reinterpret_cast<MeasPrepareFn>(sym("MeasPrepare"));
    m_md.AddContext = sym("MD_AddContext");
    m_md.AddDevice = sym("MD_AddDevice");
    m_md.DeleteContext = sym("MD_DeleteContext");
    m_md.DeleteDevice = sym("MD_DeleteDevice");
    m_md.InitOTDR = sym("MD_InitOTDR");
    m_md.MeasFull = sym("MD_MeasFull");
    m_md.ServiceFunction = sym("MD_ServiceFunction");
    m_md.MeasStep = sym("MD_MeasStep");
    m_md.MeasStop = sym("MD_MeasStop");
    m_md.MeasPrepare = sym("MD_MeasPrepare");
    // Says that the module is loaded and initialised, not that every entry was found; the
    // forwarding methods still test their own pointer.
    m_bBound = 1;
    return 1;
}

// Without the entry this returns 1, whereas ServiceFunction returns 0 and the measuring calls
// return kMissingEntry.
int CMeasModule::InitOTDR(int kind, const char* text, int speed) {
    return m_pInitOTDR ? m_pInitOTDR(kind, text, speed) : 1;
}

int CMeasModule::ServiceFunction(int code, int* in, void** out) {
    return m_pServiceFunction ? m_pServiceFunction(code, in, out) : 0;
}

int CMeasModule::MeasPrepare(int mode) { return m_pMeasPrepare ? m_pMeasPrepare(mode) : kMissingEntry; }
int CMeasModule::MeasStep(TSorData** out) { return m_pMeasStep ? m_pMeasStep(out) : kMissingEntry; }
int CMeasModule::MeasStop(TSorData** out, int abort) { return m_pMeasStop ? m_pMeasStop(out, abort) : kMissingEntry; }
int CMeasModule::MeasFull(TSorData** out) { return m_pMeasFull ? m_pMeasFull(out) : kMissingEntry; }

// Overwrites the data pointer without freeing it, so the image must not own a buffer at this
// point.
SorMemoryImage& InitSorMemoryImage(SorMemoryImage& image, uint32_t size, uint8_t* data) {
    image.valid = 1;
    image.size = size;
    image.data = data;
    return image;
}

// The buffer must come from new[]. A second call does no harm, since the pointer is null by then.
void FreeSorMemoryImage(SorMemoryImage& image) {
    delete[] image.data;
    image.data = nullptr;
    image.size = 0;
}

// The image is emptied before anything can fail, so a return of 0 leaves no stale pointer in it.
int SaveSorToMemoryImage(TSorData& trace, SorMemoryImage& image) {
    InitSorMemoryImage(image, 0, nullptr);
    TSorFile file("", "m");
    trace.Save(file);
    const int32_t size = file.GetMemorySize();
    if (size <= 0 || !file.GetMemoryData()) return 0;
    // A copy made with new[], to match the delete[] in FreeSorMemoryImage.
    auto* bytes = new uint8_t[static_cast<size_t>(size)];
    std::memcpy(bytes, file.GetMemoryData(), static_cast<size_t>(size));
    InitSorMemoryImage(image, static_cast<uint32_t>(size), bytes);
    return 1;
}

// Uses the image up: the buffer is freed on success and on failure alike, so an image can be
// loaded once.
int LoadSorFromMemoryImage(SorMemoryImage& image, TSorData& trace) {
    if (!image.data || image.size == 0) {
        FreeSorMemoryImage(image);
        return 0;
    }
    int32_t status = 0;
    {
        // The inner scope ends the file before the buffer it was built on is freed.
        TSorFile file(image.data, image.size);
        status = file.status == 0 ? trace.LoadGuarded(file) : file.status;
    }
    FreeSorMemoryImage(image);
    return status == 0 ? 1 : 0;
}

CString ProgramFolder() { return plat::Utf8ToUtf16(plat::ProgramRoot() + "/"); }

// Falls back to the program's folder while no measuring module object is set.
CString UserSettingsPath() {
    const CString folder = g_pMeasModule ? g_pMeasModule->Folder() : ProgramFolder();
    return folder + u"etc_gui/ref_user_tavek.ini";
}
