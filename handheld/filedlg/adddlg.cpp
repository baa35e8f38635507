/*
 * Lets the user browse stored trace files in a tree, preview them and gather some into a separate
 * list before anything reaches the document. The tree pane posts messages to the dialog. OnMessage
 * passes them on to fill a folder or to load and show the selected file. OnAdd loads the file
 * afresh into an item owned by m_chosen, and OnRemove takes one out. Both then rebuild the visible
 * list and recheck the limit. The document's list is only read here, for its palette, and results
 * leave through GetChosenTraces.
 */
#include "handheld/filedlg/adddlg.h"

#include "handheld/controls/actionmenu.h"
#include "handheld/filedlg/filetexts.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/graph/overview.h"
#include "handheld/view/tracelist.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/tapandhold.h"

#include "common/trace/sordata.h"

#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>

using hh::Ctl;

bool CAddTracesDlg::s_bFilling = false;
// True while RefreshChosenList rebuilds the widget. OnChosenSelChanged checks it, because clear()
// and setCurrentItem() raise the same signal as a user's choice and would otherwise replace the
// preview in the middle of a rebuild.
bool CAddTracesDlg::s_bListRefresh = false;

// Member order in the class matters here: m_pane is built from m_tree, and m_strPath is a
// reference to the path inside m_pane.m_fm. The tree must therefore be declared before the pane,
// and the pane before the reference.
CAddTracesDlg::CAddTracesDlg(QWidget* parent, const QString& strPath, int, int nExisting, const CTraceList* document,
                             bool invertColors)
    : CCenteredDialog(264, parent), m_nExisting(nExisting), m_tree(new QTreeWidget), m_chosenTree(new QTreeWidget),
      m_pane(m_tree, s_bFilling), m_strPath(m_pane.m_fm.m_strPath), m_pDocument(document), m_bInvert(invertColors) {
    // Writes through the reference, so the pane's file menu object and this dialog share one
    // current path.
    m_strPath = strPath;
    SetTemplate(370, 275, hh::Frame::Border);
    AddItem(m_tree, {kTree, Ctl::Static, nullptr, 6, 8, 165, 120});
    auto* add = static_cast<QPushButton*>(AddItem({kAdd, Ctl::Button, u"Добавить в список = --->>", 29, 134, 119, 26}));
    // Without focus on click, pressing the button leaves the keyboard focus where it was, and the
    // arrow keys go on working in the tree.
    add->setFocusPolicy(Qt::NoFocus);
    m_chosenTree->setHeaderHidden(true);
    m_chosenTree->setRootIsDecorated(false);
    m_chosenTree->setIconSize(QSize(16, 16));
    AddItem(m_chosenTree, {kChosen, Ctl::Static, nullptr, 7, 165, 164, 58});
    auto* remove = static_cast<QPushButton*>(AddItem({kRemove, Ctl::Button, u"Удалить из списка", 39, 226, 91, 14}));
    remove->setFocusPolicy(Qt::NoFocus);
    m_pPreview = new CTraceOverviewDlg(nullptr);
    m_pPreview->m_bInverted = invertColors;
    AddItem(m_pPreview, {kPreview, Ctl::Static, nullptr, 190, 8, 163, 100});
    AddItem({kTitle, Ctl::StaticCentre, u"", 178, 108, 189, 41});
    // The trace's details end where the information button begins.
    AddItem({kInfo, Ctl::Static, u"", 175, 154, 95, 71});
    AddItem({kInformation, Ctl::Button, u"Информация", 271, 169, 60, 20});
    AddItem({-1, Ctl::StaticCentre, u"=", 332, 174, 10, 11});
    AddItem(hh::NewTabKeyButton(), {kTabKey, Ctl::Button, nullptr, 342, 169, 23, 20});
    AddItem({kFileMenu, Ctl::Button, u"ФАЙЛ... = SETUP", 47, 245, 73, 22});
    auto* ok = static_cast<QPushButton*>(AddItem({IDOK, Ctl::DefButton, u"OK = ENTER", 194, 245, 94, 22}));
    ok->setFocusPolicy(Qt::NoFocus);
    AddItem({IDCANCEL, Ctl::Button, u"Отмена = ESC", 296, 245, 67, 22});
    m_pane.m_fm.onRenamedToFile = [this](const QString& name) { SetDlgItemText(kTitle, name); };
    m_pane.PostNotifications(this);
    connect(m_chosenTree, &QTreeWidget::currentItemChanged, this, [this] { OnChosenSelChanged(); });
    m_hold = std::make_unique<hh::CTapAndHold>(m_tree->viewport(), [this](QPoint at) {
        m_tree->setFocus();
        OnFileMenu(hh::MenuPointOf(m_tree->viewport(), at), hh::TPM_BOTTOMALIGN);
    });
}

CAddTracesDlg::~CAddTracesDlg() = default;

