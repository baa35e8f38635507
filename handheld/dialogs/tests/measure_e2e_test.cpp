// A measurement set up in the parameters dialog and started from it, as a user does it on the X server:
// the program on a copy of build/sim-handheld, a boardsim process serving the instrument, F11, two clicks,
// the averaging count from its popup, F12. Runs only under Xvfb (its own CTest entry); the offscreen runs
// skip it.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/meas/tests/boardsim_process.h"
#include "handheld/dialogs/measparamsdlg.h"

#include "common/trace/sordata.h"
#include "handheld/bars/panel.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "platform/device/device.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The view's part of a grabbed frame, read at the view's own columns.
struct TGraphShot {
    const QImage& shot;
    const CLumetraView& view;
    QPoint origin = view.mapTo(view.window(), QPoint(0, 0));

    // A column the markers' lines or the event labels' ticks are drawn along, over the trace.
    bool MarkerColumn(int x) const {
        for (int i = 0; i < view.m_markerSet.GetCount(); ++i)
            if (const CMarker* m = view.m_markerSet.GetMarker(i); m->IsVisible() && m->m_nX == x) return true;
        for (const auto& label : view.m_labels.m_pRecords)
            if (label->m_nKind == CGraphLabel::kEvent && label->m_nX == x) return true;
        return false;
    }
    // The columns from..to (those of the markers and the event ticks left out) without a pixel of the
    // colour above the event strip.
    std::vector<int> ColumnsWithout(QRgb colour, int from, int to) const {
        std::vector<int> missing;
        const int rows = view.GetClientHeight() - view.m_eventBar.m_nHeight;
        for (int x = from; x <= to; ++x) {
            if (MarkerColumn(x)) continue;
            bool found = false;
            for (int y = 0; y < rows && !found; ++y) found = (shot.pixel(origin.x() + x, origin.y() + y) & 0xFFFFFF) == (colour & 0xFFFFFF);
            if (!found) missing.push_back(x);
        }
        return missing;
    }
    // The mark's icon stands in the strip at its column (its opaque pixels, the markers' lines left out).
    bool ShowsEventIcon(const CEventMark& mark, bool inverted) const {
        const QImage icon = hh::Bitmap((inverted ? 370 : 189) + mark.GetKind(), QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
        int left = view.m_eventBar.XToPixel(mark.GetX()) - 1;
        if (view.m_eventBar.m_nAlignment == 1) left -= 16;
        if (view.m_eventBar.m_nAlignment == 2) left -= view.m_eventBar.m_nHeight / 2;
        const int top = view.GetClientHeight() - 16;
        int compared = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QRgb want = icon.pixel(x, y);
                if (qAlpha(want) != 255 || MarkerColumn(left + x)) continue;
                ++compared;
                if ((shot.pixel(origin.x() + left + x, origin.y() + top + y) & 0xFFFFFF) != (want & 0xFFFFFF)) return false;
            }
        return compared > 0;
    }
};

class HandheldMeasureE2E : public KitTest {
protected:
    fs::path dir, root, data;
    std::unique_ptr<CLumetraApp> app;

