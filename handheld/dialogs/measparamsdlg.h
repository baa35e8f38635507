#pragma once
// The measurement parameters of the next run over the whole screen: one column per wavelength of the
// engine (at most three) with its lists, free values and autosave settings, the measurement mode above
// them and Start, the analysis parameters, the keyboard, OK and Cancel at the right. The values live in
// a TMeasParamsModel; the controls show it and hand every choice to it. The arrow keys move the focus
// through the grid of the columns, Tab activates the focused control (a popup list, the keypad, a
// check), Enter is OK, Esc Cancel, SETUP the analysis parameters and MEASURE Start.
#include "handheld/dialogs/measparams.h"
#include "handheld/kit/dialog.h"
#include "handheld/kit/layout.h"

#include <QFont>

#include <array>
#include <functional>

class CColorButton;
class CColorComboBox;
class CColorEdit;
class CColorStatic;
class CKeyButton;
class QComboBox;
class QRadioButton;

namespace hh {

// The key-navigation grid: 16 rows, one column per slot.
constexpr int kMeasGridRows = 16;
extern const std::array<std::array<int, 3>, kMeasGridRows> kMeasGrid;
constexpr int kMeasModeList = 1110;
constexpr std::array<int, 3> kAveragingRadios = {1214, 1217, 1221};
constexpr std::array<int, 3> kTimeRadios = {1215, 1218, 1222};

// Where an arrow key moves the focus from control `from`. `enabled` tells the controls' states;
// `remembered` is the wavelength check the focus last left for the mode list (read and updated).
// A disabled averaging or time list found is handed to its radio: `redirected` names that list.
struct TMeasMove {
    int target = 0; // 0: nowhere
    int redirected = 0;
};
TMeasMove MeasParamsNeighbour(int from, int vk, const std::function<bool(int)>& enabled, int& remembered);

} // namespace hh

class CMeasParamsDlg : public CCenteredDialog {
public:
    enum : int {
        kKeyboard = 1029, kStart = 1291, kAnalysis = 1292, kPicture = 1432, kDefaults = 1106,
    };
    // The wavelength check the focus last left upwards, kept for the program's lifetime.
    static int s_nRememberedCheck;

    explicit CMeasParamsDlg(QWidget* parent);
    ~CMeasParamsDlg() override;

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnCancel() override;

    // Stores every slot and the settings; false (the dialog stays) without a ticked wavelength.
    bool Apply();
    // The autosave name fits the disk with its number; else a box says the limit.
    bool PrefixFitsDisk(const QString& prefix);
    void OnStart();
    void OnAnalysisParams();
    void OnKeyboard();
    void OnBrowse(int slot);
    void OnLoadParams(int slot);
    void OnTabKey();
    void OnArrowKey(int vk);
    void EnableSlot(int slot, bool enable);
    void ApplyModeToSlot(int slot);
    // The control key actions work on: a section list whose edit has the focus, else the focused one.
    int CurrentControl() const;
    // The handler of a list's selection change.
    void DispatchSelChange(int listId);

    hh::TMeasParamsModel& Model() { return m_model; }
    CColorComboBox* List(int id) const;
    CColorStatic* Background(int checkId) const;

    int m_nFocusId = 0;
    std::array<bool, 6> m_abEditFocus{};
    QFont m_fontLarge, m_fontSmall;
    CDialogLayout m_layout;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Build();
    void FitTexts();
    void ShowSlot(int slot);
    void ShowList(int id, const hh::TParamList& list, bool section);
    void Collect(int slot);
    void CollectAll();
    void ShowBackscatter(int slot);
    void ShowIndex(int slot);
    void OnSpin(int slot, bool index, int delta);
    void OnCheckClicked(int id);
    void ClearBackgrounds();
    void UpdateCheckCaptions();
    void OnFocusChange(int id, bool in);
    void SetRadioLook(int radioId, bool pushed);
    void PopupList(int listId);
    void FocusControl(int id);
    int SlotOf(int id) const;

    hh::TMeasParamsModel m_model;
    TSorData* m_pActiveTrace = nullptr;
    bool m_bClosing = false;
};

// Installs the dialog as the document's measurement-parameters runner.
void InstallMeasParamsDlg();
