#pragma once
// Two small windows the trace view floats over the graph: the button that switches the graph between
// full screen and the normal layout (it never keeps the keyboard focus: the graph's arrow keys go on
// working), and the box that names the arrow-key mode while the graph is on the whole screen.
#include "handheld/view/viewdlgs.h"

class QLabel;
class QPushButton;

class CFullScreenBtnWindow : public CFullScreenBtnDlg {
public:
    static constexpr int kButton = 1238;
    static constexpr int kSize = 32; // pixels

    explicit CFullScreenBtnWindow(QWidget* parent);
    bool OnInitDialog() override;
    void OnCommand(int id) override;
    // The pictures the view asks for: the full screen's own pair or the normal layout's.
    void SetBitmaps(int normal, int pressed) override;

    QPushButton* m_button;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ShowBitmap(bool pressed);
    void GiveFocusToView();
};

class CKeyModeHintWindow : public CKeyModeHintDlg {
public:
    static constexpr int kText = 1271;

    explicit CKeyModeHintWindow(QWidget* parent);
    bool OnInitDialog() override;
    void SetText(const QString& text) override;
    // The text keeps the whole window the view gives the hint.
    void OnSize(int type, int cx, int cy) override;
};
