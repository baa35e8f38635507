// measT44.so as a host uses it: loaded from lib/, bound by name, devices by handle.
#include "engine/measT44/board_api.h"
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/base/tests/temp_dir.h"
#include "common/base/tstring.h"
#include "common/instrument/unit.h"
#include "platform/core/clock.h"
#include "platform/core/modules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace measT44;
using Bytes = std::vector<uint8_t>;

// The exact export list, in both directions: a listed name must resolve, and a global or weak
// symbol the library defines beyond the list fails the test too. Adding or removing an entry point
// means changing this set.
const std::set<std::string> kExports = {
    "DllInit",       "GetModuleVersion", "InitDevice",     "InitMeasure",        "MeasFull",      "MeasStep",
    "ServiceFunction", "SetCooling",     "MD_InitDevice",  "MD_InitMeasure",     "MD_MeasFull",   "MD_MeasStep",
    "MD_ServiceFunction", "MD_SetCooling", "MD_AddDevice", "MD_DeleteDevice",
    // The desktop's set: no full measurement, no cooling.
    "_DllInit", "_GetModuleVersion", "_InitDevice", "_InitMeasure", "_MeasStep", "_ServiceFunction",
    "_MD_InitDevice", "_MD_InitMeasure", "_MD_MeasFull", "_MD_MeasStep", "_MD_ServiceFunction", "_MD_AddDevice",
    "_MD_DeleteDevice"};

// The names a shared object defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    // A file that cannot be opened gives an empty buffer and so an empty set, which shows up as a
    // failed comparison in the test instead of a crash here.
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(f)), {});
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    // Headers are copied out with memcpy because the char buffer promises no alignment for ELF
    // structures. The stride is the file's own e_shentsize, not sizeof sh.
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        // For a dynamic symbol section sh_link is the index of its string table, and st_name below
        // is an offset into that table.
        const Elf64_Shdr strings = section(sh.sh_link);
        // Entry 0 of an ELF symbol table is the reserved null symbol, so the walk starts at 1.
        for (size_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + k * sizeof(Elf64_Sym), sizeof sym);
            const int binding = ELF64_ST_BIND(sym.st_info);
            // Undefined entries are imports from other libraries and are left out. Weak
            // definitions count like global ones, because inline and template code that leaks out
            // of the library appears as weak.
            if (sym.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
                names.insert(file.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

// Loads the module for each test and gives it a log the test can read. Tests reach the module's
// functions by name through Entry, as a host does.
class BoardModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module_ = plat::LoadModuleFrom(MEAST44_DIR, "measT44.dll", error);
        ASSERT_NE(module_, nullptr) << error;
        // The module gets the address of a fixture member here, so TearDown passes null before
        // unloading, while log_ still exists.
        Entry<DllInitFn>("DllInit")(&log_);
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp has failed, and then there is no module
        // to call or unload.
        if (module_) {
            Entry<DllInitFn>("DllInit")(nullptr);
            plat::UnloadModule(module_);
        }
        // Some tests pin the clock. Releasing it here keeps the fixed time from reaching the next
        // test in the same process.
        plat::SetFixedNow(std::nullopt);
    }
    // The cast checks nothing: F has to be the entry point's real signature, or the call passes
    // its arguments wrongly.
    template <class F> F Entry(const char* name) { return reinterpret_cast<F>(plat::ModuleSymbol(module_, name)); }

    void* module_ = nullptr;
    rig::CapturingLog log_;
};

TEST_F(BoardModule, ShowsItsEntryPointsOnly) {
    for (const auto& name : kExports)
        EXPECT_NE(plat::ModuleSymbol(module_, name.c_str()), nullptr) << name;
    // The lookups above cannot notice an extra symbol, so the file's own symbol table is read and
    // compared as a whole.
    const std::set<std::string> defined = DefinedDynamicSymbols(std::string(MEAST44_DIR) + "/measT44.so");
    EXPECT_EQ(defined, kExports);
}

TEST_F(BoardModule, VersionText) {
    auto version = Entry<GetModuleVersionFn>("GetModuleVersion");
    const std::string text = MEAST44_VERSION_TEXT;
    // With no buffer the call reports the size needed, including the terminating zero.
    EXPECT_EQ(version(nullptr, 0), static_cast<int32_t>(text.size() + 1));
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    // With room for two bytes the result is 2, and the 'x' filled in beforehand proves that the
    // third byte was not touched.
    EXPECT_EQ(version(buf, 2), 2);
    EXPECT_EQ(buf[2], 'x');
    EXPECT_EQ(version(buf, sizeof buf), static_cast<int32_t>(text.size() + 1));
    EXPECT_STREQ(buf, text.c_str());
}

TEST_F(BoardModule, DevicesByHandle) {
    auto step = Entry<MD_MeasStepFn>("MD_MeasStep");
    auto add = Entry<MD_AddDeviceFn>("MD_AddDevice");
    auto remove = Entry<MD_DeleteDeviceFn>("MD_DeleteDevice");
    auto init = Entry<MD_InitMeasureFn>("MD_InitMeasure");
    TRangeView view;
    int32_t status = kStatusStart;
    // Each device keeps its own measurement: one refused for want of a parameter file keeps answering
    // the setup code, the others have nothing prepared and leave the word alone.
    EXPECT_EQ(step(nullptr, nullptr, &view, &status), 0);
    DeviceHandle h = add();
    ASSERT_NE(h, nullptr);
    DeviceHandle other = add();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(h, other);
    // The null parameter record makes the set-up fail. The step on the same handle must then
    // repeat that code, while the step on the other device still answers 0.
    EXPECT_EQ(init(h, nullptr, 1), kErrOtherBoard);
    EXPECT_EQ(step(h, nullptr, &view, &status), kErrOtherBoard);
    EXPECT_EQ(status, kStatusStart);
    EXPECT_EQ(step(other, nullptr, &view, &status), 0);
    ASSERT_FALSE(log_.lines.empty());
    // rfind with position 0 only matches at the start, so this asks whether the last log line
    // begins with that prefix.
    EXPECT_EQ(log_.lines.back().rfind("O|InitMeasure|", 0), 0u) << log_.lines.back();

    remove(h);
    // The handle now points at a deleted device, so the module has to recognise it by its value
    // before using what it points to.
    EXPECT_EQ(step(h, nullptr, &view, &status), kUnknownDevice);
    EXPECT_EQ(step(other, nullptr, &view, &status), 0);
    remove(nullptr); // the default device is not in the list: it stays
    remove(h);       // gone already: nothing
    EXPECT_EQ(step(nullptr, nullptr, &view, &status), 0);
    EXPECT_EQ(status, kStatusStart);

    // Every handle-taking entry point refuses a handle it did not hand out.
    int32_t local = 0;
    // A valid address of the wrong thing: an entry point that used it as a device before looking
    // it up would read past a four-byte integer.
    DeviceHandle stranger = &local;
    int32_t value = 0;
    EXPECT_EQ(Entry<MD_InitDeviceFn>("MD_InitDevice")(stranger, nullptr, nullptr), kUnknownDevice);
    EXPECT_EQ(Entry<MD_InitMeasureFn>("MD_InitMeasure")(stranger, nullptr, 1), kUnknownDevice);
    EXPECT_EQ(Entry<MD_MeasFullFn>("MD_MeasFull")(stranger, nullptr, 1, nullptr), kUnknownDevice);
    EXPECT_EQ(Entry<MD_ServiceFunctionFn>("MD_ServiceFunction")(stranger, 1, &value, nullptr), kUnknownDevice);
    EXPECT_EQ(Entry<MD_SetCoolingFn>("MD_SetCooling")(stranger, 0), kUnknownDevice);
    remove(other);
}

TEST_F(BoardModule, InitMeasurePreparesTheDeviceState) {
    auto add = Entry<MD_AddDeviceFn>("MD_AddDevice");
    DeviceHandle h = add();
    // The handle is the device's own address, so the tests can look inside it. This needs the test
    // and the module built with the same class layout.
    auto* d = static_cast<TAcqDevice2*>(h);
    // Values unlike the expected ones, so that the checks below see a real reset. The call has no
    // parameter record, which DevicesByHandle shows to be refused, yet the state must be prepared
    // all the same.
    d->measState = 7;
    d->stopRequest = 3;
    Entry<MD_InitMeasureFn>("MD_InitMeasure")(h, nullptr, 1);
    EXPECT_EQ(d->measMode, 1);
    EXPECT_EQ(d->measState, kStatusStart);
    EXPECT_EQ(d->stopRequest, 0);
    Entry<MD_DeleteDeviceFn>("MD_DeleteDevice")(h);
}

