/*
 * Lets the user pick one stored trace file, with a preview beside the tree, and supplies the
 * loading, title and information helpers that the add-traces dialog also uses. The tree pane posts
 * fill and selection messages, which OnMessage dispatches. Selecting a file only starts a timer,
 * and LoadPreview reads the file when it fires. The current path lives in the pane's file menu
 * object and is shared with the dialog by reference. After IDOK it is the path of the chosen file.
 */
#include "handheld/filedlg/opendlg.h"

#include "handheld/controls/actionmenu.h"
#include "handheld/filedlg/filetexts.h"
#include "handheld/kit/textlayout.h"
#include "handheld/graph/overview.h"
#include "handheld/filedlg/traceinfo.h"
#include "handheld/view/tracelist.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/tapandhold.h"

#include "common/trace/sordata.h"
#include "platform/ce/device.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

using hh::Ctl;

bool COpenFileDlg::s_bFilling = false;

namespace hh {

// Cuts the folder and the extension from a path. A path without a backslash works too: lastIndexOf
// gives -1, so the name starts at 0. The extension is matched without regard to case.
QString TraceTitle(const QString& path) {
    QString name = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
    const qsizetype at = name.lastIndexOf(SorExt(), -1, Qt::CaseInsensitive);
    if (at >= 0) name.truncate(at);
    return name;
}

// Returns null both when the device path has no host path and when loading reports a nonzero code.
// Otherwise the caller owns the trace.
std::unique_ptr<TSorData> LoadTraceFile(const QString& devicePath) {
    const plat::ce::HostPath host = plat::ce::ToHostPath(devicePath.toStdU16String());
    if (!host) return nullptr;
    auto trace = std::make_unique<TSorData>();
    if (trace->LoadFromFile(host.path.c_str()) != 0) return nullptr;
    return trace;
}

void ShowTraceFileInformation(const QString& devicePath) {
    if (!IsTraceFile(devicePath, SorExt())) return;
    // The runner is a callable that may be unset, in which case nothing is shown and the file is
    // not read.
    if (!TraceInfoRunner()) return;
    // A file that does not load shows an empty trace under its name.
    const std::unique_ptr<TSorData> trace = LoadTraceFile(devicePath);
    CTraceItem item(TwString(devicePath.toStdU16String().c_str()));
    // The item has its own trace object, so the contents are assigned into it and the loaded one
    // stays with its unique_ptr.
    if (trace) item.m_pSorData->Assign(trace.get());
    // The item and this array live on the stack, so the runner must be finished with them when it
    // returns.
    CTraceItem* items[] = {&item};
    TraceInfoRunner()(1, nullptr, 1, items);
}

} // namespace hh

COpenFileDlg::COpenFileDlg(QWidget* parent, const QString& strPath)
    : CCenteredDialog(262, parent), m_tree(new QTreeWidget), m_pane(m_tree, s_bFilling), m_strPath(m_pane.m_fm.m_strPath) {
    // Writes through a reference into m_pane.m_fm, which is why the pane must be declared before
    // m_strPath in the class.
    m_strPath = strPath;
    SetTemplate(370, 275, hh::Frame::Border);
    AddItem(m_tree, {kTree, Ctl::Static, nullptr, 6, 11, 165, 192});
    m_pPreview = new CTraceOverviewDlg(nullptr);
    AddItem(m_pPreview, {kPreview, Ctl::Static, nullptr, 190, 11, 163, 100});
    AddItem({kTitle, Ctl::StaticCentre, u"", 175, 116, 194, 41});
    // The trace's details end where the information button begins.
    AddItem({kInfo, Ctl::Static, u"", 177, 169, 93, 71});
    AddItem({kInformation, Ctl::Button, u"Информация", 271, 169, 60, 20});
    AddItem({-1, Ctl::StaticCentre, u"=", 332, 174, 10, 11});
    AddItem(hh::NewTabKeyButton(), {kTabKey, Ctl::Button, nullptr, 342, 169, 23, 20});
    m_fillLabel = static_cast<QLabel*>(AddItem({kFillLabel, Ctl::StaticCentre, u"Заполненность диска:", 2, 215, 67, 21}));
    m_fillBar = new QProgressBar;
    m_fillBar->setTextVisible(false);
    AddItem(m_fillBar, {kFillBar, Ctl::Static, nullptr, 69, 217, 103, 16});
    AddItem({kFileMenu, Ctl::Button, u"ФАЙЛ... = SETUP", 54, 245, 73, 22});
    AddItem({IDOK, Ctl::DefButton, u"Открыть = ENTER", 194, 245, 94, 22});
    AddItem({IDCANCEL, Ctl::Button, u"Отмена = ESC", 296, 245, 67, 22});
    // The file menu object receives the bar and its label as plain pointers to the dialog's own
    // controls.
    m_pane.m_fm.m_pFillBar = m_fillBar;
    m_pane.m_fm.m_pFillLabel = m_fillLabel;
    m_pane.m_fm.onRenamedToFile = [this](const QString& name) { SetTitle(name); };
    m_pane.PostNotifications(this);
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        // Collapsed and reset: the next expansion reads the folder again.
        if (s_bFilling) return;
        // takeChildren detaches the items and hands over ownership, so they have to be deleted
        // here. The placeholder then gives the emptied folder a child, which keeps it expandable.
        qDeleteAll(item->takeChildren());
        hh::AddPlaceholder(item);
    });
    m_hold = std::make_unique<hh::CTapAndHold>(m_tree->viewport(), [this](QPoint at) {
        m_tree->setFocus();
        OnFileMenu(hh::MenuPointOf(m_tree->viewport(), at), hh::TPM_BOTTOMALIGN);
    });
}

COpenFileDlg::~COpenFileDlg() = default;

