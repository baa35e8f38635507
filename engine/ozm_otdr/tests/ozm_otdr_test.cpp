// The engine as the handheld program uses it: the module loaded from the build, set up on a private
// program root whose Model.ini names the test board module, driven through its seven entry points.
#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "engine/otdr/tests/engine_root.h"
#include "platform/ce/alerts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

namespace {

using DllInitFn = void (*)(const char*, TLogFile*, TDistanceUnit*);
using InitOTDRFn = int (*)(int, const char*, int);
using MeasPrepareFn = int (*)(int);
using MeasStepFn = int (*)(TSorData**);
using MeasStopFn = int (*)(TSorData**, int);
using MeasFullFn = int (*)(TSorData**);
using ServiceFunctionFn = int (*)(int, int*, void**);

// One load of the engine; unloading it tears it down.
struct Engine {
    void* handle = nullptr;
    DllInitFn DllInit = nullptr;
    InitOTDRFn InitOTDR = nullptr;
    MeasPrepareFn MeasPrepare = nullptr;
    MeasStepFn MeasStep = nullptr;
    MeasStopFn MeasStop = nullptr;
    MeasFullFn MeasFull = nullptr;
    ServiceFunctionFn ServiceFunction = nullptr;

    // The entry points are fetched by name from the handle. RTLD_LOCAL keeps them out of the
    // global symbols, where equal names of other modules could meet them.
    Engine() {
        handle = dlopen(ENGINE_LIB_DIR "/ozm_otdr.so", RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        DllInit = reinterpret_cast<DllInitFn>(dlsym(handle, "DllInit"));
        InitOTDR = reinterpret_cast<InitOTDRFn>(dlsym(handle, "InitOTDR"));
        MeasPrepare = reinterpret_cast<MeasPrepareFn>(dlsym(handle, "MeasPrepare"));
        MeasStep = reinterpret_cast<MeasStepFn>(dlsym(handle, "MeasStep"));
        MeasStop = reinterpret_cast<MeasStopFn>(dlsym(handle, "MeasStop"));
        MeasFull = reinterpret_cast<MeasFullFn>(dlsym(handle, "MeasFull"));
        ServiceFunction = reinterpret_cast<ServiceFunctionFn>(dlsym(handle, "ServiceFunction"));
    }
    ~Engine() { Unload(); }
    void Unload() {
        // May be called twice, as TearDown and the destructor both do; the cleared handle makes
        // the second call do nothing.
        if (handle)
            dlclose(handle);
        handle = nullptr;
    }

    // Reads the parameter given by selector through service 702. The engine's buffer is reused by
    // the next text, so the result is copied into a string at once.
    std::string Text(int code, int selector, int* second = nullptr) {
        void* out = nullptr;
        const int r = ServiceFunction(702, &selector, &out);
        if (second)
            *second = r;
        (void)code;
        return out ? static_cast<const char*>(out) : "";
    }
    int Set(int parameter, int value) {
        // The address of the value itself is passed as out, which is how service 705 reads it.
        return ServiceFunction(705, &parameter, reinterpret_cast<void**>(&value));
    }
};

int gAlerts = 0;
// Stands in for the message box so that the guard's alerts can be counted.
void CountAlert(int, const char16_t*, const char16_t*) { ++gAlerts; }

// COM leads to a library that exists and USB to one that does not, for the failing start. The key
// "extra" is unknown to the engine and shows that saving keeps foreign entries.
const char* kHardware = "[hardware]\nport_type=COM\nport_name=COM1\nport_speed=9600\nextra=kept\n\n"
                        "[port]\nCOM=fake_link.so\nUSB=absent.so\n\n[modules]\nauto=fake_auto.so\n\n";

class OzmOtdr : public ::testing::Test {
protected:
    // The files have to be in place before DllInit, which already reads the thresholds and the
    // analysis module's name.
    void SetUp() override {
        ResetFixture();
        EngineFixture()->unitText = root.ReadEtc("unit.ini");
        root.WriteEtc("otdr_lumetra.ini", kHardware);
        root.WriteEtc("ThresH.ini", "[SM1310]\nTHLoss=0.3\n");
        std::filesystem::create_directories(root.root + "device");
        setenv("LUMETRA_DEVICE_ROOT", (root.root + "device").c_str(), 1);
        engine.DllInit(root.root.c_str(), root.log.get(), &units);
    }
    void TearDown() override {
        // Unloaded here while the log and the units, which the engine only borrows, still exist.
        engine.Unload();
        unsetenv("LUMETRA_DEVICE_ROOT");
    }