class ModuleCooling : public BoardModule, public ::testing::WithParamInterface<rig::Link> {};

// Runs once for each link. A request with 1 sends nothing. A request with 0 sends one register
// word, provided the sensor kind is 2 and the device holds no error.
TEST_P(ModuleCooling, StopsTheCoolerOnlyWhenAsked) {
    plat::SetFixedNow(1'800'000'000'000);
    rig::Options o;
    o.link = GetParam();
    rig::Board board(o);
    board.RunProgram();
    DeviceHandle h = Entry<MD_AddDeviceFn>("MD_AddDevice")();
    ASSERT_NE(h, nullptr);
    auto* d = static_cast<TAcqDevice2*>(h);
    board.Attach(*d);
    d->sensorKind = 2;
    auto cooling = Entry<MD_SetCoolingFn>("MD_SetCooling");

    EXPECT_EQ(cooling(h, 1), 0);
    EXPECT_TRUE(board.TakeSent().empty());
    // The form without a handle acts on the default device and gives the same answer.
    EXPECT_EQ(Entry<SetCoolingFn>("SetCooling")(1), 0);

    EXPECT_EQ(cooling(h, 0), 1);
    EXPECT_EQ(d->coolingStop, 1);
    const auto regs = board.Dsp().Registers();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].word, 2113);
    // Empties the record of sent data, so the last check sees only what the two refused calls
    // would have sent.
    board.TakeSent();

    d->sensorKind = 1;
    EXPECT_EQ(cooling(h, 0), 0);
    // The sensor kind goes back to 2 first, which leaves the error code as the only reason for the
    // second refusal.
    d->sensorKind = 2;
    d->error = kErrSamples;
    EXPECT_EQ(cooling(h, 0), 0);
    EXPECT_TRUE(board.TakeSent().empty());
    Entry<MD_DeleteDeviceFn>("MD_DeleteDevice")(h);
}

INSTANTIATE_TEST_SUITE_P(Links, ModuleCooling, ::testing::ValuesIn(rig::AllLinks()),
                         [](const auto& info) { return rig::Name(info.param); });

// The host's connection: the identification's record and link handed to MD_InitDevice of a new device.
class BoardConnect : public BoardModule, public ::testing::WithParamInterface<rig::Link> {};

TEST_P(BoardConnect, InitDeviceConnectsATenBitBoard) {
    plat::SetFixedNow(1'800'000'000'000);
    rig::Board board(rig::Options::TenBit(GetParam()));
    DeviceHandle h = Entry<MD_AddDeviceFn>("MD_AddDevice")();
    ASSERT_NE(h, nullptr);
    const auto record = board.Record();
    EXPECT_EQ(Entry<MD_InitDeviceFn>("MD_InitDevice")(h, board.Port(), record.get()), 0);
    EXPECT_EQ(board.Dsp().ProgramStarts(), 1u);
    // The model number is read from the caller's record, not the device's, so it has to be there
    // after the call.
    EXPECT_EQ(record->modelId, 620);
    auto* d = static_cast<TAcqDevice2*>(h);
    EXPECT_EQ(d->sumCount, 63);
    EXPECT_EQ(log_.values.size(), 2u);
    Entry<MD_DeleteDeviceFn>("MD_DeleteDevice")(h);
}

INSTANTIATE_TEST_SUITE_P(Links, BoardConnect, ::testing::ValuesIn(rig::AllLinks()),
                         [](const auto& info) { return rig::Name(info.param); });

// The desktop's forms: its 552-byte record, its argument order of services 15 and 18.
namespace desk {
using DllInitFn = TLogFile* (*)(TLogFile*);
using InitDeviceFn = int32_t (*)(DeviceHandle, TPort*, TOZMDevInfoDesktop*);
using ServiceFn = int32_t (*)(DeviceHandle, int32_t, void*, void*);
} // namespace desk

