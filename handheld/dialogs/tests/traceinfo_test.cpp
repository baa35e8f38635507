// The trace information (field texts as functions of the trace, the dialog through command 1131 and the
// file dialogs' information) and the measurement buffer dialog, with the keyboard and the group question
// scripted, on generated traces.
#include "handheld/dialogs/measbufferdlg.h"
#include "handheld/dialogs/traceinfodlg.h"

#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/controls/keyboard.h"
#include "handheld/doc/tests/commands_fixture.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/filedlg/traceinfo.h"
#include "handheld/kit/question.h"
#include "handheld/util/globals.h"
#include "platform/core/cp1251.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>

#include <cstdlib>
#include <ctime>

namespace {

namespace fs = std::filesystem;

// These functions need no dialog or running program: each maps a stored value to a list position
// or a text, with -1 for a value that has no entry.
TEST(TraceInfoTexts, ListsAndTimes) {
    const struct {
        // Reading and writing are not exact inverses. 654 and 655 share item 3, and item 3 is
        // written as 655, so a trace stored with 654 changes its code once written. 650 and 656
        // lie just outside the list and give -1 both ways.
        int ft, item, written;
    } fibre[] = {{651, 0, 651}, {652, 1, 652}, {653, 2, 653}, {654, 3, 655}, {655, 3, 655}, {650, -1, -1}, {656, -1, -1}};
    for (const auto& f : fibre) {
        EXPECT_EQ(hh::FibreTypeItem(f.ft), f.item) << f.ft;
        EXPECT_EQ(hh::FibreTypeCode(f.item), f.written) << f.ft;
    }
    // Lower-case "bc" and "rf" find their entries just as upper-case "OT" does.
    EXPECT_EQ(hh::ConditionItem("bc"), 0);
    EXPECT_EQ(hh::ConditionItem("OT"), 2);
    EXPECT_EQ(hh::ConditionItem("XX"), -1);
    EXPECT_EQ(hh::TraceTypeItem("rf"), 3);
    EXPECT_EQ(hh::TraceTypeItem(""), -1);
    // The argument counts tenths of a second: 1250 is 125 s, or 02:05. Minutes do not roll over
    // into hours, so 36000, a full hour, reads 60:00.
    EXPECT_EQ(hh::AveragingTimeText(1250), QStringLiteral("02:05"));
    EXPECT_EQ(hh::AveragingTimeText(36000), QStringLiteral("60:00"));
    // The stamp is formatted in local time, so the zone is pinned to UTC for one check and then
    // restored. The old value is copied into a string because setenv may invalidate the pointer
    // getenv returned; afterwards `tz` serves only to tell an unset variable from a set one.
    const char* tz = std::getenv("TZ");
    const std::string saved = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(hh::FormatDateStamp(1700000000), QStringLiteral("14.11.2023   22:13:20"));
    if (tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library has to reread the variable, or later tests would go on in UTC.
    tzset();
}

// The default seed is fixed, so the tests ask for the same scenario on each run. Expected texts
// are still computed from the trace's own fields rather than written out as constants.
std::unique_ptr<TSorData> Generated(uint64_t seed = 3) {
    sim::fibre::SorOptions options;
    options.keyEvents = false;
    return sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(seed), options);
}

// The same trace is read twice, first in kilometres with both flag bits clear, then in feet with
// both set, so that each figure is seen in both of its forms.
TEST(TraceInfoTexts, MeasurementAndAnalysisFigures) {
    auto t = Generated();
    TDistanceUnit km(TDistanceUnit::kKm), ft(TDistanceUnit::kFeet);
    // `AW` holds tenths of the unit of `NW`: a nominal 1550 would be stored as 15500 and shown as
    // 1550.0.
    t->fxdParams->AW = static_cast<int16_t>(t->genParams->NW * 10);
    t->fxdParams->NAV = 65536;
    t->ozmParams->NASF = 4096;
    // Clears two choices at once: 0x8000, averaging by time, and 0x0004, high resolution. With the
    // first clear, the averaging text is `NAV` / `NASF`, here 65536 / 4096 = 16.
    t->ozmParams->flags = static_cast<uint16_t>(t->ozmParams->flags & ~0x8004u);
    hh::TTraceInfoTexts x = hh::ReadTraceInfo(*t, &km);
    EXPECT_EQ(x.exactWavelength, QString::asprintf("%d.0", t->genParams->NW)) << "the laser on its nominal wavelength";
    EXPECT_FALSE(x.byTime);
    EXPECT_EQ(x.averaging, QStringLiteral("16"));
    EXPECT_FALSE(x.highResolution);
    EXPECT_EQ(x.index, QString::asprintf("%.5f", t->fxdParams->GI * 1e-5));
    EXPECT_EQ(x.ct, QString::asprintf("%.3f", t->ozmParams->CT / 1000.0));
    // The sign is turned round for display: a stored -40000 would read 40.000.
    EXPECT_EQ(x.rt, QString::asprintf("%.3f", -t->fxdParams->RT / 1000.0));
    // The length of the fraction is taken only if the text has exactly one point; otherwise 0 is
    // compared with 5 and the check fails.
    EXPECT_EQ(x.start.count('.') == 1 ? x.start.section('.', 1).size() : 0, 5); // km: five decimals
    // Zero means that no exact wavelength is stored, and the nominal one is shown in its place
    // instead of 0.0.
    t->fxdParams->AW = 0;
    EXPECT_EQ(hh::ReadTraceInfo(*t, &km).exactWavelength, QString::asprintf("%d.0", t->genParams->NW)) << "none stored: the nominal";

    // Twelve tenths above nominal, so the text must end up 1.2 higher.
    t->fxdParams->AW = static_cast<int16_t>(t->genParams->NW * 10 + 12);
    t->fxdParams->AT = 1250;
    // `NAV` and `NASF` keep their earlier values, so a reader that ignored the bit would still
    // give 16 instead of 02:05.
    t->ozmParams->flags = static_cast<uint16_t>(t->ozmParams->flags | 0x8004u);
    x = hh::ReadTraceInfo(*t, &ft);
    EXPECT_EQ(x.exactWavelength, QString::asprintf("%.1f", t->genParams->NW + 1.2));
    EXPECT_TRUE(x.byTime);
    EXPECT_EQ(x.averaging, QStringLiteral("02:05"));
    EXPECT_TRUE(x.highResolution);
    // `CT` is a figure per kilometre, so in feet it is rescaled to the chosen unit and not merely
    // relabelled.
    EXPECT_EQ(x.ct, QString::asprintf("%.3f", ft.PerKmToPerUnit(t->ozmParams->CT / 1000.0)));
    EXPECT_EQ(x.resolution, QString::asprintf("%.2lg", ft.KmToFine(t->fxdParams->GetPointSpacingKm())));
}

// A list without a selection must leave the stored code alone, while the texts are written
// regardless.
TEST(TraceInfoTexts, AListWithoutAMatchKeepsItsStoredValue) {
    auto t = Generated();
    t->genParams->FT = 650;
    t->genParams->CDF = TString("xx");
    t->fxdParams->TT = TString("ZZ");
    // A default description has no entry selected in its three lists. Only the cable name is
    // filled in, to show that the call does write.
    hh::TTraceDescription d;
    d.cable = QStringLiteral("Кабель 1");
    hh::WriteDescription(*t, d);
    EXPECT_EQ(t->genParams->FT, 650);
    EXPECT_STREQ(t->genParams->CDF.text, "xx");
    EXPECT_STREQ(t->fxdParams->TT.text, "ZZ");
    EXPECT_EQ(QString::fromStdU16String(plat::Cp1251ToUtf16(t->genParams->CID.text)), QStringLiteral("Кабель 1"));
    // With entries selected the same call replaces all three codes: item 3 becomes 655, item 1
    // "RC" and item 2 "DT".
    d.fibreType = 3, d.condition = 1, d.traceType = 2;
    hh::WriteDescription(*t, d);
    EXPECT_EQ(t->genParams->FT, 655);
    EXPECT_STREQ(t->genParams->CDF.text, "RC");
    EXPECT_STREQ(t->fxdParams->TT.text, "DT");
}

// Adds to the common command fixture what these tests repeat: traces sharing a group, a script for
// the information dialog, and scripted answers to the group question. Scripts are queued before
// the action that opens their dialog.
class TraceInfoDlg : public cmdtest::CommandsTest {
protected:
    // The program with `n` traces of one group, trace 0 active.
    void StartWith(int n) {
        Start(true);
        AddTraces(n);
        // The number itself does not matter, only that the traces share it: that makes OK ask
        // about the rest of the group.
        for (int i = 0; i < n; ++i) doc->m_pTraceList->GetItem(i)->m_nGroup = 5007;
        // Cleared after the traces are added, so that a flag found set later can only come from
        // what the test did.
        doc->m_bTracesChanged = 0;
    }
    TSorData& Trace(int i) { return *doc->m_pTraceList->GetItem(i)->m_pSorData; }
    static QString Cid(const TSorData& t) { return QString::fromStdU16String(plat::Cp1251ToUtf16(t.genParams->CID.text)); }
    // `act` runs while the dialog is open and must close it, since the result is read as soon as
    // it returns.
    void OnInfo(std::function<void(CTraceInfoDlg&)> act) {
        OnNextDialog([act](QDialog& d) {
            act(dynamic_cast<CTraceInfoDlg&>(d));
            return d.result();
        });
        Command(CLumetraDoc::ID_TRACE_INFO);
    }
    // The group question answered: 1 "Да", 0 "Нет", -1 Esc.
    void Answer(int answer, int* asked) {
        // The answer is given through `m_bYes` and the returned code, with no key pressed. Esc
        // returns before `m_bYes` is touched. `asked` is kept as a pointer and must outlive the
        // dialog.
        OnNextDialog([answer, asked](QDialog& d) {
            auto& q = dynamic_cast<CQuestionDlg&>(d);
            ++*asked;
            if (answer < 0) return IDCANCEL;
            q.m_bYes = answer == 1;
            return IDOK;
        });
    }
    static void SetField(CTraceInfoDlg& d, int id, const QString& text) { static_cast<QLineEdit*>(d.Field(id))->setText(text); }
};

TEST_F(TraceInfoDlg, TheDescriptionPageShowsTheActiveTraceAndOkWritesTheGroupAsAnswered) {
    // Each row gives the number of traces, the answers in order, and which traces must then hold
    // the new description. A lone trace raises no question. One "Нет" or "Да" settles the whole
    // group: with three traces, a single question is expected. After Esc a second question is
    // expected, so the row {-1, 0} uses two answers and ends with traces 0 and 1 written and trace
    // 2 untouched.
    const struct {
        int traces;
        std::vector<int> answers;
        std::vector<bool> written;
    } cases[] = {
        {1, {}, {true}},
        {3, {0}, {true, false, false}},
        {3, {1}, {true, true, true}},
        {3, {-1, 0}, {true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traces);
        // The program of the previous row is taken down before the next one starts, so no traces
        // carry over.
        app.reset();
        StartWith(c.traces);
        // 654 is chosen because it shows as item 3 but is written back as 655, which makes the
        // write visible in the code as well as in the texts.
        Trace(0).genParams->FT = 654;
        Trace(0).genParams->CDF = TString("bc");
        int asked = 0;
        OnInfo([&](CTraceInfoDlg& d) {
            EXPECT_EQ(d.m_tabCtrl->count(), 4);
            EXPECT_EQ(d.m_tabCtrl->shape(), QTabBar::RoundedSouth);
            // The tabs hang below the pages, so the bar must begin under the bottom edge of the
            // page.
            EXPECT_GT(d.m_tabCtrl->y(), d.Page(0)->geometry().bottom());
            EXPECT_EQ(hh::ControlId(d.focusWidget()), 1002);
            EXPECT_EQ(static_cast<QComboBox*>(d.Field(1142))->currentIndex(), 3);
            EXPECT_EQ(static_cast<QComboBox*>(d.Field(1143))->currentText(), QStringLiteral("при прокладке"));
            EXPECT_FALSE(static_cast<QLineEdit*>(d.Field(1001))->text().isEmpty());
            SetField(d, 1002, QStringLiteral("Кабель 7"));
            SetField(d, 1154, QStringLiteral("M-1"));
            // All answers are queued before Return is pressed, because the questions open while
            // that key press is still being handled.
            for (int a : c.answers) Answer(a, &asked);
            QTest::keyClick(&d, Qt::Key_Return);
        });
        EXPECT_EQ(asked, static_cast<int>(c.answers.size()));
        for (int i = 0; i < c.traces; ++i) {
            // Compares two truth values, so a trace written against the answer fails just as one
            // left out does.
            EXPECT_EQ(Cid(Trace(i)) == QStringLiteral("Кабель 7"), c.written[static_cast<size_t>(i)]) << i;
            if (c.written[static_cast<size_t>(i)]) {
                EXPECT_EQ(Trace(i).genParams->FT, 655) << i;
                EXPECT_STREQ(Trace(i).supParams->OMSN.text, "M-1");
            }
        }
        // The dialog saves no file and sets no flag of the document.
        EXPECT_EQ(doc->m_bTracesChanged, 0);
    }
}

TEST_F(TraceInfoDlg, KeysChangeTabsAndMoveOnlyOnTheDescriptionPage) {
    StartWith(1);
    OnInfo([&](CTraceInfoDlg& d) {
        // Keys go to whichever widget holds the focus at that moment, as they would from the real
        // keypad; the dialog itself is the fallback when none does.
        auto key = [&](Qt::Key k) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, k); };
        key(Qt::Key_Down);
        EXPECT_EQ(hh::ControlId(d.focusWidget()), 1003);
        key(Qt::Key_Up);
        // The first Up undoes the Down and returns to 1002, the first field; the second goes past
        // it to the last one, 1123.
        key(Qt::Key_Up);
        EXPECT_EQ(hh::ControlId(d.focusWidget()), 1123); // wrapped
        // Unlike the fields, the tabs do not wrap: Left on the first and, further down, Right on
        // the last stay where they are.
        key(Qt::Key_Left);
        EXPECT_EQ(d.CurrentTab(), 0);
        for (int tab = 1; tab < 4; ++tab) {
            key(Qt::Key_Right);
            EXPECT_EQ(d.CurrentTab(), tab);
            EXPECT_TRUE(d.Page(tab)->isVisible());
            EXPECT_FALSE(d.Page(0)->isVisible());
            // On the other three pages Up, Down and Tab must leave the focus alone.
            QWidget* before = d.focusWidget();
            key(Qt::Key_Down);
            key(Qt::Key_Up);
            key(Qt::Key_Tab); // no keyboard opens
            EXPECT_EQ(d.focusWidget(), before);
        }
        key(Qt::Key_Right);
        EXPECT_EQ(d.CurrentTab(), 3);
        key(Qt::Key_Escape);
    });
    // A keyboard opened by one of the Tab presses would have had no script waiting and would be
    // counted here.
    EXPECT_EQ(scripted.unexpected, 0);
}

