// Whole measurements on the named simulator profiles, as a host steps them (zoom read-out of 800 points
// until the end), and what the final traces show: the default link analysed by the analysis module, and
// what each profile's option does to the trace.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "engine/measT44/acq/acqtrace.h"

#include "analysis/autoan/autoan_api.h"
#include "common/base/tests/temp_dir.h"
#include "common/instrument/meas_params.h"
#include "common/sor/sorevents.h"
#include "common/sor/sordatapts.h"
#include "common/trace/soremb.h"
#include "common/trace/sordata.h"
#include "platform/core/clock.h"
#include "platform/core/modules.h"
#include "sim/board/profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace measT44;

constexpr double kKmPerNs = 0.299792458e-3 / 1.468 / 2.0; // round-trip ns to km, at the record's group index

class ProfileChain : public rig::ModuleTest<> {
protected:

    // Starts the profile's board and prepares its measurement with the profile's record and `keys`.
    void Start(const char* name, const std::vector<sim::board::MeasKey>& keys = {}) {
        profile_ = sim::board::SimProfileByName(name);
        board_ = std::make_unique<rig::Board>(rig::Options::Of({rig::Transport::Device, 108}, profile_.instrument));
        const auto record = board_->Record();
        ASSERT_EQ(dev_.InitDevice(record.get(), board_->Port()), 0);
        for (const auto& k : keys)
            ASSERT_TRUE(profile_.meas.Set(k.key, k.value)) << k.key;
        const std::string path = dir_.Path("meas620.ini");
        std::ofstream(path) << profile_.meas.Text();
        dev_.measMode = 1;
        dev_.measState = kStatusStart;
        dev_.stopRequest = 0;
        ASSERT_EQ(dev_.InitMeasure(&trace_, 0, path.c_str()), 0);
    }
    // Steps to the end as the host does; `each` sees the device after every step.
    template <class F> void RunToEnd(F each) {
        TRangeView view;
        int32_t status = kStatusStart;
        for (int i = 0; i < 100000 && status != kStatusDone; ++i) {
            view.Mode = kViewZoom;
            view.Points = 800;
            view.WindowStart = view.RangeStart;
            view.WindowEnd = view.RangeEnd;
            ASSERT_EQ(dev_.MeasStep(&trace_, &view, &status), 0) << "step " << i;
            each(status);
        }
        ASSERT_EQ(status, kStatusDone);
        ASSERT_GT(trace_.dataPts->GetPointCount(), 1000);
    }
    void RunToEnd() {
        RunToEnd([](int32_t) {});
    }
    double PointKm() const { return trace_.fxdParams->GetPointSpacingKm(); }
    // The trace's level (dB) averaged over 40 points about `km`.
    static double LevelAt(const TSorData& t, double km) {
        const int at = static_cast<int>(t.LocationTime(km));
        double sum = 0;
        int n = 0;
        for (int k = -20; k < 20; ++k, ++n)
            sum += t.GetValueAtTime(at + k * t.workRecord.PointSpacingKm / kKmPerNs * 10.0, 0);
        return sum / n;
    }

    TempFolder dir_;
    sim::board::SimProfile profile_;
    std::unique_ptr<rig::Board> board_;
    TAcqDevice2 dev_;
    TSorData trace_;
};

// The analysis module, as the hosts load it.
class Analysis {
public:
    Analysis() {
        std::string error;
        module_ = plat::LoadModuleFrom(AUTOAN_MODULE_DIR, "autoan.dll", error);
        EXPECT_NE(module_, nullptr) << error;
    }
    ~Analysis() {
        if (module_)
            plat::UnloadModule(module_);
    }
    bool Analyse(TSorData& trace) {
        if (!module_)
            return false;
        auto serve = reinterpret_cast<AutoanServiceFunctionFn>(plat::ModuleSymbol(module_, "ServiceFunction"));
        TAutoData request;
        request.trace = &trace;
        int flag = 0;
        return serve && serve(AUTOAN_ANALYSE, &flag, &request) == 1;
    }

private:
    void* module_ = nullptr;
};