    // Kind 109 names the link library directly, so the start does not depend on the port entries
    // of the settings file.
    int Start() { return engine.InitOTDR(109, "fake_link.so", 230400); }

    // Compares whole event texts, not parts of them.
    int Count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : EngineFixture()->events)
            n += e == event;
        return n;
    }

    EngineRoot root;
    TDistanceUnit units;
    // Declared last and so destroyed first, before the root and the units it was given.
    Engine engine;
};

} // namespace

TEST_F(OzmOtdr, StartsTheInstrument) {
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(root.ReadEtc("otdr_lumetra.ini"), kHardware); // read and written back as it was
    // Kind 109 uses the fixed port "COM1:", the caller's speed and the engine's timeout of 800 ms.
    EXPECT_EQ(Count("Connect COM1: 230400 800"), 1);
    TIni model((root.etc + "Model.ini").c_str());
    ASSERT_EQ(model.Load(), 0);
    EXPECT_EQ(model.ReadInteger("ACTUAL", "MODEL", 0), 620);
    const std::string meas = root.ReadEtc("meas620.ini");
    EXPECT_EQ(meas.rfind("[MEAS]\n", 0), 0u);
    // The search starts behind the first bracket, so this proves that [MEAS] is the only section.
    EXPECT_EQ(meas.find('[', 1), std::string::npos);
    // One each for the analysis, the link and the board module.
    EXPECT_EQ(root.LogCount("module loaded:"), 3);
    EXPECT_EQ(root.LogCount("DEV_FOUND OTDR-620+0042+SM/1310/1550+SIM-0001"), 1);
    EXPECT_EQ(root.LogCount("Device Speed "), 1);
    void* identity = nullptr;
    EXPECT_EQ(engine.ServiceFunction(715, nullptr, &identity), 0);
    EXPECT_STREQ(static_cast<const char*>(identity), "OTDR-620+0042+SM/1310/1550+SIM-0001");

    // Kind 101 records the port; kind 100 leaves the file alone.
    ASSERT_EQ(engine.InitOTDR(101, "COM2:", 115200), 0);
    TIni hw((root.etc + "otdr_lumetra.ini").c_str());
    ASSERT_EQ(hw.Load(), 0);
    EXPECT_STREQ(hw.ReadString("hardware", "port_name", "").text, "COM2:");
    EXPECT_EQ(hw.ReadInteger("hardware", "port_speed", 0), 115200);
    // A key the engine does not know survives the rewrite.
    EXPECT_STREQ(hw.ReadString("hardware", "extra", "").text, "kept");
    EXPECT_EQ(Count("Connect COM2: 115200 800"), 1);
    // Has no port_speed, so the start must fall back to 9600. The hand-written comment line would
    // show any rewrite of the file.
    root.WriteEtc("otdr_lumetra.ini", "; by hand\n[hardware]\nport_type=COM\nport_name=COM3:\n[port]\nCOM=fake_link.so\n");
    ASSERT_EQ(engine.InitOTDR(100, "ignored", 1), 0);
    EXPECT_EQ(root.ReadEtc("otdr_lumetra.ini"),
              "; by hand\n[hardware]\nport_type=COM\nport_name=COM3:\n[port]\nCOM=fake_link.so\n");
    // The port comes from the file; the "ignored" and 1 passed to the call have no effect.
    EXPECT_EQ(Count("Connect COM3: 9600 800"), 1);
}

