#pragma once
// The two values of the active trace the user may change on the spot: the backscatter coefficient (with
// the reflectance the marked peak would then have) and the refractive index (with the distances the main
// markers would then stand at). The spin, the arrow keys and the keypad change the value, whatever control
// has the focus; OK hands a changed value to the trace, an unchanged one ends as Cancel.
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

class CBackscatterDlg : public CCenteredDialog {
public:
    enum : int { kValue = 1088, kSpin = 1089, kReflectance = 1087, kKeyboard = 1029, kHint = 1350 };

    explicit CBackscatterDlg(CLumetraView* pView);

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnKeyboard();
    void UpdateControls();

    CLumetraView* m_pView;
    CTraceItem* m_pTraceItem;
    hh::TSteppedValue m_bc{0, 0.1, -90.0, -40.0};
    double m_dReflectance = 0.0;
    double m_dR0 = 0.0;
    double m_dStoredBC = 0.0;
};

class CRefIndexDlg : public CCenteredDialog {
public:
    enum : int { kValue = 1046, kSpin = 1043, kMarkerA = 1028, kMarkerB = 1048, kKeyboard = 1029, kHint = 1350 };

    explicit CRefIndexDlg(CLumetraView* pView);

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnKeyboard();
    void UpdateControls();

    CLumetraView* m_pView;
    CTraceItem* m_pTraceItem;
    hh::TSteppedValue m_index{0, 0.00001, 1.0, 2.0};
    double m_dTimeA = 0, m_dTimeB = 0;
};

// Installs both as the document's runners.
void InstallTraceValueDlgs();
