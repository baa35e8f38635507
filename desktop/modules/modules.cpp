/*
 * Owns the program's module services and forwards work to them, turning an absent module or an
 * exception into the result 0. The constructor builds the loader first and hands its pointer to
 * the utility service; the file and print services arrive later through the attach calls, each
 * with the function that destroys it. A global pointer, set from outside, gives other code access
 * to the manager.
 */
#include "desktop/modules/modules.h"

#include "common/base/logfile.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "platform/core/paths.h"
#include "platform/core/version_resource.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

namespace {

// The hourglass for the length of a module call, restored however the call ends.
class WaitCursor {
public:
    // The cast is null without an application object or with a plain QCoreApplication, so a
    // console program makes no cursor calls. The destructor tests the same stored answer, which
    // keeps the calls paired.
    WaitCursor() : active_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (active_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor() {
        if (active_)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool active_;
};

} // namespace

namespace {
TModules* g_programModules = nullptr;
} // namespace

TModules* ProgramModules() {
    return g_programModules;
}

void SetProgramModules(TModules* modules) {
    g_programModules = modules;
}

TModules::TModules(TLogFile* log) : TModules(log, plat::ProgramRoot()) {}

TModules::TModules(TLogFile* log, const std::string& programFolder)
    : ProgramPath(plat::GetModulePath(nullptr)), log_(log) {
    ModuleDll = new TModuleDll(programFolder, log);
    ModuleUtil = new TModuleUtil(ModuleDll);
}

TModules::~TModules() {
    // Teardown runs against the field order: the utility service goes first and the loader last,
    // because the utility service was built with the loader's pointer.
    delete ModuleUtil;
    ModuleUtil = nullptr;
    if (ModulePrint && destroyPrint_)
        destroyPrint_(ModulePrint);
    ModulePrint = nullptr;
    if (ModuleFiles && destroyFiles_)
        destroyFiles_(ModuleFiles);
    ModuleFiles = nullptr;
    delete ModuleDll;
    ModuleDll = nullptr;
}

void TModules::AttachFiles(TModuleFiles* files, void (*destroy)(TModuleFiles*)) {
    // Attaching the same pointer again only swaps its destroy function. A different previous
    // object is destroyed with its own function, so this must come before both fields are
    // overwritten.
    if (ModuleFiles && destroyFiles_ && ModuleFiles != files)
        destroyFiles_(ModuleFiles);
    ModuleFiles = files;
    destroyFiles_ = destroy;
}

void TModules::AttachPrint(TModulePrint* print, void (*destroy)(TModulePrint*)) {
    if (ModulePrint && destroyPrint_ && ModulePrint != print)
        destroyPrint_(ModulePrint);
    ModulePrint = print;
    destroyPrint_ = destroy;
}

int TModules::DoAuto(int type, TAutoData* request, int flag) {
    WaitCursor cursor;
    if (!ModuleDll || !ModuleDll->AutoService)
        return 0;
    try {
        return ModuleDll->AutoService(type, &flag, request);
    } catch (...) {
        if (log_)
            log_->Error('M', "error doing auto.", "");
        return 0;
    }
}

int TModules::DoInfo(TRef* trace, void* application, int viewOnly) {
    if (!trace || !ModuleDll || !ModuleDll->InfoService)
        return 0;
    try {
        // The module works on a copy: whatever it does, the caller's trace changes only on OK.
        TRef copy;
        copy.Assign(trace);
        if (!ModuleDll->InfoService(viewOnly ? 2 : 1, &application, &copy))
            return 0;
        // Only the descriptive header travels back; other changes the module makes to the copy end
        // with it.
        trace->data->CopyDescription(copy.data, true);
        return 1;
    } catch (...) {
        if (log_)
            log_->Error('M', "error doing info.", "");
        return 0;
    }
}

void TModules::ApplyStringResources() {
    // The trace file service has no texts of its own to apply.
    if (ModuleUtil)
        ModuleUtil->ApplyStringResources();
}
