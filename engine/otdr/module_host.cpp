/*
 * Keeps a list of loaded modules keyed by path, with a use count per entry, and hands their entry
 * points to the engine. The Bind methods go through Load, then look up exports by name and store
 * them in a TOtdrDevice or in the host itself. Unload undoes one Load; the last one erases the
 * entry and frees the module. Stored entry points are bare addresses into a module, so they must
 * not be called after its last use is given up.
 */
#include "engine/otdr/module_host.h"

#include "engine/measT44/board_api.h"
#include "engine/otdr/engine_log.h"
#include "engine/otdr/otdr_device.h"
#include "links/port/link_api.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"

#include <algorithm>

namespace {

using ModuleDllInitFn = void (*)(TLogFile* log);

template <class F> F Entry(ModuleHandle h, const char* name) {
    return reinterpret_cast<F>(plat::ModuleSymbol(h, name));
}

} // namespace

TModuleHost::TModuleHost(TLogFile* log, std::string libraryFolder)
    : log_(log), libraryFolder_(std::move(libraryFolder)) {}

TModuleHost::~TModuleHost() {
    context = TContextRecord();
    // Use counts are ignored here: whatever is still listed is unloaded, so devices bound through
    // this host must be released before it is destroyed.
    for (TModuleEntry& e : modules_)
        plat::UnloadModule(e.handle);
    modules_.clear();
}

std::string TModuleHost::PathOf(const std::string& name) const {
    if (name.empty())
        return libraryFolder_;
    return plat::JoinPath(libraryFolder_, plat::ModuleFileName(name));
}

int TModuleHost::Load(ModuleHandle& slot, const std::string& name) {
    // The earlier use is given up before the lookup, so loading the same name again at a count of
    // 1 really unloads the module and loads it anew. If the load then fails, the slot stays null.
    if (slot) {
        Unload(slot);
        slot = nullptr;
    }
    const std::string path = PathOf(name);
    for (TModuleEntry& e : modules_)
        if (e.path == path) {
            slot = e.handle;
            ++e.useCount;
            return 1;
        }
    std::string error;
    // An empty name does not reach the loader; the error text stays empty then, and the log shows
    // the folder path alone.
    ModuleHandle h = name.empty() ? nullptr : plat::LoadModuleFrom(libraryFolder_, name, error);
    if (!h) {
        engine::LogError(log_, 'M', "error loading module:", error.empty() ? path : path + " (" + error + ")");
        return 0;
    }
    slot = h;
    if (auto init = Entry<ModuleDllInitFn>(h, "DllInit"))
        init(log_);
    modules_.push_back({h, 1, path});
    engine::LogMessage(log_, 'M', "module loaded:", path);
    return 1;
}

void TModuleHost::Unload(ModuleHandle handle) {
    if (!handle)
        return;
    auto it = std::find_if(modules_.begin(), modules_.end(), [&](const TModuleEntry& e) { return e.handle == handle; });
    if (it == modules_.end()) {
        plat::UnloadModule(handle);
        return;
    }
    if (--it->useCount > 0)
        return;
    modules_.erase(it);
    plat::UnloadModule(handle);
}

int TModuleHost::BindAnalysis(const std::string& name) {
    const int r = Load(analysisModule, name);
    analysisEntry = r ? Entry<AutoanServiceFunctionFn>(analysisModule, "ServiceFunction") : nullptr;
    return r;
}

int TModuleHost::BindLink(const std::string& name, TOtdrDevice& d) {
    ModuleHandle h = nullptr;
    if (!Load(h, name))
        return 0;
    d.Connect = Entry<links::ConnectFn>(h, "Connect");
    d.GetDevInfo = Entry<links::GetDevInfoFn>(h, "GetDevInfo");
    d.linkModule = h;
    return 1;
}

int TModuleHost::BindMeasModule(const std::string& name, TOtdrDevice& d, bool createDevice) {
    // Load gets an empty local handle, so the module the device already holds is not released
    // here; TOtdrDevice::LoadMeasModule does that after a successful bind. On failure the device's
    // entry points and handles stay untouched.
    ModuleHandle h = nullptr;
    if (!Load(h, name))
        return 0;
    d.deviceHandle = nullptr;
    if (createDevice)
        if (auto add = Entry<measT44::MD_AddDeviceFn>(h, "MD_AddDevice"))
            d.deviceHandle = add();
    d.MD_InitDevice = Entry<measT44::MD_InitDeviceFn>(h, "MD_InitDevice");
    d.MD_InitMeasure = Entry<measT44::MD_InitMeasureFn>(h, "MD_InitMeasure");
    d.MD_MeasFull = Entry<measT44::MD_MeasFullFn>(h, "MD_MeasFull");
    d.MD_MeasStep = Entry<measT44::MD_MeasStepFn>(h, "MD_MeasStep");
    d.MD_ServiceFunction = Entry<measT44::MD_ServiceFunctionFn>(h, "MD_ServiceFunction");
    d.MD_SetCooling = Entry<measT44::MD_SetCoolingFn>(h, "MD_SetCooling");
    d.MD_DeleteDevice = Entry<measT44::MD_DeleteDeviceFn>(h, "MD_DeleteDevice");
    d.measModule = h;
    return 1;
}

int TModuleHost::CallAnalysis(int type, TAutoData* request) {
    if (!analysisEntry)
        return 0;
    int flag = 0;
    // An exception thrown by the module ends here and becomes the result 881, so the caller gets
    // an int either way. The value the module leaves in flag is not passed on.
    try {
        return analysisEntry(type, &flag, request);
    } catch (...) {
        engine::LogError(log_, 'M', "error doing auto.", "");
        return kAnalysisFailed;
    }
}

int TModuleHost::UseCount(ModuleHandle handle) const {
    for (const TModuleEntry& e : modules_)
        if (e.handle == handle)
            return e.useCount;
    return 0;
}
