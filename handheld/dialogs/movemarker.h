#pragma once
// The rules of the event move window without widgets: which marker the arrows move next, the key modes it
// cycles through, and what a point of its arrow pad stands for. Markers 0..4 are a, A, c, B, b.
#include <QPoint>

namespace hh {

// The target after a switch (always forward). The first-event rule is tested before the end-event rule.
int NextMoveTarget(int target, bool firstEvent, bool endEvent);
// The marker a freshly opened window moves: B (3) on the first event, else c (2).
inline int FirstMoveTarget(bool firstEvent) { return firstEvent ? 3 : 2; }
// The target button's caption suffix, " - B" for marker 3.
const char* MoveTargetSuffix(int target);

// The key mode after the key-mode button or Tab: 0 → 1 → 2 → 0 (the event-table mode 3 is skipped).
inline int NextMoveKeyMode(int mode) { return mode == 2 || mode >= 3 ? 0 : mode + 1; }

// What a point of the arrow pad (pad pixels) stands for: the arrow key's virtual-key code, 0 for none.
// A point off the pad (`size`) stands for `last`, the point used before; the point used is returned in `used`.
int ArrowPadKey(QPoint point, QPoint size, QPoint last, QPoint* used);

} // namespace hh

#include "handheld/view/viewdlgs.h"

#include <QFont>

class CFrameButton;
class CRepeatStatic;
class QLineEdit;
class QPushButton;
class TSorBlockKeyEvents1E;
struct TMoveMarkerRequest;

// The event move window: the arrows move the target marker of the event in the graph, the target button
// and Up/Down (in the marker mode) switch the target by the event's kind, OK writes the markers into the
// event and measures it again, Cancel leaves the event. Made once by the view, hidden, and shown by the
// document's move command.
class CMoveMarkerWindow : public CMoveMarkerDlg {
public:
    enum : int {
        kGroup = 1354, kPosition = 1001, kOK = 1236, kCancel = 1237, kTarget = 1256, kKeyMode = 1255, kPad = 1379
    };

    explicit CMoveMarkerWindow(QWidget* parent);
    // The key-mode picture, the target button's font, and the window from its template, hidden.
    bool Create();
    void LoadTexts(const char* textSet) override;
    // What the opener knows of the event, then the window shown, raised and switched to the event.
    void Open(const TMoveMarkerRequest& request);
    void InitForEvent();
    // The next target of the arrows, by the event's kind; the view then highlights it.
    void SwitchTarget();
    // The pad's region under the pointer (or the last pad point, off the pad) acts as its arrow.
    void OnArrowPad();

    void UpdatePosition() override;
    void SetKeyModeText(const QString& text) override;
    void SetFrameColor(unsigned colour) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnCancel() override;

    bool m_bEndEvent = false;
    bool m_bFirstEvent = false;
    TSorBlockKeyEvents1E* m_pEvent = nullptr; // the active trace's event being moved
    QPoint m_ptLastPad;                       // the pad point the last pad command used
    QFont m_font;
    QLineEdit* m_edtPosition = nullptr;
    CFrameButton* m_btnTarget = nullptr;
    QPushButton* m_btnKeyMode = nullptr;
    CRepeatStatic* m_stcPad = nullptr;

protected:
    bool TakesKey(int vk) const override;

private:
    void Close();
};

// The program's floating windows of the view (this window, the full-screen button, the key-mode hint)
// and the document's opener of this window.
void InstallMoveMarkerDlg();
