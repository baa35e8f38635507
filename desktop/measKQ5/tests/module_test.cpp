// The measurement module as the desktop program loads it (dlopen), measuring on the simulated USB
// instrument in virtual time; and the trace assembly's read plans, conversions and headers.
#include "desktop/measKQ5/tests/rig.h"

#include "common/base/tests/temp_dir.h"
#include "common/trace/sordata.h"
#include "engine/measT44/board_api.h"

#include <dlfcn.h>

#include <cstring>

#include <fstream>
#include <map>

namespace {

using sim::kq5::Kq5Faults;

// Loads the library for the lifetime of one fixture. The handle is null when loading fails, which
// SetUp checks before a test looks up a symbol.
struct Module {
    void* handle = dlopen(MEASKQ5_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Module() {
        if (handle)
            dlclose(handle);
    }
    // Looks up an exported C name and casts it to the caller's function type, which must match the
    // export exactly because nothing checks it. A missing name is reported without ending the
    // test.
    template <class F> F Get(const char* name) {
        auto f = reinterpret_cast<F>(dlsym(handle, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
};

using VersionFn = int32_t (*)(char*, int32_t);
using InitDeviceFn = int32_t (*)(TPort*, TOZMDevInfoDesktop*);
using InitMeasureFn = int32_t (*)(TSorData*, int32_t);
using MeasStepFn = int32_t (*)(TSorData*, TRangeView*, int32_t*);
using MdInitDeviceFn = int32_t (*)(void*, TPort*, TOZMDevInfoDesktop*);
using MdServiceFn = int32_t (*)(void*, int32_t, void*, void*);
using MdMeasFullFn = int32_t (*)(void*, TSorData*, int32_t, const char*);
using AddFn = void* (*)();
using DeleteFn = void (*)(void*);

// A MEAS file of the default instrument with some keys changed. Its range of 37.5 km takes 15000
// samples of 25 ns.
std::string WriteMeas(const std::string& path, std::map<std::string, std::string> changes) {
    // The defaults describe a file the default instrument accepts. An entry in changes replaces
    // the default of the same key or adds a new one, such as lowPower.
    std::map<std::string, std::string> keys = {
        {"Model", "150"}, {"Unit", "SM/1310/1550"}, {"GI", "1.4677"}, {"BC", "-79.4"}, {"Lmax", "37.5"},
        {"Lmax(nS)", "195811"}, {"L1", "0"}, {"L2", "195811"}, {"Takt", "2"}, {"Sum", "1"}, {"Serial", "1"},
        {"Pulse", "100"}, {"Pulse(nS)", "100"}, {"NumLaser", "0"}, {"flTime", "0"}, {"AVR", "3"},
        {"ScaleAVR", "4096"}, {"Time(s)", "0"}, {"Fast(ms)", "1000"}, {"HW_Filter", "1"}, {"DataMode", "0"}};
    for (auto& [k, v] : changes)
        keys[k] = v;
    std::ofstream out(path);
    out << "[MEAS]\r\n";
    // A key whose value is empty is left out of the file, so a test can drop a default by changing
    // it to an empty string.
    for (auto& [k, v] : keys)
        if (!v.empty())
            out << k << "=" << v << "\r\n";
    return path;
}

// Drives the module's default device through its exported functions, with the rig's port as the
// link. A test calls Init, then Start, then Step or Run, and reads the result from trace and the
// traffic from rig.
class Kq5Measure : public Kq5Test {
protected:
    // Declared first and so destroyed last: the library stays loaded until the trace it worked on
    // and the rig are gone.
    Module module;
    TempFolder folder;
    Kq5Rig rig;
    TOZMDevInfoDesktop info{};
    TSorData trace;
    TRangeView view{};

    void SetUp() override {
        Kq5Test::SetUp();
        ASSERT_NE(module.handle, nullptr) << dlerror();
        info.modelId = 150;
        info.protocolVersion = 107;
        Meas({});
        // The window of the caller: positions 1000 to 2000 at 500 points.
        view.Mode = measT44::kViewZoom;
        // 500 points over the 1000 positions of the window give a step of 2. The window times are
        // 25 x 1000 and 25 x 2000, each less 275.
        view.Points = 500;
        view.WindowStart = 24725;
        view.WindowEnd = 49725;
    }
    // Writes the file and puts its path into info. Init hands info to the device, so the tests
    // call Meas before Init.
    void Meas(std::map<std::string, std::string> changes) {
        const std::string path = WriteMeas(folder.path + "/meas150.ini", std::move(changes));
        std::snprintf(info.measFile, sizeof info.measFile, "%s", path.c_str());
    }
    int32_t Init() { return module.Get<InitDeviceFn>("_InitDevice")(&rig.port, &info); }
    int32_t Start(int32_t averaging) { return module.Get<InitMeasureFn>("_InitMeasure")(&trace, averaging); }
    int32_t Step(int32_t& state, TRangeView* v) { return module.Get<MeasStepFn>("_MeasStep")(&trace, v, &state); }
    // Steps until the state word is 7 (at most `limit` steps); the states seen.
    std::vector<int32_t> Run(int32_t& state, int limit = 60) {
        // The state word goes both ways: a test may set it to abort or stop before calling Run,
        // and each step overwrites it. The limit keeps a measurement that never finishes from
        // hanging the test.
        std::vector<int32_t> seen;
        for (int i = 0; i < limit && state != measT44::kStatusDone; ++i) {
            EXPECT_EQ(Step(state, &view), 0);
            seen.push_back(state);
        }
        return seen;
    }
    // The DATA requests the instrument got: {start, step, count}.
    std::vector<std::array<int, 3>> DataRequests() const {
        // Searches the raw bytes sent for the letters DATA, skips the byte after them and reads
        // three 16-bit numbers, high byte first: 0x3A 0x99 is 15001. The loop bound keeps the last
        // byte read, i + 10, inside the buffer.
        std::vector<std::array<int, 3>> out;
        const auto bytes = rig.Received();
        for (size_t i = 0; i + 11 <= bytes.size(); ++i)
            if (bytes[i] == 'D' && bytes[i + 1] == 'A' && bytes[i + 2] == 'T' && bytes[i + 3] == 'A')
                out.push_back({(bytes[i + 5] << 8) | bytes[i + 6], (bytes[i + 7] << 8) | bytes[i + 8],
                               (bytes[i + 9] << 8) | bytes[i + 10]});
        return out;
    }
};

// The MEAS file asks for three cycles (AVR 3), and the parameters go out once for all of them.
// View is passed at every step, yet the final read covers the whole trace at step 1.
TEST_F(Kq5Measure, AnAveragedRunMeasuresItsCyclesThenReadsTheWholeTrace) {
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Start(1), 0);
    int32_t state = measT44::kStatusStart;
    const auto states = Run(state);
    EXPECT_EQ(state, measT44::kStatusDone);
    // Each cycle passes through 4, 2 and 3; after the third the run goes to 7 instead of back to
    // 4.
    EXPECT_EQ(states, (std::vector<int32_t>{4, 2, 3, 4, 2, 3, 4, 2, 3, 7}));
    EXPECT_EQ(rig.Count("SETP"), 1);
    EXPECT_EQ(rig.Count("MEAS"), 3);
    EXPECT_EQ(rig.Count("CALC"), 1);
    const auto data = DataRequests();
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.back(), (std::array<int, 3>{0, 1, 15001})); // the whole trace, one value announced more
    EXPECT_EQ(trace.dataPts->GetPointCount(), 15000);
    // ScaleAVR times AVR, 4096 x 3 = 12288 accumulations.
    EXPECT_EQ(trace.fxdParams->NAV, 4096 * 3);
    EXPECT_EQ(trace.genParams->NW, 1310);
    EXPECT_EQ(trace.fxdParams->AW, 13120);
    // The backscatter falls from the front to the fibre end at 10 km, and noise lies beyond.
    const TSorData& t = trace;
    // The spacing turns a distance into a point index, so it has to be above zero before levelAt
    // divides by it.
    const double km = t.fxdParams->GetPointSpacingKm();
    ASSERT_GT(km, 0);
    auto levelAt = [&](double x) { return t.dataPts->GetPoint(static_cast<int64_t>(x / km)); };
    EXPECT_GT(levelAt(2.0), levelAt(8.0) + 1.0);
    // 8 km and 14 km lie on either side of the fibre end, hence the wider margin than between two
    // places on the fibre.
    EXPECT_GT(levelAt(8.0), levelAt(14.0) + 5.0);
}

// The abort is given by overwriting the state word between two steps. The cycle under way is still
// read, but no further MEAS and no CALC follow.
TEST_F(Kq5Measure, AnAbortWhileAcquiringReadsOnceWithTheView) {
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Start(1), 0);
    int32_t state = measT44::kStatusStart;
    ASSERT_EQ(Step(state, &view), 0);
    ASSERT_EQ(state, measT44::kStatusAcquiring);
    state = measT44::kStatusAbort;
    const auto states = Run(state);
    EXPECT_EQ(states, (std::vector<int32_t>{2, 3, 7}));
    EXPECT_EQ(rig.Count("MEAS"), 1);
    EXPECT_EQ(rig.Count("CALC"), 0);
    // Coarse runs at step 10 surround the window at step 2. Positions 0 to 1000 give 100 samples,
    // 1000 to 2000 give 500 and 2000 to 15000 give 1300; each request asks for one more than the
    // trace keeps.
    EXPECT_EQ(DataRequests(), (std::vector<std::array<int, 3>>{{0, 10, 101}, {1000, 2, 501}, {2000, 10, 1301}}));
    EXPECT_EQ(trace.dataPts->GetPointCount(), 100 + 500 + 1300);
    EXPECT_EQ(trace.fxdParams->TPW, 3);
}

// A live run repeats until the caller stops it. Unlike an abort, the stop ends with a read of the
// whole trace at step 1, although the steps still pass the view.
TEST_F(Kq5Measure, ALiveRunEndsOnStopAfterOneWholeRead) {
    Meas({{"Fast(ms)", "100"}, {"Lmax(nS)", "50000"}});
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Start(0), 0);
    EXPECT_EQ(trace.ozmParams->NASF, 992);
    EXPECT_EQ(trace.ozmParams->flags & 1, 1);
    int32_t state = measT44::kStatusStart;
    // Six steps are two live traces of three steps each.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(Step(state, &view), 0);
    EXPECT_EQ(state, measT44::kStatusTraceReady);
    EXPECT_EQ(rig.Count("SETP"), 2); // one per live trace
    state = measT44::kStatusStop;
    const auto states = Run(state);
    EXPECT_EQ(states, (std::vector<int32_t>{2, 3, 7}));
    EXPECT_EQ(DataRequests().back(), (std::array<int, 3>{0, 1, 15001}));
    EXPECT_EQ(trace.dataPts->GetPointCount(), 15000);
    EXPECT_EQ(rig.Count("CALC"), 0);
}

TEST_F(Kq5Measure, ParametersOfAnotherInstrumentOrNoneAreRefused) {
    ASSERT_EQ(Init(), 0);
    // The first case sets model 600 in the file against an instrument 601, the second names
    // another unit than the instrument's, and the third matches and must start.
    const struct {
        std::map<std::string, std::string> meas;
        uint16_t model;
    } cases[] = {{{{"Model", "600"}}, 601}, {{{"Unit", "SM/1310/1625"}}, 150}, {{{"Model", "150"}}, 150}};
    for (const auto& c : cases) {
        Meas(c.meas);
        info.modelId = c.model;
        ASSERT_EQ(Init(), 0);
        // Counted after Init, whose own traffic is allowed, so the comparison below shows that a
        // refused start sends nothing.
        const size_t sent = rig.Received().size();
        const int32_t expected = c.model == 150 && c.meas.begin()->first == "Model" ? 0 : 11;
        EXPECT_EQ(Start(1), expected);
        if (expected != 0) {
            int32_t state = measT44::kStatusStart;
            // The refusal sticks: a step after the failed start answers the same 11 instead of
            // measuring.
            EXPECT_EQ(Step(state, &view), 11);
            EXPECT_EQ(rig.Received().size(), sent);
        }
    }
    // A file that cannot be read.
    std::snprintf(info.measFile, sizeof info.measFile, "%s", (folder.path + "/missing.ini").c_str());
    // Init succeeds even though the file is missing; the error appears only when the measurement
    // starts.
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Start(1), 11);
    int32_t state = measT44::kStatusStart;
    const size_t sent = rig.Received().size();
    EXPECT_EQ(Step(state, &view), 11);
    EXPECT_EQ(rig.Received().size(), sent);
    // A live start without a round time still measures with one accumulation.
    Meas({{"Lmax(nS)", "0"}});
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Start(0), 0);
    EXPECT_EQ(trace.ozmParams->NASF, 1);
}

