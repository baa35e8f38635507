// The four settings programs as a user sees them on both screens of the instrument: every text whole,
// the caption whole beside its boxes, every control on the screen; their pictures saved.
#include "handheld_tools/panels/clockpanel.h"
#include "handheld_tools/panels/dsppanel.h"
#include "handheld_tools/panels/kbdpanel.h"
#include "handheld_tools/panels/tonepanel.h"
#include "handheld_tools/panels/tests/panel_fixture.h"

#include "handheld/app/tests/layoutcheck.h"
#include "handheld/kit/look.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// The caption is drawn in the bar left of the OK and close boxes.
std::vector<std::string> CaptionFaults(const panels::CPanelDialog& d) {
    const QRect bar(hh::kBorderWidth + 4, hh::kBorderWidth, d.OkBox()->x() - hh::kBorderWidth - 8, hh::kCaptionHeight);
    const QSize need = layoutcheck::TextSize(hh::TahomaFont(13, QFont::Bold), d.windowTitle());
    if (need.width() <= bar.width())
        return {};
    return {QStringLiteral("caption \"%1\" needs %2, has %3").arg(d.windowTitle()).arg(need.width()).arg(bar.width()).toStdString()};
}

std::vector<std::string> Faults(const panels::CPanelDialog& d) {
    QApplication::processEvents();
    auto faults = layoutcheck::Faults(&d, QRect(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight())));
    for (const auto& f : CaptionFaults(d))
        faults.push_back(f);
    return faults;
}

class PanelLayout : public PanelTest, public ::testing::WithParamInterface<QSize> {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        hh::SetScreenSize(GetParam().width(), GetParam().height());
    }
    QString Name(const char* program) const {
        return QStringLiteral("%1-%2x%3").arg(QString::fromUtf8(program)).arg(GetParam().width()).arg(GetParam().height());
    }
    // Opens the program's dialog, checks it (and, with `more`, what that button shows) and saves its picture.
    void Check(panels::CPanelDialog& d, const char* program, QPushButton* more = nullptr) {
        Run(d, [&] {
            EXPECT_EQ(layoutcheck::Lines(Faults(d)), "") << program;
            // In the middle of the screen it runs on, not of a narrower one.
            const TRect r = d.GetWindowRect();
            EXPECT_EQ(r.Left, (hh::ScreenWidth() - r.Width()) / 2) << program;
            EXPECT_EQ(r.Top, (hh::ScreenHeight() - r.Height()) / 2) << program;
            Snapshot(d, Name(program).toUtf8().constData());
            if (more && more->isVisible()) {
                QTest::mouseClick(more, Qt::LeftButton);
                EXPECT_EQ(layoutcheck::Lines(Faults(d)), "") << program << " expanded";
                Snapshot(d, (Name(program) + "-more").toUtf8().constData());
            }
            Keys(d, {Qt::Key_Escape});
        });
    }
};

TEST_P(PanelLayout, EveryTextWhole) {
    {
        CKbdSettingsDlg d;
        Check(d, "kbdpanel");
    }
    {
        CBacklightSettingsDlg d;
        Check(d, "dsppanel");
    }
    {
        CClockSettingsDlg d;
        Check(d, "clockpanel");
    }
    {
        CToneSettingsDlg d;
        Check(d, "tonepanel", d.m_btnMore);
    }
}

// Without a board controller the brightness is not known, and the field says so; the keys send nothing.
TEST_P(PanelLayout, BrightnessUnknownWithoutTheBoardController) {
    atmScope.reset();
    CToneSettingsDlg d;
    Run(d, [&] {
        EXPECT_EQ(d.m_value->text(), "нет данных");
        EXPECT_EQ(layoutcheck::Lines(Faults(d)), "");
        Keys(d, {Qt::Key_Up, Qt::Key_Down});
        EXPECT_EQ(d.m_value->text(), "нет данных");
        Snapshot(d, Name("tonepanel-unknown").toUtf8().constData());
        Keys(d, {Qt::Key_Escape});
    });
}

INSTANTIATE_TEST_SUITE_P(Screens, PanelLayout, ::testing::Values(QSize(640, 480), QSize(800, 480)),
                         [](const ::testing::TestParamInfo<QSize>& i) { return std::to_string(i.param.width()); });

} // namespace
