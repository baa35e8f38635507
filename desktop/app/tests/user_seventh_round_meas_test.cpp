// lumetra_T as a user meets it, seventh round, measuring: the averaging time a trace stores is the time
// it averaged, in tenths of a second, never less than its averages' round trips took.
#include "desktop/app/tests/user_seventh_round_fixture.h"
#include "desktop/app/tests/instrument_form_test.h"
#include "desktop/app/tests/two_laser_usb_root.h"

#include "common/ref/ref.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "platform/ui/actions.h"
#include "sim/kq5/tests/kq5sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Both wavelengths into one window at the instrument's own pace, the instrument gone after the first
// cycle of the second: each trace, on screen and in its saved file, stores the time it averaged (within
// 20 %), and no less than the round trips of its averages take.
TEST_F(UserSeventhRound, ARunLostPartWayStoresTheTimeEachTraceAveraged) {
    MakeTwoLaserUsbRoot(root);
    if (HasFatalFailure()) return;
    TEnvOverride kq5Dir{"LUMETRA_KQ5_DIR"};
    TempFolder sockets;
    kq5Dir.Set(sockets.path);
    Kq5simProcess sim(KQ5SIM_PATH, sockets.path, "dev1", {"--cycle-scale", "1"});
    ASSERT_TRUE(sim.Ready());
    form = std::make_unique<TfrmMain>();
    Closing closing{form};
    AnswerConnectionWindow(ui, form.get());
    form->FormActivate();
    ASSERT_TRUE(form->Connected);
    form->resize(1600, 1000);
    form->show();
    ui.calls.clear();
    form->UpdatePump->UpdateAll();
    TAction* start = form->Action("actMeasAverStart");
    ASSERT_TRUE(start->isEnabled());
    QElapsedTimer clock;
    clock.start();
    start->trigger();
    ASSERT_NE(form->MeasChild, nullptr);
    TfrmChild* child = form->MeasChild;
    // When each leg's slot opened, and when each of its traces came in, as the user watches them.
    qint64 opened[2] = {0, -1};
    std::vector<qint64> reads[2];
    int32_t nav[2] = {0, 0};
    ASSERT_TRUE(ServeUntil(
        [&] {
            for (int i = 0; i < 2 && i < child->RefList.Count(); ++i) {
                const TSorData& t = *child->RefList.Get(i)->data;
                if (opened[i] < 0)
                    opened[i] = clock.elapsed();
                if (t.dataPts->GetPointCount() > 0 && t.fxdParams->NAV != nav[i]) {
                    nav[i] = t.fxdParams->NAV;
                    reads[i].push_back(clock.elapsed());
                    if (i == 1) {
                        EXPECT_EQ(sim.Stop(), 0);
                    }
                }
            }
            return !form->MeasurementRunning() && form->MeasChild == child;
        },
        180000));
    ServeUntil([] { return false; }, 100);
    ASSERT_GE(opened[1], 0) << "the run did not reach its second wavelength";
    ASSERT_FALSE(reads[1].empty()) << "the second wavelength read no trace";
    child->grab().save(QStringLiteral(LUMETRA_APP_OUTPUT_DIR "/seventh_round_lost_1550.png"));
    ASSERT_EQ(child->RefList.Count(), 2);
    {
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Connection to the instrument lost (port sock:dev1).");
    }
    // A leg averaged from one cycle before its first trace came in (the slot's opening for a leg of one
    // trace) to its last trace.
    double averaged[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::vector<qint64>& r = reads[i];
        const double cycle = r.size() > 1 ? double(r.back() - r.front()) / double(r.size() - 1) : 0.0;
        averaged[i] =
            (r.size() > 1 ? double(r.back() - r.front()) + cycle : double(r.back() - opened[i])) * 1e-3;
    }
    ui.calls.clear();
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "route.sor").string(), 1));
    form->UpdatePump->UpdateAll();
    form->Action("actFileSave")->trigger();
    for (int i = 0; i < 2; ++i) {
        const TSorData& shown = *child->RefList.Get(i)->data;
        SCOPED_TRACE(shown.genParams->NW);
        const std::string saved = (root / ("route_" + std::to_string(shown.genParams->NW) + ".sor")).string();
        TSorData file;
        ASSERT_EQ(file.LoadFromFile(saved.c_str()), 0) << saved;
        for (const TSorData* t : {&shown, static_cast<const TSorData*>(&file)}) {
            const TSorBlockFixedParameters& f = *t->fxdParams;
            const double stored = f.AT * 0.1;
            const double roundTrips = f.NAV * 2.0 * f.AR * 1e-10;
            EXPECT_GE(stored + 1e-9, roundTrips) << f.NAV << " averages in " << stored << " s";
            EXPECT_NEAR(stored, averaged[i], averaged[i] * 0.2) << f.NAV << " averages";
        }
        EXPECT_EQ(shown.fxdParams->NAV, nav[i]);
    }
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}
