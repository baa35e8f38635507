#pragma once
// The main form on the scripted instrument: a program root holding the instrument's modules and
// settings, scripted boxes and dialogs, and the connection made through the connection window as a
// user makes it.
#include "desktop/app/main_form.h"

#include "common/base/tests/program_root_test.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/tests/fixtures/device_root.h"
#include "desktop/instrument/tests/fixtures/device_script.h"
#include "platform/core/clock.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Waits for the connection thread, lets the window's timer see its outcome and closes the window; the
// window's status text lands in `status` when one is given.
inline void AnswerConnectionWindow(TScriptedUiServices& ui, TfrmMain* form, std::string* status = nullptr) {
    ui.dialogAnswers.push_back([form, status](QDialog& dialog) {
        auto* window = dynamic_cast<TfrmConnection*>(&dialog);
        if (!window)
            return -1;
        if (form->OTDR && form->OTDR->connThread)
            WaitServingGui(*form->OTDR->connThread);
        QTimerEvent tick(window->Timer->timerId());
        QCoreApplication::sendEvent(window->Timer, &tick);
        if (status)
            *status = window->lblStatus->text().toStdString();
        QTest::mouseClick(window->btnClose, Qt::LeftButton);
        return window->result();
    });
}

// The model's setup dialog answered with both wavelengths ticked (a root a user has run on may have them
// on already) and OK.
inline void AnswerSetupWithBothWavelengths(TScriptedUiServices& ui) {
    ui.dialogAnswers.push_back([](QDialog& dialog) {
        auto* setup = dynamic_cast<TfrmMeasSetupKel*>(&dialog);
        if (!setup)
            return -1;
        for (QCheckBox* box : {setup->chkWL[0], setup->chkWL[1]})
            if (!box->isChecked())
                QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(setup->btnOk, Qt::LeftButton);
        return setup->result();
    });
}

// Closes the form as the program does; its windows go before the modules whose objects their traces may
// hold.
inline void CloseForm(std::unique_ptr<TfrmMain>& form) {
    if (form) {
        for (QMdiSubWindow* w : form->MdiArea->subWindowList())
            delete w;
        form->FormClose();
    }
    form.reset();
}

// The form closed as the program closes it, whatever the test's outcome.
struct Closing {
    std::unique_ptr<TfrmMain>& form;
    ~Closing() { CloseForm(form); }
};

// The settable clock of the simulated instruments, back to the real one whatever the test's outcome.
struct FixedClock {
    FixedClock() { plat::SetFixedNow(1'800'000'000'000); }
    ~FixedClock() { plat::SetFixedNow(std::nullopt); }
};

// Serves the GUI until `done` holds or the bound passes.
template <typename F> bool ServeUntil(F done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done())
            return true;
    }
    return done();
}

class InstrumentFormTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;
    fixture::TDeviceScript& script = fixture::DeviceScript();
    std::unique_ptr<TfrmMain> form;

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        script.Reset();
        scope = std::make_unique<TUiServicesScope>(ui);
        WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
        fixture::InstallDeviceRoot(root);
    }
    void TearDown() override {
        CloseForm(form);
        scope.reset();
        script.Reset();
        ProgramRootTest::TearDown();
    }

    // The form, connected to the scripted instrument through its connection window.
    void Connect() {
        form = std::make_unique<TfrmMain>();
        AnswerConnectionWindow(ui, form.get());
        ASSERT_TRUE(form->ConnectDevice());
        ui.calls.clear();
        form->UpdatePump->UpdateAll();
    }

    std::vector<TScriptedUiServices::Call> Boxes() const { return ui.Messages(); }
};
