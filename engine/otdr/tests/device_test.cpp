// The device context: model assignment through "Model.ini", the module's unit description taken over
// into "unit.ini", preparation of a measurement and the release order.
#include "common/ini/ini.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "engine/otdr/module_host.h"
#include "engine/otdr/otdr_device.h"
#include "engine/measT44/device/device.h"
#include "engine/otdr/tests/engine_root.h"
#include "platform/core/clock.h"
#include "sim/board/acquisition.h"
#include "sim/board/driver.h"

#include <gtest/gtest.h>

namespace {

class EngineDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFixture();
        host = std::make_unique<TModuleHost>(root.log.get(), root.lib);
        device = std::make_unique<TOtdrDevice>(*host, root.log.get(), root.lib.c_str(), root.etc.c_str());
        // Set after construction, which does not look at it; AssignModel is the first to use it,
        // for writing ACTUAL and for choosing the module's default device.
        device->primary = 1;
    }
    void TearDown() override {
        // The device goes first because its destructor unloads modules through the host, which it
        // holds by reference.
        device.reset();
        host.reset();
    }

    // Binds the link and connects, as the instrument start does, then assigns the reported model.
    int Assign(int model) {
        // The fake instrument has to know its model before GetDevInfo copies it into info, where
        // AssignModel picks it up. Connect overwrites device->link, so a test that calls Assign
        // twice deletes the old link first. The checks are EXPECT because ASSERT cannot be used in
        // a function that returns a value.
        EngineFixture()->modelId = model;
        EXPECT_EQ(host->BindLink("fake_link.so", *device), 1);
        EXPECT_EQ(device->Connect(&device->link, "OTD1:", 230400, 800), 0);
        EXPECT_EQ(device->GetDevInfo(device->link, device->info.get()), 0);
        return device->AssignModel();
    }

    int ActualModel() {
        // Reads the file afresh instead of asking the device, so it shows what was really saved;
        // -1 means that the key could not be read.
        TIni ini((root.etc + "Model.ini").c_str());
        ini.Load();
        return ini.ReadInteger("ACTUAL", "MODEL", -1);
    }

    EngineRoot root;
    std::unique_ptr<TModuleHost> host;
    std::unique_ptr<TOtdrDevice> device;
};

} // namespace

TEST_F(EngineDevice, ReadsTheActualModelAtConstruction) {
    EXPECT_EQ(device->modelNumber, 620);
    EXPECT_EQ(device->modelClass, 600);
    EXPECT_EQ(std::string(device->modelPath.text), root.etc + "Model.ini");
    EXPECT_EQ(std::string(device->measModulePath.text), root.lib + "fake_board.so");
    EXPECT_EQ(std::string(device->measParamPath.text), root.etc + "meas620.ini");
    EXPECT_EQ(std::string(device->autoSetupPath.text), root.etc + "aumeas620.ini");
    EXPECT_STREQ(device->softwareRevision.text, "v1.01T ");
    EXPECT_EQ(device->view->Mode, 3);
    EXPECT_EQ(device->view->Points, 500);
    // No instrument has been asked yet, so these two are the values a new TOZMDevInfo starts with.
    EXPECT_EQ(device->info->dspStart, 256);
    EXPECT_EQ(device->info->passportWord, 1024);
    EXPECT_STREQ(device->unit->ID.text, "SM/1310/1550");

    struct {
        const char* folder;
        const char* name;
        // The rows cover a separator on the left, on neither side and on the right, then an empty
        // folder and an empty name, which return the other part unchanged.
        const char* path;
    } joins[] = {{"etc/", "a.ini", "etc/a.ini"}, {"etc", "a.ini", "etc\\a.ini"}, {"etc", "/a.ini", "etc/a.ini"},
                 {"", "a.ini", "a.ini"}, {"etc/", "", "etc/"}};
    for (const auto& j : joins)
        EXPECT_STREQ(TOtdrDevice::JoinPath(j.folder, j.name).text, j.path) << j.folder << " + " << j.name;
}