// Repeats the host's work through the underscore entry points, with a ten-bit board and one added
// device ready for each test.
class DesktopForms : public BoardModule {
protected:
    void SetUp() override {
        BoardModule::SetUp();
        plat::SetFixedNow(1'800'000'000'000);
        board_ = std::make_unique<rig::Board>(rig::Options::TenBit({rig::Transport::Device, 108}));
        h_ = Entry<MD_AddDeviceFn>("_MD_AddDevice")();
        ASSERT_NE(h_, nullptr);
        service_ = Entry<desk::ServiceFn>("_MD_ServiceFunction");
    }
    // Undone in the reverse order of SetUp: the device goes while its board and the module still
    // exist, then the board, then the module.
    void TearDown() override {
        if (h_)
            Entry<MD_DeleteDeviceFn>("_MD_DeleteDevice")(h_);
        board_.reset();
        BoardModule::TearDown();
    }
    // The record as the desktop's identification and model paths leave it.
    TOZMDevInfoDesktop Record() const {
        // The two record types are different, so the fields are carried over one by one from the
        // handheld record.
        const auto hand = board_->Record();
        TOZMDevInfoDesktop r;
        r.deviceType = hand->deviceType;
        r.protocolVersion = hand->protocolVersion;
        r.modelId = hand->modelId;
        r.clock = hand->clock;
        r.passportWord = hand->passportWord;
        r.dspStart = hand->dspStart;
        std::snprintf(r.measFile, sizeof r.measFile, "%s", dir_.Path("meas.ini").c_str());
        const std::string firmware = hand->dspFile;
        std::snprintf(r.dspFile, sizeof r.dspFile, "%s", firmware.c_str());
        // Four bytes, so the terminating zero is copied with the three letters.
        std::memcpy(r.dspFileType, "BIN", 4);
        return r;
    }
    TAcqDevice2& Device() { return *static_cast<TAcqDevice2*>(h_); }

    TempFolder dir_;
    std::unique_ptr<rig::Board> board_;
    DeviceHandle h_ = nullptr;
    desk::ServiceFn service_ = nullptr;
};

TEST_F(DesktopForms, InitDeviceWorksOnACopyOfTheDesktopRecordAndReturnsTheDeviceCode) {
    // The desktop's form returns the log pointer it was given.
    EXPECT_EQ(Entry<desk::DllInitFn>("_DllInit")(&log_), &log_);
    TOZMDevInfoDesktop r = Record();
    r.modelId = 0; // unknown: the module asks the board
    // A path that fills its field without a terminating zero is taken as far as the field goes.
    TOZMDevInfoDesktop full = r;
    // No zero is left in the field, so reading it as an ordinary C string would run into the next
    // member. The device must end up with exactly sizeof measFile letters.
    std::memset(full.measFile, 'm', sizeof full.measFile);
    ASSERT_EQ(Entry<desk::InitDeviceFn>("_MD_InitDevice")(h_, board_->Port(), &full), 0);
    EXPECT_EQ(std::string(Device().devInfo.measFile), std::string(sizeof full.measFile, 'm'));

    ASSERT_EQ(Entry<desk::InitDeviceFn>("_MD_InitDevice")(h_, board_->Port(), &r), 0);
    // The caller's record started with 0 here, so this shows that the model found is written back
    // to it as well as kept in the device.
    EXPECT_EQ(r.modelId, 620);
    EXPECT_EQ(Device().devInfo.modelId, 620);
    EXPECT_STREQ(Device().devInfo.measFile, r.measFile);
    EXPECT_STREQ(Device().devInfo.dspFile, r.dspFile);
    EXPECT_STREQ(Device().devInfo.dspFileType, "BIN");
    EXPECT_EQ(Device().devInfo.clock, r.clock);
    // Two successful connections, one with each record, and each started the program once.
    EXPECT_EQ(board_->Dsp().ProgramStarts(), 2u);
    // The model text and the unit description as the desktop asks for them.
    int32_t scratch = 0;
    // Text and unit come back through a pointer to a pointer. The unit returned is the device's
    // own object, so the caller must not delete it.
    TString* model = nullptr;
    ASSERT_EQ(service_(h_, kServiceModelName, &scratch, &model), 1);
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->c_str(), "QB-620");
    TUnitOTDR* unit = nullptr;
    ASSERT_EQ(service_(h_, kServiceUnit, &scratch, &unit), 1);
    EXPECT_EQ(unit, Device().unitDesc.get());
    // Unknown handles are refused as by the handheld forms.
    int32_t local = 0;
    EXPECT_EQ(Entry<desk::InitDeviceFn>("_MD_InitDevice")(&local, board_->Port(), &r), kUnknownDevice);
    int32_t mode = 1;
    EXPECT_EQ(service_(&local, kServiceLevelReadout, &scratch, &mode), kUnknownDevice);
}

