/*
 * Builds two bars from item tables in dialog units. The marker result bar then drops its template
 * layout: it measures its texts in the bold font, sets its own height and places captions, values
 * and method list from left to right. After that its strings and labels are kept in step only by
 * DoDataExchange, so a changed string shows once that is called with false. A choice in the method
 * list leaves the bar as a command.
 */
#include "handheld/bars/markerbar.h"

#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/look.h"

#include <QComboBox>
#include <QFontMetrics>

#include <algorithm>
#include <QTreeWidget>

namespace {

CColorStatic* Label(QWidget* parent, const QString& text, Qt::Alignment align, TColor colour) {
    auto* s = new CColorStatic(text, parent);
    s->setAlignment(align | Qt::AlignVCenter);
    s->SetTextColor(colour);
    return s;
}

} // namespace

CMarkerResultBar::CMarkerResultBar(QWidget* parent) : CDialogBar(288, 402, 12, parent) {
    using hh::Ctl;
    const TColor red = RGB(255, 0, 0), blue = RGB(0, 0, 255), black = RGB(0, 0, 0);
    const struct {
        CColorStatic** member;
        int id;
        const char* text;
        Qt::Alignment align;
        TColor colour;
        int x, y, cx, cy;
    } labels[] = {
        // The values stay empty until the view writes them; no two fields overlap.
        {&m_stcDistanceLabel, 1220, "LB-LA, km", Qt::AlignRight, red, 1, 0, 41, 11},
        {&m_stcDistanceValue, 1241, "", Qt::AlignHCenter, red, 43, 0, 47, 11},
        {&m_stcLossLabel, 1008, "dB", Qt::AlignRight, black, 91, 1, 28, 9},
        {&m_stcLossValue, 1239, "", Qt::AlignHCenter, black, 120, 0, 38, 11},
        {&m_stcAttenuationLabel, 1221, "dB/km", Qt::AlignRight, blue, 159, 1, 31, 9},
        {&m_stcAttenuationValue, 1242, "", Qt::AlignHCenter, blue, 191, 0, 39, 11},
    };
    // The table holds the address of each member pointer, so creating a label and storing it in
    // its member is one step. DoDataExchange uses these pointers without a null check.
    for (const auto& l : labels) {
        *l.member = Label(Client(), l.text, l.align, l.colour);
        AddItem(*l.member, {l.id, Ctl::Static, u"", l.x, l.y, l.cx, l.cy});
    }
    m_cmbMethod = new QComboBox(Client());
    m_cmbMethod->addItems({"2PT", "LSA", "Splice", "Reflection", "ORL"});
    m_cmbMethod->setCurrentIndex(0);
    AddItem(m_cmbMethod, {kMethod, Ctl::ComboBox, u"", 230, 0, 54, 12});
    const QFont font = hh::TahomaFont(14, 700);
    // The fonts must be set before anything is measured, because the list's size hint below
    // depends on its font. The 1243 here is kMethod.
    for (int id : {1243, 1220, 1241, 1008, 1239, 1221, 1242}) GetDlgItem(id)->setFont(font);
    // The bar is as tall as the method's list and the bold texts; the captions and values stand in a row,
    // each wide enough for the longest text the view writes there ("LB-LA, km", "-88.888", "dB/km").
    const QFontMetrics fm(font);
    // If the list asks for 22 pixels and the font is 20 high, the texts need 24 and the bar
    // becomes 24 high.
    const int height = std::max(m_cmbMethod->sizeHint().height(), fm.height() + 4);
    SetBarSize(QSize(TemplateSize().width(), height));
    const struct {
        int id;
        const char* widest;
    } row[] = {{1220, "LB-LA, km"}, {1241, "-888.88888"}, {1008, "dB"}, {1239, "-88.888"}, {1221, "dB/km"}, {1242, "-88.888"}};
    int x = 2;
    for (const auto& item : row) {
        // The template width is the lower limit. With a template width of 60 and a widest text of
        // 70 pixels, the field gets 76, and starting at x 2 it puts the next one at 2 + 76 + 2 =
        // 80. A longer text written by the view needs its sample in the table changed as well.
        const int width = std::max(ItemRect(item.id).width(), fm.horizontalAdvance(QString::fromUtf8(item.widest)) + 6);
        PlaceItem(item.id, QRect(x, 0, width, height));
        x += width + 2;
    }
    // The list directly right of the last value, with room for its dropped entries.
    const int closed = m_cmbMethod->sizeHint().height();
    // The closed list is centred in the bar while the rectangle reaches below it: with height 30
    // and a closed list of 24, it runs from 3 to 3 + 120 = 123.
    MoveChild(m_cmbMethod, TRect(x, (height - closed) / 2, x + std::max(m_cmbMethod->width(), m_cmbMethod->sizeHint().width()),
                                 (height - closed) / 2 + 5 * closed));
    // The activated signal comes from a user's choice only, so setting the index from code raises
    // no command. The bar has no OnCommand of its own, and the id goes on to its parent.
    QObject::connect(m_cmbMethod, &QComboBox::activated, this, [this](int) { OnCommand(kMethod); });
}

int CMarkerResultBar::GetMethodIndex() const { return m_cmbMethod->currentIndex(); }

void CMarkerResultBar::DoDataExchange(bool save) {
    struct {
        CColorStatic* control;
        QString* text;
    } bound[] = {{m_stcLossLabel, &m_strLossLabel},
                 {m_stcLossValue, &m_strLossValue},
                 {m_stcAttenuationLabel, &m_strAttenuationLabel},
                 {m_stcAttenuationValue, &m_strAttenuationValue},
                 {m_stcDistanceLabel, &m_strDistanceLabel},
                 {m_stcDistanceValue, &m_strDistanceValue}};
    for (auto& b : bound) {
        // Reading back takes the text as displayed, so a value returns in the form NumberThatFits
        // gave it, not necessarily as it was first set.
        if (save)
            *b.text = b.control->text();
        else if (b.text == &m_strLossValue || b.text == &m_strAttenuationValue || b.text == &m_strDistanceValue)
            b.control->setText(hh::NumberThatFits(b.control, *b.text));
        else
            b.control->setText(*b.text);
    }
}

CEventTableBar::CEventTableBar(QWidget* parent) : CDialogBar(0, 402, 60, parent) {
    auto* button = new CMultiStateButton(Client());
    button->SetBitmaps({173});
    button->SetState(0, true);
    AddItem(button, {1081, hh::Ctl::Button, u"", 2, 2, 20, 20});
    auto* list = new QTreeWidget(Client());
    list->setRootIsDecorated(false);
    list->setHeaderLabels({"", "#", "km", "dB", "dB", "dB", "dB"});
    // Fills the template beside the button up to a margin of 2 units: 24 + 376 = 400 of 402 across
    // and 2 + 56 = 58 of 60 down.
    AddItem(list, {1036, hh::Ctl::ListBox, u"", 24, 2, 376, 56});
}
