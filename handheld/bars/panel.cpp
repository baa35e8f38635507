#include "handheld/bars/panel.h"

#include "handheld/controls/actionmenu.h"
#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/tapandhold.h"
#include "handheld/util/stringutils.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/view/tracelist.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

namespace {

struct TButton {
    int id;
    int x, y, cx, cy;
    std::initializer_list<int> bitmaps;
};

const TButton kButtons[] = {
    {1199, 3, 3, 52, 22, {182, 183}},   {1217, 55, 3, 17, 22, {269, 270}}, {1085, 3, 23, 52, 22, {324, 323}},
    {1084, 3, 43, 52, 22, {218, 217}},  {1106, 3, 63, 52, 22, {224, 223}}, {32776, 3, 83, 52, 22, {226, 225}},
    {1044, 3, 28, 52, 22, {222, 221}},  {1046, 3, 28, 52, 22, {271, 280}}, {1218, 55, 28, 17, 22, {269, 270}},
    {1049, 3, 48, 52, 22, {279, 278}},  {1048, 3, 68, 52, 22, {273, 272}}, {1045, 3, 89, 52, 22, {275, 274}},
    {1290, 3, 109, 52, 22, {335, 336}}, {9035, 3, 53, 52, 22, {347, 346}}, {1219, 55, 53, 17, 22, {269, 270}},
    {9034, 3, 73, 52, 22, {213, 211}},  {9033, 3, 93, 52, 22, {228, 227}}, {9032, 3, 113, 52, 22, {233, 232}},
    {9031, 3, 133, 52, 22, {220, 219}}, {9030, 3, 153, 52, 22, {230, 229}},
};

const std::array<std::vector<int>, 3> kMembers = {
    std::vector<int>{1085, 1084, 1106, 32776},
    std::vector<int>{1045, 1290, 1048, 1049},
    std::vector<int>{9034, 9033, 9032, 9031, 9030},
};

// The trace's colour beside its name: an upright bar, so that the name keeps the room.
constexpr QSize kSwatch(6, 13);
// The smallest face a trace's name shrinks to in the tree.
constexpr int kSmallestNamePixels = 7;
constexpr int kShownState = Qt::UserRole + 1; // the box state the panel last reported

// The list's scroll bar, narrower than the style's: in the panel's narrow column the names keep the room.
constexpr int kListScrollBar = 10;

class TNarrowBarStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent) return kListScrollBar;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

