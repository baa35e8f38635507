#pragma once
// The engine's loader of the modules it works with: the analysis module, the link library and the
// model's measurement module. A module is loaded once per path and shared through a use count; its
// DllInit receives the engine's log when it is really loaded. Names come from configuration files and
// the instrument, so only plain file names are loaded, and only from the engine's library folder.
#include "analysis/autoan/autoan_api.h"

#include <cstdint>
#include <string>
#include <vector>

class TLogFile;
class TOtdrDevice;
class TPort;
struct TOZMDevInfo;

using ModuleHandle = void*;

struct TModuleEntry {
    ModuleHandle handle = nullptr;
    int32_t useCount = 0;
    std::string path; // as loaded; the key for sharing (exact comparison)
};

// The current device as the engine's other parts reach it; borrowed pointers.
struct TContextRecord {
    TPort* link = nullptr;
    TOZMDevInfo* info = nullptr;
    TOtdrDevice* device = nullptr;
};

class TModuleHost {
public:
    // Result of CallAnalysis when the analysis module threw.
    static constexpr int kAnalysisFailed = 881;

    TModuleHost(TLogFile* log, std::string libraryFolder);
    ~TModuleHost();
    TModuleHost(const TModuleHost&) = delete;
    TModuleHost& operator=(const TModuleHost&) = delete;

    // Loads module `name` of the library folder, or shares the copy already loaded from the same path,
    // into `slot` (whose earlier module is released first). 1 loaded, 0 failed (logged).
    int Load(ModuleHandle& slot, const std::string& name);
    // Gives up one use of a module; the last use frees it.
    void Unload(ModuleHandle handle);

    int BindAnalysis(const std::string& name);
    int BindLink(const std::string& name, TOtdrDevice& device);
    // createDevice: the module makes a device of its own (MD_AddDevice); else its default device.
    int BindMeasModule(const std::string& name, TOtdrDevice& device, bool createDevice);

    // Runs an analysis request: the module's result, 0 without a module, kAnalysisFailed when it threw.
    int CallAnalysis(int type, TAutoData* request);

    const std::string& LibraryFolder() const { return libraryFolder_; }
    void SetLog(TLogFile* log) { log_ = log; }
    // The path a module name loads from.
    std::string PathOf(const std::string& name) const;
    // Use count of the module behind a handle; 0 when no entry holds it.
    int UseCount(ModuleHandle handle) const;
    size_t ModuleCount() const { return modules_.size(); }

    ModuleHandle analysisModule = nullptr;
    AutoanServiceFunctionFn analysisEntry = nullptr;
    TContextRecord context;

private:
    TLogFile* log_;
    std::string libraryFolder_;
    std::vector<TModuleEntry> modules_;
};
