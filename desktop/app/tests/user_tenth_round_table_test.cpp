// lumetra_T as a user meets it, tenth round, the events table: a mark inserted or an event deleted leaves
// sections whose attenuation the trace's own points show and cumulative losses that add up to the end-to-end
// loss, also in the saved file; the Markers button's Splice Loss lines give the event's figure at long
// pulses, beside a noisy far end and next to the launch.
#include "desktop/app/tests/user_tenth_round_fixture.h"
#include "desktop/app/tests/corpus_losses.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/events/events_table.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/refbox/refbox.h"
#include "desktop/tracelist/reflist.h"
#include "platform/ui/actions.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tenth_round_table {

using corpus_losses::Corpus;
using corpus_losses::SortoolLosses;

double EventKm(const TSorData& t, int i) {
    return t.LocationKm(t.EventTimeToTraceTime(t.keyEvents->GetEvent(i)->EPT));
}

// The fall of the trace in dB/km over the points between two distances: a least-squares line of its own.
double FallOfPoints(const TSorData& t, double fromKm, double toKm) {
    const auto& fx = *t.fxdParams;
    const int32_t n = t.dataPts->GetPointCount();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int m = 0;
    for (int32_t k = 0; k < n; ++k) {
        const double km = t.LocationKm(fx.PointToTime(k));
        if (km < fromKm || km > toKm)
            continue;
        const double y = t.dataPts->GetPoint(k);
        sx += km, sy += y, sxx += km * km, sxy += km * y, ++m;
    }
    return m < 3 ? NAN : -(m * sxy - sx * sy) / (m * sxx - sx * sx);
}

// The fall over the clean fibre of the section before key event i: clear of both events by `margin`
// pulses' length.
double SectionFall(const TSorData& t, int i, double margin = 3.0) {
    const double pulseKm = t.fxdParams->TimeToKm(t.fxdParams->GetPulseTimeAt(0));
    return FallOfPoints(t, EventKm(t, i - 1) + margin * pulseKm, EventKm(t, i) - 0.5 * pulseKm);
}

// The events table's cumulative loss by the figures of the trace: each section's attenuation over its
// length and the loss of every event before it, the launch's included.
std::vector<double> Cumulative(const TSorData& t) {
    std::vector<double> sums{0.0};
    double s = t.keyEvents->GetEvent(0)->EL * 0.001;
    for (int i = 1; i < t.keyEvents->events.count; ++i) {
        s += (EventKm(t, i) - EventKm(t, i - 1)) * t.keyEvents->GetEvent(i)->ACI * 0.001;
        sums.push_back(s);
        s += t.keyEvents->GetEvent(i)->EL * 0.001;
    }
    return sums;
}

// A table cell's figure, without the mark of a section above the fibre-loss threshold.
double Figure(const std::string& cell) {
    return std::stod(!cell.empty() && cell[0] == '*' ? cell.substr(1) : cell);
}

} // namespace tenth_round_table