TEST_F(DesktopForms, ModelFileComesAsAPointerToThePathPointer) {
    const std::string path = dir_.Path("model620.ini");
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[Model]\n", f);
    std::fclose(f);
    TString text(path.c_str());
    // The service takes the address of this pointer, not the string itself. The version goes in
    // through the value argument and must arrive in the device's record.
    TString* pointer = &text;
    int32_t version = 108;
    EXPECT_EQ(service_(h_, kServiceModelFile, &version, &pointer), 1);
    EXPECT_STREQ(Device().modelFile.c_str(), path.c_str());
    EXPECT_EQ(Device().devInfo.protocolVersion, 108);
}

TEST_F(DesktopForms, LevelReadingMapsTheDesktopModesOntoTheReadout) {
    TOZMDevInfoDesktop r = Record();
    ASSERT_EQ(Entry<desk::InitDeviceFn>("_MD_InitDevice")(h_, board_->Port(), &r), 0);
    ASSERT_TRUE(Device().unitDesc);
    Device().unitDesc->A25 = 1; // a receiver level reading, no separate power meter
    Device().unitDesc->oPW = 0;
    Device().unitDesc->kPW = 0;
    Device().unitDesc->boardTemp = 20.0; // read already
    auto handheld = Entry<MD_ServiceFunctionFn>("MD_ServiceFunction");
    struct Case {
        int32_t mode;
        int32_t measMode;
        bool reads;
    };
    const Case cases[] = {
        {-1, 2, true}, {1, 2, true},   // idle: both modes read
        {-1, 0, false}, {1, 0, false}, // a measurement runs: no reading
        {0, 2, false}, {2, 2, false},  // no such mode
    };
    for (const Case& c : cases) {
        // Both fields are set again for every case, so no case depends on what the reading before
        // it left in the device.
        Device().measMode = c.measMode;
        Device().measState = kStatusAcquiring;
        // A marker value: a refused call must return 0 and also leave the caller's variable as it
        // was.
        int32_t value = -777;
        int32_t mode = c.mode;
        const int32_t result = service_(h_, kServiceLevelReadout, &value, &mode);
        if (!c.reads) {
            EXPECT_EQ(result, 0) << c.mode << " " << c.measMode;
            EXPECT_EQ(value, -777) << c.mode << " " << c.measMode;
            continue;
        }
        // The same read-out through the handheld's form (value non-zero, range = mode).
        int32_t expected = 1;
        int32_t range = c.mode;
        const int32_t direct = handheld(h_, kServiceLevelReadout, &expected, &range);
        EXPECT_NE(result, 0) << c.mode;
        EXPECT_EQ(result, direct) << c.mode;
        // Two reads of a noisy receiver: close, not equal. The linear reading is positive, the level in
        // thousandths of a dBm below full scale negative.
        EXPECT_NEAR(value, expected, std::abs(expected) * 0.01 + 10) << c.mode;
        // Mode -1 must give a positive value and mode 1 must not, which would catch the two modes
        // being swapped even where their sizes agree.
        EXPECT_EQ(value > 0, c.mode < 0) << value;
    }
    int32_t value = 0;
    // Without a mode pointer there is nothing to choose a reading by, and the call answers 0.
    EXPECT_EQ(service_(h_, kServiceLevelReadout, &value, nullptr), 0);
}

} // namespace
