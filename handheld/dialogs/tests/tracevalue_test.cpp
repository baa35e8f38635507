// The backscatter coefficient and refractive index of the active trace, through their commands in the
// program, on generated traces with the view's markers; the keypad and the notices scripted.
#include "handheld/dialogs/floatdlgs.h"
#include "handheld/dialogs/tracevaluedlg.h"

#include "common/trace/sordata.h"
#include "handheld/controls/keypad.h"
#include "handheld/doc/tests/commands_fixture.h"
#include "handheld/graph/marker.h"
#include "handheld/view/view.h"
#include "handheld/bars/bars.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

// Each test scripts the dialog first and issues the command second: the command runs the dialog
// inside its own call, so the script must be waiting when it opens. Afterwards the tests compare
// the trace's blocks, the marker positions, hints and m_bTracesChanged with the values they
// expect.
class TraceValueDlg : public cmdtest::CommandsTest {
protected:
    void StartWith() {
        Start(true);
        AddTraces(1, true);
        // The view's first update lays its markers out before the tests place them.
        doc->UpdateAllViews(0);
        // The flag and the recorded hints are reset last, so that a test sees just what its own
        // command adds and not what loading the trace left.
        doc->m_bTracesChanged = 0;
        hints.clear();
    }
    CLumetraView& View() { return *frame->m_pView; }
    CMarker& Marker(int i) { return *View().m_markerSet.GetMarker(i); }
    // Runs act on the dialog that the command opens. The cast to a reference throws std::bad_cast
    // when a dialog of another class comes up, and d.result() hands on the outcome that the keys
    // in act produced.
    template <class D> void On(int command, std::function<void(D&)> act) {
        OnNextDialog([act](QDialog& d) {
            act(dynamic_cast<D&>(d));
            return d.result();
        });
        Command(command);
    }
    // The keypad: each text tried with OK, the refusals' message boxes counted, until one is taken.
    void OnKeypad(std::vector<QString> typed, int* refusals) {
        // Every text but the last gets a handler for its refusal, set before Return because the
        // message box opens inside that key press. The last has none, as it is expected to be
        // taken. With {"-35", "-60.5"} the first adds 1 to the count and the second closes the
        // keypad. The counter is held by pointer, so it must outlive the keypad.
        OnNextDialog([this, typed, refusals](QDialog& d) {
            for (size_t i = 0; i < typed.size(); ++i) {
                if (i + 1 < typed.size())
                    OnNextDialog([refusals](QDialog&) {
                        ++*refusals;
                        return IDOK;
                    });
                // setText replaces what a refused try left in the field, so the tries do not run
                // together.
                static_cast<QLineEdit*>(dynamic_cast<CKeypadDlg&>(d).GetDlgItem(CKeypadDlg::kEdit))->setText(typed[i]);
                QTest::keyClick(&d, Qt::Key_Return);
            }
            return d.result();
        });
    }
    static QString Text(CDialogBase& d, int id) { return d.GetDlgItemText(id); }
};

// The controls of a window whose text does not fit them (each line of it, with a frame's room).
std::vector<std::string> CutTexts(QWidget& window) {
    std::vector<std::string> cut;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the control would show along with the window, so hidden
        // controls are not measured and the window itself need not be on screen.
        if (!w->isVisibleTo(&window)) continue;
        QString text;
        int room = w->width();
        if (auto* l = qobject_cast<QLabel*>(w)) {
            // A wrapping label is checked by the rectangle its text needs: too many lines overflow
            // the height, one long word the width.
            if (l->wordWrap()) {
                const QRect need = l->fontMetrics().boundingRect(l->contentsRect(), Qt::TextWordWrap | int(l->alignment()), l->text());
                if (need.height() > l->contentsRect().height() || need.width() > l->contentsRect().width())
                    cut.push_back(l->text().toStdString());
                continue;
            }
            text = l->text();
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            text = b->text();
            // Six pixels are kept for the button's frame: a button 80 wide has room for 74.
            room -= 6;
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            text = e->text();
            room -= 8; // frame and margins
        } else {
            continue;
        }
        // horizontalAdvance measures a text as one run, so each line is measured by itself; a
        // control with two long lines is reported twice.
        for (const QString& line : text.split('\n'))
            if (w->fontMetrics().horizontalAdvance(line) > room) cut.push_back(line.toStdString());
    }
    return cut;
}