TEST_F(EngineDevice, AssignsTheReportedModel) {
    ASSERT_EQ(Assign(512), 1);
    EXPECT_EQ(device->assigned, 1);
    EXPECT_EQ(device->modelNumber, 512);
    EXPECT_EQ(ActualModel(), 512);
    EXPECT_NE(root.ReadEtc("Model.ini").find("FAUTOINI=aumeas620.ini"), std::string::npos); // the rest stays
    EXPECT_EQ(std::string(device->measParamPath.text), root.etc + "meas512.ini");
    EXPECT_EQ(std::string(device->laserFilePath.text), root.etc + "laser512.ini");
    EXPECT_EQ(root.LogCount("Model = 512"), 1);

    const EngineFixtureState& s = *EngineFixture();
    EXPECT_EQ(s.measFile, root.etc + "meas512.ini");
    EXPECT_EQ(s.dspFile, root.lib + "sim512.bin");
    EXPECT_EQ(s.dspFileType, "BIN"); // four bytes: three characters
    ASSERT_EQ(s.modelFiles.size(), 1u);
    // The parameter table comes from the FILE key of section 512, which names model620.ini in this
    // configuration; it is not derived from the model number.
    EXPECT_EQ(s.modelFiles[0], root.etc + "model620.ini");
    EXPECT_EQ(host->context.device, device.get());
    EXPECT_EQ(host->context.link, device->link);
}

TEST_F(EngineDevice, ModelCorrectionFromTheModuleUnit) {
    // The instrument reports 620 while the module's unit says 611, so AssignModel runs through
    // both: it starts as 620, then reads MN, tells the module the code 611 once, and writes and
    // rereads the configuration for 611.
    EngineFixture()->unitText = root.ReadEtc("unit.ini");
    EngineFixture()->mn = "611";
    ASSERT_EQ(Assign(620), 1);
    EXPECT_EQ(device->modelNumber, 611);
    EXPECT_EQ(device->info->modelId, 611);
    EXPECT_EQ(EngineFixture()->deviceCodes, std::vector<int>{611});
    EXPECT_EQ(ActualModel(), 611);
    EXPECT_EQ(std::string(device->laserFilePath.text), root.etc + "laser611.ini");
    // The module's description, with its MN, became the configuration's and the engine's.
    EXPECT_NE(root.ReadEtc("unit.ini").find("MN=611"), std::string::npos);
    EXPECT_STREQ(device->unit->MN.text, "611");
    EXPECT_EQ(device->unit->laserCount, 2);
}

TEST_F(EngineDevice, UnknownModelsAndMissingModules) {
    // Section 777 is missing, so ACTUAL is not written and ReadModel falls back to 665. Its module
    // name is empty, the bind fails, and the device error becomes 24, which in turn makes
    // PrepareMeasurement return 0.
    ASSERT_EQ(Assign(777), 0); // no section: model 665, whose module is not named
    EXPECT_EQ(device->modelNumber, TOtdrDevice::kUnknownModel);
    EXPECT_EQ(ActualModel(), 620); // an unknown model is not written into the configuration
    EXPECT_EQ(device->deviceError, TOtdrDevice::kErrModuleBinding);
    EXPECT_EQ(root.LogCount("!LoadMeasModule"), 1);
    EXPECT_EQ(root.LogCount("!Assign"), 1);
    EXPECT_EQ(device->PrepareMeasurement(), 0);

    // The module's device start fails: its error is the device error.
    EngineFixture()->initDeviceResult = 5;
    // info still holds 777, so this call fails at the bind as before and does not reach the device
    // start. That is why the start error is logged once below, although AssignModel runs twice
    // after the result was set to 5.
    EXPECT_EQ(device->AssignModel(), 0);
    EngineFixture()->modelId = 620;
    // Set by hand because GetDevInfo, which would bring the fixture's new number into info, is not
    // called again.
    device->info->modelId = 620;
    EXPECT_EQ(device->AssignModel(), 0);
    EXPECT_EQ(device->deviceError, 5);
    EXPECT_EQ(root.LogCount("InitOTDR1"), 1);
    EXPECT_EQ(root.LogCount("error = 5"), 1);
}

