#pragma once
// The trace display settings: inverted graph background, clearing the list when a measurement starts, the
// point the graph zooms about and the zoom factor. Made for the hardware keys: Up and Down move the focus
// over the four controls (the focused check box on blue), Left, Right and Tab change the focused one.
// OK stores them in the document and writes them, with applyauto, to the user settings file.
#include "handheld/kit/dialog.h"

#include <array>

class CColorButton;
class QComboBox;

class CTraceSettingsDlg : public CCenteredDialog {
public:
    enum : int { kInvert = 1372, kClearList = 1373, kZoomMode = 1394, kZoomCoef = 1395 };
    static constexpr std::array<int, 5> kFactors = {110, 130, 200, 500, 1000};

    explicit CTraceSettingsDlg(QWidget* parent);

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnOK() override;
    // Writes the five [common] keys; false when the file cannot be loaded or saved.
    bool SaveSettings();

    std::array<CColorButton*, 2> m_checks{};
    QComboBox* m_zoomMode;
    QComboBox* m_zoomCoef;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void HighlightFocused();
    std::array<QWidget*, 4> Ring() const;
};
