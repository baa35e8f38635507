#include "handheld/bars/pages.h"

#include "handheld/bars/barview.h"

#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/repeat.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

namespace {

QPushButton* PictureButton(QWidget* parent, std::initializer_list<int> bitmaps) {
    auto* b = new CMultiStateButton(parent);
    b->SetBitmaps(bitmaps);
    b->SetState(0, false);
    return b;
}

} // namespace

CAnalysisPage::CAnalysisPage(QWidget* parent) : CDialogBar(284, 470, 78, parent), m_pParent(parent) {
    using hh::Ctl;
    AddItem({65535, Ctl::GroupBox, u"", 6, 0, 85, 78});
    AddItem({1433, Ctl::GroupBox, u"", 94, 1, 96, 38});
    AddItem({1434, Ctl::GroupBox, u"", 94, 34, 96, 44});
    // Down to the page's bottom edge, not a rounded pixel past it.
    PlaceItem(1434, ItemRect(1434).adjusted(0, 0, 0, -1));
    AddItem({1429, Ctl::GroupBox, u"", 291, 3, 78, 75});
    const int infoIds[] = {1012, 1014, 1015, 1020, 1016, 1018, 1019};
    // The figures' group is wider than the template's, so that its lines keep their units.
    PlaceItem(65535, ItemRect(65535).adjusted(0, 0, 16, 0));
    const QRect infoGroup = ItemRect(65535);
    for (int i = 0; i < 7; ++i) {
        AddItem({infoIds[i], Ctl::Static, u"", 15, 5 + 10 * i, 66, 10});
        // Each line ends where the next starts, not a rounded pixel below it, and spans the group.
        const QRect r = ItemRect(infoIds[i]);
        PlaceItem(infoIds[i], QRect(infoGroup.left() + 5, r.top(), infoGroup.width() - 10, hh::DluToPixelsY(15 + 10 * i) - r.top()));
    }
    AddItem({1013, Ctl::Edit, u"", 103, 9, 59, 12});
    AddItem({1017, Ctl::Edit, u"", 103, 21, 59, 12});
    AddItem({1281, Ctl::Button, u"...", 165, 8, 16, 12});
    AddItem({1282, Ctl::Button, u"...", 165, 22, 16, 12});
    AddItem({1226, Ctl::Button, u"", 103, 39, 60, 17});
    AddItem({1283, Ctl::Button, u"...", 165, 39, 16, 17});
    AddItem({1229, Ctl::Button, u"", 103, 58, 60, 17});
    AddItem({1284, Ctl::Button, u"...", 165, 58, 16, 17});
    AddItem({1133, Ctl::Button, u"", 199, 4, 77, 26});
    AddItem({1132, Ctl::Button, u"", 199, 39, 77, 17});
    AddItem({1131, Ctl::Button, u"", 199, 58, 77, 17});
    m_btnKeyMode = static_cast<CMultiStateButton*>(PictureButton(Client(), {294, 294}));
    AddItem(m_btnKeyMode, {1255, Ctl::Button, u"(-)", 348, 7, 19, 17});
    m_btnActiveMarker = new CFrameButton(RGB(255, 255, 255), Client());
    m_btnActiveMarker->setText(QStringLiteral("Активный маркер - AB"));
    AddItem(m_btnActiveMarker, {1256, Ctl::Button, u"Активный маркер - AB", 294, 3, 54, 22});
    m_stcArrows = new CRepeatStatic(Client());
    AddItem(m_stcArrows, {1379, Ctl::Static, u"", 295, 24, 60, 48});
    QObject::connect(m_stcArrows, &CRepeatStatic::clicked, this, [this] { OnCommand(1379); });

    const QFont font = hh::TahomaFont(14, 700);
    for (int id : {1013, 1017})
        if (QWidget* w = GetDlgItem(id)) w->setFont(font);
    // The seven lines of the trace's figures are as tall as their line: a face whose line fits.
    for (int id : infoIds)
        if (QWidget* w = GetDlgItem(id)) w->setFont(hh::TahomaFont(12, 700));
    // The two value fields are read-outs: a tap opens the value's window, each time, and they take no
    // focus, so that no caret nor typing ever lands in them.
    for (int id : {1013, 1017}) {
        QWidget* field = GetDlgItem(id);
        if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->setReadOnly(true);
        field->setFocusPolicy(Qt::NoFocus);
        field->setContextMenuPolicy(Qt::NoContextMenu);
        field->installEventFilter(this);
    }
    LoadTexts("russian");
    AdjustLayout();
}

