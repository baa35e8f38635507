// The main form's batch list commands: the add mode, the batch list dialog, the protocol report's
// preview and print, and adding every open trace.
#include "desktop/app/main_form.h"
#include "desktop/reports/module_print.h"

#include "common/base/logfile.h"
#include "common/lang/strings.h"
#include "common/ref/ref.h"
#include "desktop/batch/batch.h"
#include "desktop/batch/batch_form.h"
#include "desktop/batch/printr.h"
#include "desktop/child/child.h"
#include "desktop/tracelist/reflist.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrinter>
#include <QCoreApplication>
#include <QPrinterInfo>

#include <memory>
#include <string>

namespace {

// Both are compared with Prefs.Add2BatchMode, which holds the Tag of the chosen add-mode command,
// so they must stay equal to the tags of those commands.
constexpr int32_t kBatchAddAuto = 1103;
constexpr int32_t kBatchAddByCommand = 1104;

} // namespace

std::vector<TfrmChild*> TfrmMain::ChildWindows() {
    std::vector<TfrmChild*> children;
    // StackingOrder runs from the bottom window to the topmost, so the backward walk returns the
    // topmost window first.
    const QList<QMdiSubWindow*> order = MdiArea->subWindowList(QMdiArea::StackingOrder);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (auto* child = qobject_cast<TfrmChild*>((*it)->widget()); child && !(*it)->isHidden())
            children.push_back(child);
    return children;
}

// A null trace or a list already released by FormClose is passed over without a message.
void TfrmMain::AddToBatch(const TRef* ref, const std::vector<std::string>* fields) {
    if (!ref || !BatchList)
        return;
    auto entry = std::make_unique<TBatchData>();
    entry->SetRef(ref, true);
    entry->SetFields(fields);
    BatchList->Add(entry.release());
}

void TfrmMain::actBatchAddModeExecute(TAction* action) {
    Prefs.Add2BatchMode = action->Tag;
}

void TfrmMain::actBatchAddModeUpdate(TAction* action) {
    action->setChecked(action->Tag == Prefs.Add2BatchMode);
}

void TfrmMain::actBatchUpdate(TAction* action) {
    switch (action->Tag) {
    // Preview and print need at least one entry in the list.
    case 1100:
    case 1101:
        action->setEnabled(BatchList && BatchList->Count() > 0);
        break;
    case 1106:
        action->setEnabled(true);
        break;
    case 1107:
        action->setEnabled(ChildCount() > 0);
        break;
    case 1108:
        // The report is not written as RTF: a name would be asked for nothing.
        action->setEnabled(false);
        break;
    default:
        break;
    }
}

void TfrmMain::actBatchExecute(TAction* action) {
    if (!BatchList)
        return;
    switch (action->Tag) {
    case 1100: {
        TfrmPrintR form(this, *BatchList);
        form.QCReport->Preview(QString::fromUtf8("Протокол"));
        break;
    }
    case 1101: {
        TfrmPrintR form(this, *BatchList);
        std::string error;
        const bool printers = !QPrinterInfo::availablePrinters().isEmpty();
        // The order of the tests matters: Print runs only when a printer exists and the output is
        // native, so in the other two cases error stays empty.
        if (!printers || Printer()->outputFormat() != QPrinter::NativeFormat ||
            !form.QCReport->Print(*Printer(), &error)) {
            if (Log)
                Log->Error('M', "error doing print.", error.c_str());
            // The same test once more, to tell the two failures apart: no usable printer gives the
            // fixed text, a failed print gives string 3111 with the reason on the next line.
            const std::string text = !printers || Printer()->outputFormat() != QPrinter::NativeFormat
                                         ? std::string(kNoPrinterText)
                                         : std::string(Strings->GetString(3111).c_str()) + "\n" + error;
            UiServices().MessageBox(text.c_str(), ToCp1251(QCoreApplication::applicationName()).c_str(),
                                    MB_ICONERROR | MB_TASKMODAL);
        }
        break;
    }
    case 1106: {
        // The active trace box is left before the dialog opens and entered again after it,
        // whatever the answer.
        ActiveRefBoxEnterExit(false);
        TfrmBatch dialog(this, *BatchList, TBatchDataList::kDefaultTitleCount);
        if (UiServices().ExecDialog(dialog) == TfrmBatch::mrAll) {
            // The traces being opened are not to be added to the list again.
            if (Prefs.Add2BatchMode == kBatchAddAuto)
                Prefs.Add2BatchMode = kBatchAddByCommand;
            // The names are copied out first, so that opening a trace may change the batch list
            // without disturbing a loop over its entries.
            std::vector<std::string> names;
            for (const auto& entry : BatchList->Entries)
                names.push_back(entry->Ref->FileName.c_str());
            for (const std::string& name : names)
                OpenTraceFile(name.c_str());
        }
        ActiveRefBoxEnterExit(true);
        break;
    }
    case 1107: {
        const std::string question = ToCp1251(QString::fromUtf8("Добавить все открытые файлы в список?"));
        if (UiServices().MessageBox(question.c_str(), "?", MB_YESNO) != IDYES)
            break;
        const std::vector<TfrmChild*> children = ChildWindows();
        // ChildWindows starts with the topmost window; walking it backwards adds the bottom
        // window's trace first and the topmost one's last.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto entry = std::make_unique<TBatchData>();
            entry->SetRef((*it)->RefList.CurrentRef(), false);
            entry->SetFields(nullptr);
            // From here the unique_ptr no longer frees the entry; it now belongs to the list.
            BatchList->Add(entry.release());
        }
        break;
    }
    default:
        break;
    }
}
