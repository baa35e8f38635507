/*
 * Builds the page that shows a trace's events and sections as two lists behind two tabs, beside a
 * column of marker buttons. Each list is a pair of tree widgets, one for the headers and one for
 * the rows, whose column widths are computed together and refitted on every resize. The page
 * constructor lays everything out in pixels from the screen width, tab size and font. Row clicks
 * go to the view, while a tab change moves the active mark on the view's event strip. The view
 * pointer starts null, so handlers test it before use.
 */
#include "handheld/bars/marks.h"

#include "common/units/distunit.h"
#include "handheld/bars/barview.h"
#include "handheld/bars/pages.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/util/globals.h"
#include "handheld/graph/eventbar.h"
#include "platform/core/cp1251.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidget>

namespace {

constexpr int kTabRow = 27; // the tabs' row at the bottom of the tab control

// With a minimum section size of 0 and no stretched last section, the columns keep exactly the
// widths FitColumns sets. The horizontal scroll bar is off, so whatever overruns the list's width
// is cut off.
QTreeWidget* ReportList(QWidget* parent, bool header) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHeaderHidden(!header);
    list->header()->setSectionsClickable(false);
    list->header()->setStretchLastSection(false);
    list->header()->setMinimumSectionSize(0);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return list;
}

// The words of a header picture (bitmaps 388 and 389, one image per column, the n-th image numbered
// picture + 1000 n), the longest that fits `width`: the header strip draws pictures at the style's small
// icon size, which left the 70-pixel pictures as thin lines.
QString HeaderPictureText(int picture, const QFontMetrics& fm, int width) {
    // Without a distance unit object the captions fall back to kilometres and dB/km.
    const QString length = g_pDistanceUnit ? QString::fromStdU16String(plat::Cp1251ToUtf16(g_pDistanceUnit->GetNameCurrent()))
                                           : QStringLiteral("km");
    const QString perLength = g_pDistanceUnit ? QString::fromStdString(g_pDistanceUnit->GetAttenuationName())
                                              : QStringLiteral("dB/km");
    QStringList words;
    switch (picture) {
    case 388: words = {"Отражение, dB", "Отраж., dB", "Отр., dB"}; break;
    case 1388: words = {"Потери, dB", "Пот., dB"}; break;
    case 2388: words = {"Затухание, " + perLength, "Затух., " + perLength, perLength}; break;
    case 3388: words = {"Суммарно, dB", "Сумма, dB", "Σ, dB"}; break;
    case 389: words = {"Начало, " + length, "Нач., " + length}; break;
    case 1389: words = {"Конец, " + length, "Кон., " + length}; break;
    default: return QString();
    }
    // Each list runs from longest to shortest, so the first hit is the longest that fits. A width
    // of 0 matches none and falls through to the last entry, which is how FitColumns asks for the
    // shortest wording.
    for (const QString& w : words)
        if (fm.horizontalAdvance(w) <= width) return w;
    return words.back();
}

} // namespace

// The header list gets headerId and the body list bodyId. On screens of 800 pixels or more both
// are widened alike, so they stay in line until the first resize sets their geometry.
CListPageBase::CListPageBase(int templateId, int headerId, int bodyId, QWidget* parent)
    : CDialogBar(templateId, 451, 75, parent) {
    m_lstHeader = ReportList(Client(), true);
    m_lstBody = ReportList(Client(), false);
    AddItem(m_lstHeader, {headerId, hh::Ctl::ListBox, u"", 3, 3, 284, 12});
    AddItem(m_lstBody, {bodyId, hh::Ctl::ListBox, u"", 3, 14, 284, 45});
    if (hh::ScreenWidth() >= 800) {
        ShiftItem(headerId, 0, 160);
        ShiftItem(bodyId, 0, 160);
    }
}

