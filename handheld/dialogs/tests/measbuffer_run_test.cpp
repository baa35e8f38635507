// The measurement buffer after a real run: two wavelengths measured on the scripted instrument through the
// session's thread, then the panel's buffer button shows the program's own buffer dialog, and the picked
// trace goes into the list.
#include "handheld/dialogs/measbufferdlg.h"

#include "handheld/app/tests/app_fixture.h"
#include "handheld/bars/panel.h"
#include "handheld/kit/question.h"
#include "handheld/kit/screen.h"
#include "handheld/meas/meassession.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

namespace {

class MeasBufferDlgAfterARun : public apptest::AppTest {
protected:
    std::unique_ptr<CLumetraApp> app;
    std::array<std::unique_ptr<TSorData>, 2> traces;

    void SetUp() override {
        AppTest::SetUp();
        hh::SetScreenSize(640, 480);
        hh::SetTextMeasurerOverride(nullptr);
        g_makeMeasSession = [] { return new CMeasSession; };
        g_runMeasBufferDlg = nullptr; // the program installs its own
        AnswerNotices();
        for (int i = 0; i < 2; ++i) {
            traces[static_cast<size_t>(i)] = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(40 + static_cast<uint64_t>(i)));
            traces[static_cast<size_t>(i)]->genParams->NW = static_cast<uint16_t>(i ? 1550 : 1310);
            engine.traces[static_cast<size_t>(i)] = traces[static_cast<size_t>(i)].get();
        }
        engine.stepResults = {0, 0, 10001, 0, 10001}; // two averages of 1310 nm, one of 1550 nm
        engine.result109 = 0;
    }
    void TearDown() override {
        app.reset();
        g_runMeasBufferDlg = nullptr;
        AppTest::TearDown();
    }
    static QString Title(CTraceItem& item) {
        const TwString t = item.GetTitle();
        return QString::fromUtf16(t.text, t.length);
    }
    static std::vector<std::string> TreeTexts(const QTreeWidget& tree) {
        std::vector<std::string> texts;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) texts.push_back(tree.topLevelItem(i)->text(0).toStdString());
        return texts;
    }
};

TEST_F(MeasBufferDlgAfterARun, ListsBothWavelengthsAndTakesThePickedOne) {
    app = std::make_unique<CLumetraApp>();
    ASSERT_TRUE(app->InitInstance({"Lumetra"}));
    Pump();
    CMainFrame& frame = *app->MainFrame();
    ASSERT_TRUE(frame.m_bEngineReady);
    frame.show();
    // Both wavelengths saved as they are measured, as the instrument is mostly used.
    std::filesystem::create_directories(device / "Hard Disk" / "Data");
    ASSERT_NE(g_pMeasSession, nullptr);
    for (size_t slot = 0; slot < 2; ++slot) {
        g_pMeasSession->m_abAutosave[slot] = 1;
        g_pMeasSession->m_astrAutosavePath[slot] = u"\\Hard Disk\\Data\\";
        g_pMeasSession->m_astrAutosavePrefix[slot] = u"meas";
    }
    g_pDoc->OnMeasStart();
    g_pMeasSession->WaitForThread();
    Pump();
    CTraceList& list = *g_pDoc->m_pTraceList;
    ASSERT_EQ(list.GetCount(), 2);
    // The run put 1550 nm at the top; the tree names both, in the list's order.
    EXPECT_EQ(list.GetItem(0)->m_pSorData->genParams->NW, 1550);
    const QString newest = Title(*list.GetItem(0)), older = Title(*list.GetItem(1));
    EXPECT_EQ(older, QStringLiteral("meas_01"));
    EXPECT_EQ(newest, QStringLiteral("meas_02"));
    QTreeWidget& tree = *frame.m_wndControlPanel.m_tree;
    EXPECT_EQ(TreeTexts(tree), (std::vector<std::string>{"meas_02", "meas_01"}));

    int windows = 0, questions = 0;
    OnNextDialog([&](QDialog& d) {
        auto& buffer = dynamic_cast<CMeasBufferDlg&>(d);
        ++windows;
        EXPECT_EQ(buffer.m_list->count(), 2);
        if (buffer.m_list->count() == 2) {
            EXPECT_EQ(buffer.m_list->item(0)->text(), newest);
            EXPECT_EQ(buffer.m_list->item(1)->text(), older);
        }
        EXPECT_EQ(buffer.m_list->currentRow(), 0);
        QApplication::processEvents();
        EXPECT_TRUE(d.grab().save(HANDHELD_DIALOGS_OUTPUT_DIR "/meas_buffer_640x480.png"));
        // The other wavelength of the run is offered: not taken.
        OnNextDialog([&](QDialog& q) {
            auto& question = dynamic_cast<CQuestionDlg&>(q);
            ++questions;
            EXPECT_EQ(question.m_strText, hh::Str(35184));
            question.m_bYes = false;
            return IDOK;
        });
        QTest::keyClick(buffer.m_list, Qt::Key_Down);
        QTest::keyClick(buffer.m_list, Qt::Key_Return);
        return d.result();
    });
    // The panel's buffer button, as a tap.
    QWidget* button = frame.m_wndControlPanel.GetDlgItem(1290);
    ASSERT_NE(button, nullptr);
    if (!button->isVisible()) frame.m_wndControlPanel.ExpandGroup(CControlPanel::kMeasurement, true);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    Pump();
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(questions, 1);
    // A copy of the older (1310 nm) trace, at the end of the list and active.
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.m_nActive, 2);
    EXPECT_EQ(Title(*list.GetItem(2)), older);
    EXPECT_EQ(list.GetItem(2)->m_pSorData->genParams->NW, 1310);
    EXPECT_NE(list.GetItem(2), list.GetItem(1));
    EXPECT_EQ(TreeTexts(tree), (std::vector<std::string>{"meas_02", "meas_01", "meas_01"}));
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace
