/*
 * Loads libraries into module slots and binds their entry points. The loaders for the four own
 * slots build a path with MakeModulePath, pass it to LoadChecked and look up symbols only after
 * that succeeds; LoadModule takes a ready path and binds nothing. A slot is emptied through
 * FreeModule before a new library goes in, which also clears the pointers taken from the old one,
 * so a failed load leaves the slot empty rather than keeping the earlier module. Failures go to
 * ReportFailure for the log and the error box.
 */
#include "desktop/modules/module_dll.h"

#include "common/base/logfile.h"
#include "desktop/shell/builtin_strings.h"
#include "platform/core/cp1251.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"

#include <QLocale>

#include <clocale>
#include <initializer_list>
#include <vector>

namespace {

// LoadChecked compares for equality with these, so the trailing '/' is needed and a subfolder of
// one of them does not match.
constexpr const char* kModuleFolders[] = {"lib/", "lib_gui/", "plugins/"};

// Refuses ".." anywhere in the name, not just as a path step, so "a..so" fails too.
bool IsSafeName(const std::string& name) {
    return plat::IsPlainFileName(name) && name.find("..") == std::string::npos &&
           name.find(':') == std::string::npos;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

// Two settings are needed: printf and strtod follow LC_NUMERIC, while default-constructed QLocale
// objects follow Qt's own default. With a comma locale, 1.5 could be written as 1,5.
void ResetDecimalSeparator() {
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

TModuleDll::TModuleDll() : TModuleDll(plat::ProgramRoot()) {}

TModuleDll::TModuleDll(const std::string& programFolder, TLogFile* log)
    : ProgramFolder(WithSlash(programFolder)), Log(log) {}

TModuleDll::~TModuleDll() {
    // The instrument model's entry table belongs to the model, which may already be gone.
    destroying_ = true;
    // Only the four own slots are freed here; a slot that a caller passed to LoadModule remains
    // the caller's to free.
    FreeModule(AutoModule);
    FreeModule(InfoModule);
    FreeModule(MeasModule);
    FreeModule(LinkModule);
}

// With ProgramFolder "/app/" and folder "lib/", both "x.dll" and "/app/lib/x.dll" end as
// "/app/lib/x.so": the known prefix is cut off first, so only the bare file name is checked. After
// a refusal the path in name serves for the error message.
bool TModuleDll::MakeModulePath(const std::string& folder, std::string& name) const {
    const std::string base = ProgramFolder + WithSlash(folder);
    std::string file = name;
    if (file.size() > base.size() && file.compare(0, base.size(), base) == 0)
        file = file.substr(base.size());
    if (!IsSafeName(file)) {
        name = base + name;
        return false;
    }
    name = base + plat::ModuleFileName(file);
    return true;
}

TModuleProc TModuleDll::Symbol(void* module, const char* name) {
    return reinterpret_cast<TModuleProc>(plat::ModuleSymbol(module, name));
}

// Slots are told apart by address, not by content, since several may hold null at once. A slot
// from outside this class, such as a plug-in's, matches none and nothing is cleared.
void TModuleDll::ClearEntriesOf(void* const& slot) {
    if (&slot == &AutoModule) {
        AutoService = nullptr;
    } else if (&slot == &InfoModule) {
        InfoService = nullptr;
    } else if (&slot == &LinkModule) {
        if (linkEntries_ && !destroying_) {
            linkEntries_->Connect = nullptr;
            linkEntries_->GetDevInfo = nullptr;
            linkEntries_->LinkError = nullptr;
        }
        linkEntries_ = nullptr;
    } else if (&slot == &MeasModule) {
        if (measEntries_ && !destroying_) {
            TDeviceModuleEntries& e = *measEntries_;
            e.InitDevice = e.InitMeasure = e.MeasFull = e.MeasStep = e.SetCooling = e.ServiceFunction =
                nullptr;
        }
        measEntries_ = nullptr;
    }
}

// The two tests are independent because one table may be registered for both the link and the
// measurement module.
void TModuleDll::ForgetEntries(const TDeviceModuleEntries* entries) {
    if (linkEntries_ == entries)
        linkEntries_ = nullptr;
    if (measEntries_ == entries)
        measEntries_ = nullptr;
}

// The entries are cleared before the library is unloaded, so no bound pointer is left aiming at
// code that is gone. They are cleared even when the slot is already null.
void TModuleDll::FreeModule(void*& slot) {
    ClearEntriesOf(slot);
    if (slot) {
        plat::UnloadModule(slot);
        slot = nullptr;
    }
}

// Without showError there is neither a box nor a log line. A reason such as "refused module name"
// gets the path put in front; one that already begins with the path is used as it is.
void TModuleDll::ReportFailure(const std::string& path, const std::string& reason, bool showError) {
    if (!showError)
        return;
    // The loader's reason usually starts with the path already.
    const std::string detail = reason.compare(0, path.size(), path) == 0 ? reason : path + ": " + reason;
    if (Log)
        Log->Error('M', "error loading module:", detail.c_str());
    // This text and the caption are locals that the lambda captures by reference, so the box must
    // be finished with them before this function returns.
    const std::string text = std::string(ShellString(3204).text) + "\n" + plat::Utf8ToCp1251(reason);
    const std::string caption = plat::Utf8ToCp1251(path);
    // The link module is loaded on the connection thread; boxes belong to the GUI thread.
    Synchronize(
        [&] { UiServices().MessageBox(text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL); });
}

namespace {

// Loads a module whose every entry in `required` (and `_DllInit` when initialising) is exported; a
// module that lacks one is unloaded before any of its code is called.
int LoadChecked(TModuleDll& dll, void*& slot, const std::string& path, bool initialise,
                std::initializer_list<const char*> required, std::string& reason) {
    // Freed before the path is checked, so even a refused path costs the slot its earlier module.
    dll.FreeModule(slot);
    // Restores the separator on every way out, after the library's load code and `_DllInit` have
    // had a chance to change the locale.
    struct SeparatorGuard {
        ~SeparatorGuard() { ResetDecimalSeparator(); }
    } separator;

    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    bool inModuleFolder = false;
    for (const char* f : kModuleFolders)
        inModuleFolder = inModuleFolder || folder == dll.ProgramFolder + f;
    if (!inModuleFolder || !IsSafeName(file)) {
        reason = "refused: not a module of the program's module folders";
        return 0;
    }
    void* h = plat::LoadModuleFrom(folder, file, reason);
    if (!h)
        return 0;
    std::vector<const char*> needed(required);
    // Put first, so that a library lacking several entries is reported for `_DllInit`.
    if (initialise)
        needed.insert(needed.begin(), "_DllInit");
    for (const char* name : needed)
        if (!TModuleDll::Symbol(h, name)) {
            reason = std::string("the module does not export ") + name;
            plat::UnloadModule(h);
            return 0;
        }
    // The slot receives the handle only after all checks; until then a failure unloads h directly.
    slot = h;
    if (initialise) {
        auto init = reinterpret_cast<TModuleDllInitFn>(TModuleDll::Symbol(h, "_DllInit"));
        init(dll.Log);
    }
    if (dll.Log)
        dll.Log->Message('M', "module loaded:", path.c_str());
    return 1;
}

} // namespace

// The list of required entries is empty, so apart from `_DllInit` the caller has to look up and
// test what it needs.
int TModuleDll::LoadModule(void*& slot, const std::string& path, bool showError, bool initialise) {
    std::string reason;
    int ok = LoadChecked(*this, slot, path, initialise, {}, reason);
    if (!ok)
        ReportFailure(path, reason, showError);
    return ok;
}

// Only the attempt in lib_gui/ is reported: a module that fails in lib/ but loads from lib_gui/
// leaves no message, and when both fail the message names the lib_gui/ path.
int TModuleDll::LoadAutoModule(const std::string& name) {
    std::string reason;
    for (const char* folder : {"lib/", "lib_gui/"}) {
        const bool last = std::string(folder) == "lib_gui/";
        std::string path = name;
        if (!MakeModulePath(folder, path)) {
            // A refused name ends like a failed load: slot empty, AutoService null and separator
            // restored.
            FreeModule(AutoModule);
            ResetDecimalSeparator();
            reason = "refused module name";
        } else if (LoadChecked(*this, AutoModule, path, true, {"_ServiceFunction"}, reason)) {
            AutoService = reinterpret_cast<AutoanServiceFunctionFn>(Symbol(AutoModule, "_ServiceFunction"));
            return 1;
        }
        if (last)
            ReportFailure(path, reason, true);
    }
    return 0;
}

int TModuleDll::LoadInfoModule(const std::string& name) {
    std::string reason;
    std::string path = name;
    if (!MakeModulePath("lib_gui/", path)) {
        FreeModule(InfoModule);
        ResetDecimalSeparator();
        ReportFailure(path, "refused module name", true);
        return 0;
    }
    if (!LoadChecked(*this, InfoModule, path, true, {"_ServiceFunction"}, reason)) {
        ReportFailure(path, reason, true);
        return 0;
    }
    // On the failure paths above InfoService is already null, because freeing the old module
    // cleared it.
    InfoService = reinterpret_cast<TInfoServiceFn>(Symbol(InfoModule, "_ServiceFunction"));
    return 1;
}

int TModuleDll::LoadLinkModule(const std::string& name, TDeviceModuleEntries* entries) {
    std::string reason;
    std::string path = name;
    if (!MakeModulePath("lib/", path)) {
        FreeModule(LinkModule);
        ResetDecimalSeparator();
        ReportFailure(path, "refused module name", true);
        return 0;
    }
    if (!LoadChecked(*this, LinkModule, path, true, {"_Connect", "_GetDevInfo"}, reason)) {
        ReportFailure(path, reason, true);
        return 0;
    }
    // With a null table the module is still loaded, but nothing is bound and no table is
    // remembered for clearing.
    if (entries) {
        entries->Connect = Symbol(LinkModule, "_Connect");
        entries->GetDevInfo = Symbol(LinkModule, "_GetDevInfo");
        entries->LinkError = Symbol(LinkModule, "_LinkError");
        linkEntries_ = entries;
    }
    return 1;
}

int TModuleDll::LoadMeasModule(const std::string& name, TDeviceModuleEntries* entries) {
    std::string reason;
    std::string path = name;
    if (!MakeModulePath("lib/", path)) {
        FreeModule(MeasModule);
        ResetDecimalSeparator();
        ReportFailure(path, "refused module name", true);
        return 0;
    }
    // `_MeasFull` and `_SetCooling` are optional: the desktop measurement modules have neither, and the
    // instrument model answers for a missing entry.
    if (!LoadChecked(*this, MeasModule, path, true, {"_InitDevice", "_InitMeasure", "_MeasStep", "_ServiceFunction"},
                     reason)) {
        ReportFailure(path, reason, true);
        return 0;
    }
    if (entries) {
        entries->InitDevice = Symbol(MeasModule, "_InitDevice");
        entries->InitMeasure = Symbol(MeasModule, "_InitMeasure");
        entries->MeasFull = Symbol(MeasModule, "_MeasFull");
        entries->MeasStep = Symbol(MeasModule, "_MeasStep");
        entries->ServiceFunction = Symbol(MeasModule, "_ServiceFunction");
        entries->SetCooling = Symbol(MeasModule, "_SetCooling");
        // Remembered so that unloading can null these entries. The owner must call ForgetEntries
        // before the table goes away, or a later FreeModule would write into it.
        measEntries_ = entries;
    }
    return 1;
}
