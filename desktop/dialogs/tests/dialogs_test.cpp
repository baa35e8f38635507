// The trace dialogs and the averaging statistics window, worked as a user works them: values typed
// into the edits, buttons clicked, on generated traces shown by a real trace display.
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/dialogs/adddata.h"
#include "desktop/dialogs/avr.h"
#include "desktop/dialogs/dialog_owner.h"
#include "desktop/dialogs/trace_dialogs.h"
#include "desktop/display/markers.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/refbox/refbox.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr double kKmPerPoint = 0.005;

class TFakeOwner : public TTraceDialogOwner {
public:
    QWidget window;
    TRefBox* box;
    TLenUnit unit;
    std::unique_ptr<TRef> trace;
    int refreshes = 0;
    int reactivations = 0;
    bool modified = false;

    TFakeOwner() {
        box = new TRefBox(&window);
        box->resize(600 + TRefBox::ScrollBarSize, 300 + TRefBox::ScrollBarSize);
    }
    // Shows `ref` over its whole length with markers 1 and 3 at km1 and km3.
    void Show(std::unique_ptr<TRef> ref, double km1, double km3) {
        trace = std::move(ref);
        const TSorData& d = *trace->data;
        const auto xMax = static_cast<int32_t>(d.dataPts->GetPointCount() * kKmPerPoint * 100000);
        const auto yMin = static_cast<int32_t>(std::trunc(1000 * d.levelMin) - std::trunc(1000 * d.levelMax));
        trace->LevelOffset = 1000 * d.levelMax;
        window.show();
        box->MaxZoomScaleX = box->MaxZoomScaleY = 1000;
        box->SetMinMaxValues(0, xMax, yMin, 0);
        box->SetReadyForDrawing(1);
        box->GetMarker(1)->SetPosition(static_cast<int32_t>(km1 * 100000));
        box->GetMarker(3)->SetPosition(static_cast<int32_t>(km3 * 100000));
    }

    QWidget* OwnerWindow() override { return &window; }
    TRef* CurrentTrace() override { return trace.get(); }
    TRef* FirstTrace() override { return trace.get(); }
    TRefBox* Display() override { return box; }
    TLenUnit& LengthUnit() override { return unit; }
    void RefreshTraces(bool) override { ++refreshes; }
    void Reactivate() override { ++reactivations; }
    void SetTraceModified() override { modified = true; }
};

// A trace falling 2 dB per km from -2 dB, 2000 points 5 m apart.
std::unique_ptr<TRef> Slope(int32_t n = 2000) {
    auto ref = test_traces::MakeRef(n, kKmPerPoint, [](int32_t i) { return -2.0 - 0.002 * i; });
    ref->FileName = "/traces/slope.sor";
    return ref;
}

// Replaces the text of an edit as typed: everything selected, then the keys.
void Type(QDoubleSpinBox* spin, const char* text) {
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, text);
    QTest::keyClick(spin, Qt::Key_Tab);
}

class DialogsTest : public ::testing::Test {
protected:
    TFakeOwner owner;
    QLocale previous;
    void SetUp() override {
        // A decimal comma in the user's locale must not change what the edits read.
        previous = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override { QLocale::setDefault(previous); }
};

TEST_F(DialogsTest, RefractiveIndexChangesOnlyWhenTheUserChangesIt) {
    owner.Show(Slope(), 1.0, 5.0);
    const int32_t gi = owner.trace->data->fxdParams->GI;
    {
        TfrmRI dialog(owner);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "slope.sor");
        EXPECT_DOUBLE_EQ(dialog.RI->minimum(), 1.0);
        EXPECT_DOUBLE_EQ(dialog.RI->maximum(), 2.0);
        EXPECT_EQ(dialog.RI->decimals(), 5);
        EXPECT_EQ(dialog.lblRightMarkerPos->text(), "5.00000");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    }
    EXPECT_EQ(owner.trace->data->fxdParams->GI, gi);
    EXPECT_FALSE(owner.modified);
    EXPECT_EQ(owner.refreshes, 0);

    TfrmRI dialog(owner);
    dialog.show();
    Type(dialog.RI, "1.5");
    EXPECT_DOUBLE_EQ(dialog.RI->value(), 1.5);
    // Where the markers will stand: the same times at the new index.
    const double scale = gi * 1e-5 / 1.5;
    EXPECT_EQ(dialog.lblRightMarkerPos->text().toStdString(), QString::number(5.0 * scale, 'f', 5).toStdString());
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(owner.trace->data->fxdParams->GI, 150000);
    EXPECT_NEAR(owner.box->GetMarker(1)->GetPosition(), 100000 * scale, 1.0);
    EXPECT_NEAR(owner.box->GetMarker(3)->GetPosition(), 500000 * scale, 1.0);
    EXPECT_EQ(owner.refreshes, 1);
    EXPECT_EQ(owner.reactivations, 1);
    EXPECT_TRUE(owner.modified);
}

