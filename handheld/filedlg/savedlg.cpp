/*
 * Lets the user choose a folder and a file name for one trace or its whole measurement group; the
 * traces themselves are written by the caller. Two strings drive it: the path, shared with the
 * file manager and following the tree selection, and the file name, taken from the trace list, the
 * tree or a keyboard. A change to either redraws the label with the target built from both. OK
 * checks the name, asks about the group, measures the lengths and confirms replacements, in that
 * order, and a refusal at any step leaves the dialog open.
 */
#include "handheld/filedlg/savedlg.h"

#include "handheld/controls/actionmenu.h"
#include "handheld/controls/keyboard.h"
#include "handheld/filedlg/filetexts.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/tapandhold.h"
#include "handheld/view/tracelist.h"

#include "common/trace/sordata.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <cerrno>
#include <set>

using hh::Ctl;

bool CSaveFileDlg::s_bFilling = false;

CSaveFileDlg::CSaveFileDlg(QWidget* parent, const QString& startPath, CTraceList* traces)
    : CCenteredDialog(379, parent), m_tree(new QTreeWidget), m_pane(m_tree, s_bFilling), m_strPath(m_pane.m_fm.m_strPath),
      m_pTraces(traces), m_strPathLabel(startPath) {
    // m_strPath is a reference to the file manager's own string, so this assignment sets the path
    // for both. The reference can bind in the initialiser list because m_pane is declared, and so
    // built, before it.
    m_strPath = startPath;
    m_groupIndices = {traces ? traces->m_nActive : 0};
    SetTemplate(370, 276, hh::Frame::Border);
    AddItem({1410, Ctl::Static, u"Путь:", 6, 2, 23, 19});
    // Two lines of its 14-pixel face with their descents: the underscores of a long name's second line
    // were cut off in 19 units.
    AddItem({kPathLabel, Ctl::Static, u"", 29, 1, 156, 21});
    AddItem(m_tree, {kTree, Ctl::Static, nullptr, 5, 23, 180, 189});
    AddItem({1411, Ctl::GroupBox, u"Выберите файл для сохранения", 190, 7, 172, 139});
    m_list = static_cast<QListWidget*>(AddItem({kList, Ctl::ListBox, nullptr, 205, 23, 137, 114}));
    AddItem({kUseName, Ctl::Button, u"ИСПОЛЬЗОВАТЬ ИМЯ  =  --->", 191, 148, 171, 17});
    AddItem({1412, Ctl::GroupBox, u"Имя файла", 191, 170, 171, 35});
    m_edit = static_cast<QLineEdit*>(AddItem({kName, Ctl::Edit, u"", 208, 181, 139, 19}));
    // What no file name may hold is not taken here either, typed or pasted.
    m_edit->setValidator(hh::NewNameValidator(m_edit));
    AddItem({kKeyboard, Ctl::Button, u"КЛАВИАТУРА", 213, 210, 89, 24});
    // As tall as a line of its font, beside the middle of the key picture.
    AddItem({-1, Ctl::StaticCentre, u"=", 304, 217, 9, 11});
    AddItem(hh::NewTabKeyButton(), {kTabKey, Ctl::Button, nullptr, 316, 213, 23, 20});
    m_fillLabel = static_cast<QLabel*>(AddItem({kFillLabel, Ctl::StaticCentre, u"Заполненность диска:", 9, 215, 67, 21}));
    m_fillBar = new QProgressBar;
    m_fillBar->setTextVisible(false);
    AddItem(m_fillBar, {kFillBar, Ctl::Static, nullptr, 79, 217, 107, 16});
    AddItem({kFileMenu, Ctl::Button, u"ФАЙЛ... = SETUP", 47, 245, 73, 22});
    AddItem({IDOK, Ctl::DefButton, u"Сохранить = ENTER", 194, 245, 94, 22});
    AddItem({IDCANCEL, Ctl::Button, u"Отмена = ESC", 296, 245, 67, 22});
    m_pane.m_fm.m_pFillBar = m_fillBar;
    m_pane.m_fm.m_pFillLabel = m_fillLabel;
    // Typed on an attached keyboard, the name counts as given.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited comes only from the user's edits, not from setText, so ShowName does not lead
        // back here. ShowName is not called either: its home() would throw the cursor to the start
        // after every letter.
        m_strFileName = text;
        FitNameFont();
        ShowPathLabel();
    });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int) { OnTraceSelChanged(); });
    m_pane.PostNotifications(this);
    m_hold = std::make_unique<hh::CTapAndHold>(m_tree->viewport(), [this](QPoint at) {
        OnFileMenu(hh::MenuPointOf(m_tree->viewport(), at), hh::TPM_BOTTOMALIGN);
    });
}