// Covers the exports that the measuring tests leave out: the version text, the names that must not
// be exported, and the devices addressed by handle.
TEST_F(Kq5Measure, EntryPointsAndTheDeviceList) {
    auto version = module.Get<VersionFn>("_GetModuleVersion");
    EXPECT_EQ(version(nullptr, 0), 1);
    char buffer[10];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(version(buffer, 10), 1);
    EXPECT_EQ(buffer[0], 0);
    // Only the terminating zero is copied, so the byte after it keeps its fill although the buffer
    // has room for ten.
    EXPECT_EQ(buffer[1], 'x');
    for (const char* absent : {"_MeasFull", "_SetCooling", "DllInit", "InitDevice"})
        EXPECT_EQ(dlsym(module.handle, absent), nullptr) << absent;

    auto initDevice = module.Get<MdInitDeviceFn>("_MD_InitDevice");
    auto service = module.Get<MdServiceFn>("_MD_ServiceFunction");
    auto add = module.Get<AddFn>("_MD_AddDevice");
    auto remove = module.Get<DeleteFn>("_MD_DeleteDevice");
    TKQ5 foreign; // not one of the module's devices
    // The module compares a handle with the addresses in its list before using it, so a device it
    // did not create gets -1.
    EXPECT_EQ(initDevice(&foreign, &rig.port, &info), -1);
    void* h[3] = {add(), add(), add()};
    // Removing the middle one of three makes the list close the gap; the handles on both sides
    // must still work below.
    remove(h[1]);
    remove(nullptr); // the default device stays
    remove(&foreign);
    int32_t value = 0;
    TUnitOTDR* unit = nullptr;
    EXPECT_EQ(service(h[0], 3, &value, &unit), 1);
    // The removed handle is now a dangling address. That is allowed here because the lookup
    // compares it without reading through it.
    EXPECT_EQ(service(h[1], 3, &value, &unit), -1);
    EXPECT_EQ(service(h[2], 3, &value, &unit), 1);
    EXPECT_EQ(service(nullptr, 3, &value, &unit), 1);

    // A device whose last exchange failed answers its error to the full measurement it does not run.
    Kq5Faults f;
    // With this fault on, Init of h[0] fails with 1. The error belongs to that device alone: h[2]
    // still answers 0.
    f.noReset = true;
    rig.driver->SetFaults(f);
    EXPECT_EQ(initDevice(h[0], &rig.port, &info), 1);
    EXPECT_EQ(module.Get<MdMeasFullFn>("_MD_MeasFull")(h[0], &trace, 0, nullptr), 1);
    EXPECT_EQ(module.Get<MdMeasFullFn>("_MD_MeasFull")(h[2], &trace, 0, nullptr), 0);
    remove(h[0]);
    remove(h[2]);
}

