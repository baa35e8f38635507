// The trace information as the program shows it, for what the field functions alone do not show: the
// view-only form's hidden key hint, lists without a match written back unchanged by OK, the averaging figures
// on the measurement page, and the open dialog's information button.
#include "handheld/dialogs/traceinfodlg.h"

#include "common/trace/sordata.h"
#include "handheld/doc/tests/commands_fixture.h"
#include "handheld/filedlg/opendlg.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

namespace fs = std::filesystem;

// Each test begins with the program started and one trace loaded. The scripts drive the real
// dialog through the menu command, so they cover the path from the stored fields to the widgets
// and back.
class TraceInfoDlgFields : public cmdtest::CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        Start(true);
        AddTraces(1);
    }
    TSorData& Trace() { return *doc->m_pTraceList->GetItem(0)->m_pSorData; }
    // The script is queued before the command is sent, because the command opens the dialog and
    // the script runs while it is open. `act` has to close the dialog itself: its result is read
    // straight afterwards. A dialog of another class makes the reference cast throw.
    void OnInfo(std::function<void(CTraceInfoDlg&)> act) {
        OnNextDialog([act](QDialog& d) {
            act(dynamic_cast<CTraceInfoDlg&>(d));
            return d.result();
        });
        Command(CLumetraDoc::ID_TRACE_INFO);
    }
    // The cast is unchecked, so `id` must name a line edit, not one of the lists.
    static QString Text(CTraceInfoDlg& d, int id) { return static_cast<QLineEdit*>(d.Field(id))->text(); }
};

TEST_F(TraceInfoDlgFields, ViewOnlyHidesTheKeyboardAndItsKeyButKeepsTheTabHint) {
    for (uint8_t running : {0, 1}) {
        SCOPED_TRACE(running);
        g_pMeasSession->m_bRunning = running;
        OnInfo([&](CTraceInfoDlg& d) {
            // With `running` 0 all three controls are expected visible, with 1 all three hidden.
            // The hint below is expected in both passes.
            for (int id : {CTraceInfoDlg::kKeyboard, CTraceInfoDlg::kKeyboardEquals, CTraceInfoDlg::kKeyboardPicture})
                EXPECT_EQ(d.GetDlgItem(id)->isVisible(), !running) << id;
            EXPECT_TRUE(d.GetDlgItem(CTraceInfoDlg::kHint)->isVisible());
            QTest::keyClick(&d, Qt::Key_Escape);
        });
    }
    // The session is reached through a global pointer, so the flag is put back for whatever runs
    // next.
    g_pMeasSession->m_bRunning = 0;
}

TEST_F(TraceInfoDlgFields, ListsWithoutAMatchKeepTheStoredCodesOnOk) {
    // None of these three codes has an entry in its list, so each list opens with index -1.
    Trace().genParams->FT = 650;
    Trace().genParams->CDF = TString("xx");
    Trace().fxdParams->TT = TString("ZZ");
    OnInfo([](CTraceInfoDlg& d) {
        for (int id : {CTraceInfoDlg::kFibreType, CTraceInfoDlg::kCondition, CTraceInfoDlg::kTraceType})
            EXPECT_EQ(static_cast<QComboBox*>(d.Field(id))->currentIndex(), -1) << id;
        // One real edit gives OK something to write. Without it, unchanged codes could also mean
        // that OK had written nothing.
        static_cast<QLineEdit*>(d.Field(1002))->setText(QStringLiteral("Line 4"));
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_STREQ(Trace().genParams->CID.text, "Line 4"); // OK did write
    EXPECT_EQ(Trace().genParams->FT, 650);
    EXPECT_STREQ(Trace().genParams->CDF.text, "xx");
    EXPECT_STREQ(Trace().fxdParams->TT.text, "ZZ");
}

TEST_F(TraceInfoDlgFields, TheMeasurementPageShowsTheAveraging) {
    // By time, 1250 tenths of a second are 125 s, shown as 02:05. By count, 65536 / 4096 gives 16.
    const struct {
        bool byTime;
        int at, nav, nasf;
        QString shown;
    } cases[] = {{true, 1250, 0, 1, "02:05"}, {false, 0, 65536, 4096, "16"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        TSorData& t = Trace();
        // Bit 0x8000 selects averaging by time. The arithmetic is done in int, hence the cast back
        // to 16 bits.
        t.ozmParams->flags = static_cast<uint16_t>(c.byTime ? t.ozmParams->flags | 0x8000u : t.ozmParams->flags & ~0x8001u);
        t.fxdParams->AT = c.at;
        t.fxdParams->NAV = static_cast<uint32_t>(c.nav);
        t.ozmParams->NASF = static_cast<uint16_t>(c.nasf);
        OnInfo([&](CTraceInfoDlg& d) {
            // The dialog opens on tab 0, so two steps right reach the measurement page, tab 2.
            QTest::keyClick(&d, Qt::Key_Right);
            QTest::keyClick(&d, Qt::Key_Right);
            EXPECT_EQ(d.CurrentTab(), 2);
            EXPECT_EQ(Text(d, 1158), c.shown);
            EXPECT_EQ(d.Field(1157)->property("text").toString(), hh::Str(c.byTime ? 32905 : 32906));
            QTest::keyClick(&d, Qt::Key_Escape);
        });
    }
}

TEST_F(TraceInfoDlgFields, TheOpenDialogsInformationButtonShowsIt) {
    const fs::path folder = device / "Hard Disk" / "Data";
    fs::create_directories(folder);
    ASSERT_EQ(Trace().SaveToFile((folder / "span_9.sor").c_str()), 0);
    COpenFileDlg open(nullptr, QStringLiteral("\\Hard Disk\\Data\\span_9.sor"));
    int shown = 0;
    OnNextDialog([&](QDialog& d) {
        QCoreApplication::sendPostedEvents();
        // The inner script is queued from within the outer one, since the click opens the
        // information dialog while the open dialog is still running.
        OnNextDialog([&](QDialog& info) {
            auto& i = dynamic_cast<CTraceInfoDlg&>(info);
            ++shown;
            EXPECT_EQ(i.m_bViewOnly, 1);
            EXPECT_EQ(i.windowTitle(), QStringLiteral("span_9"));
            EXPECT_FALSE(i.GetDlgItem(IDOK)->isVisible());
            QTest::keyClick(&info, Qt::Key_Escape);
            return info.result();
        });
        QTest::mouseClick(static_cast<COpenFileDlg&>(d).GetDlgItem(COpenFileDlg::kInformation), Qt::LeftButton);
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    open.DoModal();
    // The checks inside the inner script count only if it ran, and this proves that it ran exactly
    // once.
    EXPECT_EQ(shown, 1);
}

} // namespace