// Replaces the captions given in the constructor with looked-up strings. The argument is ignored.
void CAddTracesDlg::LoadTexts(const char*) {
    SetDlgItemText(kAdd, hh::Str(34988));
    SetDlgItemText(kRemove, hh::Str(34989));
    SetDlgItemText(kInformation, hh::Str(34990));
    SetDlgItemText(kFileMenu, hh::Str(34991));
    SetDlgItemText(IDOK, hh::Str(34992));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
}

bool CAddTracesDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_layout.Attach(this);
    m_layout.KeepControlSize(kTabKey);
    m_layout.FitToScreen();
    LoadTexts("russian");
    m_pane.Setup(1);
    m_pPreview->Redraw();
    GetDlgItem(kTitle)->setFont(hh::TahomaFont(26, QFont::Black));
    // Eight lines in the template's 71 units.
    GetDlgItem(kInfo)->setFont(hh::TahomaFont(11, QFont::Normal));
    RefreshChosenList();
    // Shifts the document's palette so that chosen trace i gets the colour of slot i +
    // m_nExisting. With a limit of 9 and 3 existing traces, slots 3 to 8 are copied to 0 to 5, and
    // the first trace added takes the colour of slot 3. Without a document the list keeps its own
    // palette.
    if (m_pDocument)
        for (int i = 0; i + m_nExisting < CTraceList::kMaxTraces && i < CTraceList::kMaxTraces; ++i)
            m_chosen.m_acrPalette[static_cast<size_t>(i)] = m_pDocument->m_acrPalette[static_cast<size_t>(i + m_nExisting)];
    UpdateAddButton();
    m_pane.ExpandToPath(QString());
    return true;
}

// Has to run after each change to m_chosen. With 3 existing traces and a limit of 9, the button
// goes grey at the sixth chosen one.
void CAddTracesDlg::UpdateAddButton() {
    GetDlgItem(kAdd)->setEnabled(m_chosen.GetCount() + m_nExisting < CTraceList::kMaxTraces);
}

// Both messages carry a tree item in lParam. It is resolved through the pane first, and a message
// that yields no item is dropped.
intptr_t CAddTracesDlg::OnMessage(int message, intptr_t, intptr_t lParam) {
    HTREEITEM item = m_pane.PostedItem(lParam);
    if (!item) return 0;
    if (message == WM_FILL_TREE_ITEM) m_pane.Fill(item);
    if (message == WM_TREE_ITEM_SELECTED) OnTreeItemSelected(item);
    return 0;
}

// Loads the file at once, on the selection itself, with no delay timer. The loaded trace is local
// and is destroyed on return. OnAdd does not reuse it but reads the file again.
void CAddTracesDlg::OnTreeItemSelected(HTREEITEM item) {
    m_strPath = hh::GetTreeItemPath(item, m_tree, hh::SorExt());
    const bool file = hh::IsTraceFile(m_strPath, hh::SorExt());
    const std::unique_ptr<TSorData> trace = file ? hh::LoadTraceFile(m_strPath) : nullptr;
    if (trace) {
        // Files from the tree are drawn in one fixed dark blue, while entries of the chosen list
        // are drawn in their own colour.
        ShowPreview(trace.get(), hh::TraceTitle(m_strPath), RGB(0, 0, 128));
        return;
    }
    // A folder has no details, and a file that does not load has none of its own: an empty trace's values
    // (1310 nm, n = 0.00001) would read as the file's.
    m_pPreview->Redraw();
    SetDlgItemText(kTitle, file ? hh::TraceTitle(m_strPath) : QString());
    SetDlgItemText(kInfo, file ? hh::NotATraceText() : QString());
}

void CAddTracesDlg::ShowPreview(const TSorData* trace, const QString& title, TColor color) {
    if (!trace) return;
    SetDlgItemText(kTitle, title);
    m_pPreview->ShowTrace(trace, color);
    SetDlgItemText(kInfo, hh::TracePreviewText(*trace, 6));
}

// Shows the entry from memory without touching the file. The row's stored index leads back to the
// item in m_chosen. m_strPath stays as it was, so the information button still refers to the file
// selected in the tree.
void CAddTracesDlg::OnChosenSelChanged() {
    if (s_bListRefresh) return;
    QTreeWidgetItem* entry = m_chosenTree->currentItem();
    if (!entry) return;
    const int index = entry->data(0, Qt::UserRole).toInt();
    if (index < 0 || index >= m_chosen.GetCount()) return;
    CTraceItem* item = m_chosen.GetItem(index);
    ShowPreview(item->m_pSorData, hh::ItemTitle(*item), item->m_crColor);
}