// Stores the columns before fitting them, since FitColumns works from m_columns. The new header
// item starts with empty texts, and that emptiness tells FitColumns that a text column still needs
// its caption.
void CListPageBase::InsertColumns(const std::vector<TColumn>& columns, Qt::Alignment align) {
    m_columns = columns;
    auto* header = new QTreeWidgetItem;
    for (size_t i = 0; i < columns.size(); ++i) header->setTextAlignment(static_cast<int>(i), align);
    m_lstHeader->setColumnCount(static_cast<int>(columns.size()));
    m_lstHeader->setHeaderItem(header);
    m_lstBody->setColumnCount(static_cast<int>(columns.size()));
    FitColumns();
}

// Starts from each column's base width, plus its extra on a wide screen, and shrinks columns when
// the sum exceeds the body's room. It never stretches them. It runs again on each resize and
// starts afresh from m_columns, so columns regain their width when the page grows.
void CListPageBase::FitColumns() {
    if (m_columns.empty()) return;
    const bool wide = hh::ScreenWidth() >= 800;
    const QFontMetrics fm(m_lstHeader->header()->font());
    // A section's padding on either side of its text.
    constexpr int kPadding = 10;
    const size_t n = m_columns.size();
    std::vector<int> width(n), least(n);
    int sum = 0, slack = 0;
    for (size_t i = 0; i < n; ++i) {
        const TColumn& c = m_columns[i];
        width[i] = c.base + (wide ? c.extra : 0);
        // A picture column's shortest words; a text column's text (a blank one holds a letter).
        const QString text = c.picture ? HeaderPictureText(c.picture, fm, 0) : c.text.trimmed().isEmpty() ? QStringLiteral("W") : c.text;
        // The minimum is capped at the wanted width, so width minus least is never negative and
        // neither is slack.
        least[i] = std::min(width[i], fm.horizontalAdvance(text) + kPadding);
        sum += width[i];
        slack += width[i] - least[i];
    }
    // The room the body's rows have beside a scroll bar.
    const int room = m_lstBody->width() - 2 * m_lstBody->frameWidth() - m_lstBody->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_lstBody);
    // Slack above 0 also guards the division below. When even the minimum widths exceed the room,
    // the cut stops at slack and the columns still overrun.
    if (m_lstBody->width() > 0 && sum > room && slack > 0) {
        const int cut = std::min(sum - room, slack);
        int given = 0;
        for (size_t i = 0; i < n; ++i) {
            // Each column gives in proportion to what it can spare. With widths 100 and 60,
            // minimums 40 and 50 and a cut of 36, slack is 70 and the shares are 30 and 5, leaving
            // 1 pixel over. As cut is at most slack, no share takes a column below its minimum.
            // The product is formed in long long so that it cannot overflow an int.
            const int share = static_cast<int>(static_cast<long long>(cut) * (width[i] - least[i]) / slack);
            width[i] -= share;
            given += share;
        }
        // What rounding left over, from the widest columns with room to spare.
        for (size_t i = n; given < cut && i-- > 0;)
            if (width[i] > least[i]) {
                // The walk goes from the last column backwards, and each one gives as much as it
                // can. In the example above the second column goes from 55 to 54.
                const int more = std::min(cut - given, width[i] - least[i]);
                width[i] -= more;
                given += more;
            }
    }
    QTreeWidgetItem* header = m_lstHeader->headerItem();
    for (size_t i = 0; i < n; ++i) {
        const int c = static_cast<int>(i);
        const TColumn& column = m_columns[i];
        // The distance header is the view's to name once a trace is shown.
        if (column.picture) header->setText(c, HeaderPictureText(column.picture, fm, width[i] - kPadding));
        else if (header->text(c).isEmpty()) header->setText(c, column.text);
        // Both lists get the same width, which keeps the cells under their headers.
        m_lstHeader->setColumnWidth(c, width[i]);
        m_lstBody->setColumnWidth(c, width[i]);
    }
}