// Defined here because the header only declares CTapAndHold, and the unique_ptr needs the complete
// type to delete it.
CSaveFileDlg::~CSaveFileDlg() = default;

void CSaveFileDlg::LoadTexts(const char*) {
    SetDlgItemText(1410, hh::Str(35011));
    SetDlgItemText(1411, hh::Str(35061));
    SetDlgItemText(kUseName, hh::Str(35063));
    SetDlgItemText(1412, hh::Str(35062));
    SetDlgItemText(kKeyboard, hh::Str(35013));
    SetDlgItemText(kFillLabel, hh::Str(35163));
    SetDlgItemText(kFileMenu, hh::Str(34991));
    SetDlgItemText(IDOK, hh::Str(35060));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
}

// The list is filled with its signals blocked, so no selection change sets the first file name; it
// is taken from the active trace by hand. ShowName comes last because it measures the name field,
// whose size must be settled by the layout, and because its label needs both the path and the
// name.
bool CSaveFileDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_layout.Attach(this);
    m_layout.KeepControlSize(kTabKey);
    m_layout.FitToScreen();
    LoadTexts("russian");
    m_edit->setFont(hh::TahomaFont(22, QFont::Black));
    m_list->setFont(hh::TahomaFont(18, QFont::Black));
    GetDlgItem(kPathLabel)->setFont(hh::TahomaFont(14, QFont::Bold));
    m_fillLabel->setFont(hh::TahomaFont(14, QFont::Bold));
    m_pane.Setup(2);
    m_nSelected = m_pTraces ? m_pTraces->m_nActive : 0;
    FillTraceList();
    if (CTraceItem* active = m_pTraces ? m_pTraces->GetActiveItem() : nullptr)
        m_strFileName = hh::StripWavelengthSuffix(hh::ItemTitle(*active));
    hh::UpdateDiskFillBar(m_fillBar, m_fillLabel);
    m_pane.ExpandToPath(m_strPath);
    ShowName();
    return true;
}

void CSaveFileDlg::ShowPathLabel() {
    // The file the save will write: the chosen folder and the name as it stands.
    QString base = m_strFileName;
    // An extension the user typed is cut in whatever case and added again below, so with ".sor"
    // the name "line.SOR" is shown as "line.sor" and not with two extensions. OnOK makes the same
    // cut, which keeps the label true for a single file. An empty name shows the folder alone.
    if (const qsizetype at = base.lastIndexOf(hh::SorExt(), -1, Qt::CaseInsensitive); at >= 0) base.truncate(at);
    const QString target = hh::FolderPart(m_strPath) + (base.isEmpty() ? QString() : base + hh::SorExt());
    m_strPathLabel = hh::FormatPathLabel(target, 38, 2);
    SetDlgItemText(kPathLabel, m_strPathLabel);
}

