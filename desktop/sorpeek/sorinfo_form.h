#pragma once
// The information dialog of a SOR trace: four pages with the header blocks (general, supplier,
// measurement and analysis values), the descriptive fields editable, and a copy buffer of those fields
// that carries one trace's description over to another and is kept in a small state file between runs.
#include "common/base/tstring.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;
class TLenUnit;
class TLogFile;
class TRef;
class TSorData;
class TStringResource;

class TfrmSorInfo : public QDialog {
public:
    // Controls that take the window colour while the dialog edits.
    static constexpr int kEditableTag = 123;

    // The state file: "lumetra._sv" beside the user's settings file.
    static std::string StateFilePath();

    // `log` receives the language-file errors (may be null; see SetLog).
    explicit TfrmSorInfo(QWidget* owner = nullptr, TLogFile* log = nullptr);
    ~TfrmSorInfo() override;

    void SetLog(TLogFile* log);

    // Shows the trace of the holder, borrowed: OK, Copy and Paste change it in place.
    void ShowTrace(TRef* trace, int readOnly);
    // Reads the file into a trace of the dialog's own; false (after an error box with the path) when
    // it cannot be read. An editable OK writes the file back.
    bool ShowFile(const char* path, const char* title, int readOnly);
    // Small caption from now on.
    void SetToolWindow();

    // 1 once values were taken into the trace (OK, Copy, Paste) during the current showing.
    int Changed() const { return FChanged; }
    const TSorData* Template() const { return FTemplate.get(); }

    // Writes the state file from the copy buffer and the copied name; false when it could not be
    // written (logged).
    bool SaveState();

    // The event handlers of the buttons and boxes.
    void Ok();
    void Copy();
    void Paste();
    void IntValueEditExit(QLineEdit* edit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TSorData* FSorData = nullptr;
    std::unique_ptr<TSorData> FOwned; // the trace read by ShowFile
    std::unique_ptr<TSorData> FTemplate;
    std::string FFileName;
    std::string FTitle;
    bool FFromFile = false;
    int FReadOnly = 0;
    int FChanged = 0;
    bool FOmsnWritable = false;
    int FShownFT = -1, FShownCDF = -1, FShownTT = -1; // the items the lists opened on
    std::string FHelpFile;
    TLogFile* FLog = nullptr;
    std::unique_ptr<TLenUnit> FUnits;
    std::unique_ptr<TStringResource> FStrings;
    std::string FCopiedName; // lblFileName's text, kept apart from the widget for the state file

    void CreateControls();
    void LoadState();
    void Prepare();
    void Localize();
    void SetUnitLabels();
    void FillFields();
    void ReadFields();
    void PlaceSupplierRows(bool omsnShown);
    std::string ShownName() const;
    void SetCaption(QWidget* control, int32_t id);
    void SetText(QWidget* control, const char* text);

public:
    // Components, named as the form names them.
    QTabWidget* pgcRefInfo = nullptr;
    QWidget *tbsGenParams = nullptr, *tbsSupParams = nullptr, *tbsMeasParams = nullptr, *tbsAnalyseParams = nullptr;
    QWidget* panButtons = nullptr;
    QPushButton *btnOk = nullptr, *btnCancel = nullptr, *btnCopy = nullptr, *btnPaste = nullptr;
    QLabel* lblFileName = nullptr;

    QLabel *lblDTS, *lblCID, *lblFID, *lblFT, *lblNW, *lblOL, *lblTL, *lblCDF, *lblTT, *lblCCD, *lblUO, *lblOP,
        *lblCMT;
    QLineEdit *EditDTS, *EditCID, *EditFID, *EditNW, *EditOL, *EditTL, *EditCCD, *EditUO, *EditOP, *EditCMT;
    QComboBox *cbxFT, *cbxCDF, *cbxTT;

    QGridLayout* supGrid = nullptr;
    QLabel *lblSN, *lblMFID, *lblOTDR, *lblOMID, *lblOMSN, *lblSR, *lblOT;
    QLineEdit *EditSN, *EditMFID, *EditOTDR, *EditOMID, *EditOMSN, *EditSR, *EditOT;

    QLabel *lblAW, *lblGI, *lblLmax, *lblL1, *lblL2, *lblLres, *lblPulse, *lblNAV, *lblTime, *lblRefresh,
        *lblDeviceTemp;
    QLineEdit *EditAW, *EditGI, *EditLmax, *EditL1, *EditL2, *EditLres, *EditPulse, *EditNAV, *EditTime,
        *EditRefresh, *EditDeviceTemp;
    QLabel *lblAWUnit, *lblLmaxUnit, *lblL1Unit, *lblL2Unit, *lblLresUnit, *lblPulseUnit, *lblThermoUnit;
    QWidget* panBottom = nullptr;
    QCheckBox *cbxHiRes, *cbxLoPow, *cbxAutoPrm;

    QLabel *lblBC, *lblLT, *lblRT, *lblET, *lblCT;
    QWidget* lblTH = nullptr; // group box of the thresholds
    QLineEdit *EditBC, *EditLT, *EditRT, *EditET, *EditCT;
    QLabel *lblBCU, *lblLTU, *lblRTU, *lblETU, *lblCTU;
};