// ---- trace assembly on the device itself

class Kq5Trace : public Kq5Test {
protected:
    Kq5Rig rig;
    void SetUp() override {
        Kq5Test::SetUp();
        ASSERT_EQ(rig.Init(), 0);
        TKQ5& d = rig.device;
        // The parameters are set directly on the device, without a MEAS file. Setp then has to
        // yield the 25 ns step, as 375000 / 25 = 15000 is the sample count the expected plans rest
        // on.
        d.laserChannel = 1;
        d.dataMode = 1;
        d.rangeTime = 375000; // 37.5 km: 15000 samples
        d.pulseWidth = 100;
        d.accumulations = 64;
        d.Setp();
        ASSERT_EQ(d.sampleStep, 25.0);
    }
    // Gives a run in the order of the expected tables: start, step, count.
    static std::array<int, 3> Run(const TLinCode& r) { return {r.start, r.step, r.count}; }
};

// Mode 2 spreads the points over the whole trace: 15000 / 500 gives step 30. Mode 3 reads the
// window at its own step and the rest at step 10. A start below zero is clamped to 0, so {0, 10,
// 100} has no run before it. Mode -1 or zero points reads nothing, which leaves the runs as Clear
// sets them, with step 1.
TEST_F(Kq5Trace, ReadPlansFollowTheRegion) {
    const struct {
        int mode, points;
        double start, end;
        std::array<int, 3> before, main, after;
    } cases[] = {
        {2, 500, 0, 0, {0, 1, 0}, {0, 30, 500}, {0, 1, 0}},
        {3, 500, 24725, 49725, {0, 10, 100}, {1000, 2, 500}, {2000, 10, 1300}},
        {3, 500, 49725, 24725, {0, 10, 100}, {1000, 2, 500}, {2000, 10, 1300}}, // a <= b
        {3, 500, 1e9, 2e9, {0, 10, 1500}, {0, 1, 0}, {0, 1, 0}},                // past the trace: clamped
        {3, 100, -1e6, 24725, {0, 1, 0}, {0, 10, 100}, {1000, 10, 1400}},
        {-1, 500, 0, 0, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}},
        {2, 0, 0, 0, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        TRangeView v{};
        v.Mode = c.mode;
        v.Points = c.points;
        v.WindowStart = c.start;
        v.WindowEnd = c.end;
        rig.device.ReadSamples(&v);
        EXPECT_EQ(rig.device.error, 0);
        const TDimCode& s = rig.device.samples;
        EXPECT_EQ(Run(s.before), c.before) << c.mode << " " << c.start;
        EXPECT_EQ(Run(s.main), c.main) << c.mode << " " << c.start;
        EXPECT_EQ(Run(s.after), c.after) << c.mode << " " << c.start;
    }
    // Without a view the whole trace is read at step 1.
    rig.device.ReadSamples(nullptr);
    EXPECT_EQ(Run(rig.device.samples.main), (std::array<int, 3>{0, 1, 15000}));
    // The noise window is the last tenth of the trace: 15000 - 1500 = 13500.
    EXPECT_EQ(rig.device.samples.noiseStart, 13500);
    EXPECT_EQ(rig.device.samples.noiseLength, 1500);

    // Nothing read: the trace gets no points.
    TRangeView none{};
    none.Mode = -1;
    rig.device.ReadSamples(&none);
    rig.device.BuildTrace();
    EXPECT_EQ(rig.device.templ->dataPts->GetPointCount(), 0);
}

