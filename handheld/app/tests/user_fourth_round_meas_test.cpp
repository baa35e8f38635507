// Lumetra as a user meets it, fourth round, around a run on the simulated instrument of model 620: the
// default markers' read-out of a measured and of an opened trace, the pulses the settings offer (and a
// stored one the board cannot fire), and the point spacing the panel names while a short pulse averages.
// Pictures stay in the build folder.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_fourth_round_fixture.h"

#include "common/ini/ini.h"
#include "common/trace/sordata.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/colorctl.h"
#include "handheld/dialogs/measparamsdlg.h"
#include "handheld/kit/dialog.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/meas/meassession.h"
#include "handheld/view/view.h"

#include <QComboBox>
#include <QTest>

#include <QListWidget>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace apptest {
namespace {

namespace fs = std::filesystem;

// The analysis page's point spacing and pulse.
constexpr int kSpacingText = 1020;
constexpr int kPulseText = 1015;
// The pulse lists of the settings window's three wavelength columns.
constexpr int kPulseLists[] = {1070, 1077, 1087};

std::string Picture(const std::string& name) {
    return std::string(HANDHELD_APP_OUTPUT_DIR) + "/fourth_round_" + name + "_" + std::to_string(hh::ScreenWidth()) + "x480.png";
}

// Every laser's stored pulse set to row `row` of the model's pulse list (0: 10 ns, 2: 100 ns).
void StorePulseRow(const fs::path& root, int row) {
    const fs::path file = root / "etc" / "laser620.ini";
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    for (std::string line; std::getline(in, line);)
        out << (line.rfind("IniTP=", 0) == 0 ? "IniTP=" + std::to_string(row) : line) << '\n';
    in.close();
    std::ofstream(file, std::ios::binary) << out.str();
}

// The trace's wavelength, 0 without one.
int Wavelength(const TSorData* t) { return t && t->genParams ? t->genParams->NW : 0; }

// The pulse lists of the settings window as F11 opens it (closed again by its cancel), with each list's
// selection and empty text.
struct TPulseLists {
    std::vector<QStringList> items;
    std::vector<int> selected;
    std::vector<QString> shownEmpty;
};
// Reads the lists from the settings window `d` and closes it by its cancel.
int ReadPulseLists(QDialog& d, TPulseLists& lists, const std::string& picture) {
    for (int id : kPulseLists) {
        auto* combo = qobject_cast<QComboBox*>(static_cast<CDialogBase&>(d).GetDlgItem(id));
        if (!combo || !combo->isEnabled()) continue;
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        lists.items.push_back(items);
        lists.selected.push_back(combo->currentIndex());
        lists.shownEmpty.push_back(combo->placeholderText());
    }
    d.grab().save(QString::fromStdString(Picture(picture)));
    return int(IDCANCEL);
}

// F11 on the graph.
void OpenSettings(CMainFrame* frame) {
    QApplication::setActiveWindow(frame);
    frame->m_pView->setFocus();
    QTest::keyClick(frame, Qt::Key_F11);
    Pump();
}

// The 1310 nm column's lists and its radio of averaging by time.
constexpr int kPulseList = 1070, kResolutionList = 1071, kCountList = 1069, kTimeList = 1075;

QStringList Items(CMeasParamsDlg& d, int id) {
    QStringList items;
    for (int i = 0; i < d.List(id)->count(); ++i) items << d.List(id)->itemText(i);
    return items;
}

// The .sor files of the data folder, by name.
std::set<std::string> SavedFiles(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".sor") names.insert(e.path().filename().string());
    return names;
}

// The 1310 nm trace a run saved: the one file of that wavelength not in `before`.
std::unique_ptr<TSorData> Saved1310(const fs::path& folder, const std::set<std::string>& before) {
    std::unique_ptr<TSorData> found;
    for (const std::string& name : SavedFiles(folder)) {
        if (before.count(name)) continue;
        auto sor = std::make_unique<TSorData>();
        if (sor->LoadFromFile((folder / name).c_str()) == 0 && Wavelength(sor.get()) == 1310) {
            EXPECT_EQ(found, nullptr) << "two new 1310 nm files";
            found = std::move(sor);
        }
    }
    return found;
}

// "mm:ss" in seconds.
int Seconds(const QString& text) { return text.section(':', 0, 0).toInt() * 60 + text.section(':', 1, 1).toInt(); }

} // namespace