// A mark inserted in Splice Loss on clean fibre of two makers' traces: the section it stands in splits in
// two halves, each with the attenuation a fit of its own points shows, the mark keeps the loss its lines
// read, every later cumulative loss stays where the trace puts it and the end's equals the end-to-end
// loss; the saved file holds the same figures.
TEST_F(UserTenthRound, InsertMarkSplitsTheSectionOnItsOwnPoints) {
    using namespace tenth_round_table;
    struct Case {
        const char* file;
        double km;    // the mark, on clean fibre
        double gap;   // from the mark to the Splice Loss lines, km (a few pixels of the whole trace)
        double lines; // to the far end of each line, km
    };
    const Case cases[] = {
        {"EXFO/otdr-suite-BARTUL002_1550.sor", 14.64, 0.3, 3.0},
        {"Anritsu/otdrparser-1310_0001.sor", 2.5, 0.1, 0.6},
    };
    Start();
    form->resize(1400, 900);
    form->show();
    for (const Case& c : cases) {
        if (!fs::exists(Corpus(c.file)))
            GTEST_SKIP() << "corpus file " << Corpus(c.file) << " is absent";
        SCOPED_TRACE(c.file);
        TfrmChild* child = form->OpenTraceFile(Corpus(c.file).string().c_str());
        ASSERT_NE(child, nullptr);
        TSorData& trace = *child->RefList.Get(0)->data;
        const int before = trace.keyEvents->events.count;
        const double cumulativeBefore = Cumulative(trace).back();
        form->Action("actModeS")->trigger();
        QCoreApplication::processEvents();
        ASSERT_EQ(child->RefBox->Regime(), rgDamping);
        const double km[5] = {c.km - c.lines, c.km - c.gap, c.km, c.km + c.gap, c.km + c.lines};
        PlaceSpliceMarkers(child, km);
        form->UpdatePump->UpdateAll();
        QCoreApplication::processEvents();
        const std::string read = form->lblDBValue->text().toStdString();
        auto at = [&](int m) { return child->RefBox->GetMarker(m)->GetPosition() * 1e-5; };
        ASSERT_NE(read, "-") << at(0) << " " << at(1) << " " << at(2) << " " << at(3) << " " << at(4);
        ASSERT_FALSE(read.empty());
        form->Action("actModeFix")->trigger();
        form->UpdatePump->UpdateAll();
        QCoreApplication::processEvents();
        ASSERT_EQ(trace.keyEvents->events.count, before + 1);
        int mark = 1;
        while (mark < before && std::fabs(EventKm(trace, mark) - c.km) > 0.05)
            ++mark;
        ASSERT_LT(mark, before) << "no mark about " << c.km << " km";
        for (int i : {mark, mark + 1}) {
            SCOPED_TRACE("section before event " + std::to_string(i));
            const double fall = SectionFall(trace, i);
            EXPECT_GT(fall, 0.1);
            EXPECT_NEAR(trace.keyEvents->GetEvent(i)->ACI * 0.001, fall, 0.02);
        }
        // The mark's loss is what its lines read, a few hundredths at most on this fibre.
        const double markLoss = trace.keyEvents->GetEvent(mark)->EL * 0.001;
        EXPECT_NEAR(markLoss, std::stod(read), 0.0015);
        EXPECT_LT(std::fabs(markLoss), 0.05);
        const std::vector<double> sums = Cumulative(trace);
        for (size_t i = 2; i < sums.size(); ++i)
            EXPECT_GE(sums[i], sums[i - 1] - 0.01) << "row " << i;
        EXPECT_NEAR(sums.back(), cumulativeBefore + markLoss, 0.03);
        EXPECT_NEAR(sums.back(), trace.keyEvents->EEL * 0.001, 0.0015);
        TfrmEventsTable* table = Table();
        EXPECT_NEAR(Figure(Cell(table, mark, 5)), trace.keyEvents->GetEvent(mark)->ACI * 0.001, 0.0005);
        EXPECT_NEAR(Figure(Cell(table, mark, 6)), sums[static_cast<size_t>(mark)], 0.0015);

        const fs::path saved = root / (fs::path(c.file).stem().string() + "-marked.sor");
        SaveAs(saved);
        TSorData back;
        ASSERT_EQ(back.LoadFromFile(saved.string().c_str()), 0);
        ASSERT_EQ(back.keyEvents->events.count, before + 1);
        for (int i = 1; i < back.keyEvents->events.count; ++i) {
            EXPECT_EQ(back.keyEvents->GetEvent(i)->ACI, trace.keyEvents->GetEvent(i)->ACI) << i;
            EXPECT_GE(back.keyEvents->GetEvent(i)->ACI, 0) << i;
        }
        EXPECT_EQ(back.keyEvents->EEL, trace.keyEvents->EEL);
        child->close();
        QCoreApplication::processEvents();
    }
}

// Anritsu 1310_0001, the splice at 4.108 km deleted with the events table's Delete: the merged section
// reads the fall of its own points, the cumulative losses still add up to the end-to-end loss, and the
// saved file holds it.
TEST_F(UserTenthRound, DeleteMeasuresTheMergedSectionOnItsPoints) {
    using namespace tenth_round_table;
    const fs::path file = Corpus("Anritsu/otdrparser-1310_0001.sor");
    if (!fs::exists(file))
        GTEST_SKIP() << "corpus file " << file << " is absent";
    Start();
    form->resize(1400, 900);
    form->show();
    TfrmChild* child = form->OpenTraceFile(file.string().c_str());
    ASSERT_NE(child, nullptr);
    TSorData& trace = *child->RefList.Get(0)->data;
    int splice = 1;
    while (splice < trace.keyEvents->events.count && std::fabs(EventKm(trace, splice) - 4.108) > 0.01)
        ++splice;
    ASSERT_LT(splice, trace.keyEvents->events.count);
    const int count = trace.keyEvents->events.count;
    const double cumulativeBefore = Cumulative(trace).back();
    TfrmEventsTable* table = Table();
    SelectRow(table, splice);
    ui.messageAnswers.push_back(IDYES);
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(trace.keyEvents->events.count, count - 1);
    const double fall = SectionFall(trace, splice);
    EXPECT_GT(fall, 0.3);
    EXPECT_NEAR(trace.keyEvents->GetEvent(splice)->ACI * 0.001, fall, 0.03)
        << "merged section " << EventKm(trace, splice - 1) << "-" << EventKm(trace, splice) << " km";
    const std::vector<double> sums = Cumulative(trace);
    EXPECT_NEAR(sums.back(), cumulativeBefore, 0.1);
    EXPECT_NEAR(sums.back(), trace.keyEvents->EEL * 0.001, 0.0015);
    EXPECT_NEAR(Figure(Cell(table, splice, 5)), trace.keyEvents->GetEvent(splice)->ACI * 0.001, 0.0005);
    EXPECT_NEAR(Figure(Cell(table, splice, 6)), sums[static_cast<size_t>(splice)], 0.0015);

    const fs::path saved = root / "1310_0001-deleted.sor";
    SaveAs(saved);
    TSorData back;
    ASSERT_EQ(back.LoadFromFile(saved.string().c_str()), 0);
    ASSERT_EQ(back.keyEvents->events.count, count - 1);
    EXPECT_EQ(back.keyEvents->GetEvent(splice)->ACI, trace.keyEvents->GetEvent(splice)->ACI);
    EXPECT_NEAR(Cumulative(back).back(), back.keyEvents->EEL * 0.001, 0.0015);
    child->close();
    QCoreApplication::processEvents();
}