void CListPageBase::resizeEvent(QResizeEvent* e) {
    CDialogBar::resizeEvent(e);
    // The header row over the body, both as wide as the page the tab control gives them.
    const QRect header = m_lstHeader->geometry();
    const int width = std::max(Client()->width() - 2 * header.left(), 0);
    m_lstHeader->setGeometry(header.left(), header.top(), width, header.height());
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below the
    // header.
    const int bodyTop = header.bottom() + 1;
    m_lstBody->setGeometry(header.left(), bodyTop, width, std::max(Client()->height() - bodyTop - 2, 0));
    FitColumns();
}

CEventListPage::CEventListPage(QWidget* parent) : CListPageBase(377, 1074, 1248, parent) {
    m_imgHeaders = {388, 400, 401};
    // The unit's name is read once, here; FitColumns leaves a caption that is already set alone.
    QString distance = hh::Str(32889);
    if (g_pDistanceUnit) distance += QString::fromStdU16String(plat::Cp1251ToUtf16(g_pDistanceUnit->GetNameCurrent()));
    InsertColumns({{"#", 0, 22, 10},
                   {hh::Str(32888), 0, 40, 5},
                   {distance, 0, 100, 40},
                   {"", m_imgHeaders[0], 70, 10},
                   {"", m_imgHeaders[0] + 1000, 70, 10},
                   {"", m_imgHeaders[0] + 2000, 70, 20},
                   {"", m_imgHeaders[0] + 3000, 70, 10},
                   {" ", 0, 30, 30}},
                  Qt::AlignLeft | Qt::AlignVCenter);
    // Taps anywhere on the page or its lists.
    for (QWidget* w : {static_cast<QWidget*>(this), Client(), static_cast<QWidget*>(m_lstHeader->viewport()),
                       static_cast<QWidget*>(m_lstBody->viewport()), static_cast<QWidget*>(m_lstHeader->header()->viewport())})
        w->installEventFilter(this);
    // The viewports receive the mouse events, but key events go to the list widget itself, so it
    // needs the filter too.
    m_lstBody->installEventFilter(this);
}

// Returns true when the key was used. Up and Down step through the events only in key mode 3 with
// m_bKeyControl off; otherwise the key is left to the caller.
bool CEventListPage::PreTranslateKey(int vk) {
    CBarView* view = m_ppView ? *m_ppView : nullptr;
    if (!view || view->m_nKeyMode != 3 || view->m_bKeyControl) return false;
    if (vk == VK_UP) {
        view->SelectPrevEvent();
        return true;
    }
    if (vk == VK_DOWN) {
        view->SelectNextEvent();
        return true;
    }
    return false;
}

bool CEventListPage::eventFilter(QObject* watched, QEvent* e) {
    CBarView* view = m_ppView ? *m_ppView : nullptr;
    if (e->type() == QEvent::ShortcutOverride && view && view->m_nKeyMode == 3 && !view->m_bKeyControl) {
        // The list takes the arrows before the frame turns them into the view's arrow commands.
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press
            // instead of firing a shortcut.
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::MouseButtonPress && view && m_lstBody->topLevelItemCount() > 0) {
        // The mode is set to 2 first so that NextKeyMode steps on from a known state, whatever the
        // mode was before. The press is not consumed, so the list still handles it.
        view->m_nKeyMode = 2;
        view->NextKeyMode();
    }
    return CListPageBase::eventFilter(watched, e);
}

// Here 1074 is the body's id, while on the event page it is the header's, so an id has meaning
// only together with its page.
CSectionListPage::CSectionListPage(QWidget* parent) : CListPageBase(378, 1075, 1074, parent) {
    m_imgHeaders = {389, 402, 403};
    InsertColumns({{"#", 0, 22, 10},
                   {"", m_imgHeaders[0], 80, 20},
                   {"", m_imgHeaders[0] + 1000, 80, 20},
                   {"dB", 0, 80, 20},
                   {"dB/km", 0, 80, 20}},
                  Qt::AlignCenter);
}

