// The module manager running the analysis and information modules on a trace.
#include "desktop/modules/modules.h"

#include "analysis/autoan/autoan_api.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/modules/tests/program_root.h"
#include "sim/fibre/sor/fibresor.h"

#include <QGuiApplication>

#include <optional>

namespace {

class ModulesTest : public ModulesRootTest {};

TEST_F(ModulesTest, WithoutModulesBothCallsAnswerZeroAndLeaveTheTraceAlone) {
    TModules modules(&log, root.string());
    TRef trace;
    // A marker value: if it is still there after both calls, the trace was not touched.
    trace.data->genParams->NW = 1550;
    TAutoData request;
    request.trace = trace.data;
    EXPECT_EQ(modules.DoAuto(1, &request, -1), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(modules.DoInfo(&trace, nullptr, 1), 0);
    EXPECT_EQ(trace.data->genParams->NW, 1550);
    // Having no module loaded is an ordinary state, so it is neither logged nor shown to the user.
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ModulesTest, DoAutoHandsTypeFlagAndRequestToTheModuleWithTheHostLog) {
    Install("fx_auto_record", "lib", "auto.so");
    TModules modules(&log, root.string());
    ASSERT_EQ(modules.ModuleDll->LoadAutoModule("auto.dll"), 1);
    TAutoData request;
    // The fixture answers 7, a number DoAuto would hardly produce itself, so seeing it here shows
    // that the module's result is passed on unchanged.
    EXPECT_EQ(modules.DoAuto(1, &request, -1), 7);
    // A null request is handed through as well; the module, not the manager, decides what to do
    // with it.
    EXPECT_EQ(modules.DoAuto(0, nullptr, 0), 7);
    const auto calls = log.With("fx auto call");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].detail, "type=1 flag=-1 request");
    EXPECT_EQ(calls[1].detail, "type=0 flag=0 none");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ModulesTest, AModuleThatRaisesIsLoggedAndCountsAsZero) {
    Install("fx_auto_throw", "lib", "auto.so");
    TModules modules(&log, root.string());
    ASSERT_EQ(modules.ModuleDll->LoadAutoModule("auto.dll"), 1);
    TAutoData request;
    // The exception must stop inside DoAuto and become the answer 0. The cursor check at the end
    // makes sure that no override is left when the call is cut short this way.
    EXPECT_EQ(modules.DoAuto(1, &request, -1), 0);
    const auto errors = log.With("error doing auto.");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, 'E');
    EXPECT_EQ(errors[0].source, 'M');
    EXPECT_EQ(errors[0].detail, "");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ModulesTest, DoInfoCopiesTheHeaderBackOnlyWhenTheModuleAccepts) {
    Install("fx_info", "lib_gui", "sorpeek.so");
    TModules modules(&log, root.string());
    ASSERT_EQ(modules.ModuleDll->LoadInfoModule("sorpeek.dll"), 1);
    TRef trace;
    // The fixture changes both values, 1310 to 1625 and "A123" to "Z123", so the checks below can
    // tell an untouched trace from one that was copied back.
    trace.data->genParams->NW = 1310;
    trace.data->supParams->OMSN = "A123";
    int app = 0;

    // View only (mode 2): the module edits its copy and declines; the caller's trace stays as it was.
    EXPECT_EQ(modules.DoInfo(&trace, &app, 1), 0);
    EXPECT_EQ(trace.data->genParams->NW, 1310);
    EXPECT_STREQ(trace.data->supParams->OMSN.text, "A123");

    // Editable (mode 1): accepted, the description with the serial number comes back.
    EXPECT_EQ(modules.DoInfo(&trace, &app, 0), 1);
    EXPECT_EQ(trace.data->genParams->NW, 1625);
    EXPECT_STREQ(trace.data->supParams->OMSN.text, "Z123");

    const auto calls = log.With("fx info call");
    ASSERT_EQ(calls.size(), 2u);
    // The third argument of DoInfo picks the mode the module sees: 1 gives mode 2, and 0 gives
    // mode 1.
    EXPECT_EQ(calls[0].detail, "mode=2 app");
    EXPECT_EQ(calls[1].detail, "mode=1 app");
}

TEST_F(ModulesTest, ATraceWithoutEventsIsAnalysedAsOnOpening) {
    // This test runs the real analysis module, not a fixture, so the result depends on its actual
    // algorithm.
    std::filesystem::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so");
    TModules modules(&log, root.string());
    ASSERT_EQ(modules.ModuleDll->LoadAutoModule("autoan.dll"), 1);
    {
        // The trace goes before the module: blocks the module made may have their code in it.
        using namespace sim::fibre;
        // The link is 5.0, 5.0 and 10.0 of fibre, 20 in all, with a splice and a connector at the
        // joints.
        LinkBuilder b;
        b.Fibre(5.0).Splice(0.5).Fibre(5.0).Connector(0.5, -45.0);
        Acquisition a;
        a.segments = {PulseSegment{100, 2.0, 12500}};
        a.averages = 16384;
        auto trace = MakeSorData(Generate(b.Fibre(10.0).End(std::nullopt), a, 3));
        // The generated trace must start without events; otherwise the count after the analysis
        // would prove nothing.
        ASSERT_EQ(trace->keyEvents->TNKE, 0);
        TAutoData request;
        // The request only borrows the trace, which stays owned by the local pointer and has to
        // outlive the call.
        request.trace = trace.get();
        EXPECT_EQ(modules.DoAuto(1, &request, -1), 1);
        EXPECT_EQ(trace->keyEvents->TNKE, 2); // the start and the fibre end
    }
}

} // namespace