TEST_F(DialogsTest, BackscatterShowsAReflectanceOnlyInTheReflectanceRegime) {
    // A reflective peak at point 1000 on a flat -10 dB trace.
    auto peak = test_traces::MakeRef(2000, kKmPerPoint, [](int32_t i) { return i >= 1000 && i < 1004 ? -4.0 : -10.0; });
    owner.Show(std::move(peak), 4.95, 5.0);
    const int16_t bc = owner.trace->data->fxdParams->BC;
    {
        owner.box->SetRegime(rgLength);
        TfrmBC dialog(owner);
        dialog.show();
        EXPECT_FALSE(dialog.HasReflectance());
        EXPECT_TRUE(dialog.lblRCvalue->text().isEmpty());
        EXPECT_DOUBLE_EQ(dialog.BC->value(), bc * -0.1);
        EXPECT_EQ(dialog.BC->minimum(), -90.0);
        EXPECT_EQ(dialog.BC->maximum(), -40.0);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton); // unchanged: nothing happens
    }
    EXPECT_FALSE(owner.modified);
    EXPECT_EQ(owner.trace->data->fxdParams->BC, bc);

    owner.box->SetRegime(rgReflection);
    owner.box->GetMarker(1)->SetPosition(495000);
    owner.box->GetMarker(3)->SetPosition(500000);
    TfrmBC dialog(owner);
    dialog.show();
    ASSERT_TRUE(dialog.HasReflectance());
    const double before = dialog.lblRCvalue->text().toDouble();
    Type(dialog.BC, "-70.0");
    // Ten dB more backscatter coefficient, ten dB more reflectance.
    EXPECT_NEAR(dialog.lblRCvalue->text().toDouble(), before + (-70.0 - bc * -0.1), 0.0015);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(owner.trace->data->fxdParams->BC, 700);
    EXPECT_TRUE(owner.modified);
    EXPECT_EQ(owner.reactivations, 1);
}

// A trace that stores no coefficient (BC 0) is measured with the typical one for its wavelength: the dialog
// starts there and reads what it reads with that coefficient stored, and Ok unchanged leaves BC 0.
TEST_F(DialogsTest, BackscatterOfATraceThatStoresNoneStartsAtTheOneInUse) {
    auto peak = test_traces::MakeRef(2000, kKmPerPoint, [](int32_t i) { return i >= 1000 && i < 1004 ? -4.0 : -10.0; });
    owner.Show(std::move(peak), 4.95, 5.0);
    TSorData& d = *owner.trace->data;
    d.genParams->NW = 1550; // -81.7 dB
    owner.box->SetRegime(rgReflection);
    owner.box->GetMarker(1)->SetPosition(495000);
    owner.box->GetMarker(3)->SetPosition(500000);
    QString withTypical;
    {
        d.fxdParams->BC = 817;
        TfrmBC dialog(owner);
        dialog.show();
        ASSERT_TRUE(dialog.HasReflectance());
        withTypical = dialog.lblRCvalue->text();
    }
    d.fxdParams->BC = 0;
    {
        TfrmBC dialog(owner);
        dialog.show();
        EXPECT_NEAR(dialog.BC->value(), -81.7, 1e-9);
        ASSERT_TRUE(dialog.HasReflectance());
        EXPECT_EQ(dialog.lblRCvalue->text(), withTypical);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton); // unchanged: nothing happens
    }
    EXPECT_FALSE(owner.modified);
    EXPECT_EQ(d.fxdParams->BC, 0);
}

