#pragma once
// The small windows the view owns and floats over the graph, as far as the view uses them: the
// move-marker dialog, the full-screen button and the key-mode hint. The view makes each through its maker,
// which the trace dialogs' unit replaces with the full dialog; until then the makers give plain windows
// that keep what the view hands them.
#include "handheld/kit/dialog.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class CLumetraView;

// The view's side of the event move window: what the view writes into it and reads from it. The trace
// dialogs' unit derives the window with its controls. It floats over the graph as a child of the main
// window and never takes the activation from it.
class CMoveMarkerDlg : public CCenteredDialog {
public:
    explicit CMoveMarkerDlg(QWidget* parent);
    CLumetraView* m_pView = nullptr;
    std::array<double, 5> m_adPositions{}; // markers 0 to 4, km
    QString m_strPosition;                  // edit 1001: "%.4lf" km
    int m_nSelected = 1;                    // the marker it works on (its target), 0 to 4
    QString m_strKeyMode;                   // button 1256
    unsigned m_crFrame = 0;                 // its frame colour (0x00BBGGRR)
    // The selected marker's position into the position text, then the texts into the controls.
    virtual void UpdatePosition();
    // The key-mode text of button 1256 and its frame colour.
    virtual void SetKeyModeText(const QString& text) { m_strKeyMode = text; }
    virtual void SetFrameColor(unsigned colour) { m_crFrame = colour; }
    // Its Tab key and key-mode button: the view's next key mode, the event table left out.
    void NextKeyMode();
    bool PreTranslateKey(int vk) override;

protected:
    // The keys the window acts on itself: the main window's own shortcuts for them stay quiet.
    virtual bool TakesKey(int vk) const;
    bool event(QEvent* e) override;
};

class CFullScreenBtnDlg : public CCenteredDialog {
public:
    explicit CFullScreenBtnDlg(QWidget* parent);
    int m_nNormalBitmap = 0;
    int m_nPressedBitmap = 0;
    // New pictures of the bitmap button (resource ids), repainted.
    virtual void SetBitmaps(int normal, int pressed) {
        m_nNormalBitmap = normal;
        m_nPressedBitmap = pressed;
        update();
    }
};

class CKeyModeHintDlg : public CCenteredDialog {
public:
    explicit CKeyModeHintDlg(QWidget* parent);
    QString m_strText; // static 1271
    virtual void SetText(const QString& text) {
        m_strText = text;
        update();
    }
};

// The measurement buffer's window: runs modally over `buffer` (newest first) and returns IDOK with the
// picked index in `selection`. Set by the program; without it the buffer cannot be opened.
class CTraceItem;
extern std::function<int(QWidget* parent, const std::vector<CTraceItem*>& buffer, int& selection)> g_runMeasBufferDlg;

// The makers: the parent is the program's main window (the view when it has none).
extern std::function<CMoveMarkerDlg*(QWidget* parent, CLumetraView* view)> g_makeMoveMarkerDlg;
extern std::function<CFullScreenBtnDlg*(QWidget* parent)> g_makeFullScreenBtnDlg;
extern std::function<CKeyModeHintDlg*(QWidget* parent)> g_makeKeyModeHintDlg;
