/*
 * Answers requests to the user through whichever service is installed: one process-wide pointer
 * decides, and null selects the shared Qt service. The Qt service maps message box flags and ids
 * onto Qt's and converts texts and paths on the way in and out. The scripted service logs each
 * request in calls, then takes the front of the queue for that kind, so answers must be queued in
 * the order the requests arrive. An empty queue counts as unexpected and cancels, except for
 * dialogs when otherDialogs is set.
 */
#include "platform/ui/services.h"

#include "platform/core/process.h"
#include "platform/ui/text.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QStringList>

#include <vector>

namespace {

// One replacement for the whole process: a module's dialogs ask the same service as the program's.
struct ServicesSlot {
    TUiServices* current = nullptr;
};

// The static reference keeps the result of the lookup by name, which therefore is not repeated on
// later calls.
ServicesSlot& Installed() {
    static ServicesSlot& slot = plat::ProcessObject<ServicesSlot>("plat.ui.services");
    return slot;
}

TQtUiServices& QtServices() {
    static TQtUiServices services;
    return services;
}

// "name|*.a;*.b|name2|*.c" -> "name (*.a *.b)", "name2 (*.c)".
QStringList NameFilters(const std::string& filter) {
    QStringList parts = FromCp1251(filter.c_str()).split('|');
    QStringList out;
    // Only complete pairs are taken: "A|*.a|B" yields one filter and drops B. An empty filter
    // splits into a single part and yields no filters at all.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // Qt expects the patterns inside the parentheses to be separated by spaces.
        patterns.replace(';', ' ');
        // A name that already shows its patterns keeps them once.
        if (parts[i].endsWith(QStringLiteral("(%1)").arg(patterns)))
            out << parts[i];
        else
            out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out;
}

} // namespace

// The slot is read on every call, so a replacement takes effect at the next call, while a
// reference obtained earlier still names the old service.
TUiServices& UiServices() {
    TUiServices* current = Installed().current;
    return current ? *current : QtServices();
}

// Stores only the pointer: the caller keeps ownership and the service must outlive its
// installation. The result may be null, and passing that back restores the Qt service, which is
// how TUiServicesScope undoes its change.
TUiServices* SetUiServices(TUiServices* services) {
    TUiServices* previous = Installed().current;
    Installed().current = services;
    return previous;
}