TEST_F(OzmOtdr, ParametersAsTextAndCommitted) {
    ASSERT_EQ(Start(), 0);
    int second = 0;
    EXPECT_EQ(engine.Text(702, 1, &second), "/SM1310/SM1550");
    // The call's return value carries the parameter's second value, here -1 for the list and 0 for
    // the selected laser.
    EXPECT_EQ(second, -1);
    EXPECT_EQ(engine.Text(702, 20, &second), "SM1310");
    EXPECT_EQ(second, 0);
    EXPECT_EQ(engine.Set(72, 40), 0);
    EXPECT_EQ(engine.Set(100, 40), 0); // not a settable code: nothing
    int mode = 0;
    // Until this commit the new range is only in the parameters; the file read below shows that it
    // was written.
    EXPECT_EQ(engine.ServiceFunction(716, &mode, nullptr), 0);
    TIni meas((root.etc + "meas620.ini").c_str());
    ASSERT_EQ(meas.Load(), 0);
    EXPECT_DOUBLE_EQ(meas.ReadFloat("MEAS", "Lmax", 0), 40.0);
    ASSERT_EQ(engine.MeasPrepare(601), 0);
    EXPECT_DOUBLE_EQ(EngineFixture()->measLmax, 40.0); // the board measures the new range
}

TEST_F(OzmOtdr, MeasuresStepByStep) {
    ASSERT_EQ(Start(), 0);
    // One pass comes ready without points, which MeasStep has to step over instead of returning.
    EngineFixture()->emptyTraceOnce = true;
    ASSERT_EQ(engine.MeasPrepare(601), 0);
    EXPECT_EQ(EngineFixture()->events.back(), "port Control 1");
    // The trailing 1 is the measurement flag that mode 601 sets.
    EXPECT_EQ(Count("board InitMeasure default 1"), 1);
    const int passes = EngineFixture()->measAverages;
    // With a single pass the loop below would prove little about continuing a run.
    ASSERT_GT(passes, 1);
    int traces = 0, r = 0;
    TSorData* trace = nullptr;
    while ((r = engine.MeasStep(&trace)) == 0) {
        ++traces;
        ASSERT_NE(trace, nullptr);
        EXPECT_STREQ(trace->supParams->MFID.text, "OZM-5100");
        EXPECT_STREQ(trace->supParams->SN.text, "Pevolt");
        // Each delivered trace holds one average more than the last, so the count and NAV run
        // together.
        EXPECT_EQ(trace->fxdParams->NAV, traces);
        // Keeps a run that never ends from hanging the test.
        ASSERT_LT(traces, 100);
    }
    EXPECT_EQ(r, 10001);
    EXPECT_EQ(traces, passes); // the pass without points was stepped over
    EXPECT_EQ(EngineFixture()->events.back(), "port Control 0");
    // An address that is never read: if it is still there afterwards, the call did not write its
    // output.
    TSorData* untouched = reinterpret_cast<TSorData*>(0x1);
    EXPECT_EQ(engine.MeasStep(&untouched), 873);
    // Stepping and stopping after the end have different results, 873 and 875.
    EXPECT_EQ(engine.MeasStop(&untouched, 0), 875);
    EXPECT_EQ(untouched, reinterpret_cast<TSorData*>(0x1));

    // A read-out window asks every following step for the window at full density.
    ASSERT_EQ(engine.MeasPrepare(600), 0);
    EXPECT_EQ(Count("board InitMeasure default 0"), 1);
    int on = 1;
    double window[2] = {1250.0, 5000.0};
    // Sent after MeasPrepare, which would have switched the window off again.
    ASSERT_EQ(engine.ServiceFunction(722, &on, reinterpret_cast<void**>(window)), 0);
    EngineFixture()->viewModes.clear();
    EngineFixture()->windowStarts.clear();
    while (engine.MeasStep(&trace) == 0) {
    }
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(EngineFixture()->viewModes.empty());
    for (size_t i = 0; i < EngineFixture()->viewModes.size(); ++i) {
        // 3 is the zoomed view; the whole view below shows as 2.
        EXPECT_EQ(EngineFixture()->viewModes[i], 3);
        EXPECT_DOUBLE_EQ(EngineFixture()->windowStarts[i], 1250.0);
    }
    ASSERT_EQ(engine.MeasPrepare(5), 0); // keeps the flag, clears the window
    EngineFixture()->viewModes.clear();
    ASSERT_EQ(engine.MeasStep(&trace), 0);
    EXPECT_EQ(EngineFixture()->viewModes.front(), 2);
    // Mode 5 is neither 600 nor 601, so the flag 0 of the previous run is used a second time.
    EXPECT_EQ(Count("board InitMeasure default 0"), 2);
}