TEST_F(DialogsTest, ThresholdsAreStoredOnOkAndReflectanceStaysNegative) {
    owner.Show(Slope(), 1.0, 5.0);
    TSorData& d = *owner.trace->data;
    d.fxdParams->LT = 150;
    d.fxdParams->RT = 40000;
    d.ozmParams->CT = 330;
    {
        TfrmTH dialog(owner);
        dialog.show();
        EXPECT_DOUBLE_EQ(dialog.EditRT->value(), -40.0);
        EXPECT_EQ(dialog.lblCTUnit->text(), "dB/km");
        Type(dialog.EditRT, "-14.5");
        Type(dialog.EditLT, "0.25");
        QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(d.fxdParams->RT, 40000);
    EXPECT_EQ(d.fxdParams->LT, 150);

    TfrmTH dialog(owner);
    dialog.show();
    Type(dialog.EditRT, "-14.5");
    Type(dialog.EditLT, "0.25");
    Type(dialog.EditET, "5");
    // A positive reflectance threshold is not taken.
    Type(dialog.EditRT, "3");
    EXPECT_LE(dialog.EditRT->value(), 0.0);
    Type(dialog.EditRT, "-14.5");
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(d.fxdParams->RT, 14500);
    EXPECT_EQ(d.fxdParams->LT, 250);
    EXPECT_EQ(d.fxdParams->ET, 5000);
    EXPECT_EQ(d.ozmParams->CT, 330);
}

TEST_F(DialogsTest, ShiftMovesTheTraceByOnePixelOfTheViewAndRestores) {
    owner.Show(Slope(), 1.0, 5.0);
    TRef& ref = *owner.trace;
    const double start = ref.LevelOffset;
    TfrmRefShift dialog(owner);
    dialog.show();
    EXPECT_EQ(dialog.UpDownShift->geometry(), QRect(170, 27, 32, 48));
    const TMarkersBox& m = *owner.box->MarkersBox();
    const auto step = static_cast<int32_t>((m.YBorderMax - m.YBorderMin) / static_cast<double>(m.height()) + 1);
    ASSERT_EQ(dialog.Step(), step);
    QTest::mouseClick(dialog.btnShiftUp, Qt::LeftButton);
    QTest::mouseClick(dialog.btnShiftUp, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(ref.LevelOffset, start - 2 * step);
    QTest::mouseClick(dialog.btnShiftDown, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(ref.LevelOffset, start - step);
    // The arrow keys work it too, wherever the focus is.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.btnRestore->setFocus();
    QTest::keyClick(dialog.btnRestore, Qt::Key_Down);
    EXPECT_DOUBLE_EQ(ref.LevelOffset, start);
    QTest::keyClick(dialog.btnRestore, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(ref.LevelOffset, start - step);
    QTest::mouseClick(dialog.btnRestore, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(ref.LevelOffset, ref.data->levelMax * 1000);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DialogsTest, AdditionalDataFitsFourFieldsOnOneRow) {
    TfrmAddData dialog(nullptr, 4);
    ASSERT_EQ(dialog.Edits.size(), 4u);
    const int lefts[] = {10, 117, 224, 331};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialog.Edits[static_cast<size_t>(i)]->x(), lefts[i]);
        EXPECT_EQ(dialog.Edits[static_cast<size_t>(i)]->y(), 40);
        EXPECT_EQ(dialog.Labels[static_cast<size_t>(i)]->x(), lefts[i]);
    }
    EXPECT_EQ(dialog.Labels[0]->text(), QString::fromUtf8("ОМ №"));
    EXPECT_EQ(dialog.Labels[3]->text(), QString::fromUtf8("Цвет ОВ"));
    dialog.SetValues({"12", "\xea\xf0\xe0\xf1\xed\xfb\xe9"}); // "красный" in code page 1251
    dialog.show();
    EXPECT_EQ(dialog.width(), 458);
    EXPECT_EQ(dialog.focusWidget(), dialog.Edits[0]);
    QTest::keyClicks(dialog.Edits[2], "G652");
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    ASSERT_EQ(dialog.Result().size(), 4u);
    EXPECT_EQ(dialog.Result()[0], "12");
    EXPECT_EQ(dialog.Result()[1], "\xea\xf0\xe0\xf1\xed\xfb\xe9");
    EXPECT_EQ(dialog.Result()[2], "G652");
    EXPECT_EQ(dialog.Result()[3], "");

    TfrmAddData cancelled(nullptr, 4);
    cancelled.show();
    QTest::mouseClick(cancelled.btnCancel, Qt::LeftButton);
    EXPECT_TRUE(cancelled.Result().empty());
}

// The averaging record: NLSF 50, SNL 10 dB, NASF 1, the given (NAVR, SNR) steps.
void SetAveraging(TSorData& d, std::initializer_list<std::pair<int8_t, int8_t>> pairs, uint16_t lfpo = 0) {
    TSorBlockOZMParameters& p = *d.ozmParams;
    p.SetSnrPairCount(static_cast<int>(pairs.size()));
    size_t i = 0;
    for (const auto& [navr, snr] : pairs) {
        p.NAVR_SNR[i].NAVR = navr;
        p.NAVR_SNR[i].SNR = snr;
        ++i;
    }
    p.NLSF = 50;
    p.SNL = 10000;
    p.NASF = 1;
    p.LFPO = lfpo;
    d.fxdParams->NAV = 0; // no ENOB
}

bool AllWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

TEST_F(DialogsTest, AveragingWindowShowsTheRecordAndTheDynamicRanges) {
    // 1, 10 and 100 averages, each step 1 dB better: 1 dB short of the ideal 2.5 dB per decade.
    auto ref = Slope();
    SetAveraging(*ref->data, {{1, 0}, {9, 20}, {90, 20}});
    TfrmAVR avr(&owner.window, 5.0, 0.0, ref.get());
    EXPECT_EQ(avr.windowTitle(), "/traces/slope.sor");
    EXPECT_TRUE(avr.isHidden());
    EXPECT_EQ(avr.lblX->text(), "X1 = 1, X2 = 100 rep,   Y1 = 8.00, Y2 = 13.00");
    EXPECT_EQ(avr.lblY->text(), "Y0 = 10.00 dB  ENOB = 0.00 dQ = 3.00 dB");
    const std::string db = avr.lblDB->text().toStdString();
    EXPECT_EQ(db.rfind("P0 = -2.00 dB, DRs = 10.00 dB, DRp(", 0), 0u) << db;
    EXPECT_NE(db.find(") = 2.00 dB"), std::string::npos) << db;
    // The 13 highest levels of the last third end at point 1344: -4.688 dB.
    EXPECT_EQ(avr.lblDR98->text(), "DR98(-4.69 dB) = 2.69 dB, DR98(+1.5) = 4.19 dB");
    // The plot: red measured curve, green ideal lines, olive grid.
    const QImage& plot = avr.Picture();
    int red = 0, green = 0, olive = 0;
    for (int y = 0; y < plot.height(); ++y)
        for (int x = 0; x < plot.width(); ++x) {
            const QRgb p = plot.pixel(x, y);
            red += p == qRgb(255, 0, 0);
            green += p == qRgb(0, 128, 0);
            olive += p == qRgb(128, 128, 0);
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(green, 50);
    EXPECT_GT(olive, 200);
    EXPECT_TRUE(plot.save(QString(LUMETRA_DIALOGS_OUTPUT_DIR) + "/averaging_plot.png"));
    avr.show();
    QTest::mouseClick(avr.btnOk, Qt::LeftButton);
    EXPECT_TRUE(avr.isHidden());

    // With the level reference the Y0 line gives both levels.
    SetAveraging(*ref->data, {{1, 0}, {9, 20}, {90, 20}}, 4000);
    avr.Update(ref.get(), 5.0, 0.0);
    EXPECT_EQ(avr.lblY->text(), "Y0 = 6.00 dB / 10.00 dB  ENOB = 0.00 dQ = 3.00 dB");

    // A record of one step: no plot, no dQ, the other lines still written.
    SetAveraging(*ref->data, {{16, 0}});
    avr.Update(ref.get(), 5.0, 0.0);
    EXPECT_EQ(avr.lblX->text(), "X1 = 16, X2 = 16 rep,   Y1 = 7.00, Y2 = 12.00");
    EXPECT_EQ(avr.lblY->text(), "Y0 = 10.00 dB  ENOB = 0.00");
    EXPECT_TRUE(AllWhite(avr.Picture()));
    EXPECT_FALSE(avr.lblDR98->text().isEmpty());

    // Fewer than ten points change nothing.
    auto tiny = Slope(9);
    SetAveraging(*tiny->data, {{1, 0}, {9, 20}});
    avr.Update(tiny.get(), 0.01, 0.0);
    EXPECT_EQ(avr.lblX->text(), "X1 = 16, X2 = 16 rep,   Y1 = 7.00, Y2 = 12.00");
    EXPECT_EQ(avr.windowTitle(), "/traces/slope.sor");

    // 10 to 149 points leave no noise value for DR98.
    auto shorter = Slope(120);
    avr.Update(shorter.get(), 0.1, 0.0);
    EXPECT_EQ(avr.lblDR98->text(), "DR98 = ?");
}

TEST_F(DialogsTest, EqualLevelsLeaveTheHighestLevelsAsTheyAre) {
    // The last third is flat at -20 dB; the lowest level of the trace (-30 dB) is at its start. The
    // first -20 dB takes the top place; each further one meets an equal entry and changes nothing, so
    // the list's last entry keeps the trace's lowest level.
    auto ref = test_traces::MakeRef(600, kKmPerPoint, [](int32_t i) { return i < 10 ? -30.0 : -20.0; });
    ref->FileName = "flat.sor";
    TfrmAVR avr(nullptr, 1.0, 0.1, ref.get());
    const std::string text = avr.lblDR98->text().toStdString();
    EXPECT_EQ(text.rfind("DR98(-30.00 dB) = ", 0), 0u) << text;
}

} // namespace
