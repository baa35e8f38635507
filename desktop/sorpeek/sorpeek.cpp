// The information module: one SOR information dialog, made on first use and kept until the module is
// unloaded (or the program quits first), shown for a trace the host holds or for a SOR file.
#include "desktop/sorpeek/sorpeek_api.h"

#include "common/base/logfile.h"
#include "common/ref/ref.h"
#include "desktop/sorpeek/sorinfo_form.h"
#include "platform/core/paths.h"
#include "platform/ui/services.h"
#include "platform/ui/ui_types.h"

#include <QCoreApplication>
#include <QObject>
#include <QTabWidget>

#include <optional>

#define SORPEEK_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) TfrmSorInfo* _frmSorInfo = nullptr;
}

namespace {

TLogFile* gLog = nullptr;
QMetaObject::Connection gQuitHook;

// Destroys the dialog, which writes its state file.
void DestroyDialog() {
    if (!_frmSorInfo)
        return;
    QObject::disconnect(gQuitHook);
    TfrmSorInfo* form = _frmSorInfo;
    _frmSorInfo = nullptr;
    if (QCoreApplication::instance()) {
        delete form;
    } else {
        // Widgets cannot be destroyed once the application object is gone: the state is written
        // and the window is left to the end of the process.
        form->SaveState();
    }
}

TfrmSorInfo* Dialog() {
    if (!_frmSorInfo) {
        _frmSorInfo = new TfrmSorInfo(nullptr, gLog);
        _frmSorInfo->pgcRefInfo->setCurrentIndex(0);
        // The program may end before it unloads the module: the dialog goes (and its state is
        // written) while the application object still exists.
        if (QCoreApplication* app = QCoreApplication::instance())
            gQuitHook = QObject::connect(app, &QCoreApplication::aboutToQuit, [] { DestroyDialog(); });
    }
    _frmSorInfo->SetLog(gLog);
    return _frmSorInfo;
}

__attribute__((destructor)) void Unload() {
    DestroyDialog();
}

} // namespace

SORPEEK_EXPORT TLogFile* _DllInit(TLogFile* log) {
    gLog = log;
    return log;
}

SORPEEK_EXPORT int _ServiceFunction(int type, void* /*application*/, TRef* trace) {
    // One application object serves the program and its modules: nothing to swap.
    try {
        TfrmSorInfo* form = Dialog();
        if ((type != 1 && type != 2) || !trace || !trace->data)
            return 0;
        form->ShowTrace(trace, type == 2 ? 1 : 0);
        return UiServices().ExecDialog(*form) == mrOk ? 1 : 0;
    } catch (...) {
        if (gLog)
            gLog->Error('M', "error doing info.", "");
        return 0;
    }
}

SORPEEK_EXPORT int _ShowSorInfo(const char* path, const char* title, int mode, int toolWindow) {
    std::optional<TLogFile> ownLog;
    if (!gLog) {
        const std::string logPath = plat::JoinPath(plat::FolderPath(plat::Folder::Share), "lumetra.log");
        ownLog.emplace(logPath.c_str(), 0, 0);
        gLog = &*ownLog;
    }
    int changed = 0;
    try {
        TfrmSorInfo* form = Dialog();
        if (form->ShowFile(path ? path : "", title ? title : "", mode != 0 ? 1 : 0)) {
            if (toolWindow)
                form->SetToolWindow();
            UiServices().ExecDialog(*form);
        }
        changed = form->Changed();
    } catch (...) {
        if (gLog)
            gLog->Error('M', "error doing info.", path ? path : "");
    }
    if (ownLog) {
        gLog = nullptr;
        if (_frmSorInfo)
            _frmSorInfo->SetLog(nullptr);
        ownLog.reset();
    }
    return changed;
}
