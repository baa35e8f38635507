#pragma once
// The two values of the active trace the user may change on the spot: the backscatter coefficient (with
// the reflectance the marked peak would then have) and the refractive index (with the distances the main
// markers would then stand at). The spin, the arrow keys, the keypad and digits typed into the field change
// the value, whatever control has the focus; OK hands a changed value to the trace, an unchanged one ends as
// Cancel, and a typed value out of range is refused with the keypad's message.
#include "handheld/kit/dialog.h"

class CLumetraView;
class CTraceItem;

namespace hh {

// A value changed in steps and kept within its limits.
struct TSteppedValue {
    double value = 0, step = 0, min = 0, max = 0;
    void Clamp() {
        if (value >= max) value = max;
        else if (value <= min) value = min;
    }
    void Step(int delta) {
        value += step * delta;
        Clamp();
    }
};

// The reflectance shown for coefficient `bc` of a peak that measured `r0` at the stored coefficient.
inline double ReflectanceAt(double r0, double storedBc, double bc) { return r0 - storedBc + bc; }
// A marker's position (0.1 m) after the index changed from the one its light time was taken at.
int MarkerPositionAt(double lightTime, double index);
double LightTimeOf(int position, double index);

} // namespace hh

// What both dialogs share: the value, its keys, the keypad and the trace they change.
class CTraceValueDlg : public CCenteredDialog {
public:
    enum : int { kKeyboard = 1029, kHint = 1350 };

    CTraceValueDlg(int templateId, CLumetraView* pView, int valueId, const char* keypadTitle, int decimals,
                   hh::TSteppedValue value);

    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnKeyboard();
    // Clamps the value and shows it with what follows from it.
    virtual void UpdateControls() = 0;
    // The typed text as the value, true when there is none or it is within range; else its message
    // is shown and the field keeps the text for a correction.
    bool TakeTypedValue();

    CLumetraView* m_pView;
    CTraceItem* m_pTraceItem;
    hh::TSteppedValue m_value;

protected:
    // The value row: label, field and spin; the buttons below `y`.
    void BuildValueRow(int label, int spin);
    void BuildButtons(int y);
    // The shown value selected, so that the first typed digit replaces it.
    void SelectValue();

    int m_nValueId;
    const char* m_pszKeypadTitle;
    int m_nDecimals;
    bool m_bTyped = false; // the field holds the user's own text
};

class CBackscatterDlg : public CTraceValueDlg {
public:
    enum : int { kValue = 1088, kSpin = 1089, kReflectance = 1087 };

    explicit CBackscatterDlg(CLumetraView* pView);

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    void OnOK() override;
    void UpdateControls() override;

    double m_dReflectance = 0.0;
    double m_dR0 = 0.0;
    double m_dStoredBC = 0.0; // the coefficient in use: the stored one, or the typical one where none is stored
};

class CRefIndexDlg : public CTraceValueDlg {
public:
    enum : int { kValue = 1046, kSpin = 1043, kMarkerA = 1028, kMarkerB = 1048 };

    explicit CRefIndexDlg(CLumetraView* pView);

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    void OnOK() override;
    void UpdateControls() override;

    double m_dTimeA = 0, m_dTimeB = 0;
};

// Installs both as the document's runners.
void InstallTraceValueDlgs();