// The two list pages are members and also Qt children of Client(). Members are destroyed before
// the base class, and each then takes itself off its parent's child list.
CEventMarksPage::CEventMarksPage(QWidget* parent)
    : CDialogBar(376, 406, 79, parent), m_pParent(parent), m_pageEvents(Client()), m_pageSections(Client()) {
    using hh::Ctl;
    // The page gets the address of m_pView, not its value, so it sees the view once that is set
    // later.
    m_pageEvents.m_ppView = &m_pView;
    m_tabLists = new QTabBar(Client());
    m_tabLists->setShape(QTabBar::RoundedSouth);
    m_rcTabs = QRect(QPoint(hh::DluToPixelsX(0), hh::DluToPixelsY(1)), QSize(hh::DluToPixelsX(292), hh::DluToPixelsY(76)));
    AddItem(m_tabLists, {kTabs, Ctl::Static, u"", 0, 1, 292, 76});
    m_btnActiveMarker = new CFrameButton(RGB(255, 255, 255), Client());
    m_btnActiveMarker->setText(QStringLiteral("Активный маркер - AB"));
    AddItem(m_btnActiveMarker, {1256, Ctl::Button, u"Активный маркер - AB", 294, 3, 54, 22});
    m_btnKeyMode = new CMultiStateButton(Client());
    m_btnKeyMode->SetBitmaps({294, 294});
    m_btnKeyMode->SetState(0, false);
    AddItem(m_btnKeyMode, {1255, Ctl::Button, u"(-)", 348, 7, 19, 17});
    AddItem({1336, Ctl::Button, u"", 294, 37, 54, 24});
    AddItem({1337, Ctl::Button, u"...", 348, 37, 18, 24});
    const struct {
        int id;
        const char16_t* text;
        int y;
    } hidden[] = {{1249, u"Маркеры отметки", 20}, {1250, u"Создать отметку", 35}, {1251, u"Удалить отметку", 50},
                  {1252, u"Переместить", 65}};
    for (const auto& h : hidden) AddItem({h.id, Ctl::Button, h.text, 295, h.y, 70, 14})->hide();
    AddItem({1246, Ctl::StaticRight, u"", 124, 65, 102, 11});
    AddItem({1247, Ctl::StaticRight, u"", 228, 65, 56, 11});
    LoadTexts("russian");
    // The tabs are added before sizeHint() is read, as their captions determine it, and before
    // currentChanged is connected, so adding the first one does not call OnSelChangeLists.
    m_tabLists->addTab(hh::Str(32881));
    m_tabLists->addTab(hh::Str(32884));
    m_tabLists->setCurrentIndex(0);
    // The marker column at the right edge, the lists taking the width left of it.
    const int column = ActiveMarkerColumnLeft();
    PlaceActiveMarkerColumn(*this, column, 4);
    PlaceItem(1336, QRect(column + 5, 52, 110, 34));
    PlaceItem(1337, QRect(column + 120, 52, 26, 34));
    m_rcTabs.setRight(column - 4);
    // The tabs run along the bottom of the tab control, as wide as their captions; the line loss and the
    // ORL stand in the rest of the row (on a narrow page one above the other), the lists on the rest.
    const QSize tabs = m_tabLists->sizeHint();
    // The row is at least 24 pixels high, or higher if the style's tabs need it.
    const int tabRow = std::max(kTabRow - 3, tabs.height());
    const QFontMetrics textFont = GetDlgItem(1246)->fontMetrics();
    const int textHeight = textFont.height() + 2;
    // Room for a figure or for the words of one the file does not store.
    auto widest = [&](const QString& caption) {
        return std::max(textFont.horizontalAdvance(caption + QStringLiteral("88.888 dB")),
                        textFont.horizontalAdvance(caption + QStringLiteral("нет данных"))) + 6;
    };
    const int lossWidth = widest(hh::Str(32890)), orlWidth = widest(hh::Str(32891));
    const int textsLeft = m_rcTabs.left() + tabs.width() + 4, right = m_rcTabs.right() + 1;
    const bool oneLine = textsLeft + lossWidth + orlWidth <= right;
    // Two lines take no more of the lists than they must: no leading between them.
    const int lineHeight = textFont.height();
    // With a tab row of 24 and lines of 14 pixels, two lines need 28, so the row becomes 28 and
    // the tabs sit 4 pixels lower within it, flush with the bottom.
    const int row = oneLine ? tabRow : std::max(tabRow, 2 * lineHeight);
    const int rowTop = m_rcTabs.bottom() + 1 - row;
    m_tabLists->setGeometry(m_rcTabs.left(), rowTop + row - tabRow, tabs.width(), tabRow);
    if (oneLine) {
        const int textTop = rowTop + (row - textHeight) / 2;
        // The right-hand text keeps its full width at the edge, and the left one takes what
        // remains.
        PlaceItem(1247, QRect(right - orlWidth, textTop, orlWidth, textHeight));
        PlaceItem(1246, QRect(textsLeft, textTop, std::max(right - orlWidth - textsLeft, 0), textHeight));
    } else {
        PlaceItem(1246, QRect(textsLeft, rowTop + row - 2 * lineHeight, right - textsLeft, lineHeight));
        PlaceItem(1247, QRect(textsLeft, rowTop + row - lineHeight, right - textsLeft, lineHeight));
    }
    // Both pages share one rectangle, so visibility and stacking order decide which is seen.
    const QRect lists = m_rcTabs.adjusted(5, 5, -5, -row);
    m_pageEvents.setGeometry(lists);
    m_pageSections.setGeometry(lists);
    m_pageSections.hide();
    m_pageEvents.show();
    m_pageEvents.raise();
    QObject::connect(m_tabLists, &QTabBar::currentChanged, this, [this](int tab) { OnSelChangeLists(tab); });
    // A click on a row goes to the view (a click beside the rows hits no item).
    QObject::connect(m_pageEvents.m_lstBody, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        if (m_pView) m_pView->OnEventListClick(m_pageEvents.m_lstBody->indexOfTopLevelItem(item));
    });
    QObject::connect(m_pageSections.m_lstBody, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        if (m_pView) m_pView->OnSectionListClick(m_pageSections.m_lstBody->indexOfTopLevelItem(item));
    });
}