class TraceValueDlgScreens : public TraceValueDlg, public ::testing::WithParamInterface<int> {};

// Both dialogs, and the analysis page's fields that open them, keep every text whole on the narrow and
// the wide screen.
TEST_P(TraceValueDlgScreens, EveryTextIsWhole) {
    // The size is set before anything is built, so that the frame and the dialogs are laid out for
    // it.
    hh::SetScreenSize(GetParam(), 480);
    StartWith();
    doc->m_nMarkerMethod = 4;
    const int width = GetParam();
    // The analysis page's two fields that open the dialogs.
    doc->UpdateAllViews(14);
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    for (int id : {1013, 1017}) {
        auto* field = qobject_cast<QLineEdit*>(page.GetDlgItem(id));
        ASSERT_NE(field, nullptr);
        EXPECT_FALSE(field->text().isEmpty()) << id;
        // The 8 pixels are the same allowance for frame and margins that CutTexts takes off an
        // edit field.
        EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()) + 8, field->width()) << field->text().toStdString();
    }
    for (int command : {CLumetraDoc::ID_BACKSCATTER, CLumetraDoc::ID_REF_INDEX}) {
        On<CDialogBase>(command, [&](CDialogBase& d) {
            EXPECT_LE(d.width(), width);
            EXPECT_EQ(CutTexts(d), std::vector<std::string>{}) << command << " at " << width;
            // The handler is set before Tab opens the keypad. It answers IDCANCEL, so the dialog's
            // own picture below shows the value it opened with.
            OnNextDialog([&](QDialog& keypad) {
                EXPECT_TRUE(keypad.grab().save(QStringLiteral(HANDHELD_DIALOGS_OUTPUT_DIR "/keypad_%1x480.png").arg(width)));
                return IDCANCEL;
            });
            QTest::keyClick(&d, Qt::Key_Tab);
            const QString name = command == CLumetraDoc::ID_REF_INDEX ? "refindex" : "backscatter";
            EXPECT_TRUE(d.grab().save(QStringLiteral(HANDHELD_DIALOGS_OUTPUT_DIR "/%1_whole_%2x480.png").arg(name).arg(width)));
            QTest::keyClick(&d, Qt::Key_Escape);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, TraceValueDlgScreens, ::testing::Values(640, 800));

using BackscatterDlg = TraceValueDlg;
using RefIndexDlg = TraceValueDlg;

TEST_F(BackscatterDlg, StepsKeypadAndReflectancePreview) {
    StartWith();
    // BC holds tenths of a dB without the sign: 800 shows as -80.00.
    Active()->fxdParams->BC = 800;
    doc->m_nMarkerMethod = 1;
    On<CBackscatterDlg>(CLumetraDoc::ID_BACKSCATTER_BUTTON, [&](CBackscatterDlg& d) {
        EXPECT_EQ(Text(d, CBackscatterDlg::kValue), QStringLiteral("-80.00"));
        // Three steps of 0.1 dB upwards lead from -80.00 to -79.70.
        for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_EQ(Text(d, CBackscatterDlg::kValue), QStringLiteral("-79.70"));
        // With marker method 1 the dialog has no reflectance to follow, so the field stays empty.
        EXPECT_TRUE(Text(d, CBackscatterDlg::kReflectance).isEmpty());
        int refusals = 0;
        // -35 is refused and -60.5 taken, which Return then stores as 605.
        OnKeypad({"-35", "-60.5"}, &refusals);
        QTest::keyClick(&d, Qt::Key_Tab);
        EXPECT_EQ(refusals, 1);
        EXPECT_EQ(Text(d, CBackscatterDlg::kValue), QStringLiteral("-60.50"));
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(Active()->fxdParams->BC, 605);
    EXPECT_EQ(hints, std::vector<int>{11});

    // The reflectance method: the peak between markers 1 and 3 follows the coefficient.
    EXPECT_DOUBLE_EQ(hh::ReflectanceAt(-45.0, -80.0, -79.5), -44.5);
    doc->m_nMarkerMethod = 4;
    Marker(1).SetPosition(9900);
    Marker(3).SetPosition(10200);
    hints.clear();
    On<CBackscatterDlg>(CLumetraDoc::ID_BACKSCATTER, [&](CBackscatterDlg& d) {
        // The preview needs a reflectance found between the markers. A failed ASSERT_NE leaves
        // only this script, not the whole test.
        ASSERT_NE(d.m_dR0, 0.0);
        EXPECT_EQ(Text(d, CBackscatterDlg::kReflectance), QString::asprintf("%.3f", d.m_dR0));
        QTest::keyClick(&d, Qt::Key_Right);
        EXPECT_EQ(Text(d, CBackscatterDlg::kReflectance), QString::asprintf("%.3f", d.m_dR0 + 0.1));
        EXPECT_TRUE(d.grab().save(HANDHELD_DIALOGS_OUTPUT_DIR "/backscatter_800x480.png"));
        // Taking the step back brings the value to where it opened, so Return finds nothing to
        // store and sends no hint.
        QTest::keyClick(&d, Qt::Key_Left);
        QTest::keyClick(&d, Qt::Key_Return); // unchanged: as Cancel
    });
    EXPECT_TRUE(hints.empty());
}

// A trace that stores no coefficient (BC 0) was measured with the typical one for its wavelength: the
// dialog starts there, and Return unchanged leaves BC 0.
TEST_F(BackscatterDlg, ATraceThatStoresNoneStartsAtTheOneInUse) {
    StartWith();
    Active()->fxdParams->BC = 0;
    Active()->genParams->NW = 1310; // -79.4 dB
    On<CBackscatterDlg>(CLumetraDoc::ID_BACKSCATTER_BUTTON, [&](CBackscatterDlg& d) {
        // -79.40 comes from the wavelength 1310, not from BC, which would give 0.00; Return must
        // not turn it into a stored 794.
        EXPECT_EQ(Text(d, CBackscatterDlg::kValue), QStringLiteral("-79.40"));
        QTest::keyClick(&d, Qt::Key_Return); // unchanged: as Cancel
    });
    EXPECT_EQ(Active()->fxdParams->BC, 0);
    EXPECT_TRUE(hints.empty());
}

// On a trace whose TYP is "TC" a changed coefficient is answered with a notice and is not stored.
TEST_F(BackscatterDlg, ATemperatureTraceKeepsItsCoefficient) {
    StartWith();
    Active()->ozmParams->TYP = TString("TC");
    const int16_t bc = Active()->fxdParams->BC;
    On<CBackscatterDlg>(CLumetraDoc::ID_BACKSCATTER_BUTTON, [&](CBackscatterDlg& d) {
        // The value has to differ first: unchanged, Return acts as Cancel and there would be no
        // notice to check.
        QTest::keyClick(&d, Qt::Key_Down);
        ExpectNotice();
        QTest::keyClick(&d, Qt::Key_Return);
    });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].text.indexOf(QStringLiteral("температуры")), -1);
    EXPECT_EQ(Active()->fxdParams->BC, bc);
    EXPECT_TRUE(hints.empty());
}

TEST_F(RefIndexDlg, MovesTheMainMarkersWithIt) {
    StartWith();
    // GI is the index times 100000, so 146800 shows as 1.46800 and one step up as 1.46801.
    Active()->fxdParams->GI = 146800;
    doc->m_nMarkerMethod = 1;
    Marker(1).SetPosition(100000);
    Marker(3).SetPosition(150000);
    On<CRefIndexDlg>(CLumetraDoc::ID_REF_INDEX, [&](CRefIndexDlg& d) {
        EXPECT_EQ(Text(d, CRefIndexDlg::kValue), QStringLiteral("1.46800"));
        QTest::keyClick(&d, Qt::Key_Up);
        EXPECT_EQ(Text(d, CRefIndexDlg::kValue), QStringLiteral("1.46801"));
        int refusals = 0;
        OnKeypad({"2.5", "1.4827"}, &refusals);
        QTest::mouseClick(d.GetDlgItem(CRefIndexDlg::kKeyboard), Qt::LeftButton);
        EXPECT_EQ(refusals, 1);
        // Distance goes with the inverse of the index: 100000 x 1.468 / 1.4827 = 99008.57, shown
        // here as 9.90086 and kept in the marker as 99008, cut and not rounded.
        EXPECT_EQ(Text(d, CRefIndexDlg::kMarkerA), QStringLiteral("9.90086"));
        EXPECT_TRUE(d.grab().save(HANDHELD_DIALOGS_OUTPUT_DIR "/refindex_800x480.png"));
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(Active()->fxdParams->GI, 148270);
    EXPECT_EQ(Marker(1).GetPosition(), 99008);
    EXPECT_EQ(doc->m_bTracesChanged, 1);
    EXPECT_EQ(hints, std::vector<int>{9});

    // Unchanged: as Cancel, nothing marked.
    doc->m_bTracesChanged = 0;
    hints.clear();
    // The button's command id opens the same dialog as the menu one above.
    On<CRefIndexDlg>(CLumetraDoc::ID_REF_INDEX_BUTTON, [&](CRefIndexDlg& d) { QTest::keyClick(&d, Qt::Key_Return); });
    EXPECT_EQ(doc->m_bTracesChanged, 0);
    EXPECT_TRUE(hints.empty());
}

TEST_F(RefIndexDlg, SpliceMarkersArePushedAgainAfterTheIndex) {
    StartWith();
    Active()->fxdParams->GI = 146800;
    doc->m_nMarkerMethod = 3;
    CMarkerSet& set = View().m_markerSet;
    // The range is made wide, so that marker 1's place is settled by marker 0 and not by the
    // edges.
    set.m_nMinX = 0;
    set.m_nMaxX = 1000000;
    for (int i = 0; i < 5; ++i) Marker(i).SetVisible(true);
    // Marker 0 stands only 500 units below marker 1, less than the 2133 units by which the new
    // index pulls marker 1 down.
    Marker(0).SetPosition(99500);
    Marker(1).SetPosition(100000);
    Marker(2).SetPosition(120000);
    Marker(3).SetPosition(130000);
    Marker(4).SetPosition(140000);
    On<CRefIndexDlg>(CLumetraDoc::ID_REF_INDEX, [&](CRefIndexDlg& d) {
        int refusals = 0;
        // A single text scripts no refusal: 1.5 has to be taken at the first try.
        OnKeypad({"1.5"}, &refusals);
        QTest::keyClick(&d, Qt::Key_Tab);
        QTest::keyClick(&d, Qt::Key_Return);
    });
    // 10 km at 1.468 is 9.7867 km at 1.5: below marker 0, pushed back to one unit above it.
    EXPECT_EQ(Marker(0).GetPosition(), 99500);
    EXPECT_EQ(Marker(1).GetPosition(), 99501);
}

using FullScreenBtn = TraceValueDlg;

TEST_F(FullScreenBtn, ATapTogglesTheGraphAndLeavesTheFocusInIt) {
    StartWith();
    CFullScreenBtnWindow button(nullptr);
    ASSERT_TRUE(button.CreateModeless(true));
    EXPECT_EQ(button.size(), QSize(32, 32));
    CKeyModeHintWindow hint(nullptr);
    ASSERT_TRUE(hint.CreateModeless(false));
    EXPECT_EQ(hint.GetDlgItemText(CKeyModeHintWindow::kText), QStringLiteral("Режим маркеров"));
    // focusWidget() reports the focus of the active window, so the frame is made active before the
    // view takes the focus.
    QApplication::setActiveWindow(frame);
    View().setFocus();
    // The later checks compare with this state, so the test holds whichever way the view begins.
    const uint8_t before = View().m_bFullScreen;
    QTest::mouseClick(button.m_button, Qt::LeftButton);
    EXPECT_NE(View().m_bFullScreen, before);
    EXPECT_EQ(QApplication::focusWidget(), &View());
    QTest::mouseClick(button.m_button, Qt::LeftButton);
    EXPECT_EQ(View().m_bFullScreen, before);
    EXPECT_EQ(QApplication::focusWidget(), &View());
    // Both windows are modeless objects on the stack, so they are closed by hand before the test
    // returns.
    button.DestroyWindow();
    hint.DestroyWindow();
}

} // namespace