int TQtUiServices::MessageBox(const char* text, const char* caption, uint32_t flags) {
    QMessageBox box(QApplication::activeWindow());
    box.setText(FromCp1251(text));
    box.setWindowTitle(FromCp1251(caption));
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    struct B {
        QMessageBox::StandardButton button;
        int id;
    };
    // Keeps the buttons in the order of the flag's name. The default button is counted in this
    // order, which the combined set of Qt buttons cannot express.
    std::vector<B> buttons;
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {
            {QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    case MB_RETRYCANCEL:
        buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    default:
        buttons = {{QMessageBox::Ok, IDOK}};
        break;
    }
    QMessageBox::StandardButtons all;
    for (const B& b : buttons)
        all |= b.button;
    box.setStandardButtons(all);
    // The masked bits, shifted down, are a zero-based index into buttons: with MB_YESNO an index
    // of 1 makes No the default. An index beyond the list leaves the choice to Qt.
    const size_t def = (flags & MB_DEFMASK) >> 8;
    if (def < buttons.size())
        box.setDefaultButton(buttons[def].button);
    const int clicked = box.exec();
    // exec returns the value of the Qt button, which is translated back to the id callers compare
    // with.
    for (const B& b : buttons)
        if (clicked == b.button)
            return b.id;
    // Closed by the window's close command: the answer of a cancel.
    return (flags & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
}

bool TQtUiServices::ChooseColor(TColor initial, TColor* chosen) {
    const QColor c = QColorDialog::getColor(
        QColor(GetRValue(initial), GetGValue(initial), GetBValue(initial)), QApplication::activeWindow());
    // Qt reports a cancelled choice as an invalid colour; chosen is then left untouched.
    if (!c.isValid())
        return false;
    if (chosen)
        *chosen = RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                      static_cast<uint8_t>(c.blue()));
    return true;
}

bool TQtUiServices::ChooseFile(TFileChooser& request) {
    QFileDialog dlg(QApplication::activeWindow(), FromCp1251(request.title.c_str()),
                    FromLocal8(request.initialDir));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving needs AnyFile, since the name may not exist yet; multiSelect therefore counts only
    // when opening.
    dlg.setFileMode(request.save
                        ? QFileDialog::AnyFile
                        : (request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
    // Qt's option is the negative one, hence the inversion.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    const QStringList filters = NameFilters(request.filter);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        // The index is 1-based, so 2 selects filters[1]; a value outside the list is ignored and
        // the dialog keeps its own initial filter.
        if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
            dlg.selectNameFilter(filters[request.filterIndex - 1]);
    }
    if (!request.defaultExt.empty())
        dlg.setDefaultSuffix(FromLocal8(request.defaultExt));
    if (!request.fileName.empty())
        dlg.selectFile(FromLocal8(request.fileName));
    // Nothing in request has been written so far, so a cancel leaves it as the caller filled it.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    request.files.clear();
    for (const QString& f : dlg.selectedFiles())
        request.files.push_back(ToLocal8(f));
    if (request.files.empty())
        return false;
    request.fileName = request.files.front();
    // Finds the selected filter by its text and makes it 1-based again. Without filters the search
    // fails and filterIndex keeps its value.
    const qsizetype idx = filters.indexOf(dlg.selectedNameFilter());
    if (idx >= 0)
        request.filterIndex = static_cast<int32_t>(idx + 1);
    return true;
}

bool TQtUiServices::ChooseFolder(const char* title, const std::string& initial, std::string* chosen) {
    const QString dir =
        QFileDialog::getExistingDirectory(QApplication::activeWindow(), FromCp1251(title),
                                          FromLocal8(initial), QFileDialog::DontUseNativeDialog);
    // An empty path is Qt's sign for cancel.
    if (dir.isEmpty())
        return false;
    if (chosen)
        *chosen = ToLocal8(dir);
    return true;
}

int TQtUiServices::ExecDialog(QDialog& dialog) {
    return dialog.exec();
}

std::vector<TScriptedUiServices::Call> TScriptedUiServices::Messages() const {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.kind == "message")
            out.push_back(c);
    return out;
}

int TScriptedUiServices::MessageBox(const char* text, const char* caption, uint32_t flags) {
    calls.push_back({"message", text ? text : "", caption ? caption : "", flags});
    if (messageAnswers.empty()) {
        ++unexpected;
        return IDCANCEL;
    }
    // The queued answer is returned as it is, without a check against the buttons in flags.
    const int a = messageAnswers.front();
    messageAnswers.pop_front();
    return a;
}

bool TScriptedUiServices::ChooseColor(TColor initial, TColor* chosen) {
    // The record has no colour field, so the initial colour is kept in flags.
    calls.push_back({"color", "", "", initial});
    if (colorAnswers.empty()) {
        ++unexpected;
        return false;
    }
    const std::optional<TColor> a = colorAnswers.front();
    colorAnswers.pop_front();
    // An empty optional is a scripted cancel: it uses up its place in the queue but does not count
    // as unexpected.
    if (!a)
        return false;
    if (chosen)
        *chosen = *a;
    return true;
}

bool TScriptedUiServices::ChooseFile(TFileChooser& request) {
    // Here caption carries the filter, and flags is 1 for saving and 0 for opening.
    calls.push_back({"file", request.title, request.filter, request.save ? 1u : 0u});
    if (fileAnswers.empty()) {
        ++unexpected;
        return false;
    }
    const auto a = fileAnswers.front();
    fileAnswers.pop_front();
    // An empty list cancels just like an empty optional, so front() below has an element to
    // return.
    if (!a || a->empty())
        return false;
    request.files = *a;
    request.fileName = a->front();
    return true;
}

bool TScriptedUiServices::ChooseFolder(const char* title, const std::string& initial, std::string* chosen) {
    calls.push_back({"folder", title ? title : "", initial, 0});
    if (folderAnswers.empty()) {
        ++unexpected;
        return false;
    }
    const auto a = folderAnswers.front();
    folderAnswers.pop_front();
    if (!a)
        return false;
    if (chosen)
        *chosen = *a;
    return true;
}

int TScriptedUiServices::ExecDialog(QDialog& dialog) {
    calls.push_back({"dialog", dialog.objectName().toStdString(), ToCp1251(dialog.windowTitle()), 0});
    // Queued handlers come first; otherDialogs is asked only once the queue is empty, and its
    // dialogs are not counted as unexpected.
    if (dialogAnswers.empty() && otherDialogs) return otherDialogs(dialog);
    if (dialogAnswers.empty()) {
        ++unexpected;
        return mrCancel;
    }
    // The handler is moved out and removed before it runs. It may open another dialog and so
    // re-enter this method, which must then find the next handler at the front.
    auto handler = std::move(dialogAnswers.front());
    dialogAnswers.pop_front();
    return handler(dialog);
}
