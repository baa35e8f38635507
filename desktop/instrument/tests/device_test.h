#pragma once
// A program root with the scripted instrument, the module manager on it, scripted boxes and dialogs,
// and a main window stand-in that notes what the instrument control asks of it.
#include "common/base/logfile.h"
#include "common/base/tests/program_root_test.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/instrument_host.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/tests/fixtures/device_root.h"
#include "desktop/instrument/tests/fixtures/device_script.h"
#include "desktop/modules/modules.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"

#include <QCoreApplication>
#include <QTimer>
#include <QTimerEvent>
#include <QWidget>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TTestHost : public TInstrumentHost {
public:
    TOTDR* otdr = nullptr;
    TTH* thresholds = nullptr;
    std::vector<int32_t> measParameters; // ShowMeasParameters arguments
    int deviceReady = 0;
    int releases = 0;
    int connects = 0;
    bool connectThrows = false;
    std::string deviceText = "unset";
    QWidget window;

    TOTDR* Instrument() override { return otdr; }
    TTH* AnalysisThresholds() override { return thresholds; }
    void ShowMeasParameters(int32_t reload) override { measParameters.push_back(reload); }
    void PostDeviceReady() override { ++deviceReady; }
    int32_t ReleaseDevice() override {
        ++releases;
        return 1;
    }
    bool ConnectDevice() override {
        ++connects;
        if (connectThrows)
            throw std::runtime_error("driver fault");
        return true;
    }
    void SetDeviceText(const char* text) override { deviceText = text ? text : ""; }
    QWidget* HostWindow() override { return &window; }
};

class DeviceTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> uiScope;
    std::unique_ptr<TLogFile> log;
    std::unique_ptr<TModules> modules;
    fixture::TDeviceScript& script = fixture::DeviceScript();

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        script.Reset();
        uiScope = std::make_unique<TUiServicesScope>(ui);
        log = std::make_unique<TLogFile>((root / "share" / "device.log").string().c_str(), 0, 0);
        log->SetLevels(7);
    }
    void TearDown() override {
        SetProgramModules(nullptr);
        modules.reset();
        log.reset();
        uiScope.reset();
        script.Reset();
        ProgramRootTest::TearDown();
    }

    // The scripted instrument's program root and the module manager on it.
    void Install(const fixture::TDeviceRootOptions& options = {}) {
        fixture::InstallDeviceRoot(root, options);
        StartModules();
    }
    void StartModules() {
        SetProgramModules(nullptr);
        modules = std::make_unique<TModules>(log.get(), root.string());
        SetProgramModules(modules.get());
    }

    // The connection sequence run on the test's own thread, up to the initialised instrument.
    int ConnectInline(TOTDR& otdr) {
        if (!modules->ModuleDll->LoadLinkModule(fixture::kLinkModule, &otdr.entries))
            return -1;
        if (otdr.Connect("COM1", 115200, 800) != 0)
            return -2;
        if (otdr.GetDevInfo() != 0)
            return -3;
        return otdr.InitDevice();
    }

    // Waits for the connection thread while serving its calls into the GUI thread.
    static void AwaitConnection(TOTDR& otdr) {
        if (otdr.connThread)
            WaitServingGui(*otdr.connThread);
    }

    // One tick of a form's timer, delivered as Qt delivers it.
    static void Tick(QTimer* timer) {
        if (!timer->isActive())
            return;
        QTimerEvent event(timer->timerId());
        QCoreApplication::sendEvent(timer, &event);
    }

    std::string LogText() {
        log.reset();
        std::string text = ReadFile(root / "share" / "device.log");
        log = std::make_unique<TLogFile>((root / "share" / "device.log").string().c_str(), 0, 0);
        log->SetLevels(7);
        if (modules && modules->ModuleDll)
            modules->ModuleDll->Log = log.get();
        return text;
    }

    std::vector<TScriptedUiServices::Call> Boxes() const { return ui.Messages(); }
};