void COpenFileDlg::LoadTexts(const char*) {
    SetDlgItemText(kInformation, hh::Str(34990));
    SetDlgItemText(kFillLabel, hh::Str(35163));
    SetDlgItemText(kFileMenu, hh::Str(34991));
    SetDlgItemText(IDOK, hh::Str(34994));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
}

bool COpenFileDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_layout.Attach(this);
    m_layout.KeepControlSize(kTabKey);
    m_layout.FitToScreen();
    m_fillLabel->setFont(hh::TahomaFont(14, QFont::Bold));
    LoadTexts("russian");
    m_pane.Setup(1);
    m_pPreview->Redraw();
    GetDlgItem(kTitle)->setFont(hh::TahomaFont(26, QFont::Black));
    // Eight lines in the template's 71 units.
    GetDlgItem(kInfo)->setFont(hh::TahomaFont(11, QFont::Normal));
    hh::UpdateDiskFillBar(m_fillBar, m_fillLabel);
    ExpandToPath(QString());
    return true;
}

intptr_t COpenFileDlg::OnMessage(int message, intptr_t, intptr_t lParam) {
    HTREEITEM item = m_pane.PostedItem(lParam);
    if (!item) return 0;
    if (message == WM_FILL_TREE_ITEM) m_pane.Fill(item);
    if (message == WM_TREE_ITEM_SELECTED) OnTreeItemSelected(item);
    return 0;
}

// Updates path and disk bar at once but puts off the costly loading of a file. Until the timer
// fires, the title and preview still show the previous selection.
void COpenFileDlg::OnTreeItemSelected(HTREEITEM item) {
    m_strPath = hh::GetTreeItemPath(item, m_tree, hh::SorExt());
    // The bar tells how full the disk of the selection is.
    hh::UpdateDiskFillBar(m_fillBar, m_fillLabel, m_pane.DiskOf(item));
    if (!hh::IsTraceFile(m_strPath, hh::SorExt())) {
        // A folder has no trace: the last file's picture and details would read as the folder's.
        KillTimer(kPreviewTimer);
        m_pPreview->Redraw();
        SetTitle(QString());
        SetDlgItemText(kInfo, QString());
        return;
    }
    SetTimer(kPreviewTimer, kPreviewDelayMs);
}

void COpenFileDlg::OnTimer(unsigned id) {
    if (id == kPreviewTimer) LoadPreview();
}

void COpenFileDlg::LoadPreview() {
    // Makes the timer fire once per selection instead of repeating.
    KillTimer(kPreviewTimer);
    // The path is read now, not when the timer was set, and may have changed in between, so it is
    // tested again.
    if (!hh::IsTraceFile(m_strPath, hh::SorExt())) return;
    const std::unique_ptr<TSorData> trace = hh::LoadTraceFile(m_strPath);
    if (!trace) {
        // Values of an empty trace (1310 nm, n = 0.00001) would read as the file's own.
        m_pPreview->Redraw();
        SetTitle(hh::TraceTitle(m_strPath));
        SetDlgItemText(kInfo, hh::NotATraceText());
        return;
    }
    ShowPreview(trace.get(), m_strPath);
}

// Fits a name of any length into the title by shrinking the font one pixel at a time from 26 and
// breaking the lines anew at each size. Two lines with a spacing of 30 need 60, so a label 50 high
// forces a smaller size.
void COpenFileDlg::SetTitle(const QString& name) {
    auto* label = Item<QLabel>(kTitle);
    if (!label) return;
    QFont font = hh::TahomaFont(26, QFont::Black);
    QStringList lines;
    for (;;) {
        const hh::TFontMeasurer measurer(font);
        lines = hh::BreakLines(name, measurer, label->width());
        // At 12 pixels the loop stops whether or not the text fits, which also guarantees that it
        // ends.
        if (font.pixelSize() <= 12 || static_cast<int>(lines.size()) * QFontMetrics(font).lineSpacing() <= label->height()) break;
        font.setPixelSize(font.pixelSize() - 1);
    }
    label->setFont(font);
    // The lines are already broken to the label's width, and wrapping by the label could break
    // them a second time.
    label->setWordWrap(false);
    label->setText(lines.join(QLatin1Char('\n')));
}

void COpenFileDlg::ShowPreview(const TSorData* trace, const QString& path) {
    if (!trace) return;
    SetTitle(hh::TraceTitle(path));
    m_pPreview->ShowTrace(trace, RGB(0, 0, 128));
    // Five decimals for the index here, so 1.468 reads 1.46800, where the add-traces dialog shows
    // six.
    SetDlgItemText(kInfo, hh::TracePreviewText(*trace, 5));
}

void COpenFileDlg::OnInformation() {
    if (!hh::IsTraceFile(m_strPath, hh::SorExt())) return;
    hh::ShowTraceFileInformation(m_strPath);
    m_tree->setFocus();
}

void COpenFileDlg::OnFileMenu(QPoint at, unsigned flags) { m_pane.OpenFileMenu(at, flags, this); }

void COpenFileDlg::OnCommand(int id) {
    switch (id) {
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

void COpenFileDlg::OnOK() {
    // Enter on a folder leaves the dialog open. Only the path is tested, not whether the file
    // loads as a trace.
    if (!hh::IsTraceFile(m_strPath, hh::SorExt())) return;
    EndDialog(IDOK);
}

// True consumes the key. Enter and Escape are not taken here and return false.
bool COpenFileDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
        // Arrows go to the tree when it has the focus. Otherwise the first press only returns the
        // focus to it.
        if (m_tree->hasFocus()) return false;
        m_tree->setFocus();
        return true;
    case VK_F11: OnFileMenu(QPoint(77, 300), 0); return true;
    case VK_TAB: OnInformation(); return true;
    default: return false;
    }
}