    void SetUp() override {
        KitTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs on an X server only: the CTest entry handheld_dialogs_tests.HandheldMeasureE2E.Xvfb";
        hh::InstallHandheldStrings();
        // The run's notices (saved, not saved) close at once.
        scripted.otherDialogs = [this](QDialog& d) {
            if (dynamic_cast<CNoticeDlg*>(&d) || dynamic_cast<CMessageDlg*>(&d)) return int(IDOK);
            ++scripted.unexpected;
            return int(IDCANCEL);
        };
        hh::SetTextMeasurerOverride(nullptr);
        if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
        std::string tmpl = (fs::temp_directory_path() / "handheld_e2e_XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        root = dir / "root";
        fs::copy(SIM_HANDHELD_ROOT, root, fs::copy_options::recursive);
        data = root / "device" / "Hard Disk" / "Data";
        setenv("LUMETRA_ROOT", root.c_str(), 1);
        setenv("LUMETRA_DATA_ROOT", root.c_str(), 1);
        setenv("LUMETRA_DEVICE_ROOT", (root / "device").c_str(), 1);
        g_makeMeasModule = [](const CString& folder) { return new CMeasModule(folder); };
        g_makeMeasSession = [] { return new CMeasSession; };
    }
    void TearDown() override {
        app.reset();
        unsetenv(plat::kOtdSocketVariable);
        unsetenv("LUMETRA_ROOT");
        unsetenv("LUMETRA_DATA_ROOT");
        unsetenv("LUMETRA_DEVICE_ROOT");
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
        KitTest::TearDown();
    }
    // A key to the focused control of `window` (the X server may not have made it active yet).
    static void Key(QWidget& window, Qt::Key key) {
        QCoreApplication::processEvents();
        QWidget* focus = window.focusWidget();
        QTest::keyClick(focus ? focus : &window, key);
    }
};

TEST_F(HandheldMeasureE2E, ParametersSetInTheDialogAndStartedFromIt) {
    BoardsimProcess boardsim(dir);
    ASSERT_TRUE(boardsim.Ready());
    setenv(plat::kOtdSocketVariable, boardsim.Socket().c_str(), 1);
    OnNextDialog([](QDialog&) { return IDOK; }); // the instrument's identity notice
    app = std::make_unique<CLumetraApp>();
    ASSERT_TRUE(app->InitInstance({"Lumetra"}));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    CMainFrame* frame = app->MainFrame();
    ASSERT_TRUE(frame->m_bEngineReady) << "the simulated instrument did not start";
    frame->show();
    QApplication::setActiveWindow(frame);
    frame->m_pView->setFocus();

    // Autosave of 1310 nm starts off: the user ticks it.
    ASSERT_NE(g_pMeasSession, nullptr);
    g_pMeasSession->m_abAutosave[0] = 0;
    bool shown = false;
    OnNextDialog([&](QDialog& dialog) {
        auto& d = dynamic_cast<CMeasParamsDlg&>(dialog);
        shown = true;
        QTest::mouseClick(d.GetDlgItem(1265), Qt::LeftButton); // 1550 nm not measured
        QTest::mouseClick(d.GetDlgItem(1095), Qt::LeftButton); // autosave of 1310 nm
        EXPECT_FALSE(d.Item<QAbstractButton>(1265)->isChecked());
        EXPECT_TRUE(d.Item<QAbstractButton>(1095)->isChecked());
        d.GetDlgItem(hh::kMeasModeList)->setFocus();
        CMeasParamsDlg::s_nRememberedCheck = 1264;
        for (int i = 0; i < 10; ++i) Key(d, Qt::Key_Down);
        EXPECT_EQ(d.CurrentControl(), 1069);
        // The popup of the averaging counts: the first, with Enter.
        OnNextDialog([](QDialog& popup) {
            auto& p = dynamic_cast<CSelectDlg&>(popup);
            p.m_list->setFocus();
            p.m_list->setCurrentRow(0);
            QTest::keyClick(p.m_list, Qt::Key_Return);
            return popup.result();
        });
        Key(d, Qt::Key_Tab);
        EXPECT_EQ(d.Item<QComboBox>(1069)->currentIndex(), 0);
        Key(d, Qt::Key_F12);
        return d.result();
    });
    QTest::keyClick(frame, Qt::Key_F11);
    ASSERT_TRUE(shown);
    ASSERT_NE(g_pMeasSession, nullptr);
    const auto started = std::chrono::steady_clock::now();
    // Serves the thread's calls on this one until it ends.
    g_pMeasSession->WaitForThread();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << "the run took too long";
    EXPECT_FALSE(g_pMeasSession->IsRunning());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    // One trace, saved under the first autosave name and listed under it.
    const CTraceList& list = *app->Document()->m_pTraceList;
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_FALSE(fs::exists(data / "meas_02.sor"));
    const TwString title = list.GetItem(0)->GetTitle();
    EXPECT_EQ(QString::fromUtf16(title.text, title.length), QStringLiteral("meas_01"));
    TSorData t;
    ASSERT_EQ(t.LoadFromFile((data / "meas_01.sor").c_str()), 0);
    EXPECT_EQ(t.genParams->NW, 1310);
    std::vector<double> km;
    for (int i = 0; t.keyEvents && i < t.keyEvents->events.count; ++i)
        km.push_back(t.LocationKm(t.EventTimeToTraceTime(t.keyEvents->GetEvent(i)->EPT)));
    ASSERT_GE(km.size(), 3u);
    auto near = [&](double at) {
        double best = km.front();
        for (double k : km)
            if (std::fabs(k - at) < std::fabs(best - at)) best = k;
        return best;
    };
    EXPECT_NEAR(near(0.0), 0.0, 0.025);
    EXPECT_NEAR(near(1.0), 1.0, 0.025);
    EXPECT_NEAR(near(4.0), 4.0, 0.025);
    const double pulseKm = TSorBlockFixedParameters::LightTimeToKmAt(t.fxdParams->GroupIndexOrVacuum(), t.fxdParams->PWU[0] * 10.0);
    EXPECT_NEAR(km.back(), 10.0, pulseKm);

    // The panel's tree names the trace.
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("meas_01"));