TEST_F(EngineDevice, ModuleWithoutDeviceEntriesKeepsTheConfiguredUnit) {
    TIni model((root.etc + "Model.ini").c_str());
    model.Load();
    // The device has already read its model with the usual module; the change takes effect because
    // AssignModel reads the file again before binding.
    model.WriteString("620", "FDLL", "fake_board_bare.dll");
    model.Save();
    const std::string unitBefore = root.ReadEtc("unit.ini");
    ASSERT_EQ(Assign(620), 1);
    // Without MD_ServiceFunction there is no unit description to take over, so nothing is saved
    // and the unit is loaded from the untouched file.
    EXPECT_EQ(root.ReadEtc("unit.ini"), unitBefore);
    EXPECT_EQ(device->unit->laserCount, 2);
}

TEST_F(EngineDevice, HostileUnitDescriptionIsRefused) {
    const std::string unitBefore = root.ReadEtc("unit.ini");
    for (int variant = 0; variant < 2; ++variant) {
        ResetFixture();
        // Each variant spoils one value of an otherwise good description: a laser count of 50, or
        // an ID length of 5000 where 255 is the limit.
        EngineFixture()->unitText = unitBefore;
        (variant == 0 ? EngineFixture()->hostileLaserCount : EngineFixture()->hostileIdLength) =
            variant == 0 ? 50 : 5000;
        if (device->link) {
            delete device->link;
            device->link = nullptr;
        }
        // A refused description does not fail the assignment; the device carries on with the
        // unit.ini it had.
        ASSERT_EQ(Assign(620), 1) << variant;
        EXPECT_EQ(root.ReadEtc("unit.ini"), unitBefore) << variant;
        EXPECT_EQ(device->unit->laserCount, 2) << variant;
    }
    // One refusal per variant: the log belongs to root and keeps its lines when the fixture is
    // reset.
    EXPECT_EQ(root.LogCount("!unit description refused"), 2);

    // A sound description with a patch for its serial is taken over, patched.
    ResetFixture();
    EngineFixture()->unitText = unitBefore;
    // The patch section is named after the unit's serial number. NF has to show up in the device's
    // unit and in the saved file, because the patch is applied before the save and the unit is
    // then loaded from that file.
    root.WriteEtc("unit_patch.ini", "[Unit_SIM-0001]\nNF=17\n");
    delete device->link;
    device->link = nullptr;
    ASSERT_EQ(Assign(620), 1);
    EXPECT_DOUBLE_EQ(device->unit->NF, 17.0);
    EXPECT_NE(root.ReadEtc("unit.ini").find("NF=17"), std::string::npos);
}

TEST_F(EngineDevice, PreparesTheTraceForAMeasurement) {
    EngineFixture()->unitText = root.ReadEtc("unit.ini");
    ASSERT_EQ(Assign(620), 1);
    device->measFlag = 1;
    device->trace->genParams->NW = 9999;
    ASSERT_EQ(device->PrepareMeasurement(), 1);
    EXPECT_EQ(device->trace->genParams->NW, 1310); // a fresh trace
    EXPECT_EQ(device->trace->genParams->FT, 652);
    EXPECT_STREQ(device->trace->supParams->SR.text, "v1.01T ");
    EXPECT_DOUBLE_EQ(device->trace->levelMax, 0.0);
    // "default" stands for the null device handle of a primary device, and the 1 is measFlag as
    // passed on by PrepareMeasurement.
    EXPECT_EQ(EngineFixture()->events.back(), "board InitMeasure default 1");

    // Changes the unit in memory only; the first letter 'M' is what switches FT from 652 to 651.
    device->unit->lasers[0].SetFB("MM");
    ASSERT_EQ(device->PrepareMeasurement(), 1);
    EXPECT_EQ(device->trace->genParams->FT, 651);

    EngineFixture()->initMeasureResult = 3;
    // The refusal lands in prepareError, so deviceError is still 0 here and has to be set by hand
    // for the next case.
    EXPECT_EQ(device->PrepareMeasurement(), 0);

    // With a device error the module is not asked and the trace stays as it is.
    device->deviceError = 5;
    device->trace->genParams->NW = 1234;
    const size_t events = EngineFixture()->events.size();
    EXPECT_EQ(device->PrepareMeasurement(), 0);
    EXPECT_EQ(device->trace->genParams->NW, 1234);
    EXPECT_EQ(EngineFixture()->events.size(), events);
}

