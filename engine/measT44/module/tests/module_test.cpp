// measT44.so as a host uses it: loaded from lib/, bound by name, devices by handle.
#include "engine/measT44/board_api.h"
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/rig.h"

#include "platform/core/clock.h"
#include "platform/core/modules.h"

#include <gtest/gtest.h>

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

const std::set<std::string> kExports = {
    "DllInit",       "GetModuleVersion", "InitDevice",     "InitMeasure",        "MeasFull",      "MeasStep",
    "ServiceFunction", "SetCooling",     "MD_InitDevice",  "MD_InitMeasure",     "MD_MeasFull",   "MD_MeasStep",
    "MD_ServiceFunction", "MD_SetCooling", "MD_AddDevice", "MD_DeleteDevice"};

// The names a shared object defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(f)), {});
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        const Elf64_Shdr strings = section(sh.sh_link);
        for (size_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + k * sizeof(Elf64_Sym), sizeof sym);
            const int binding = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
                names.insert(file.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

class BoardModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module_ = plat::LoadModuleFrom(MEAST44_DIR, "measT44.dll", error);
        ASSERT_NE(module_, nullptr) << error;
        Entry<DllInitFn>("DllInit")(&log_);
    }
    void TearDown() override {
        if (module_) {
            Entry<DllInitFn>("DllInit")(nullptr);
            plat::UnloadModule(module_);
        }
        plat::SetFixedNow(std::nullopt);
    }
    template <class F> F Entry(const char* name) { return reinterpret_cast<F>(plat::ModuleSymbol(module_, name)); }

    void* module_ = nullptr;
    rig::CapturingLog log_;
};

TEST_F(BoardModule, ShowsItsEntryPointsOnly) {
    for (const auto& name : kExports)
        EXPECT_NE(plat::ModuleSymbol(module_, name.c_str()), nullptr) << name;
    const std::set<std::string> defined = DefinedDynamicSymbols(std::string(MEAST44_DIR) + "/measT44.so");
    EXPECT_EQ(defined, kExports);
}

TEST_F(BoardModule, VersionText) {
    auto version = Entry<GetModuleVersionFn>("GetModuleVersion");
    const std::string text = MEAST44_VERSION_TEXT;
    EXPECT_EQ(version(nullptr, 0), static_cast<int32_t>(text.size() + 1));
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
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
    EXPECT_EQ(init(h, nullptr, 1), kErrOtherBoard);
    EXPECT_EQ(step(h, nullptr, &view, &status), kErrOtherBoard);
    EXPECT_EQ(status, kStatusStart);
    EXPECT_EQ(step(other, nullptr, &view, &status), 0);
    ASSERT_FALSE(log_.lines.empty());
    EXPECT_EQ(log_.lines.back().rfind("O|InitMeasure|", 0), 0u) << log_.lines.back();

    remove(h);
    EXPECT_EQ(step(h, nullptr, &view, &status), kUnknownDevice);
    EXPECT_EQ(step(other, nullptr, &view, &status), 0);
    remove(nullptr); // the default device is not in the list: it stays
    remove(h);       // gone already: nothing
    EXPECT_EQ(step(nullptr, nullptr, &view, &status), 0);
    EXPECT_EQ(status, kStatusStart);

    // Every handle-taking entry point refuses a handle it did not hand out.
    int32_t local = 0;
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
    auto* d = static_cast<TAcqDevice2*>(h);
    d->measState = 7;
    d->stopRequest = 3;
    Entry<MD_InitMeasureFn>("MD_InitMeasure")(h, nullptr, 1);
    EXPECT_EQ(d->measMode, 1);
    EXPECT_EQ(d->measState, kStatusStart);
    EXPECT_EQ(d->stopRequest, 0);
    Entry<MD_DeleteDeviceFn>("MD_DeleteDevice")(h);
}

class ModuleCooling : public BoardModule, public ::testing::WithParamInterface<rig::Link> {};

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
    EXPECT_EQ(Entry<SetCoolingFn>("SetCooling")(1), 0);

    EXPECT_EQ(cooling(h, 0), 1);
    EXPECT_EQ(d->coolingStop, 1);
    const auto regs = board.Dsp().Registers();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].word, 2113);
    board.TakeSent();

    d->sensorKind = 1;
    EXPECT_EQ(cooling(h, 0), 0);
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
    EXPECT_EQ(record->modelId, 620);
    auto* d = static_cast<TAcqDevice2*>(h);
    EXPECT_EQ(d->sumCount, 63);
    EXPECT_EQ(log_.values.size(), 2u);
    Entry<MD_DeleteDeviceFn>("MD_DeleteDevice")(h);
}

INSTANTIATE_TEST_SUITE_P(Links, BoardConnect, ::testing::ValuesIn(rig::AllLinks()),
                         [](const auto& info) { return rig::Name(info.param); });

} // namespace