// Splice Loss through the events table's Markers button where the last round's lines gave "-" or a wrong
// figure: plain splices at long pulses (20 us, 4 us), an event before a noisy far end, events with under
// four pulses of fibre beside them, an event a metre past the launch's fall. Each figure lies within 0.05 dB
// of what `sortool events` gives, and no line reaches across a neighbouring event; where the fibre beside
// an event holds no line (in the noise), the read-out gives no figure rather than a guess.
TEST_F(UserTenthRound, TheMarkersButtonsLinesGiveTheFigureAtLongPulsesAndNearTheEnds) {
    using namespace tenth_round_table;
    struct Case {
        const char* file;
        double km; // the event
        bool figure;
    };
    const Case cases[] = {
        {"OPWILL/j-otdr-6-17.sor", 28.4108, true},
        {"OPWILL/j-otdr-6-17.sor", 40.1153, true},
        {"SvPribor/otdr_ml-St3.sor", 50.5369, true},
        {"Anritsu/OTDRAnalysis-test.sor", 9.3833, true},
        {"Anritsu/OTDRAnalysis-test.sor", 12.5928, true},
        {"Anritsu/OTDRAnalysis-test.sor", 31.4821, true},
        {"Anritsu/OTDRAnalysis-test.sor", 33.4446, true},
        {"Anritsu/OTDRAnalysis-test.sor", 35.6729, true},
        // Under four pulses of clean fibre on either side, or a metre between the launch's fall and the
        // event: each short line carries its section's measured attenuation, or the other line's slope.
        {"AFL-Noyes/otdrs-example1-noyes-ofl280.sor", 0.0109, true},
        {"OPWILL/j-otdr-6-17.sor", 10.0381, true},
        {"OPWILL/j-otdr-6-17.sor", 18.3217, true},
        {"Anritsu/OTDRAnalysis-test.sor", 6.1124, true},
        {"Anritsu/OTDRAnalysis-test.sor", 7.2777, true},
        {"Anritsu/OTDRAnalysis-test.sor", 64.8859, true},
        {"Anritsu/OTDRAnalysis-test.sor", 66.0307, true},
        {"Yokogawa/js-otdr-yokogawa.sor", 20.9608, true},
        {"Yokogawa/js-otdr-yokogawa.sor", 29.5029, true},
        // A 12 dB drop into the noise: the fibre after it holds no level, nor does the event in the noise.
        {"Yokogawa/js-otdr-yokogawa.sor", 35.9751, false},
        {"Yokogawa/js-otdr-yokogawa.sor", 39.4905, false},
    };
    Start();
    form->resize(1400, 900);
    form->show();
    for (const Case& c : cases) {
        if (!fs::exists(Corpus(c.file)))
            GTEST_SKIP() << "corpus file " << Corpus(c.file) << " is absent";
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.km) + " km");
        const std::map<int, double> losses = SortoolLosses(Corpus(c.file));
        TfrmChild* child = form->OpenTraceFile(Corpus(c.file).string().c_str());
        ASSERT_NE(child, nullptr);
        const TSorData& trace = *child->RefList.Get(0)->data;
        int event = 1;
        while (event < trace.keyEvents->events.count && std::fabs(EventKm(trace, event) - c.km) > 0.001)
            ++event;
        ASSERT_LT(event, trace.keyEvents->events.count);
        TfrmEventsTable* table = Table();
        SelectRow(table, event);
        QTest::mouseClick(table->btnEventMarkers, Qt::LeftButton);
        form->UpdatePump->UpdateAll();
        QCoreApplication::processEvents();
        TRefBox* box = child->RefBox;
        ASSERT_EQ(box->Regime(), rgDamping);
        auto km = [&](int m) { return box->GetMarker(m)->GetPosition() * 1e-5; };
        EXPECT_GE(km(0), EventKm(trace, event - 1) - 1e-5);
        if (event + 1 < trace.keyEvents->events.count) {
            EXPECT_LE(km(4), EventKm(trace, event + 1) + 1e-5);
        }
        const std::string shown = form->lblDBValue->text().toStdString();
        ASSERT_FALSE(shown.empty());
        if (c.figure) {
            EXPECT_NE(shown, "-") << "lines " << km(0) << "-" << km(1) << " and " << km(3) << "-" << km(4) << " km";
            if (shown != "-") {
                EXPECT_NEAR(std::stod(shown), losses.at(event), 0.05)
                    << "lines " << km(0) << "-" << km(1) << " and " << km(3) << "-" << km(4) << " km";
            }
        } else {
            EXPECT_EQ(shown, "-");
        }
        child->Modified = false;
        child->close();
        QCoreApplication::processEvents();
    }
}