TEST_F(EngineDevice, ReleasesInOrder) {
    ASSERT_EQ(Assign(620), 1);
    // Drops what Assign recorded, so that the comparison below sees the release alone.
    EngineFixture()->events.clear();
    device->ReleaseModules();
    // The board's device and module go before the port, and the port before the module that made
    // it. TearDown then releases the device a second time, which must do no harm.
    const std::vector<std::string> want = {"board DeleteDevice default", "board unloaded", "port deleted",
                                           "link unloaded"};
    EXPECT_EQ(EngineFixture()->events, want);
    EXPECT_EQ(device->link, nullptr);
    EXPECT_EQ(host->ModuleCount(), 0u);
    EXPECT_EQ(host->context.device, nullptr);
}

TEST_F(EngineDevice, SecondaryContextWorksOnPrivateCopies) {
    TOtdrDevice second(*host, root.log.get(), root.lib.c_str(), root.etc.c_str());
    // primary stays 0 and no link is bound, so the model number that GetDevInfo would supply is
    // written directly.
    second.info->modelId = 620;
    ASSERT_EQ(second.AssignModel(), 1);
    // A device that is not primary gets one of its own from MD_AddDevice; its handle is what makes
    // the copies' names differ from the shared files.
    ASSERT_NE(second.deviceHandle, nullptr);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%p_", second.deviceHandle);
    EXPECT_EQ(std::string(second.unitPath.text), root.etc + prefix + "unit.ini");
    EXPECT_EQ(std::string(second.measParamPath.text), root.etc + prefix + "meas620.ini");
    EXPECT_EQ(std::string(second.laserFilePath.text), root.etc + prefix + "laser620.ini");
    EXPECT_EQ(ReadFile(second.laserFilePath.text), root.ReadEtc("laser620.ini"));
    EXPECT_EQ(second.filesReady, 1);
    EXPECT_EQ(ActualModel(), 620);
}

// The real modules: the board-driver link on the simulated "OTD1:" and the board module measT44.
TEST(EngineDeviceOnMeasT44, AssignsTheSimulatedInstrument) {
    ResetFixture();
    EngineRoot root("measT44.dll");
    root.AddModule("measT44.so", ENGINE_LIB_DIR);
    root.AddModule("lnk_device.so", ENGINE_LIB_DIR);
    root.AddModule("sim620.bin", SIM_BOARD_FIRMWARE_DIR); // the board's program (FDSP)
    // Virtual time: the link's pauses advance the clock instead of sleeping.
    plat::SetFixedNow(1700000000000);
    // A guard object, because a failed ASSERT or the skip below leaves the test early. Being
    // declared before the board, the host and the device, it is destroyed after them, so the clock
    // stays fixed while they shut down.
    struct ClockBack {
        ~ClockBack() { plat::SetFixedNow(std::nullopt); }
    } clockBack;
    sim::board::SimBoardDriverScope board;
    // The instrument behind the driver: its DSP and the acquisition of its fibre.
    const sim::board::InstrumentProfile instrument = sim::board::TenBitProfile(board.Sim().Profile().version);
    auto dsp = sim::board::InstallDsp(board.Sim(), instrument.dsp);
    auto acquisition = sim::board::InstallAcquisition(*dsp, instrument.acquisition);
    TModuleHost host(root.log.get(), root.lib);
    TOtdrDevice device(host, root.log.get(), root.lib.c_str(), root.etc.c_str());
    device.primary = 1;
    // The file was added as lnk_device.so: the host turns the configured name into the platform's
    // file name before it loads it.
    ASSERT_EQ(host.BindLink("lnk_device.dll", device), 1);
    ASSERT_NE(device.Connect, nullptr);
    ASSERT_EQ(device.Connect(&device.link, "OTD1:", 230400, 800), 0);
    ASSERT_EQ(device.GetDevInfo(device.link, device.info.get()), 0);
    EXPECT_EQ(device.info->modelId, 620);
    const int assigned = device.AssignModel();
    // Only this one error skips the test; a failure with another device error still fails at the
    // assertion below.
    if (!assigned && device.deviceError == measT44::kErrNotAvailable)
        GTEST_SKIP() << "measT44 does not start a device yet (its device start is not built): the model was "
                        "bound and the module answered 'not available'";
    ASSERT_EQ(assigned, 1) << "device error " << device.deviceError;
    EXPECT_EQ(device.modelNumber, 620);
    EXPECT_STREQ(device.unit->ID.text, "SM/1310/1550");
}
