#pragma once
// The analysis parameters: the event thresholds of the active trace (one page) and of new measurements
// (one group of four per wavelength of the engine, and the automatic-analysis switch), on pages under a
// tab bar at the bottom. Up and Down move the focus over the page's fields, Left and Right switch pages,
// Tab (and the keyboard button) edits the focused field on the keypad or toggles the check box.
#include "handheld/dialogs/thresholds.h"
#include "handheld/kit/dialog.h"

#include <array>
#include <vector>

class CColorButton;
class CLumetraView;
class CTraceItem;
class QLineEdit;
class QTabBar;

class CAnalysisParamsDlg : public CCenteredDialog {
public:
    enum : int {
        kTabs = 1382, kApplyAuto = 1392, kKeyboard = 1029, kTraceGroup = 1387, kTracePage = 200, kNewPage = 380,
        kGroups = 3, kSets = 4,
    };
    // Edit and spin ids: the trace page's by threshold, the new-measurement page's by group and threshold.
    static const std::array<int, 4> kTraceEdits, kTraceSpins;
    static const std::array<std::array<int, 4>, kGroups> kNewEdits, kNewSpins;

    // With `newOnly` only the new-measurement page exists and the active trace is not touched.
    CAnalysisParamsDlg(CLumetraView* pView, bool newOnly);

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    // Writes the trace's changed thresholds, every listed set to ThresH.ini and applyauto.
    void OnOK() override;
    void OnKeyboard();

    // The edit (or any control) `id` on page `page`; pages are numbered as their tabs.
    QWidget* PageItem(int page, int id) const;
    QLineEdit* Edit(int id) const;
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    int CurrentPage() const;
    QWidget* Page(int i) const { return m_pages[static_cast<size_t>(i)]; }
    // The page of new measurements.
    int NewPage() const { return m_bNewOnly ? 0 : 1; }

    bool m_bNewOnly;
    CColorButton* m_chkApplyAuto = nullptr;
    QTabBar* m_tabCtrl = nullptr;
    CLumetraView* m_pView;
    CTraceItem* m_pTraceItem;
    std::array<hh::TThresholdField, 4> m_trace;                     // LT, RT, ET, CT of the active trace
    std::array<std::array<hh::TThresholdField, 4>, kSets> m_new;    // by wavelength index
    std::vector<TString> m_wavelengths;
    int m_nFocusId = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* AddPage(const QString& title, int templateId);
    void BuildTracePage(QWidget* page);
    void BuildNewPage(QWidget* page);
    void OnTabSelChange();
    void SelectPage(int page);
    // The field's record, its threshold and its edit; null when `id` names no field.
    hh::TThresholdField* Field(int editId, hh::TThreshold* which);
    void ShowField(int editId);
    void ShowPage(bool newPage);
    void OnSpin(int editId, int delta);
    void FocusField(int id);
    void Highlight(bool on);
    void EnableWavelengthGroup(int group, bool enable);
    std::vector<QWidget*> Ring() const;
    bool SaveApplyAutoSetting();

    std::vector<QWidget*> m_pages;
};

// Installs the dialog as the document's analysis-parameters runner.
void InstallAnalysisParamsDlg();