void CSaveFileDlg::FillTraceList() {
    // Without the blocker, setCurrentRow would run OnTraceSelChanged and overwrite the file name.
    // Rows are added in list order, so a row number serves directly as an index into m_pTraces.
    const QSignalBlocker block(m_list);
    m_list->clear();
    if (!m_pTraces) return;
    for (int i = 0; i < m_pTraces->GetCount(); ++i) m_list->addItem(hh::ItemTitle(*m_pTraces->GetItem(i)));
    m_list->setFocus();
    m_list->setCurrentRow(m_pTraces->m_nActive);
}

void CSaveFileDlg::FitNameFont() {
    // A long name in a smaller face, down to 12 pixels, rather than scrolled partly out of its field.
    const int room = m_edit->contentsRect().width() - 8;
    // Each fit starts again from the full 22 pixels, so the face grows back when the name gets
    // shorter. At 12 pixels the loop stops, and a name still too wide is left to scroll.
    QFont font = hh::TahomaFont(22, QFont::Black);
    while (font.pixelSize() > 12 && QFontMetrics(font).horizontalAdvance(m_edit->text()) > room)
        font.setPixelSize(font.pixelSize() - 1);
    m_edit->setFont(font);
}

// m_strFileName is the master copy and the field only shows it: code that changes the name sets
// the string first and then calls this.
void CSaveFileDlg::ShowName() {
    m_edit->setText(m_strFileName);
    FitNameFont();
    // The name's start in view: a long name scrolled to its end hid its first letters.
    m_edit->home(false);
    ShowPathLabel();
}

// Receives the notifications the tree pane posts. They arrive after the event that caused them, so
// the item is looked up again through PostedItem, and a message without an item is dropped.
intptr_t CSaveFileDlg::OnMessage(int message, intptr_t, intptr_t lParam) {
    HTREEITEM item = m_pane.PostedItem(lParam);
    if (!item) return 0;
    if (message == WM_FILL_TREE_ITEM) m_pane.Fill(item);
    if (message == WM_TREE_ITEM_SELECTED) OnTreeItemSelected(item);
    return 0;
}

void CSaveFileDlg::OnTreeItemSelected(HTREEITEM item) {
    // The bar tells how full the disk of the selection is.
    hh::UpdateDiskFillBar(m_fillBar, m_fillLabel, m_pane.DiskOf(item));
    // Selecting the no-device entry updates the bar but leaves m_strPath alone, so the last real
    // choice remains the target.
    if (hh::ItemImage(item) == hh::kImageNoDevice) return;
    // For a trace file the path ends in the extension, for a folder it does not; OnUseName and the
    // right arrow key tell the two apart by that.
    m_strPath = hh::GetTreeItemPath(item, m_tree, hh::SorExt());
    ShowPathLabel();
}

void CSaveFileDlg::OnTraceSelChanged() {
    const int row = m_list->currentRow();
    if (!m_pTraces || row < 0 || row >= m_pTraces->GetCount()) return;
    // The wavelength suffix is taken off because OnOK appends one itself to each file of a group.
    // Choosing a row replaces a name typed before.
    m_strFileName = hh::StripWavelengthSuffix(hh::ItemTitle(*m_pTraces->GetItem(row)));
    ShowName();
}

// Takes the name from the tree: a selected folder gives its caption, a selected trace file its
// title without the wavelength suffix. With no current item the name stays as it was.
void CSaveFileDlg::OnUseName() {
    if (!m_strPath.endsWith(hh::SorExt(), Qt::CaseInsensitive)) {
        if (QTreeWidgetItem* item = m_tree->currentItem()) m_strFileName = item->text(0);
    } else {
        m_strFileName = hh::StripWavelengthSuffix(hh::TraceTitle(m_strPath));
    }
    ShowName();
}

void CSaveFileDlg::OnKeyboard() {
    const hh::TKeyboardSettings* settings = hh::KeyboardSettings();
    // Without keyboard settings the language flag is false. The dialog edits a name of its own,
    // and m_strFileName changes only after IDOK, so cancelling keeps the old name.
    CKeyboardDlg keyboard(this, settings && settings->KeybLang() != 0, hh::Str(34974), m_strFileName, true);
    if (keyboard.DoModal() == IDOK) {
        m_strFileName = keyboard.m_strResult;
        ShowName();
    }
    m_tree->setFocus();
}

