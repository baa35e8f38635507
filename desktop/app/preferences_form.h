#pragma once
// The preferences dialog: the user's preferences on four pages (general, trace, start and exit,
// desktop integration), edited on the dialog's own copy of the record. It also edits whether linked
// traces open without asking ("ref_user.ini") and the temperature trace's filter ("Thermo.ini"), and
// can register the file associations and make a launcher at once.
#include "desktop/shell/preferences.h"

#include <QDialog>
#include <QLabel>

#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QListWidget;
class QPushButton;
class QSlider;
class QTabWidget;
class QWidget;
class TModules;

// The caption beside a check box: a click or a double click on it toggles the box.
class TCheckLabel : public QLabel {
    Q_OBJECT
public:
    TCheckLabel(QWidget* parent, QCheckBox* box);
    QCheckBox* Box() const { return box_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QCheckBox* box_;
};

class TfrmPreferences : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1043;

    TRefPreferences Preferences; // the dialog's own record

    QTabWidget* pgcRefInfo = nullptr;
    QWidget *tbsGeneral = nullptr, *tbsRef = nullptr, *tbsStartExit = nullptr, *tbsWindows = nullptr;
    QWidget* panButtons = nullptr;
    QPushButton *btnOk = nullptr, *btnReset = nullptr, *btnCancel = nullptr;
    // General.
    QComboBox* cbxDistanceUnit = nullptr;
    QComboBox* cbxLanguageFile = nullptr;
    QCheckBox *cbxFileAutonumbering = nullptr, *cbxSaveAsEx = nullptr, *cbxSaveAsExNewOnly = nullptr;
    QComboBox* cbxSaveAsExSetupFile = nullptr;
    QCheckBox *cbxPrintColor = nullptr, *cbxPrintEx = nullptr;
    QComboBox* cbxPrintExSetupFile = nullptr;
    QCheckBox *cbxDoFilter = nullptr, *cbxDoAuto = nullptr, *cbxCopyDescript = nullptr, *cbxDoAutoZoom = nullptr,
              *cbxMaximizeNew = nullptr, *cbxDoBeep = nullptr, *cbxNotifyLinkedSorOpening = nullptr,
              *cbxThermoAutoFilter = nullptr, *cbxMoveOnClick = nullptr;
    // Trace.
    QCheckBox *cbxShowGrid = nullptr, *cbxShowEventInfo = nullptr, *cbxAutoScrollV = nullptr,
              *cbxShowGridMarks = nullptr, *cbxShowEventBar = nullptr, *cbxShowTempTip = nullptr;
    QComboBox* cbxZoomMode = nullptr;
    QGroupBox* grbMarker = nullptr;
    QSlider *trbMarkerSpeedLo = nullptr, *trbMarkerSpeedHi = nullptr, *trbAccelDelay = nullptr;
    QLabel *lblLoCapt = nullptr, *lblLoSlow = nullptr, *lblLoFast = nullptr, *lblHiCapt = nullptr,
           *lblHiSlow = nullptr, *lblHiFast = nullptr, *lblAccelDelay = nullptr, *lblADLess = nullptr,
           *lblADMore = nullptr;
    // Start and exit.
    QGroupBox *grbStart = nullptr, *grbExit = nullptr;
    QCheckBox *cbxCheckDevice = nullptr, *cbxConfirmExit = nullptr, *cbxRemindSave = nullptr,
              *cbxKeepPosSize = nullptr, *cbxKeepWorkDir = nullptr;
    // Desktop integration.
    QCheckBox *cbxRegExtOnStart = nullptr, *cbxEnableFilesDrop = nullptr;
    QListWidget* clbFilesExt = nullptr;
    QPushButton *btnCreateShortcut = nullptr, *btnRegExtNow = nullptr;

    // `modules` registers the associations and makes the launcher (may be null: the buttons do nothing).
    TfrmPreferences(QWidget* owner, TModules* modules);

    // The caption label of a check box.
    TCheckLabel* LabelOf(QCheckBox* box) const;

    void FormShow();
    void ApplyStringResources();
    void PreferencesToControls();
    void ControlsToPreferences();
    void Ok();
    void Reset();
    void cbxSaveAsExClick();
    void cbxShowGridClick();

    // The names the language list offers besides "english": etc_gui/*.lng without the extension, then
    // "!" and each built-in language; each group sorted by name.
    static std::vector<std::string> LanguageNames();
    // The option files etc_gui/*<extension>, sorted by name.
    static std::vector<std::string> OptionFiles(const char* extension);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TModules* modules_;
    std::vector<std::pair<QCheckBox*, TCheckLabel*>> labels_;

    QCheckBox* AddCheck(QWidget* page, const char* name, int x, int y, int width = 360);
    QComboBox* AddCombo(QWidget* page, const char* name, int x, int y, int width);
    QLabel* AddLabel(QWidget* page, const char* name, int x, int y, int width);
};