TEST_F(Kq5Trace, LevelConversions) {
    // A larger input gives a smaller point. The two ends lie 33061 apart, which is 5000 x
    // log10(4095 / 0.001) rounded down; inputs at or below zero get the same point as 0.001.
    EXPECT_EQ(kq5::PointOfLinear(0.001), 33067);
    EXPECT_EQ(kq5::PointOfLinear(-5.0), 33067); // at or below the noise mean
    EXPECT_EQ(kq5::PointOfLinear(4095.0), 6);
    EXPECT_EQ(kq5::PointOfLevel(1000), 35028);
    // The difference is negative and wraps around in 16 bits: 36028 - 40000 + 65536 = 61564.
    EXPECT_EQ(kq5::PointOfLevel(40000), static_cast<uint16_t>(36028 - 40000 + 65536));

    // Through the trace: samples at the noise mean and at full scale.
    TKQ5& d = rig.device;
    // Full scale is 2 accumulations x 1 cycle x 4095 = 8190. The noise window, positions 50 to 99,
    // holds only 500, so the mean is 500 and sample 10 lies exactly one full scale above it.
    d.dataMode = 0;
    d.accumulations = 2;
    d.cycleCount = 1;
    d.samples.Clear();
    d.samples.main.start = 0;
    d.samples.main.step = 1;
    d.samples.main.count = 100;
    d.samples.main.values.assign(100, 500);
    d.samples.main.values[10] = 500 + 2 * 4095;
    d.samples.noiseStart = 50;
    d.samples.noiseLength = 50;
    d.BuildTrace();
    const auto& points = d.templ->dataPts->GetFirstSet()->points;
    ASSERT_EQ(points.size(), 100u);
    EXPECT_EQ(points[0], 33067);
    EXPECT_EQ(points[10], 6);
    // The mean as a share of full scale in 16 bits: 500 / 8190 x 65535 = 4000.9, cut to 4000.
    EXPECT_EQ(d.templ->ozmParams->ZERO, static_cast<uint16_t>(500.0 / (2 * 4095) * 65535));
}