// Item `text` of the settings window's list `id` chosen with the keys: the list focused, Tab for its pop-up,
// the line and Enter.
void UserFourthRound::ChooseInSettings(CMeasParamsDlg& d, int id, const QString& text) {
    d.List(id)->setFocus();
    bool offered = false;
    OnNextDialog([&](QDialog& popup) {
        auto& p = dynamic_cast<CSelectDlg&>(popup);
        const QList<QListWidgetItem*> lines = p.m_list->findItems(text, Qt::MatchExactly);
        offered = !lines.empty();
        if (offered) p.m_list->setCurrentItem(lines.front());
        QTest::keyClick(&popup, offered ? Qt::Key_Return : Qt::Key_Escape);
        return popup.result();
    });
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, Qt::Key_Tab);
    EXPECT_TRUE(offered) << text.toStdString() << " not offered";
    EXPECT_EQ(d.List(id)->currentText(), text);
}

// Item: the settings window's resolutions are the spacings the traces will have: a pulse shorter than two
// points of a cycle's raster is sampled with more phases, and one item stands for cycles the pulse samples
// alike. The pulse chosen in the window (from 1000 ns, the stored one) changes the list at once; each item
// chosen, run and saved, is the spacing in the saved file, to the item's rounding. Model 620 at 20 km (its
// cycles' rasters 10.16 and 20.32 m).
TEST_P(UserFourthRound, TheResolutionsOfferedAreTheSpacingOfTheSavedTrace) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    AnswerNotices();
    const struct {
        const char* pulse;
        QStringList offered;
    } cases[] = {
        {"1000", {"Авто", "10.00", "20.00"}}, // one phase each
        {"300", {"Авто", "10.00"}},           // one phase and two: 10.16 m alike
        {"100", {"Авто", "5.10"}},            // two phases and four: 5.08 m alike
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pulse);
        for (qsizetype item = 1; item < c.offered.size(); ++item) {
            const QString chosen = c.offered[item];
            SCOPED_TRACE(chosen.toStdString());
            QStringList offered;
            OnNextDialog([&](QDialog& dialog) {
                auto& d = dynamic_cast<CMeasParamsDlg&>(dialog);
                ChooseInSettings(d, kPulseList, c.pulse);
                offered = Items(d, kResolutionList);
                if (offered == c.offered) ChooseInSettings(d, kResolutionList, chosen);
                d.grab().save(QString::fromStdString(Picture(std::string("resolution_") + c.pulse + "ns_" + chosen.toStdString())));
                QTest::keyClick(&d, Qt::Key_Return);
                return d.result();
            });
            OpenSettings(frame);
            ASSERT_EQ(offered, c.offered);
            const std::set<std::string> before = SavedFiles(board->data);
            MeasureToEnd(frame);
            const std::unique_ptr<TSorData> saved = Saved1310(board->data, before);
            ASSERT_NE(saved, nullptr);
            EXPECT_EQ(saved->fxdParams->PWU[0], std::stoi(c.pulse));
            // The list rounds to two figures below 10 m, to whole metres above.
            const double metres = saved->fxdParams->GetPointSpacingKm() * 1000.0;
            EXPECT_NEAR(metres, chosen.toDouble(), chosen.toDouble() < 10 ? 0.05 : 0.5);
        }
    }
}