TEST_F(OzmOtdr, StopsAndAborts) {
    ASSERT_EQ(Start(), 0);
    TSorData* trace = nullptr;
    ASSERT_EQ(engine.MeasPrepare(601), 0);
    ASSERT_EQ(engine.MeasStep(&trace), 0);
    // Emptied so that the last event seen below comes from the stop itself.
    EngineFixture()->events.clear();
    EXPECT_EQ(engine.MeasStop(&trace, 0), 0); // the pass under way still delivers its trace
    // One pass had been delivered before, so the stop returned the second.
    EXPECT_EQ(trace->fxdParams->NAV, 2);
    EXPECT_EQ(EngineFixture()->events.back(), "port Control 0");
    EXPECT_EQ(engine.MeasStop(&trace, 0), 875);

    ASSERT_EQ(engine.MeasPrepare(601), 0);
    ASSERT_EQ(engine.MeasStep(&trace), 0);
    // An abort gives no trace: the module goes to its end and MeasStep reports 10001.
    EXPECT_EQ(engine.MeasStop(&trace, 1), 10001);
    // The abort left the measurement in its ended state, so another step is refused.
    EXPECT_EQ(engine.MeasStep(&trace), 873);

    // A module that throws at every step ends the run at once.
    ASSERT_EQ(engine.MeasPrepare(601), 0);
    EngineFixture()->stepThrows = true;
    EngineFixture()->steps = 0;
    // 814 + 24: an exception is reported as the module binding error.
    EXPECT_EQ(engine.MeasStep(&trace), 838);
    // A single step shows that the loop did not call the throwing module again.
    EXPECT_EQ(EngineFixture()->steps, 1);
    EXPECT_EQ(root.LogCount("exception in the measurement module"), 1);

    // A step error.
    EngineFixture()->stepThrows = false;
    ASSERT_EQ(engine.MeasPrepare(601), 0);
    // Counted from here, so the failure falls on the second step of this run.
    EngineFixture()->steps = 0;
    EngineFixture()->stepErrorAt = 2;
    EngineFixture()->stepError = 9;
    // The board's error 9 is added to the base: 814 + 9.
    EXPECT_EQ(engine.MeasStep(&trace), 823);
}

// A read-out that fails leaves the module with a partial trace it still calls ready, or with a measurement it
// calls ended: either way the run failed, with the board's error, and the partial trace is never handed out.
TEST_F(OzmOtdr, AFailedReadOutIsAnErrorNotATraceNorAnEnd) {
    ASSERT_EQ(Start(), 0);
    struct Case {
        int failingStep; // steps 1-3 deliver the first pass, 4-6 the second
        const char* what;
    };
    // Step 6 fails where the second trace would be ready, step 4 where the module goes over to its
    // end. The two reach different checks in MeasStep but must give the same result.
    for (const Case c : {Case{6, "fails while the second pass is read"}, Case{4, "fails as the first pass ends"}}) {
        SCOPED_TRACE(c.what);
        TSorData* trace = nullptr;
        ASSERT_EQ(engine.MeasPrepare(601), 0);
        // Reset after the preparation so that the failing step is counted from the first measuring
        // step.
        EngineFixture()->steps = 0;
        EngineFixture()->stepErrorAt = c.failingStep;
        EngineFixture()->stepError = 9;
        EngineFixture()->stepErrorSticky = true;
        // Steps 1 to 3 run without error, so the first pass is delivered in both cases.
        ASSERT_EQ(engine.MeasStep(&trace), 0);
        ASSERT_NE(trace, nullptr);
        EXPECT_EQ(trace->fxdParams->NAV, 1);
        TSorData* after = nullptr;
        EXPECT_EQ(engine.MeasStep(&after), 823);
        // Still null, so the partial trace did not get out along with the error.
        EXPECT_EQ(after, nullptr);
    }
}

