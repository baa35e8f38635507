// The main form's instrument side: the model and its windows, connecting and releasing the
// instrument, the port command and the optical power meter.
#include "desktop/app/main_form.h"

#include "analysis/thresholds/thresholds.h"
#include "common/base/logfile.h"
#include "common/instrument/array_params.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/port_dialog.h"
#include "desktop/instrument/power_meter.h"
#include "desktop/shell/builtin_strings.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"
#include "platform/ui/text.h"

#include <QGuiApplication>
#include <QLabel>

void TfrmMain::CreateInstrument() {
    Thresholds = std::make_unique<TTH>(EtcFilePath("ThresH.ini").text);
    OTDR = std::make_unique<TOTDR>();
    OTDR->thresholds = Thresholds.get();
    Params = std::make_unique<TArrayParameters>(OTDR->model, OTDR->filePath.text);
    frmProgress = new TfrmProgress(this);
    frmPowerMeas = new TfrmPowerMeas(this);
}

void TfrmMain::ReleaseInstrument() {
    delete frmPowerMeas;
    frmPowerMeas = nullptr;
    Params.reset();
    delete frmProgress;
    frmProgress = nullptr;
    if (OTDR) {
        OTDR->thresholds = nullptr;
        OTDR->StopConnection();
        OTDR->SetCooling(0);
    }
    Thresholds.reset();
    OTDR.reset();
}

bool TfrmMain::ConnectDevice() {
    ReleaseDevice();
    OTDR.reset(); // its connection thread and link go with it
    OTDR = std::make_unique<TOTDR>();
    OTDR->thresholds = Thresholds.get();
    OTDR->StartConnection();
    {
        TfrmConnection window(this, OTDR.get());
        if (UiServices().ExecDialog(window) == 1) {
            Connected = true;
        } else {
            SetDeviceText("");
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            OTDR->StopConnection();
            QGuiApplication::restoreOverrideCursor();
            OTDR->Disconnect();
            Connected = false;
        }
    }
    if (!Connected)
        return false;
    Params = std::make_unique<TArrayParameters>(OTDR->model, OTDR->filePath.text);
    if (TUnitOTDR* unit = OTDR->unit) {
        TString laser = unit->GetLaserName();
        Params->LoadLaserFileAt(OTDR->laserFilePath.text, unit->ID.text, laser, 1);
        unit->SelectLaser(laser.text);
        TParametersMF record;
        record.SetFrom(*Params, *unit);
        // The module measures with what this file holds: a stale file must not pass unnoticed.
        if (record.SaveToFile(OTDR->devInfo->measFile) != 0) {
            if (Log)
                Log->Error('D', "error writing file:", OTDR->devInfo->measFile);
            UiServices().MessageBox(ShellString(3103).text, ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
        }
    }
    ShowMeasParameters(0);
    SetDeviceText(OTDR->deviceName.text);
    StartPowerMeter();
    return Connected;
}

int32_t TfrmMain::ReleaseDevice() {
    StopPowerMeter();
    if (Measuring)
        MeasStopQuick();
    return 1;
}

void TfrmMain::MeasStopQuick() {
    if (!Measuring || !OTDR)
        return;
    OTDR->stopRequest = 3;
}

void TfrmMain::StartPowerMeter() {
    if (PowerThread || !OTDR || !frmPowerMeas)
        return;
    int32_t value = 0;
    int32_t mode = 1;
    // No answer twice: the instrument has no power meter.
    if (!OTDR->ServiceFunction(15, &value, &mode) && !OTDR->ServiceFunction(15, &value, &mode))
        return;
    PowerThread = new TPowerMeasure(true, frmPowerMeas, this);
    PowerThread->Value = value;
    PowerThread->start(QThread::NormalPriority);
}

void TfrmMain::StopPowerMeter() {
    if (!PowerThread)
        return;
    if (PowerThread->isRunning()) {
        PowerThread->Terminate();
        // It may be waiting for the GUI thread to show a reading.
        WaitServingGui(*PowerThread);
    }
    PowerThread->wait();
    delete PowerThread;
    PowerThread = nullptr;
}

void TfrmMain::SetupPort() {
    ActiveRefBoxEnterExit(false);
    StopPowerMeter();
    {
        TfrmPort dialog(this, this);
        UiServices().ExecDialog(dialog);
    }
    StartPowerMeter();
    ActiveRefBoxEnterExit(true);
}

void TfrmMain::actPowerFrmExecute() {
    if (!frmPowerMeas)
        return;
    frmPowerMeas->hide();
    frmPowerMeas->LinearMode = true;
    frmPowerMeas->show();
}

void TfrmMain::ShowMeasParameters(int32_t reload) {
    // The parameter strip (KelPanel) stays hidden; its texts are filled with the parameter summary.
    (void)reload;
}

void TfrmMain::PostDeviceReady() {
    QMetaObject::invokeMethod(this, [this] { DeviceReady(); }, Qt::QueuedConnection);
}

void TfrmMain::DeviceReady() {
    if (UpdatePump && !IsClosed())
        UpdatePump->UpdateAll();
}

void TfrmMain::SetDeviceText(const char* text) {
    StatusPanels[0]->setText(FromCp1251(text ? text : ""));
}