CControlPanel::CControlPanel(QWidget* parent) : CDialogBar(133, 73, 245, parent) {
    // The frame and the fields first, so that the buttons of an open group lie over them.
    m_frame = new CColorStatic(Client());
    m_frame->setFrameShape(QFrame::Box);
    m_frame->SetTextColor(RGB(255, 0, 0));
    AddItem(m_frame, {kFrame, hh::Ctl::Static, u"", 0, 75, 73, 49});
    // The method's caption heads the frame, as a group box's does, above the rows.
    m_frame->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_frame->setFont(hh::TahomaFont(10, 400));
    // The rows carry the view's read-outs ("B-A,km", "12.34567"): a size that fits them in the column.
    const QFont fieldFont = hh::TahomaFont(11, 700);
    struct TField {
        int label, field, y;
        const char16_t* text;
    } fields[] = {{1220, 1001, 86, u"B-A,km"}, {1008, 1002, 98, u"dB"}, {1221, 1003, 110, u"dB/km"}};
    for (size_t i = 0; i < 3; ++i) {
        QWidget* label = AddItem({fields[i].label, hh::Ctl::Static, fields[i].text, 2, fields[i].y, 34, 11});
        label->setFont(fieldFont);
        auto* edit = new CColorEdit(Client());
        edit->SetReadOnly(true);
        edit->setFont(hh::TahomaFont(10, 400));
        AddItem(edit, {fields[i].field, hh::Ctl::Edit, u"", 37, fields[i].y, 34, 11});
        m_fields[i] = edit;
        // The value field reaches the frame's edge: a value of eight figures ("12.34567") stays whole.
        const QRect g = edit->geometry();
        edit->setGeometry(g.left() - 1, g.top(), TemplateSize().width() - 2 - (g.left() - 1), g.height());
    }
    m_tree = new QTreeWidget(Client());
    AddItem(m_tree, {kTree, hh::Ctl::ListBox, u"", 0, 123, 73, 43});
    AddItem({kToFront, hh::Ctl::Button, u"", 0, 165, 36, 16});
    AddItem({kRemove, hh::Ctl::Button, u"", 37, 165, 36, 16});
    SetDlgItemText(kToFront, hh::Str(35064));
    SetDlgItemText(kRemove, hh::Str(35065));
    for (const TButton& b : kButtons) {
        auto* button = new CMultiStateButton(Client());
        button->SetBitmaps(b.bitmaps);
        button->SetState(0, false);
        AddItem(button, {b.id, hh::Ctl::Button, u"", b.x, b.y, b.cx, b.cy});
    }
    // The two buttons under the tree one above the other, each as wide as the panel, so that their captions
    // are whole; the tree ends where they start. The wide screen's tree is taller.
    const QRect tree = ItemRect(kTree);
    const int buttonsTop = hh::DluToPixelsY(165) + (IsWideScreen() ? 40 : 0), rowHeight = 24;
    PlaceItem(kTree, QRect(tree.left(), tree.top(), TemplateSize().width(), buttonsTop - tree.top()));
    PlaceItem(kToFront, QRect(0, buttonsTop, TemplateSize().width(), rowHeight));
    PlaceItem(kRemove, QRect(0, buttonsTop + rowHeight, TemplateSize().width(), rowHeight));
}

void CControlPanel::DoDataExchange(bool save) {
    struct {
        int id;
        QString* text;
    } bound[] = {{1001, &m_strDistanceValue}, {1002, &m_strLossValue}, {1003, &m_strAttenuationValue},
                 {1220, &m_strDistanceLabel}, {1008, &m_strLossLabel}, {1221, &m_strAttenuationLabel}};
    for (auto& b : bound) {
        if (save)
            *b.text = GetDlgItemText(b.id);
        else if (b.id >= 1001 && b.id <= 1003)
            SetDlgItemNumber(b.id, *b.text);
        else
            SetDlgItemText(b.id, *b.text);
    }
}

void CControlPanel::SetupPanel() {
    m_nItemCount = 0;
    // The column is narrow: a condensed face keeps names such as "meas_01" whole, and a longer name loses
    // its start, not the numbers after it that tell it from its neighbours ("meas_45_1550": "...45_1550").
    m_tree->setFont(hh::TahomaFont(11, 400));
    m_tree->setTextElideMode(Qt::ElideLeft);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setIconSize(kSwatch);
    m_tree->setColumnCount(1);
    auto* narrow = new TNarrowBarStyle;
    narrow->setParent(m_tree);
    m_tree->verticalScrollBar()->setStyle(narrow);
    m_tree->viewport()->installEventFilter(this);
    m_tree->installEventFilter(this);
    QObject::connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        // A tap on the box changed the tree; the trace follows after the posted message. Other changes of
        // the item (its font) are no tap.
        const int state = item->checkState(0);
        if (filling_ || item->data(0, kShownState).toInt() == state) return;
        item->setData(0, kShownState, state);
        PostMessage(this, WM_TREE_CHECK_TOGGLED, 0, reinterpret_cast<intptr_t>(item));
    });
    new hh::CTapAndHold(m_tree->viewport(), [this](QPoint at) { OpenTraceMenu(at); });
    QObject::connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
        auto* view = dynamic_cast<CMessageTarget*>(m_pNotifyWnd);
        if (!view || !now) return;
        TTreeSelChange change{programSelect_ ? 0 : 1, before, now};
        SendMessage(view, WM_TREE_ITEM_SELECTED, change.action, reinterpret_cast<intptr_t>(&change));
    });
}

