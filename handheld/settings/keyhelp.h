#pragma once
// Help on the instrument's hardware keys: a child window of the view, without caption, that the view
// creates once, places over the graph and shows or hides. Its controls follow its size.
#include "handheld/kit/dialog.h"
#include "handheld/kit/layout.h"

class CKeyHelpDlg : public CCenteredDialog {
public:
    enum : int { kText = 1381, kHeading = 1408, kKeyPicture = 1431, kStylusPicture = 1430 };

    explicit CKeyHelpDlg(QWidget* parent);
    // Made hidden, as the view asks for it.
    bool Create() { return CreateModeless(false); }
    // Laid out over the whole screen with the texts in place; the device text is empty.
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    // Every change of the window's size lays the controls out again.
    void OnSize(int type, int cx, int cy) override;
    // The device text to the control (save false) or back.
    void UpdateData(bool save);

    QString m_strText;
    CDialogLayout m_layout;
};