    // The screen as the user sees it: the trace over the whole fibre, the marks of the connector and the
    // end in the event strip, each at the column the view converts its distance to.
    frame->repaint();
    QCoreApplication::processEvents();
    const QImage shot = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shot.save(HANDHELD_DIALOGS_OUTPUT_DIR "/measure_e2e_640x480.png"));
    const CLumetraView& view = *frame->m_pView;
    const TSorData& drawn = *list.GetItem(0)->m_pSorData;
    ASSERT_NE(drawn.keyEvents, nullptr);
    const int events = drawn.keyEvents->events.count;
    ASSERT_GE(events, 3);
    const TGraphShot graph{shot, view};
    const bool inverted = view.m_pInvertBackground && *view.m_pInvertBackground;
    const QRgb traceColour = ToQColor(inverted ? InvertColor(list.GetItem(0)->m_crColor) : list.GetItem(0)->m_crColor).rgb();
    auto distanceOf = [&](int event) {
        return static_cast<int>(drawn.TimeToDistance(drawn.EventTimeToTraceTime(drawn.keyEvents->GetEvent(event)->EPT)) * 10000);
    };
    const int launch = static_cast<int>(view.m_model.DataToPixelX(distanceOf(0)));
    const int end = static_cast<int>(view.m_model.DataToPixelX(distanceOf(events - 1)));
    EXPECT_GT(end - launch, view.GetClientWidth() / 4) << "the fibre takes a sliver of the graph";
    EXPECT_EQ(graph.ColumnsWithout(traceColour, launch, end), std::vector<int>{});

    int connector = 1;
    for (int i = 1; i < events; ++i)
        if (std::fabs(drawn.LocationKm(drawn.EventTimeToTraceTime(drawn.keyEvents->GetEvent(i)->EPT)) - 1.0) < 0.025) connector = i;
    for (int row : {connector, events - 1}) {
        SCOPED_TRACE(row);
        const CEventMark* mark = nullptr;
        for (int i = 0; i < view.m_eventBar.GetCount(); ++i)
            if (view.m_eventBar.GetMark(i)->GetRow() == row) mark = view.m_eventBar.GetMark(i);
        ASSERT_NE(mark, nullptr) << "the event strip has no mark for the event";
        EXPECT_TRUE(graph.ShowsEventIcon(*mark, inverted));
    }
}

} // namespace