TEST_F(OzmOtdr, FailedStarts) {
    struct Case {
        const char* name;
        int kind;
        const char* link;
        int want;
        std::string logged;
    };
    // Kind 109 without a name fails before any library is looked for.
    EXPECT_EQ(engine.InitOTDR(109, nullptr, 230400), 810);
    EXPECT_EQ(engine.InitOTDR(109, "absent.so", 230400), 811);
    EXPECT_EQ(engine.InitOTDR(102, "", 0), 811); // USB names a library that is not there
    // Only the two missing libraries belong to group 2; the missing name was logged as group 1.
    EXPECT_EQ(root.LogCount("catched! 2"), 2);

    EngineFixture()->connectStatus = 1;
    EngineFixture()->osError = 16;
    // The connect status is added to its base: 801 + 1.
    EXPECT_EQ(Start(), 802);
    EXPECT_EQ(root.LogCount("catched! 4, OS error code 16"), 1);
    // A link object exists although connecting failed, and the failed start closes it.
    EXPECT_EQ(EngineFixture()->events.back(), "port Close");
    EngineFixture()->connectStatus = 0;

    EngineFixture()->devInfoResult = 7;
    // The instrument's own code 7 goes to the log, while the result is 812 whatever that code is.
    EXPECT_EQ(Start(), 812);
    EXPECT_EQ(root.LogCount("catched! 5, GetDevInfo error code 7"), 1);
    EngineFixture()->devInfoResult = 0;

    EngineFixture()->failDeviceNumber = true;
    EXPECT_EQ(Start(), 813);
    // The found message is written only after both module texts were read, so no start so far has
    // logged it.
    EXPECT_EQ(root.LogCount("DEV_FOUND"), 0);
    EngineFixture()->failDeviceNumber = false;

    TSorData* trace = nullptr;
    EXPECT_EQ(engine.MeasPrepare(601), 0); // the model was assigned before the texts failed

    // Two good starts: the first link is closed and deleted, one port stays open.
    EngineFixture()->events.clear();
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Count("port Close"), 2); // the one of the failed start, then the first good one
    // Each good start deletes the link that the start before it left behind.
    EXPECT_EQ(Count("port deleted"), 2);
    EXPECT_EQ(Count("Connect COM1: 230400 800"), 2);
    (void)trace;

    TIni model((root.etc + "Model.ini").c_str());
    model.Load();
    // The model now names a measurement module that does not exist, so the link and the
    // identification still work and only the model assignment fails.
    model.WriteString("620", "FDLL", "absent.dll");
    model.Save();
    EXPECT_EQ(Start(), 870);
    EXPECT_EQ(engine.MeasPrepare(601), 814 + 24); // a failed start keeps the found state; the device is in error
}

TEST_F(OzmOtdr, MeasuresInOneCallAndAnalyses) {
    TSorData* trace = nullptr;
    // The library is set up but no instrument has been started yet.
    EXPECT_EQ(engine.MeasFull(&trace), 876);
    ASSERT_EQ(Start(), 0);
    EngineFixture()->measFullError = 5;
    // 814 + 5; the checks below show that the trace is handed out and analysed all the same.
    EXPECT_EQ(engine.MeasFull(&trace), 819);
    ASSERT_NE(trace, nullptr);
    EXPECT_GT(trace->dataPts->sets.items[0]->GetCount(), 0);
    ASSERT_EQ(EngineFixture()->thresholds.size(), 1u);
    // The fixed values set in MeasFull, not the 0.3 that the fixture wrote to ThresH.ini.
    EXPECT_EQ(EngineFixture()->thresholds[0], "0.05 -65 20 0.3");
    EXPECT_EQ(Count("analysis 0 flag 0"), 1);
}

TEST_F(OzmOtdr, BaseTraceAndOtherServices) {
    TSorData mine;
    void* slot = &mine;
    EXPECT_EQ(engine.ServiceFunction(701, nullptr, &slot), 871);
    // Starts as a value that is not null, so the null below must have been written by the call.
    void* base = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(engine.ServiceFunction(707, nullptr, &base), 0);
    EXPECT_EQ(base, nullptr);
    mine.genParams->NW = 1550;
    EXPECT_EQ(engine.ServiceFunction(704, nullptr, &slot), 0);
    EXPECT_EQ(engine.ServiceFunction(707, nullptr, &base), 0);
    ASSERT_NE(base, nullptr);
    // The base is the engine's own copy, which leaves the caller's trace free to change.
    EXPECT_NE(base, &mine);
    EXPECT_EQ(static_cast<TSorData*>(base)->genParams->NW, 1550);
    EXPECT_EQ(engine.ServiceFunction(701, nullptr, &slot), 0);
    // The second comparison runs with the copy object that the first one created.
    EXPECT_EQ(engine.ServiceFunction(701, nullptr, &slot), 0);
    EXPECT_EQ(Count("analysis 2 flag 0"), 2);
    EXPECT_EQ(mine.genParams->NW, 1550);
    // Codes without a service return 0 and do not touch the null arguments.
    for (int code : {700, 703, 743, 0, 9999})
        EXPECT_EQ(engine.ServiceFunction(code, nullptr, nullptr), 0) << code;

    // Service 739 takes the laser index as text in the same slot that later receives the answer.
    char index[] = "1";
    void* text = index;
    int cn = 78;
    EXPECT_EQ(engine.ServiceFunction(739, &cn, &text), 0);
    EXPECT_STREQ(static_cast<const char*>(text), "");
    char bad[] = "7";
    text = bad;
    EXPECT_EQ(engine.ServiceFunction(739, &cn, &text), 0);
    // Index 7 is beyond the two lasers, and the message comes back as the text while the call
    // still returns 0.
    EXPECT_STREQ(static_cast<const char*>(text), "Laser Indxex out Of Range");
}