TEST_F(Kq5Trace, TheNoiseMeanPrefersALargerFirstHalf) {
    TDimCode s;
    s.main.count = 100;
    s.main.values.assign(100, 0);
    s.noiseStart = 60;
    s.noiseLength = 40;
    for (int i = 60; i < 80; ++i)
        s.main.values[i] = 10;
    // The halves sum to 200 and 0. The first is larger and counts alone: 2 x 200 / 40 = 10.
    EXPECT_DOUBLE_EQ(s.NoiseMean(), 10.0);
    TDimCode r;
    r.main.count = 100;
    r.main.values.assign(100, 0);
    r.noiseStart = 60;
    r.noiseLength = 40;
    for (int i = 80; i < 100; ++i)
        r.main.values[i] = 10;
    // Now the second half is the larger one, so both count: (0 + 200) / 40 = 5.
    EXPECT_DOUBLE_EQ(r.NoiseMean(), 5.0);
    EXPECT_EQ(r.noiseMean, 5);
    // A window that reaches past the samples, or of one point, has no mean.
    r.noiseLength = 60;
    // The window would end at 120, 20 past the samples, while a length of 60 tolerates an overhang
    // of only 1.
    EXPECT_EQ(r.NoiseMean(), -1);
    r.noiseStart = 99;
    r.noiseLength = 1;
    EXPECT_EQ(r.NoiseMean(), -1);
}