TEST_F(TraceInfoDlg, ACyrillicCommentWrittenAndSavedReadsTheSame) {
    StartWith(1);
    QString prompt;
    OnInfo([&](CTraceInfoDlg& d) {
        // Up from the first field wraps round to the comment, the last one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_EQ(hh::ControlId(d.focusWidget()), 1123);
        // Queued before Tab is pressed, because Tab opens the keyboard from inside the key
        // handling.
        OnNextDialog([&](QDialog& k) {
            auto& keyboard = dynamic_cast<CKeyboardDlg&>(k);
            prompt = keyboard.GetDlgItemText(CKeyboardDlg::kPrompt);
            auto* edit = static_cast<QLineEdit*>(keyboard.GetDlgItem(CKeyboardDlg::kEdit));
            edit->setText(QStringLiteral("Муфта у опоры №5"));
            // Setting the text from code does not emit `textEdited`, so the signal is sent by hand
            // to make the change look like typing.
            emit edit->textEdited(edit->text());
            keyboard.OnOK();
            return keyboard.result();
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(static_cast<QLineEdit*>(d.Field(1123))->text(), QStringLiteral("Муфта у опоры №5"));
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(prompt, QStringLiteral("КОММЕНТАРИИ"));
    const fs::path file = dir / "comment.sor";
    ASSERT_EQ(Trace(0).SaveToFile(file.c_str()), 0);
    // Reading into a fresh object proves that the text went through the file, including "№", which
    // code page 1251 can hold.
    TSorData back;
    ASSERT_EQ(back.LoadFromFile(file.c_str()), 0);
    EXPECT_EQ(QString::fromStdU16String(plat::Cp1251ToUtf16(back.genParams->CMT.text)), QStringLiteral("Муфта у опоры №5"));
}

TEST_F(TraceInfoDlg, ViewOnlyWhileMeasuringAndFromTheFileDialogs) {
    StartWith(2);
    g_pMeasSession->m_bRunning = 1;
    OnInfo([&](CTraceInfoDlg& d) {
        EXPECT_EQ(d.m_bViewOnly, 1);
        EXPECT_FALSE(d.GetDlgItem(IDOK)->isVisible());
        EXPECT_FALSE(d.GetDlgItem(CTraceInfoDlg::kKeyboard)->isVisible());
        EXPECT_FALSE(d.GetDlgItem(CTraceInfoDlg::kKeyboardPicture)->isVisible());
        EXPECT_EQ(d.GetDlgItemText(IDCANCEL), QStringLiteral("Выход = ESC"));
        // The text is forced into the field from code. Return must then neither close the dialog
        // nor write it, and the check after the dialog confirms that the trace does not hold it.
        SetField(d, 1002, QStringLiteral("x"));
        QTest::keyClick(&d, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
    });
    // The flag belongs to a global session and would make the second half view-only for the wrong
    // reason.
    g_pMeasSession->m_bRunning = 0;
    EXPECT_NE(Cid(Trace(0)), QStringLiteral("x"));

    // The open-file dialog's information button runs this dialog, view-only, titled by the file.
    const fs::path folder = device / "Hard Disk" / "Data";
    fs::create_directories(folder);
    ASSERT_EQ(Trace(1).SaveToFile((folder / "line_3.sor").c_str()), 0);
    OnNextDialog([&](QDialog& d) {
        auto& info = dynamic_cast<CTraceInfoDlg&>(d);
        EXPECT_EQ(info.m_bViewOnly, 1);
        EXPECT_EQ(info.windowTitle(), QStringLiteral("line_3"));
        // The index is stored as an integer in units of 1e-5, hence the five decimals. A matching
        // value shows that the page was filled from the saved file.
        EXPECT_EQ(static_cast<QLineEdit*>(info.Field(1175))->text(), QString::asprintf("%.5f", Trace(1).fxdParams->GI * 1e-5));
        return IDCANCEL;
    });
    hh::ShowTraceFileInformation(QStringLiteral("\\Hard Disk\\Data\\line_3.sor"));
}

TEST_F(TraceInfoDlg, TheScreenOfTwoTracesOfOneGroup) {
    for (int width : {640, 800}) {
        SCOPED_TRACE(width);
        app.reset();
        // The size is set before the program starts, so that its windows are laid out for it.
        // Removing the measurer override lets the real fonts decide the widths checked below.
        hh::SetScreenSize(width, 480);
        hh::SetTextMeasurerOverride(nullptr);
        StartWith(2);
        Trace(0).genParams->CID = TString("Line-7");
        doc->m_pTraceList->GetItem(0)->m_strPath = TwString(u"\\Hard Disk\\Data\\meas_01.sor");
        OnInfo([&](CTraceInfoDlg& d) {
            // Pending layout and paint events are handled first, or the geometry could still be
            // stale.
            QApplication::processEvents();
            EXPECT_TRUE(QRect(0, 0, width, 480).contains(d.geometry()));
            EXPECT_EQ(d.windowTitle(), QStringLiteral("meas_01"));
            // Every tab whole in the bar.
            for (int i = 0; i < d.m_tabCtrl->count(); ++i)
                EXPECT_LE(d.m_tabCtrl->tabRect(i).right(), d.m_tabCtrl->width()) << i;
            for (QWidget* w : d.findChildren<QLabel*>()) {
                auto* l = static_cast<QLabel*>(w);
                // Labels of hidden pages, wrapped labels and empty ones are skipped, since a
                // one-line width says nothing about them. The check below allows one pixel for
                // rounding.
                if (!l->isVisibleTo(&d) || l->wordWrap() || l->text().isEmpty()) continue;
                EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width() + 1) << l->text().toStdString();
            }
            if (width == 640) {
                EXPECT_TRUE(d.grab().save(HANDHELD_DIALOGS_OUTPUT_DIR "/trace_info_640x480.png"));
                QTest::keyClick(&d, Qt::Key_Right);
                QTest::keyClick(&d, Qt::Key_Right);
                EXPECT_TRUE(d.grab().save(HANDHELD_DIALOGS_OUTPUT_DIR "/trace_info_measurement_640x480.png"));
            }
            QTest::keyClick(&d, Qt::Key_Escape);
        });
    }
}

// ---- the measurement buffer

class MeasBufferDlg : public cmdtest::CommandsTest {
protected:
    // Owns the traces, while the dialog is handed plain pointers. They stay valid for the whole
    // test: when this vector grows it moves the owners, not the objects.
    std::vector<std::unique_ptr<CTraceItem>> items;
    std::vector<CTraceItem*> Buffer(std::initializer_list<const char16_t*> names) {
        std::vector<CTraceItem*> v;
        for (const char16_t* n : names) {
            items.push_back(std::make_unique<CTraceItem>(TwString(n)));
            v.push_back(items.back().get());
        }
        return v;
    }
};

TEST_F(MeasBufferDlg, PicksALineOnlyWhenOneIsSelected) {
    CMeasBufferDlg empty(nullptr, {});
    OnNextDialog([](QDialog& d) {
        auto& b = dynamic_cast<CMeasBufferDlg&>(d);
        EXPECT_EQ(b.m_list->count(), 0);
        // With no line selected, neither Return nor the extract button may close the dialog; Esc
        // is the way out and gives IDCANCEL.
        QTest::keyClick(&d, Qt::Key_Return);
        QTest::mouseClick(b.GetDlgItem(CMeasBufferDlg::kExtract), Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    EXPECT_EQ(empty.DoModal(), IDCANCEL);

    for (int width : {640, 800}) {
        hh::SetScreenSize(width, 480);
        hh::SetTextMeasurerOverride(nullptr);
        // The names run backwards on purpose: the list must keep the order it was given and show
        // each path without folder or extension.
        CMeasBufferDlg dlg(nullptr, Buffer({u"\\Hard Disk\\Data\\meas_03.sor", u"\\Hard Disk\\Data\\meas_02.sor",
                                            u"\\Hard Disk\\Data\\meas_01.sor"}));
        OnNextDialog([](QDialog& d) {
            auto& b = dynamic_cast<CMeasBufferDlg&>(d);
            EXPECT_EQ(b.windowTitle(), QStringLiteral("Буфер измерений"));
            EXPECT_EQ(b.m_list->count(), 3);
            EXPECT_EQ(b.m_list->item(0)->text(), QStringLiteral("meas_03"));
            EXPECT_EQ(b.m_list->currentRow(), 0);
            // From row 0 two steps down reach row 2, and Return accepts it, so `m_nSelection` is
            // the zero-based index 2.
            QTest::keyClick(b.m_list, Qt::Key_Down);
            QTest::keyClick(b.m_list, Qt::Key_Down);
            QTest::keyClick(b.m_list, Qt::Key_Return);
            return d.result();
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.m_nSelection, 2);
    }
}

} // namespace
