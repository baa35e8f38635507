#pragma once
// The measurement setup dialogs: one set of parameter choices for the unit's current laser (models up
// to 200), or one set per wavelength with a multi-wavelength series, averaging by count or time, live
// mode and automatic parameters (larger models). OK writes the measurement parameter file, the laser
// file and the analysis thresholds.
#include "common/base/tstring.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabBar;
class QWidget;
class TArrayParameters;
class TInstrumentHost;
class TLenUnit;
class TOTDR;
class TTH;
class TUnitOTDR;

// What both dialogs share: the parameter panel, its lists and their rules.
class TMeasSetupBase : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1018;
    static constexpr size_t kMaxListedCycles = 32;

    // The parameter panel.
    QWidget* panParams = nullptr;
    QDoubleSpinBox* edtGI = nullptr;
    QDoubleSpinBox* edtBC = nullptr;
    QComboBox* cbxRange = nullptr;
    QComboBox* cbxLbeg = nullptr;
    QComboBox* cbxLend = nullptr;
    QComboBox* cbxLres = nullptr;
    QComboBox* cbxPulse = nullptr;
    QCheckBox* chkUseTime = nullptr;
    QComboBox* cbxAver = nullptr;
    QComboBox* cbxTime = nullptr;
    QWidget* grpRefresh = nullptr;
    QComboBox* cbxRefresh = nullptr;
    std::array<QDoubleSpinBox*, 4> edtTH{}; // THLoss, THRef, THEnd, dBkm
    QCheckBox* chkHiRes = nullptr;
    QCheckBox* chkLowPower = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    TOTDR* Model = nullptr;
    TTH* Thresholds = nullptr;
    TString LaserFile;
    // Cycle of each resolution item of the choices being shown.
    std::vector<int16_t> CycleOfItem;

    // The handlers of the panel's controls.
    void GIChange();
    void BCChange();
    void LenChange(int which); // 0 range, 1 start, 2 end
    void cbxLresChange();
    void cbxPulseChange();
    void RefreshTimeChange();
    void THValueChange(int tag); // 1 THLoss, 2 THRef, 3 THEnd, 4 dBkm

protected:
    TMeasSetupBase(QWidget* owner, TInstrumentHost* host);
    ~TMeasSetupBase() override;

    // The choices and unit being shown.
    virtual TArrayParameters& Shown() = 0;
    virtual TUnitOTDR& ShownUnit() = 0;
    // Resolution rule and range list of the dialog.
    virtual double ResolutionMargin() const = 0;
    virtual int LastListedRange() const;
    virtual void Averaging() = 0;
    // After a range, section or resolution change.
    virtual void SelectionChanged() {}

    void BuildPanel(QWidget* parent);
    void ShowGIBC();
    void ShowRanges();
    void ShowSections(int edited);
    void ShowResolutions(bool firstItem);
    void ShowPulses();
    // Index of the first pulse listed: the pulses before it are shorter than the board fires.
    int FirstListedPulse() const;
    void ShowRefresh();
    void ShowThresholds();
    // The estimate of service 8 in ms; negative when the module gives none.
    int32_t EstimateMs();
    TString KmText(double km) const;
    double TextToKm(const QString& text, bool* ok) const;
    TString ResolutionText(int cycle) const;
    static TString MinutesSeconds(double seconds);
    bool loading_ = false;

private:
    TLenUnit* lenUnit_ = nullptr;
    void ReadTypedSection(int which);
};

class TfrmMeasSetupKQ : public TMeasSetupBase {
    Q_OBJECT
public:
    QComboBox* cbxUnit = nullptr; // the unit's lasers
    std::unique_ptr<TArrayParameters> Params;

    TfrmMeasSetupKQ(QWidget* owner, TInstrumentHost* host);
    ~TfrmMeasSetupKQ() override;

    void Ok();
    void UnitChange();
    void AverChange();

protected:
    TArrayParameters& Shown() override { return *Params; }
    TUnitOTDR& ShownUnit() override;
    double ResolutionMargin() const override { return 0.05; }
    void Averaging() override;

private:
    void ShowAll();
};

class TfrmMeasSetupKel : public TMeasSetupBase {
    Q_OBJECT
public:
    QWidget* panWL = nullptr;
    std::vector<QCheckBox*> chkWL;
    QTabBar* Tabs = nullptr;
    QFrame* frmCommon = nullptr; // marks the parameters shared by the enabled wavelengths
    QRadioButton* rbManual = nullptr;
    QRadioButton* rbAuto = nullptr;
    QComboBox* cbxMMode = nullptr; // hidden: "S+AS", "R+AS" (flag "lowG")
    QPushButton* btnApplyAll = nullptr;

    std::unique_ptr<TUnitOTDR> Unit; // the dialog's copy
    std::vector<std::unique_ptr<TArrayParameters>> Params;
    int32_t EnabledCount = 0;
    bool Constructing = false;

    TfrmMeasSetupKel(QWidget* owner, TInstrumentHost* host);
    ~TfrmMeasSetupKel() override;

    void Ok();
    void btnCancelClick();
    void UnitChange(int index);
    void WLEnabled(int index);
    void ApplyAllToAll();
    void OnAutoParameters();
    void AverChange(int tag); // 0 use-time box, 1 count list, 2 time list
    void MModeChanged();

protected:
    TArrayParameters& Shown() override;
    TUnitOTDR& ShownUnit() override { return *Unit; }
    double ResolutionMargin() const override { return 0.075; }
    int LastListedRange() const override;
    void Averaging() override;
    void SelectionChanged() override;

private:
    void ShowWavelength(int i);
    void ShowModeBoxes();
    void AutoLook(bool on);
    void UpdateCommonFrame();
    void BoundRange(int k);
    int Current() const;
    // Seconds per averaging block of the shown choices.
    double BlockSeconds() const;
};
