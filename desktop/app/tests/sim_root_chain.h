#pragma once
// The desktop program run from a simulator root as the build lays it out: the test's copy of the root
// takes what the program writes, boxes and dialogs are scripted, the clock is settable and the connection
// is made through the connection window as a user makes it.
#include "desktop/app/tests/instrument_form_test.h"

#include "platform/core/clock.h"
#include "platform/sound/sound.h"

#include <QDeadlineTimer>

#include <filesystem>

class SimRootChainTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;
    TRecordingSoundService sound;
    TSoundServiceScope soundScope{sound};
    std::unique_ptr<TfrmMain> form;

    // Copies `simRoot`, which must hold the link module `linkModule` in lib/, and writes the user settings.
    void UseRoot(const std::filesystem::path& simRoot, const char* linkModule, const std::string& userIni) {
        namespace fs = std::filesystem;
        ASSERT_TRUE(fs::exists(simRoot / "lib" / linkModule)) << simRoot;
        fs::copy(simRoot, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        WriteFile(root / "etc_gui" / "ref_user.ini", userIni);
        scope = std::make_unique<TUiServicesScope>(ui);
        // The board's cycles and the modules' waits run on the settable clock.
        plat::SetFixedNow(1'800'000'000'000);
    }
    void TearDown() override {
        CloseForm(form);
        scope.reset();
        plat::SetFixedNow(std::nullopt);
        ProgramRootTest::TearDown();
    }

    std::vector<TScriptedUiServices::Call> Boxes() const { return ui.Messages(); }

    // Connects through the connection window (the form is made when there is none); the window's status.
    std::string Connect() {
        if (!form)
            form = std::make_unique<TfrmMain>();
        std::string status;
        AnswerConnectionWindow(ui, form.get(), &status);
        form->ConnectDevice();
        form->UpdatePump->UpdateAll();
        return status;
    }

    // Serves the GUI until the measurement series has ended.
    bool WaitMeasurementsEnd() {
        QDeadlineTimer deadline(240000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!form->MeasurementRunning())
                return true;
        }
        return false;
    }
};