void CAnalysisPage::LoadTexts(const char*) {
    SetDlgItemText(1226, hh::Str(35045));
    SetDlgItemText(1229, hh::Str(35049));
    SetDlgItemText(1133, hh::Str(35084));
    SetDlgItemText(1132, hh::Str(32903));
    SetDlgItemText(1131, hh::Str(35053));
}

int ActiveMarkerColumnLeft() { return hh::ScreenWidth() - 156; }

void PlaceActiveMarkerColumn(CDialogBar& page, int left, int top) {
    // The caption takes two lines ("Активный" over "маркер - AB"): the button is wider and taller than the
    // template's, the key-mode button beside it.
    page.PlaceItem(CBarView::ID_ACTIVE_MARKER, QRect(left + 5, top, 110, 42));
    if (QWidget* caption = page.GetDlgItem(CBarView::ID_ACTIVE_MARKER)) caption->setFont(hh::TahomaFont(13, 700));
    page.PlaceItem(CBarView::ID_KEY_MODE_BUTTON, QRect(left + 120, top + 5, 26, 26));
}

void CAnalysisPage::AdjustLayout() {
    // The marker column: its group, the active marker over the arrow pad.
    const int left = ActiveMarkerColumnLeft();
    PlaceItem(1429, QRect(left, 2, 152, 104));
    PlaceActiveMarkerColumn(*this, left, 8);
    const QRect pad(left + 40, 52, 72, 52);
    PlaceItem(CBarView::ID_ARROWS, pad);
    m_stcArrows->setPixmap(hh::Bitmap(329, pad.size()));
    // "RI=1.47000" and "BC=-81.70 dB" in a size smaller than the read-outs'.
    for (int id : {1013, 1017}) GetDlgItem(id)->setFont(hh::TahomaFont(IsWideScreen() ? 13 : 12, 700));
    // The figures' group (wider at both sizes) and the two value fields take their longest texts whole
    // ("L2=30.00002 km", "BC=-81.70 dB"): the fields, the buttons under them and their groups widen, what
    // lies right of them moves over. The wide screen spreads the groups further.
    const bool wide = IsWideScreen();
    for (int id : {1434, 1433}) ShiftItem(id, wide ? 56 : 16, wide ? 60 : 36);
    for (int id : {1013, 1017, 1226, 1229}) ShiftItem(id, wide ? 56 : 16, wide ? 40 : 36);
    for (int id : {1281, 1282, 1283, 1284}) ShiftItem(id, wide ? 96 : 52, wide ? 20 : 0);
    for (int id : {1133, 1132, 1131}) ShiftItem(id, wide ? 126 : 52, wide ? 50 : 0);
}

void CAnalysisPage::ClearFigures() {
    for (QString* s : {&m_strInfo1, &m_strInfo2, &m_strInfo3, &m_strInfo4, &m_strInfo5, &m_strInfo6, &m_strInfo7,
                       &m_strBackscatter, &m_strRefIndex})
        s->clear();
    DoDataExchange(false);
}

void CAnalysisPage::DoDataExchange(bool save) {
    struct {
        int id;
        QString* text;
    } bound[] = {{1017, &m_strBackscatter}, {1020, &m_strInfo4}, {1018, &m_strInfo6}, {1019, &m_strInfo7},
                 {1014, &m_strInfo2},       {1013, &m_strRefIndex}, {1012, &m_strInfo1}, {1016, &m_strInfo5},
                 {1015, &m_strInfo3}};
    for (auto& b : bound) {
        if (save)
            *b.text = GetDlgItemText(b.id);
        else
            SetDlgItemText(b.id, *b.text);
    }
}

