// The main form's zoom-factor, preferences and window commands, and the traces plug-ins hand over.
#include "desktop/app/main_form.h"

#include "common/base/logfile.h"
#include "common/ref/ref.h"
#include "desktop/app/preferences_form.h"
#include "desktop/child/child.h"
#include "desktop/tracelist/reflist.h"
#include "desktop/child/wnd_pickers.h"
#include "desktop/files/module_files.h"
#include "desktop/modules/modules.h"
#include "desktop/refbox/refbox.h"
#include "platform/core/paths.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"

#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

constexpr int32_t kPluginOpenTrace = 5;
constexpr int32_t kPluginOpenTraceValue = 55;
constexpr size_t kMaxHandedName = 4096;

} // namespace

// The action's tag is itself the new horizontal zoom value, so a menu entry needs only its tag.
// The value goes into Prefs first and is then copied into each open window.
void TfrmMain::actZoomXSelectExecute(TAction* action) {
    Prefs.ZoomHorzValue = action->Tag;
    const std::vector<TfrmChild*> children = ChildWindows();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        (*it)->RefBox->ZoomScaleLargeHorz = Prefs.ZoomHorzValue;
}

// The check mark follows Prefs rather than the last click, so with a stored value of 4 only an
// action tagged 4 is checked.
void TfrmMain::actZoomXSelectUpdate(TAction* action) {
    action->setChecked(action->Tag == Prefs.ZoomHorzValue);
}

void TfrmMain::actZoomYSelectExecute(TAction* action) {
    Prefs.ZoomVertValue = action->Tag;
    const std::vector<TfrmChild*> children = ChildWindows();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        (*it)->RefBox->ZoomScaleLargeVert = Prefs.ZoomVertValue;
}

void TfrmMain::actZoomYSelectUpdate(TAction* action) {
    action->setChecked(action->Tag == Prefs.ZoomVertValue);
}

// The dialog edits its own copy of Prefs, so Cancel leaves the program's settings untouched.
// ActiveRefBoxEnterExit(false) and (true) bracket the dialog on both outcomes.
void TfrmMain::SetupPreferences() {
    ActiveRefBoxEnterExit(false);
    TfrmPreferences dialog(this, Modules.get());
    dialog.Preferences.Assign(Prefs);
    if (UiServices().ExecDialog(dialog) == QDialog::Accepted) {
        // Prefs must be replaced before the calls below, since the save-as setup and the drop
        // setting are read from it.
        Prefs.Assign(dialog.Preferences);
        ApplyLanguage();
        UpdateUnitLabels(0);
        const std::vector<TfrmChild*> children = ChildWindows();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            (*it)->RefreshValues(false);
            (*it)->ApplyPreferences();
        }
        if (TModuleFiles* files = Files())
            files->SetSaveAsExSetup(Prefs.SaveAsExSetupFile.c_str());
        setAcceptDrops(Prefs.EnableFilesDrop != 0);
    }
    ActiveRefBoxEnterExit(true);
}

void TfrmMain::Window(TAction* action) {
    switch (action->Tag) {
    case 801:
        MdiArea->cascadeSubWindows();
        break;
    case 802:
        MdiArea->tileSubWindows();
        break;
    case 803: {
        // The minimised windows in a row along the bottom of the work area.
        int x = 0;
        // Each window's top is the viewport height less its own height, so bottoms line up. Two
        // windows 160 wide land at x = 0 and x = 160.
        const int bottom = MdiArea->viewport()->height();
        for (QMdiSubWindow* w : MdiArea->subWindowList())
            if (w->isMinimized() && !w->isHidden()) {
                w->move(x, bottom - w->height());
                x += w->width();
            }
        break;
    }
    case 804: {
        // Leaving here, before ActiveRefBoxEnterExit(false), keeps the false and true calls
        // paired.
        if (ChildCount() == 0)
            break;
        ActiveRefBoxEnterExit(false);
        TfrmWndList dialog(this, ChildWindows());
        if (UiServices().ExecDialog(dialog) == QDialog::Accepted)
            if (TfrmChild* chosen = dialog.SelectedWindow())
                if (auto* sub = qobject_cast<QMdiSubWindow*>(chosen->parentWidget())) {
                    MdiArea->setActiveSubWindow(sub);
                    sub->raise();
                }
        ActiveRefBoxEnterExit(true);
        break;
    }
    default:
        break;
    }
}

void TfrmMain::SetSelectedRefIndex(int index) {
    lbxRefList->setCurrentRow(index);
}

// Returns 1 only when the trace has opened in a window; a request not matching both codes, a
// refused name or a failed opening gives 0.
int TfrmMain::OpenPluginTrace(int32_t request, int32_t* value, char** name) {
    if (request != kPluginOpenTrace || !value || *value != kPluginOpenTraceValue)
        return 0;
    // The name comes from a plug-in: a bounded text without control characters.
    const char* text = name ? *name : nullptr;
    // Reading stops after 4097 bytes: a name of 4096 passes, while a longer one yields 4097 and is
    // refused without looking for its end.
    const size_t length = text ? strnlen(text, kMaxHandedName + 1) : 0;
    bool sound = length > 0 && length <= kMaxHandedName;
    // The cast matters where char is signed: byte 0xC0 would compare as -64 and be refused, but as
    // 192 it passes.
    for (size_t i = 0; sound && i < length; ++i)
        sound = static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7f;
    if (!sound) {
        if (Log)
            Log->Error('M', "plug-in trace refused:", "the handed name is empty, too long or has control characters");
        return 0;
    }
    const std::string handed(text, length);
    // The plug-in's copy is opened only as the regular file it wrote, never through a link.
    const std::string temporary = plat::JoinPath(plat::FolderPath(plat::Folder::Share), "~tempsor.sor");
    struct stat st {};
    if (::lstat(temporary.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (Log)
            Log->Error('M', "plug-in trace refused, not a regular file:", temporary.c_str());
        return 0;
    }
    TfrmChild* child = OpenTraceFile(temporary.c_str(), false, nullptr, false);
    if (!child)
        return 0;
    // The data came from the temporary file, so the window is marked modified and the trace new,
    // and both take the handed name: its last part as caption, the whole of it as FileName.
    child->Modified = true;
    child->SetCaption(plat::FileNamePart(handed));
    if (TRef* ref = child->RefList.CurrentRef()) {
        ref->IsNew = 1;
        ref->FileName = handed.c_str();
    }
    // Runs after the renaming, so the main list is refreshed with the new name in place.
    child->UpdateMainRefList(false);
    return 1;
}