// Item: averaging by time offers the times the largest count (256) fills, however many phases the pulse is
// sampled with: a run of that count takes about the longest time offered or more (the estimate allows a
// tenth and 8 s), and less than the next of the model's times (5 s ... 30 min). By count, the time shown is
// the run's own to a tenth. Model 620 at 20 km, where Auto takes the 20.32 m cycle and 5.10 the 10.16 m one.
TEST_P(UserFourthRound, TheAveragingTimesOfferedAreThoseTheLargestCountFills) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    AnswerNotices();
    const int modelTimes[] = {5, 15, 30, 60, 180, 600, 1800};
    const struct {
        const char *pulse, *resolution; // ns; m
        const char* longest;            // the longest time offered
    } cases[] = {
        {"1000", "20.00", "03:00"}, // one phase
        {"100", "Авто", "10:00"},   // four phases
        {"100", "5.10", "03:00"},   // two phases
    };
    for (const auto& c : cases) {
        const QString resolution = QString::fromUtf8(c.resolution);
        SCOPED_TRACE(std::string(c.pulse) + " ns, " + c.resolution);
        QString estimate;
        OnNextDialog([&](QDialog& dialog) {
            auto& d = dynamic_cast<CMeasParamsDlg&>(dialog);
            QTest::mouseClick(d.GetDlgItem(hh::kAveragingRadios[0]), Qt::LeftButton);
            ChooseInSettings(d, kPulseList, c.pulse);
            ChooseInSettings(d, kResolutionList, resolution);
            ChooseInSettings(d, kCountList, "256");
            estimate = d.List(kTimeList)->currentText();
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
        OpenSettings(frame);
        const std::set<std::string> before = SavedFiles(board->data);
        MeasureToEnd(frame);
        const std::unique_ptr<TSorData> saved = Saved1310(board->data, before);
        ASSERT_NE(saved, nullptr);
        const double seconds = saved->fxdParams->AT * 0.1;
        EXPECT_NEAR(Seconds(estimate), seconds, seconds * 0.1) << estimate.toStdString();

        QStringList offered;
        OnNextDialog([&](QDialog& dialog) {
            auto& d = dynamic_cast<CMeasParamsDlg&>(dialog);
            QTest::mouseClick(d.GetDlgItem(hh::kTimeRadios[0]), Qt::LeftButton);
            offered = Items(d, kTimeList);
            d.grab().save(QString::fromStdString(Picture(std::string("times_") + c.pulse + "ns_" + (c.resolution[0] & 0x80 ? "auto" : c.resolution))));
            QTest::mouseClick(d.GetDlgItem(hh::kAveragingRadios[0]), Qt::LeftButton);
            QTest::keyClick(&d, Qt::Key_Escape);
            return d.result();
        });
        OpenSettings(frame);
        SCOPED_TRACE(offered.join(' ').toStdString() + "; 256 averages took " + std::to_string(seconds) + " s");
        ASSERT_FALSE(offered.empty());
        EXPECT_EQ(offered.back(), QString::fromLatin1(c.longest));
        const int longest = Seconds(offered.back());
        EXPECT_LE(longest, seconds * 1.1 + 8);
        for (int t : modelTimes)
            if (t > longest) {
                EXPECT_GT(t, seconds);
                break;
            }
    }
}

// Item: the default markers of a new trace stand on its backscatter, so their dB/km is the fibre's: after
// each wavelength of a run, and on each of the run's files opened again (not the 0.010 dB/km of B on the
// end's reflection).
TEST_P(UserFourthRound, DefaultMarkersReadTheFibresAttenuation) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    AnswerNotices();
    const struct {
        int wavelength;
        double low, high; // dB/km of the simulated link
    } cases[] = {{1310, 0.32, 0.37}, {1550, 0.18, 0.26}};
    // The read-out as each wavelength's trace is complete (its analysis done).
    std::map<int, QString> measured;
    QObject::connect(doc, &CLumetraDoc::Updated, [&](int hint) {
        CTraceItem* active = doc->m_pTraceList->GetActiveItem();
        if (hint == 1 && g_pMeasSession && g_pMeasSession->IsRunning() && active)
            measured[Wavelength(active->m_pSorData)] = frame->m_wndControlPanel.m_strAttenuationValue;
    });
    MeasureToEnd(frame);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 2);
    EXPECT_EQ(Wavelength(doc->m_pTraceList->GetActiveItem()->m_pSorData), 1550);
    // The run's last trace as the run leaves it.
    EXPECT_EQ(frame->m_wndControlPanel.m_strAttenuationValue, measured[1550]);
    frame->grab().save(QString::fromStdString(Picture("markers_after_run")));
    std::map<int, fs::path> files;
    for (const auto& entry : fs::directory_iterator(board->data)) {
        auto sor = std::make_unique<TSorData>();
        if (sor->LoadFromFile(entry.path().c_str()) == 0) files[Wavelength(sor.get())] = entry.path();
    }
    // Opened alone: the question whether to open the other wavelength's file too is answered no.
    scripted.otherDialogs = [](QDialog&) { return int(IDCANCEL); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wavelength);
        ASSERT_TRUE(measured.count(c.wavelength)) << "no read-out after the wavelength's run";
        EXPECT_GE(measured[c.wavelength].toDouble(), c.low) << measured[c.wavelength].toStdString();
        EXPECT_LE(measured[c.wavelength].toDouble(), c.high) << measured[c.wavelength].toStdString();
        // The same trace opened from its file, as the only trace.
        ASSERT_TRUE(files.count(c.wavelength));
        while (doc->m_pTraceList->GetCount() > 0) doc->m_pTraceList->Remove(0, false, CTraceList::kMaxTraces);
        frame->m_pView->m_bFirstUpdateDone = 0;
        OpenFile(files[c.wavelength]);
        const QString opened = frame->m_wndControlPanel.m_strAttenuationValue;
        EXPECT_GE(opened.toDouble(), c.low) << opened.toStdString();
        EXPECT_LE(opened.toDouble(), c.high) << opened.toStdString();
        frame->grab().save(QString::fromStdString(Picture("markers_opened_" + std::to_string(c.wavelength))));
    }
}