void CSaveFileDlg::OnFileMenu(QPoint at, unsigned flags) { m_pane.OpenFileMenu(at, flags, this); }

void CSaveFileDlg::OnCommand(int id) {
    switch (id) {
    case kUseName: OnUseName(); return;
    case kKeyboard:
    case kTabKey: OnKeyboard(); return;
    case kFileMenu: {
        QWidget* button = GetDlgItem(kFileMenu);
        OnFileMenu(hh::MenuPointOf(button, button->rect().center()), hh::TPM_BOTTOMALIGN);
        return;
    }
    default: return;
    }
}

// Tells whether the save may use this name. `file` is the full path that is examined, while
// `shown` only goes into the texts: OnOK passes the bare name for a single file and the whole path
// for a group. An existing file is left to the user's answer, other holders of the name are
// refused with a message, and a free name passes without a word.
bool CSaveFileDlg::CheckReplace(const QString& file, const QString& shown) {
    QString refused;
    switch (hh::NameHolder(file)) {
    case hh::TNameHolder::File: return AskQuestion(nullptr, hh::FormatWithArg(hh::Str(35143), shown), false);
    // Only a file is replaced, never what else holds the name, and nothing is written through a link.
    case hh::TNameHolder::Folder: refused = QStringLiteral("Под именем %1 стоит папка: она не будет заменена."); break;
    case hh::TNameHolder::Link: refused = QStringLiteral("Под именем %1 стоит ссылка: файл через неё не записывается."); break;
    case hh::TNameHolder::Other: refused = QStringLiteral("Под именем %1 стоит не файл: он не будет заменён."); break;
    default: return true; // a folder off the device: the save says so
    }
    CMessageDlg box(nullptr, refused.arg(shown) + QStringLiteral("\nВыберите другое имя файла."));
    box.DoModal();
    return false;
}