void CControlPanel::MoveSideways(int id, bool out) {
    QWidget* w = GetDlgItem(id);
    if (!w) return;
    const int x = w->x() % PanelWidth() + (out ? PanelWidth() : 0);
    w->move(x, w->y());
}

void CControlPanel::Raise(std::initializer_list<int> ids) {
    for (int id : ids)
        if (QWidget* w = GetDlgItem(id)) w->raise();
}

void CControlPanel::SlideButtons(bool out) {
    for (int id : {1199, 1084, 1106, 1045, 1044, 32776, 1046}) MoveSideways(id, out);
}

void CControlPanel::ExpandGroup(int group, bool expand) {
    if (group < 0 || group > 2) return;
    for (int id : kMembers[static_cast<size_t>(group)]) MoveSideways(id, !expand);
    m_bGroupExpanded[static_cast<size_t>(group)] = expand;
    switch (group) {
    case kFiles:
        if (expand) Raise({1106, 1084, 1085, 1199, 32776});
        for (int id : {1044, 1046, 9035, 1219, 1218}) MoveSideways(id, expand);
        break;
    case kMeasurement:
        if (expand) Raise({1045, 1290, 1048, 1049, 1046, 1044});
        for (int id : {9035, 1219}) MoveSideways(id, expand);
        break;
    default:
        if (expand) Raise({9035, 9034, 9033, 9032, 9031, 9030});
        break;
    }
}

void CControlPanel::FillTraceTree(const CTraceList* list) {
    filling_ = true;
    const bool wasProgram = programSelect_;
    programSelect_ = true;
    m_tree->clear();
    m_nItemCount = 0;
    const bool inverted = m_pInvertBackground && *m_pInvertBackground;
    for (int i = 0; list && i < list->GetCount(); ++i) {
        CTraceItem* trace = list->GetItem(i);
        TColor c = trace->m_crColor;
        if (inverted) c = RGB(255 - GetRValue(c), 255 - GetGValue(c), 255 - GetBValue(c));
        QPixmap swatch(kSwatch);
        swatch.fill(ToQColor(c));
        auto* item = new QTreeWidgetItem(m_tree);
        item->setText(0, QString::fromStdU16String(trace->GetTitle().text).left(30));
        item->setIcon(0, QIcon(swatch));
        item->setData(0, Qt::UserRole, i);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, trace->m_bVisible ? Qt::Checked : Qt::Unchecked);
        item->setData(0, kShownState, item->checkState(0));
        if (i == list->m_nActive) m_tree->setCurrentItem(item);
        ++m_nItemCount;
    }
    programSelect_ = wasProgram;
    filling_ = false;
    ShowSelectionBold();
}

QTreeWidgetItem* CControlPanel::TreeItem(int index) const {
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        if (m_tree->topLevelItem(i)->data(0, Qt::UserRole).toInt() == index) return m_tree->topLevelItem(i);
    return nullptr;
}

void CControlPanel::ShowSelectionBold() {
    const bool wasFilling = filling_;
    filling_ = true;
    const bool bold = !m_tree->hasFocus();
    // The room a name has beside its box and colour, as the tree's style lays its row out in the visible
    // width (the scroll bar takes its part once the rows outgrow the tree).
    const int rows = m_tree->topLevelItemCount();
    const int rowHeight = std::max(m_tree->sizeHintForRow(0), QFontMetrics(m_tree->font()).height());
    int width = m_tree->width() - 2 * m_tree->frameWidth();
    if (rows * rowHeight > m_tree->height() - 2 * m_tree->frameWidth())
        width -= m_tree->verticalScrollBar()->sizeHint().width();
    // The one column as wide as the list shows: a name elided to a wider column would lose its end under
    // the list's edge (the hidden header keeps its first width otherwise).
    m_tree->setColumnWidth(0, width);
    const int margin = m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 1;
    for (int i = 0; i < rows; ++i) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        QFont f = m_tree->font();
        f.setBold(bold && item == m_tree->currentItem());
        QStyleOptionViewItem opt;
        opt.initFrom(m_tree);
        opt.rect = QRect(0, 0, width, rowHeight);
        opt.text = item->text(0);
        opt.font = f;
        opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
        opt.decorationSize = kSwatch;
        const int room = (m_tree->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, m_tree) & opt.rect).width() - 2 * margin;
        // A long name (a stopped run's "Изм03_1310") in a smaller face rather than cut.
        while (room > 0 && f.pixelSize() > kSmallestNamePixels && QFontMetrics(f).size(Qt::TextSingleLine, item->text(0)).width() > room)
            f.setPixelSize(f.pixelSize() - 1);
        item->setFont(0, f);
    }
    filling_ = wasFilling;
}