// Item: the settings offer no pulse the board cannot fire (10 and 30 ns on model 620, whose shortest
// pulse is 49.75 ns), whichever pulse is stored.
TEST_P(UserFourthRound, SettingsOfferOnlyPulsesTheBoardFires) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    TPulseLists lists;
    OnNextDialog([&](QDialog& d) { return ReadPulseLists(d, lists, "pulses_offered"); });
    OpenSettings(frame);
    ASSERT_EQ(lists.items.size(), 2u) << "both wavelengths' columns";
    for (size_t k = 0; k < lists.items.size(); ++k) {
        EXPECT_EQ(lists.items[k], (QStringList{"100", "300", "1000"}));
        EXPECT_EQ(lists.items[k].value(lists.selected[k]), QStringLiteral("1000"));
    }
}

// Item: a stored 10 ns from an older setting is chosen from no item (no "100" in its place), named as
// the list's empty text, kept in its file, and the run refuses it with the reason; nothing measured.
TEST_P(UserFourthRound, AStoredPulseTheBoardCannotFireIsRefusedWithItsReason) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard([&](const fs::path& root) { StorePulseRow(root, 0); }));
    TPulseLists lists;
    OnNextDialog([&](QDialog& d) { return ReadPulseLists(d, lists, "pulses_stored_10ns"); });
    OpenSettings(frame);
    ASSERT_EQ(lists.items.size(), 2u) << "both wavelengths' columns";
    for (size_t k = 0; k < lists.items.size(); ++k) {
        EXPECT_FALSE(lists.items[k].contains(QStringLiteral("10")));
        EXPECT_EQ(lists.selected[k], -1) << "no offered pulse stands in for the stored one";
        EXPECT_EQ(lists.shownEmpty[k], QStringLiteral("10"));
    }
    std::vector<QString> boxes;
    scripted.otherDialogs = [&](QDialog& d) {
        if (auto* m = dynamic_cast<CMessageDlg*>(&d)) boxes.push_back(m->m_strText);
        else ++scripted.unexpected;
        return int(IDOK);
    };
    MeasureToEnd(frame);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Импульс короче наименьшего"))) << boxes[0].toStdString();
    EXPECT_EQ(doc->m_pTraceList->GetCount(), 0);
    // The run writes the lasers' sections as it always does; their pulse stays the one stored.
    const std::string laserFile = Slurp(board->root / "etc" / "laser620.ini");
    size_t stored = 0;
    for (size_t at = laserFile.find("IniTP="); at != std::string::npos; at = laserFile.find("IniTP=", at + 1), ++stored)
        EXPECT_EQ(laserFile.substr(at, 8), "IniTP=0\n");
    EXPECT_EQ(stored, 2u);
}

// Item: while a 100 ns run averages, the panel names the point spacing the run samples with (its file's,
// 5.1 m), not the spacing of the thinned trace the screen is sent (30 m); after the run the same.
TEST_P(UserFourthRound, ThePanelNamesTheRunsOwnPointSpacing) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard([](const fs::path& root) { StorePulseRow(root, 2); }));
    AnswerNotices();
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    std::vector<QString> during;
    bool pictured = false;
    QObject::connect(doc, &CLumetraDoc::Updated, [&](int hint) {
        if (hint != 0 || !g_pMeasSession || !g_pMeasSession->IsRunning()) return;
        const QString text = page.GetDlgItemText(kSpacingText);
        if (text.isEmpty()) return;
        during.push_back(text);
        if (!pictured) {
            pictured = true;
            frame->repaint();
            frame->grab().save(QString::fromStdString(Picture("spacing_during_run")));
        }
    });
    MeasureToEnd(frame);
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(page.GetDlgItemText(kPulseText), QStringLiteral("Tp=100 ns"));
    const fs::path file = board->data / "meas_01.sor";
    TSorData saved;
    ASSERT_EQ(saved.LoadFromFile(file.c_str()), 0) << file;
    const double metres = saved.fxdParams->GetPointSpacingKm() * 1000.0;
    EXPECT_NEAR(metres, 5.081, 0.01);
    const QString expected = QString::asprintf("dL=%.2lg m", metres);
    for (const QString& text : during) EXPECT_EQ(text, expected);
    EXPECT_EQ(page.GetDlgItemText(kSpacingText), expected);
}

} // namespace apptest