void CEventMarksPage::LoadTexts(const char*) { SetDlgItemText(1336, hh::Str(35071)); }

// True hides both pages and false shows both. Showing does not restack them, so the page raised
// last covers the other.
void CEventMarksPage::ShowListPages(bool hide) {
    m_pageEvents.setVisible(!hide);
    m_pageSections.setVisible(!hide);
}

// Swaps the pages and, if the newly shown list has rows, moves the strip's active mark to match.
// Without a view just the pages change, and an index other than 0 or 1 does nothing.
void CEventMarksPage::OnSelChangeLists(int tab) {
    CEventBar* strip = m_pView ? m_pView->m_pEventBar : nullptr;
    if (tab == 0) {
        m_pageSections.hide();
        m_pageEvents.show();
        m_pageEvents.raise();
        if (strip && m_pageEvents.m_lstBody->topLevelItemCount() > 0) strip->SetActiveMark(0);
    } else if (tab == 1) {
        m_pageEvents.hide();
        m_pageSections.show();
        m_pageSections.raise();
        if (strip && m_pageSections.m_lstBody->topLevelItemCount() > 0)
            for (int i = 0; strip->GetMark(i); ++i)
                if (strip->GetMark(i)->IsSectionStart() && strip->GetMark(i)->HasPartner()) {
                    // The first mark that starts a section and has a partner is taken. If none
                    // qualifies, the loop ends at the first null mark and the active mark stays as
                    // it was.
                    strip->SetActiveMark(i);
                    break;
                }
    }
}