bool CAnalysisPage::eventFilter(QObject* watched, QEvent* e) {
    for (int id : {1013, 1017}) {
        if (watched != GetDlgItem(id)) continue;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return true; // no selection, no caret
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
                static_cast<QWidget*>(watched)->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint()))
                OnCommand(id);
            return true;
        default: break;
        }
    }
    return CDialogBar::eventFilter(watched, e);
}

CTracesPage::CTracesPage(QWidget* parent) : CDialogBar(169, 368, 71, parent) {
    using hh::Ctl;
    AddItem({1063, Ctl::GroupBox, u"Markers", 3, 3, 93, 39});
    AddItem({1057, Ctl::GroupBox, u"Zoom", 113, 3, 73, 57});
    AddItem({65535, Ctl::GroupBox, u"", 201, 2, 119, 68});
    m_btnMarkerLeft = new CRepeatButton(QStringLiteral("<<"), Client());
    AddItem(m_btnMarkerLeft, {1062, Ctl::Button, u"<<", 9, 16, 26, 22});
    AddItem({1060, Ctl::Button, u"L", 37, 16, 26, 22});
    m_btnMarkerRight = new CRepeatButton(QStringLiteral(">>"), Client());
    AddItem(m_btnMarkerRight, {1061, Ctl::Button, u">>", 65, 16, 26, 22});
    AddItem({1093, Ctl::Button, u"Prev Trace", 3, 46, 45, 18});
    AddItem({1094, Ctl::Button, u"Next Trace", 50, 46, 46, 18});
    AddItem({1029, Ctl::Button, u"Temp button", 95, 2, 17, 12})->hide();
    m_btnZoomIn = new CMultiStateButton(Client());
    m_btnZoomIn->SetBitmaps({181, 179});
    m_btnZoomIn->SetState(0, false);
    AddItem(m_btnZoomIn, {1055, Ctl::Button, u"+", 123, 14, 26, 19});
    AddItem(PictureButton(Client(), {235, 234}), {1054, Ctl::Button, u"-", 153, 14, 26, 19});
    AddItem({1056, Ctl::Button, u"Full trace", 121, 36, 59, 20});
    AddItem({1007, Ctl::StaticRight, u"R-L,km", 210, 8, 27, 9});
    AddItem({1008, Ctl::StaticRight, u"dB", 210, 20, 26, 9});
    AddItem({1009, Ctl::StaticRight, u"dB/km", 211, 33, 25, 9});
    for (int i = 0; i < 3; ++i) {
        auto* e = static_cast<QLineEdit*>(AddItem({1002 + i, Ctl::Edit, u"", 242, 5 + (i == 0 ? 0 : i == 1 ? 14 : 27), 38, 13}));
        e->setReadOnly(true);
    }
    struct TRadio {
        int id;
        const char16_t* text;
        int x, y, cx;
        std::initializer_list<int> bitmaps;
    } radios[] = {{9034, u"2PT", 283, 3, 36, {213, 211}},  {9033, u"LSA", 283, 25, 36, {228, 227}},
                  {9032, u"Splice", 283, 47, 36, {233, 232}}, {9031, u"Refl.", 245, 47, 34, {220, 219}},
                  {9030, u"ORL", 207, 47, 34, {230, 229}}};
    for (const TRadio& r : radios) {
        QPushButton* b = PictureButton(Client(), r.bitmaps);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        AddItem(b, {r.id, Ctl::Button, r.text, r.x, r.y, r.cx, 21});
    }
    AddItem({1078, Ctl::Button, u"<<\nZoom\n>>", 336, 17, 31, 35});
    AddItem({1203, Ctl::Static, u"v 1.474", 339, 57, 26, 8});
}

void CTracesPage::DoDataExchange(bool save) {
    struct {
        int id;
        QString* text;
    } bound[] = {{1003, &m_strLossValue},       {1008, &m_strLossLabel},        {1007, &m_strDistanceLabel},
                 {1009, &m_strAttenuationLabel}, {1004, &m_strAttenuationValue}, {1002, &m_strDistanceValue}};
    for (auto& b : bound) {
        if (save)
            *b.text = GetDlgItemText(b.id);
        else if (b.id >= 1002 && b.id <= 1004)
            SetDlgItemNumber(b.id, *b.text);
        else
            SetDlgItemText(b.id, *b.text);
    }
}
