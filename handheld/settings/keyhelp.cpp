#include "handheld/settings/keyhelp.h"

#include "handheld/kit/look.h"
#include "handheld/kit/strings.h"

#include <QLabel>

namespace {

struct TKeyText {
    int id, string;
};
// The statics that describe the keys and the stylus, and their texts.
constexpr TKeyText kTexts[] = {
    {1358, 35073}, {1359, 35074}, {1360, 35075}, {1361, 35076}, {1362, 35077}, {1363, 35078},
    {1364, 35080}, {1365, 35081}, {1366, 35155}, {1406, 35156}, {1407, 35157},
};

} // namespace

CKeyHelpDlg::CKeyHelpDlg(QWidget* parent) : CCenteredDialog(317, parent) {
    using hh::Ctl;
    // A child of its parent, not a window of its own.
    setWindowFlags(Qt::Widget);
    setModal(false);
    SetTemplate(285, 180, hh::Frame::None);
    setAutoFillBackground(true);
    setFont(hh::TahomaFont(11, QFont::Normal));
    const QFont key = hh::TahomaFont(11, 700);
    const struct {
        const char16_t* name;
        int y;
    } keys[] = {{u"SETUP", 4}, {u"MEASURE", 16}, {u"SAVE", 28}, {u"ENTER", 78}};
    for (const auto& k : keys) AddItem({-1, Ctl::Static, k.name, 5, k.y, 42, 10})->setFont(key);
    AddItem({1358, Ctl::Static, u"", 50, 4, 230, 10});
    AddItem({1359, Ctl::Static, u"", 50, 16, 230, 10});
    AddItem({1360, Ctl::Static, u"", 50, 28, 230, 10});
    auto* arrows = static_cast<QLabel*>(AddItem({kKeyPicture, Ctl::Static, nullptr, 5, 41, 30, 22}));
    AddItem({1361, Ctl::Static, u"", 50, 41, 230, 10});
    AddItem({1362, Ctl::Static, u"", 50, 52, 230, 10});
    AddItem({1363, Ctl::Static, u"", 50, 63, 230, 10});
    AddItem({1364, Ctl::Static, u"", 50, 78, 230, 18});
    auto* stylus = static_cast<QLabel*>(AddItem({kStylusPicture, Ctl::Static, nullptr, 5, 99, 30, 22}));
    AddItem({1365, Ctl::Static, u"", 50, 99, 230, 10});
    AddItem({1366, Ctl::Static, u"", 50, 110, 230, 10});
    AddItem({1406, Ctl::Static, u"", 50, 121, 230, 10});
    AddItem({1407, Ctl::Static, u"", 50, 132, 230, 10});
    // The instrument's three lines (type and number, then its identity) beside their heading, where they
    // have the room to the bottom edge.
    AddItem({kHeading, Ctl::Static, u"ИНФОРМАЦИЯ О ПРИБОРЕ:", 5, 146, 130, 10})->setFont(key);
    AddItem({kText, Ctl::Static, u"", 137, 146, 143, 34})->setFont(hh::TahomaFont(10, QFont::Normal));
    // The arrow keys: the picture of the arrow pad (269 is the panel's expand button).
    arrows->setPixmap(hh::Bitmap(329, arrows->size()));
    stylus->setPixmap(hh::Bitmap(294, stylus->size()));
}

bool CKeyHelpDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_layout.Attach(this);
    m_layout.KeepControlSize(kKeyPicture);
    m_layout.KeepControlSize(kStylusPicture);
    m_layout.FitToScreen();
    LoadTexts("russian");
    m_strText.clear();
    UpdateData(false);
    return true;
}

void CKeyHelpDlg::LoadTexts(const char*) {
    for (const TKeyText& t : kTexts) SetDlgItemText(t.id, hh::Str(t.string));
}

void CKeyHelpDlg::OnSize(int, int, int) { m_layout.Relayout(); }

void CKeyHelpDlg::UpdateData(bool save) {
    if (save)
        m_strText = GetDlgItemText(kText);
    else
        SetDlgItemText(kText, m_strText);
}