TEST_F(OzmOtdr, TearsDownAtUnloadAndOnASecondSetUp) {
    ASSERT_EQ(Start(), 0);
    engine.DllInit(root.root.c_str(), root.log.get(), &units); // a fresh set-up
    // The second set-up first tears down the old one, which releases the board module and deletes
    // the link.
    EXPECT_EQ(Count("board unloaded"), 1);
    EXPECT_EQ(Count("port deleted"), 1);
    TSorData* trace = nullptr;
    // The fresh state has no instrument, so a new start is needed before measuring.
    EXPECT_EQ(engine.MeasPrepare(601), 876);
    ASSERT_EQ(Start(), 0);
    // Taken just before the unload, to compare the log's length afterwards.
    const size_t lines = root.LogText().size();
    engine.Unload();
    EXPECT_EQ(Count("board unloaded"), 2);
    EXPECT_EQ(Count("port deleted"), 2);
    EXPECT_EQ(root.LogText().size(), lines); // nothing logged at unload
    (void)trace;
}

TEST(OzmOtdrGuard, RefusesBeforeDllInit) {
    gAlerts = 0;
    // Set before the engine is loaded and removed after the inner block has unloaded it, so no
    // alert reaches a real box.
    plat::ce::SetAlertHook(CountAlert);
    {
        // Loaded, but DllInit is left out on purpose.
        Engine engine;
        TSorData* untouched = reinterpret_cast<TSorData*>(0x1);
        EXPECT_EQ(engine.MeasStep(&untouched), 1);
        EXPECT_EQ(untouched, reinterpret_cast<TSorData*>(0x1));
        EXPECT_EQ(gAlerts, 1);
        EXPECT_EQ(engine.ServiceFunction(702, nullptr, nullptr), 1);
        // Each refused call raises an alert of its own.
        EXPECT_EQ(gAlerts, 2);
    }
    plat::ce::SetAlertHook(nullptr);
}

TEST(OzmOtdrFolders, OwnLogInTheWorkingFolder) {
    ResetFixture();
    EngineRoot root;
    // The engine's own log is created in this folder, so it is made beforehand.
    std::filesystem::create_directories(root.root + "share");
    root.WriteEtc("otdr_lumetra.ini", kHardware);
    {
        Engine engine;
        // The root is passed without its closing '/', which the engine has to add. The null log
        // makes it open its own file, and null units are accepted.
        engine.DllInit((root.root.substr(0, root.root.size() - 1)).c_str(), nullptr, nullptr);
        EXPECT_EQ(engine.InitOTDR(109, "absent.so", 1), 811);
    }
    // Read after the block has unloaded the engine, so that its log has been closed.
    const std::string own = ReadFile(root.root + "share/lumetra.log");
    EXPECT_NE(own.find("module loaded:"), std::string::npos);
    EXPECT_NE(own.find("catched! 2"), std::string::npos);
    // The engine was not given this log, so nothing of the failed start may appear in it.
    EXPECT_EQ(root.LogCount("catched!"), 0);
}