// Settles what will be saved and closes the dialog only when all checks have passed. Every early
// return leaves the dialog open with the name as it stands, so the user can correct it and press
// OK again.
void CSaveFileDlg::OnOK() {
    if (!m_pTraces || m_pTraces->GetCount() == 0) return;
    QString base = m_strFileName;
    if (const qsizetype at = base.lastIndexOf(hh::SorExt(), -1, Qt::CaseInsensitive); at >= 0) base.truncate(at);
    // The empty name needs its own test, because with the extension added the checked string is
    // never empty.
    if (!hh::ValidateEntryName(base + hh::SorExt()) || base.isEmpty() || !hh::IsNameText(base)) {
        CMessageDlg refused(nullptr, hh::RefusedNameText());
        refused.DoModal();
        return;
    }
    // No selected row gives -1, which becomes the first trace: with three traces the clamp runs
    // from 0 to 2. The upper bound cannot fall below 0, since an empty list has already returned.
    const int chosen = std::clamp(m_list->currentRow(), 0, m_pTraces->GetCount() - 1);
    // Starts afresh on each attempt: after a refused replacement the list may still hold the group
    // from the last time, and its members would be added twice.
    m_groupIndices = {chosen};
    const int group = m_pTraces->GetItem(chosen)->m_nGroup;
    // A group of -1 means the trace belongs to none, and it is saved alone without a question.
    if (group != -1) {
        QString names;
        std::vector<int> others;
        // One file per wavelength: a second trace of the chosen trace's wavelength (or of another member's)
        // would go to the same file, so only the first of each is offered, the chosen trace before all.
        std::set<int> wavelengths{m_pTraces->GetItem(chosen)->m_pSorData->genParams->NW};
        for (int i = 0; i < m_pTraces->GetCount(); ++i) {
            CTraceItem* item = m_pTraces->GetItem(i);
            if (item->m_nGroup != group) continue;
            const int nw = item->m_pSorData->genParams->NW;
            // If the group holds 1310, 1550, 1550 and 1310 at indices 0 to 3 and index 2 is
            // chosen, the set starts with 1550. Index 0 is added, 1 and 3 are skipped as repeats,
            // and a yes gives m_groupIndices {2, 0}.
            if (i != chosen && !wavelengths.insert(nw).second) continue;
            names += m_strFileName + QStringLiteral("_") + QString::number(nw) + hh::SorExt() + QStringLiteral("\n");
            if (i != chosen) others.push_back(i);
        }
        if (!others.empty()) {
            const QString question = hh::Str(34975) + QStringLiteral("\n") + names + QStringLiteral("\n") +
                                     hh::Str(34977) + QStringLiteral("\n") + m_strFileName + hh::SorExt();
            CQuestionDlg ask(this, question, true);
            // Three outcomes: closing without OK returns to the dialog, OK with yes adds the other
            // members, and OK without yes saves only the chosen trace under the plain name.
            if (ask.DoModal() != IDOK) return;
            if (ask.m_bYes) m_groupIndices.insert(m_groupIndices.end(), others.begin(), others.end());
        }
    }
    const QString folder = hh::FolderPart(m_strPath);
    // A name the disk cannot hold is refused here, before any file of the group is written.
    for (int i : m_groupIndices) {
        // A single file keeps the plain name, while several get the wavelength appended: "line"
        // becomes "line_1550.sor" and "line_1310.sor". The replacement check below builds its
        // names in the same way, and the two must stay alike.
        const QString name = m_groupIndices.size() == 1 ? base + hh::SorExt()
                                                        : base + QStringLiteral("_") +
                                                              QString::number(m_pTraces->GetItem(i)->m_pSorData->genParams->NW) +
                                                              hh::SorExt();
        if (!hh::NamesFitDisk(folder + name)) {
            // The message counts UTF-8 bytes, not letters. A Cyrillic letter takes two, so 126 of
            // them with ".sor" make 256 bytes, one more than the 255 it names.
            CMessageDlg refused(nullptr, hh::WriteFailureText(ENAMETOOLONG) + QStringLiteral(": ") +
                                             QString::number(name.toUtf8().size()) + QStringLiteral(" байт при 255 возможных."));
            refused.DoModal();
            return;
        }
    }
    if (m_groupIndices.size() == 1) {
        if (!CheckReplace(folder + base + hh::SorExt(), base + hh::SorExt())) return;
    } else {
        for (int i : m_groupIndices) {
            const QString file = folder + base + QStringLiteral("_") +
                                 QString::number(m_pTraces->GetItem(i)->m_pSorData->genParams->NW) + hh::SorExt();
            // Each existing file is asked about in turn, and one refusal drops the whole attempt,
            // including files already agreed to. Nothing has been written by then, so no part of a
            // group is left behind.
            if (!CheckReplace(file, file)) return;
        }
    }
    EndDialog(IDOK);
}

// Returns true for a key dealt with here and false for one that should go on to the controls.
bool CSaveFileDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_UP:
    case VK_LEFT:
    case VK_DOWN:
        // Away from the tree, the first press only moves the focus there and is used up; from then
        // on the tree gets these keys itself.
        if (m_tree->hasFocus()) return false;
        m_tree->setFocus();
        return true;
    case VK_RIGHT:
        // On a trace file the right arrow takes over its name. On a folder the key is passed on,
        // so that the tree can still use it.
        if (m_strPath.endsWith(hh::SorExt(), Qt::CaseInsensitive)) {
            OnUseName();
            return true;
        }
        m_tree->setFocus();
        return false;
    case VK_RETURN:
    case VK_F2: OnOK(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    case VK_TAB: OnKeyboard(); return true;
    case VK_F11: OnFileMenu(QPoint(77, 300), 0); return true;
    default: return false;
    }
}