TEST_F(ProfileChain, DefaultLinkAnalysesIntoItsEvents) {
    Start("620");
    RunToEnd();
    // The copy goes before the module: blocks the analysis made run the module's code when freed.
    Analysis autoan;
    TSorData t;
    t.Assign(&trace_);
    t.InitLevels();
    ASSERT_TRUE(autoan.Analyse(t));
    const TSorBlockKeyEvents& ev = *t.keyEvents;
    struct Event {
        double km, lossDb, aci;
    };
    std::vector<Event> along;
    for (int i = 0; i < ev.events.count; ++i) {
        const TSorBlockKeyEvents1E& e = *ev.events.items[i];
        const double km = t.LocationKm(t.EventTimeToTraceTime(e.EPT));
        if (km > 0.1)
            along.push_back({km, e.EL / 1000.0, e.ACI / 1000.0});
    }
    ASSERT_EQ(along.size(), 3u);
    const double pulseKm = std::stod(*profile_.meas.Get("Pulse(nS)")) * kKmPerNs; // the distance one pulse spans
    EXPECT_NEAR(along[0].km, 1.0, PointKm()) << "connector";
    EXPECT_NEAR(along[1].km, 4.0, pulseKm) << "splice";
    EXPECT_NEAR(along[1].lossDb, 0.30, 0.05) << "splice";
    EXPECT_NEAR(along[2].km, 10.0, pulseKm) << "end";
    // The fibre before each event: 0.35 dB/km at 1310 nm.
    for (const Event& e : along)
        EXPECT_NEAR(e.aci, 0.35, 0.01) << "fibre before " << e.km << " km";
}

TEST_F(ProfileChain, TwoCoefficientsAddTheCompanionTraceUnderSor) {
    Start("twoK");
    RunToEnd();
    ASSERT_TRUE(trace_.embData);
    const TEmbData1E* item = trace_.embData->FindItem("SOR");
    ASSERT_NE(item, nullptr);
    TSorData* companion = item->GetSorData();
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(companion->dataPts->GetPointCount(), trace_.dataPts->GetPointCount());
    EXPECT_EQ(companion->workRecord.AcqState, 0);
    // The second channel has a quarter of the gain: its backscatter lies 10 log 4 / 2 dB lower.
    for (double km : {2.0, 6.0})
        EXPECT_NEAR(LevelAt(trace_, km) - LevelAt(*companion, km), 3.01, 0.2) << km << " km";
}

TEST_F(ProfileChain, SecondPassMergesIntoTwiceThePoints) {
    Start("K2");
    RunToEnd();
    // Takt 2 of 2000 / F ns: a point of one pass is 99.5 ns of round trip, the merged trace has half.
    const double passKm = 2 * 2000.0 / 40.20 * kKmPerNs;
    EXPECT_NEAR(PointKm(), passKm / 2, 1e-6);
    EXPECT_GE(trace_.dataPts->GetPointCount(), static_cast<int32_t>(20.0 / (passKm / 2)));
    // The passes sample half a point apart and are merged in the right order: along the backscatter the
    // steps within a pair and between pairs both follow the slope (a wrong order would zigzag).
    const auto point = [&](double km) { return static_cast<int>(trace_.fxdParams->TimeToPoint(trace_.LocationTime(km))); };
    double within = 0, between = 0;
    for (int i = point(1.5) / 2 * 2; i < point(3.8); i += 2) {
        within += trace_.dataPts->GetPointF(i + 1) - trace_.dataPts->GetPointF(i);
        between += trace_.dataPts->GetPointF(i + 2) - trace_.dataPts->GetPointF(i + 1);
    }
    EXPECT_LT(within, 0);
    EXPECT_LT(between, 0);
    EXPECT_NEAR(within / between, 1.0, 0.3);
}

TEST_F(ProfileChain, TwoPhasesAdvanceThePhaseHalfway) {
    Start("X2");
    std::vector<int32_t> phases;
    RunToEnd([&](int32_t status) {
        if (status == kStatusTraceReady && dev_.phaseTable)
            phases.push_back(dev_.phaseTable->Current);
    });
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), 0);
    EXPECT_EQ(phases.back(), 1);
    EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end()));
}

TEST_F(ProfileChain, FibreLongerThanTheRangeLengthensTheWindow) {
    constexpr double kFibreNs = 60.0 / kKmPerNs; // round trip
    Start("aGost");
    RunToEnd();
    const sim::board::ParamBlock b = board_->Acq().Block();
    EXPECT_GT(board_->Acq().PositionTimeNs(b.Positions() - 1), kFibreNs) << b.Positions();
    EXPECT_GT(trace_.fxdParams->AR * 0.2, kFibreNs);
}

TEST_F(ProfileChain, RegisterLevelBoardMeasuresAndEndsWithItsOutputOff) {
    Start("670");
    int32_t level = 5;
    ASSERT_EQ(dev_.ServiceFunction(kServiceBoardLevel, &level, nullptr), 1);
    ASSERT_TRUE(board_->Services().Level().on);
    RunToEnd();
    // The end of the measurement writes level 0 to the register.
    EXPECT_FALSE(board_->Services().Level().on);
    ASSERT_TRUE(trace_.supParams);
    EXPECT_STREQ(trace_.supParams->MFID.c_str(), "QB-670");
}

} // namespace