// The automatic setup measures with the real analysis module, which finds the generated fibre's end.
class OzmOtdrAutoSetup : public OzmOtdr {
protected:
    void SetUp() override {
        ResetFixture();
        // The real analysis module is placed in the private root, as the engine loads modules from
        // there.
        root.AddModule("autoan.so", ENGINE_LIB_DIR);
        std::string hw = kHardware;
        // 17 is the length of "auto=fake_auto.so", so exactly that entry is exchanged.
        hw.replace(hw.find("auto=fake_auto.so"), 17, "auto=autoan.so");
        root.WriteEtc("otdr_lumetra.ini", hw);
        std::string unit = root.ReadEtc("unit.ini");
        // A dM of 0.5 lies above the limit of 0.01, so the setup uses the first column of its
        // table for pulse and averages.
        unit.replace(unit.find("PWMax=4"), 7, "PWMax=4\ndM=0.5");
        root.WriteEtc("unit.ini", unit);
        // The simulated instrument has to report the same unit text as the file, with the added
        // dM.
        EngineFixture()->unitText = unit;
        std::filesystem::create_directories(root.root + "device");
        setenv("LUMETRA_DEVICE_ROOT", (root.root + "device").c_str(), 1);
        engine.DllInit(root.root.c_str(), root.log.get(), &units);
        // A failed start here is fatal, so the test bodies do not run without an instrument.
        ASSERT_EQ(Start(), 0);
    }

    // Three trial sections are always written; NumberOfSteps alone decides how many are used.
    void Trials(int steps, double maxRange) {
        std::string text = "[MAIN]\nNumberOfSteps=" + std::to_string(steps) + "\n";
        for (int i = 0; i < 3; ++i)
            text += "[MEAS_S" + std::to_string(i) + "]\nIniLm=5\nIniTP=3\nIniAVR=8\nIniFlag=0\nMaxRange=" +
                    std::to_string(maxRange) + "\n";
        // The name carries the model number 620 that the start found.
        root.WriteEtc("aumeas620.ini", text);
    }

    bool StepFile(int i) const {
        return std::filesystem::exists(root.root + "device/Hard Disk/Software/step" + std::to_string(i) + ".sor");
    }
};

TEST_F(OzmOtdrAutoSetup, SetsEveryLaserFromTheFibreEnd) {
    Trials(3, 500.0);
    int mode = 1;
    // 1 means that the settings were derived from a fibre end, not taken from the defaults.
    ASSERT_EQ(engine.ServiceFunction(723, &mode, nullptr), 1);
    EXPECT_TRUE(StepFile(0));
    // The end at 30 km lies below the first trial's limit of 500, so a second trial was not
    // needed.
    EXPECT_FALSE(StepFile(1));
    // 30 km: range 40 x 1.6 = 64, nearest 80; 300 ns; 4 averages; for both lasers.
    for (int laser = 0; laser < 2; ++laser) {
        // Parameter 20 selects the laser whose values are read next.
        engine.Set(20, laser);
        EXPECT_EQ(engine.Text(702, 21), "80") << laser;
        EXPECT_EQ(engine.Text(702, 25), "300") << laser;
        EXPECT_EQ(engine.Text(702, 26), "4") << laser;
        EXPECT_EQ(engine.Text(702, 24), "AUTO") << laser;
    }
}

TEST_F(OzmOtdrAutoSetup, NoEndSeenGivesTheShortDefaults) {
    // The end at 30 km is beyond the limit of 1 in both trials, so they are used up without a
    // result.
    Trials(2, 1.0); // every end lies beyond the trials' reach
    int mode = 1;
    ASSERT_EQ(engine.ServiceFunction(723, &mode, nullptr), 0);
    EXPECT_TRUE(StepFile(0));
    EXPECT_TRUE(StepFile(1));
    // Two steps were asked for, so the third section stays unused although it is in the file.
    EXPECT_FALSE(StepFile(2));
    for (int laser = 0; laser < 2; ++laser) {
        engine.Set(20, laser);
        // Range 10, pulse 10 and 2 averages are the short defaults for a mode other than 0.
        EXPECT_EQ(engine.Text(702, 21), "10") << laser;
        EXPECT_EQ(engine.Text(702, 25), "10") << laser;
        EXPECT_EQ(engine.Text(702, 26), "2") << laser;
    }
    root.WriteEtc("aumeas620.ini", "");
    std::filesystem::remove(root.etc + "aumeas620.ini");
    // Without the trial file the setup gives up before measuring and returns -1, and the short
    // defaults are not applied.
    EXPECT_EQ(engine.ServiceFunction(723, &mode, nullptr), -1);
}