namespace {

bool Ticked(QTreeWidgetItem* item) { return item->checkState(0) == Qt::Checked; }

} // namespace

bool CControlPanel::SelectNextTrace() {
    const int n = m_tree->topLevelItemCount();
    QTreeWidgetItem* current = m_tree->currentItem();
    const int from = current ? m_tree->indexOfTopLevelItem(current) : -1;
    QTreeWidgetItem* found = nullptr;
    for (int i = from + 1; i < n && !found; ++i)
        if (Ticked(m_tree->topLevelItem(i))) found = m_tree->topLevelItem(i);
    for (int i = 0; i < n && !found; ++i)
        if (Ticked(m_tree->topLevelItem(i))) found = m_tree->topLevelItem(i);
    const bool moved = found && found != current;
    if (moved) {
        const bool wasProgram = programSelect_;
        programSelect_ = true;
        m_tree->setCurrentItem(found);
        programSelect_ = wasProgram;
    }
    ShowSelectionBold();
    return moved;
}

bool CControlPanel::SelectPrevTrace() {
    const int n = m_tree->topLevelItemCount();
    QTreeWidgetItem* current = m_tree->currentItem();
    const int from = current ? m_tree->indexOfTopLevelItem(current) : n;
    QTreeWidgetItem* found = nullptr;
    for (int i = from - 1; i >= 0 && !found; --i)
        if (Ticked(m_tree->topLevelItem(i))) found = m_tree->topLevelItem(i);
    for (int i = n - 1; i > from && !found; --i)
        if (Ticked(m_tree->topLevelItem(i))) found = m_tree->topLevelItem(i);
    const bool moved = found && found != current;
    if (moved) {
        const bool wasProgram = programSelect_;
        programSelect_ = true;
        m_tree->setCurrentItem(found);
        programSelect_ = wasProgram;
    }
    ShowSelectionBold();
    return moved;
}

intptr_t CControlPanel::OnMessage(int message, intptr_t wParam, intptr_t lParam) {
    if (message != WM_TREE_CHECK_TOGGLED) return CDialogBar::OnMessage(message, wParam, lParam);
    auto* item = reinterpret_cast<QTreeWidgetItem*>(lParam);
    // The item may have gone with a refill of the tree since the tap.
    if (!item || m_tree->indexOfTopLevelItem(item) < 0) return 1;
    if (m_pNotifyWnd)
        PostMessage(m_pNotifyWnd, WM_TRACE_VISIBILITY, item->data(0, Qt::UserRole).toInt(), Ticked(item) ? 1 : 0);
    return 0;
}

void CControlPanel::OnLButtonDown(QPoint) {
    for (int g = 0; g < 3; ++g) ExpandGroup(g, false);
}

bool CControlPanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_tree && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        const bool r = CDialogBar::eventFilter(watched, e);
        ShowSelectionBold();
        return r;
    }
    return CDialogBar::eventFilter(watched, e);
}

void CControlPanel::OpenTraceMenu(QPoint treePos) {
    if (!m_tree->itemAt(treePos)) return;
    CActionMenu menu;
    hh::LoadMenuResource(297, menu);
    menu.ConvertToOwnerDraw(&menu);
    const QPoint device = m_tree->viewport()->mapToGlobal(treePos) - hh::ScreenOrigin();
    const int command = menu.TrackPopupMenu(hh::TPM_BOTTOMALIGN | hh::TPM_RETURNCMD, device, this);
    if (command > 0) OnCommand(command);
}