TEST_F(Kq5Trace, TheStartHeader) {
    TempFolder folder;
    // Each row pairs an instrument with a MEAS file and gives the header fields that depend on
    // them. The expected at counts tenths of a second: 30 s gives 300, and the live row's 2500 ms
    // gives 25. Where the info text sets AWL0, aw is ten times that value.
    const struct {
        const char* info; // empty: the default instrument
        int averaging;
        std::map<std::string, std::string> meas;
        int ft, nw, aw, at;
        uint16_t flags;
    } cases[] = {
        {"", 1, {{"Time(s)", "30"}, {"flTime", "1"}}, 652, 1310, 13120, 300, 0x8000},
        {"", 0, {{"HW_Filter", "0"}, {"lowPower", "1"}, {"Fast(ms)", "2500"}}, 652, 1310, 13120, 25, 0x000D},
        {"OMID=MM/1300/850\r\nAWL0=1300\r\n[Unit]\r\nID=MM/1300/850\r\nTL=2\r\n", 1, {{"Unit", "MM/1300/850"}}, 651, 1300,
         13000, 0, 0},
        {"OMID=EL/1310/1550\r\nAWL0=1310\r\n[Unit]\r\nID=EL/1310/1550\r\nTL=2\r\n", 1, {{"Unit", "EL/1310/1550"}}, 101, 0, 13100,
         0, 0},
    };
    for (const auto& c : cases) {
        sim::kq5::Kq5Profile profile;
        profile.info = c.info;
        // Every row needs an instrument with its own profile, so the fixture's rig is not used
        // here.
        Kq5Rig r(profile);
        ASSERT_EQ(r.Init(), 0);
        const std::string path = WriteMeas(folder.path + "/meas.ini", c.meas);
        // Set after Init, directly in the device's copy of the info; InitMeasure reads the file
        // from there.
        std::snprintf(r.device.devInfo.measFile, sizeof r.device.devInfo.measFile, "%s", path.c_str());
        TSorData t;
        ASSERT_EQ(r.device.InitMeasure(&t, c.averaging), 0) << c.info;
        EXPECT_EQ(t.genParams->FT, c.ft) << c.info;
        EXPECT_EQ(t.genParams->NW, c.nw) << c.info;
        EXPECT_EQ(t.fxdParams->AW, c.aw) << c.info;
        EXPECT_EQ(t.fxdParams->AT, c.at) << c.info;
        EXPECT_EQ(t.ozmParams->flags & 0x800D, c.flags) << c.info;
        EXPECT_EQ(std::string(t.supParams->OT.text).substr(std::string(t.supParams->OT.text).size() - 5), "[150]");
        // From here on the values come from keys that no row changes: GI 1.4677 becomes 146770, BC
        // -79.4 becomes 794 without its sign, and AR is 5 x 195811 = 979055.
        EXPECT_EQ(t.fxdParams->DS[0], 1250000);
        EXPECT_EQ(t.fxdParams->GI, 146770);
        EXPECT_EQ(t.fxdParams->BC, 794);
        EXPECT_EQ(t.fxdParams->AR, 979055);
        EXPECT_EQ(t.fxdParams->PWU[0], 100);
        EXPECT_EQ(t.ozmParams->ATP0, 500);
        EXPECT_EQ(t.ozmParams->FLevel10, 10);
        EXPECT_EQ(t.ozmParams->flags & 0x70, 0x20); // FL 1: bit 5
        EXPECT_EQ(t.ozmParams->NLSF, 10);
        EXPECT_EQ(t.workRecord.AcqState, c.averaging ? 1 : 2);
        // Lmax(nS) divided by the sample step: 195811 / 25 = 7832.4, cut to 7832.
        EXPECT_EQ(t.workRecord.RangePoints, 7832);
    }
}

} // namespace