void CAddTracesDlg::OnAdd() {
    QTreeWidgetItem* selected = m_tree->currentItem();
    if (!selected) return;
    const QString path = hh::GetTreeItemPath(selected, m_tree, hh::SorExt());
    // The limit is tested again although the button is disabled when the list is full, because the
    // right arrow key calls OnAdd directly.
    if (!hh::IsTraceFile(path, hh::SorExt()) || m_chosen.GetCount() + m_nExisting >= CTraceList::kMaxTraces) return;
    if (hh::MeasurementRunning()) return;
    auto item = std::make_unique<CTraceItem>(TwString(path.toStdU16String().c_str()));
    item->GetTitle();
    if (!hh::LoadTraceItem(*item)) {
        // A trace that does not load never enters the list.
        CMessageDlg failed(nullptr, QStringLiteral("Невозможно загрузить файл ") + path);
        failed.DoModal();
        return;
    }
    // On success the list owns the item, so the unique_ptr has to let go of it. If Add refuses,
    // the unique_ptr still owns the item and deletes it.
    if (m_chosen.Add(item.get(), true)) item.release();
    RefreshChosenList();
    UpdateAddButton();
}

void CAddTracesDlg::OnRemove() {
    QTreeWidgetItem* entry = m_chosenTree->currentItem();
    if (!entry) return;
    const int index = entry->data(0, Qt::UserRole).toInt();
    // The first entry cannot be removed while a measurement is running.
    if (hh::MeasurementRunning() && index == 0) return;
    // The last argument is the room the document leaves, 6 when 3 of 9 are taken. It equals the
    // number of palette slots copied in OnInitDialog.
    m_chosen.Remove(index, true, CTraceList::kMaxTraces - m_nExisting);
    RefreshChosenList();
    UpdateAddButton();
}

// Rebuilds all rows instead of patching one, because each row stores its index in m_chosen and a
// removal shifts the indexes behind it.
void CAddTracesDlg::RefreshChosenList() {
    s_bListRefresh = true;
    m_chosenTree->clear();
    for (int i = 0; i < m_chosen.GetCount(); ++i) {
        CTraceItem* item = m_chosen.GetItem(i);
        const TColor c = item->m_crColor;
        QColor colour(GetRValue(c), GetGValue(c), GetBValue(c));
        // Shows the colour as it looks on an inverted background: (0, 0, 128) becomes (255, 255,
        // 127). Only the icon changes, the item keeps its stored colour.
        if (m_bInvert) colour = QColor(255 - colour.red(), 255 - colour.green(), 255 - colour.blue());
        QPixmap square(16, 16);
        square.fill(colour);
        auto* entry = new QTreeWidgetItem(QStringList{hh::ItemTitle(*item)});
        entry->setIcon(0, QIcon(square));
        entry->setData(0, Qt::UserRole, i);
        m_chosenTree->addTopLevelItem(entry);
        // The row must already be in the tree to become current, so this follows addTopLevelItem.
        if (i == m_chosen.m_nActive) m_chosenTree->setCurrentItem(entry);
    }
    s_bListRefresh = false;
}

void CAddTracesDlg::GetChosenTraces(CTraceList* dst) {
    dst->RemoveUnkept();
    dst->Assign(m_chosen);
}

// Works on the path of the tree's selection and does nothing for a folder. Focus then returns to
// the tree so that the arrow keys move through it again.
void CAddTracesDlg::OnInformation() {
    if (!hh::IsTraceFile(m_strPath, hh::SorExt())) return;
    hh::ShowTraceFileInformation(m_strPath);
    m_tree->setFocus();
}

void CAddTracesDlg::OnFileMenu(QPoint at, unsigned flags) { m_pane.OpenFileMenu(at, flags, this); }

void CAddTracesDlg::OnCommand(int id) {
    switch (id) {
    case kAdd: OnAdd(); return;
    case kRemove: OnRemove(); return;
    case kInformation:
    case kTabKey: OnInformation(); return;
    case kFileMenu: {
        QWidget* button = GetDlgItem(kFileMenu);
        OnFileMenu(hh::MenuPointOf(button, button->rect().center()), hh::TPM_BOTTOMALIGN);
        return;
    }
    default: return;
    }
}

// Returning true consumes the key, and false lets it go on to the focused widget.
bool CAddTracesDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_RIGHT:
        if (hh::IsTraceFile(m_strPath, hh::SorExt())) {
            OnAdd();
            return true;
        }
        // On a folder the key is passed on after the focus moves, so the tree can expand the
        // folder with it.
        m_tree->setFocus();
        return false;
    case VK_DOWN:
    case VK_UP:
    case VK_LEFT:
        // With the focus elsewhere, the first press only brings it back to the tree and does not
        // move the selection.
        if (m_tree->hasFocus()) return false;
        m_tree->setFocus();
        return true;
    case VK_F11: OnFileMenu(QPoint(77, 300), 0); return true;
    case VK_ESCAPE: OnCancel(); return true;
    case VK_TAB: OnInformation(); return true;
    case VK_RETURN: OnOK(); return true;
    default: return false;
    }
}
