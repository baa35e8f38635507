#pragma once
// The one top-level window of the handheld program: the screen-sized frame with its four bars around
// the trace view, the three arrangements of the bars, the exit question and the device start-up.
#include "handheld/bars/bars.h"
#include "handheld/kit/messages.h"
#include "handheld/util/stringutils.h"
#include "handheld/view/view.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class CLumetraApp;
class CLumetraDoc;
class CMeasModule;
class CMeasSession;

extern uint8_t g_bKeyControlMode;
extern uint8_t g_bMarkerBarShown;
extern uint8_t g_bFirstRelayout;

// Makes the engine binding for a folder (the program's; tests put a scripted one in its place).
extern std::function<CMeasModule*(const CString& folder)> g_makeMeasModule;
// Makes the measurement controller.
extern std::function<CMeasSession*()> g_makeMeasSession;

// The notice text for the engine's identity "a+b+c+d" (or "a+b+c+d/e").
CString IdentityNotice(const std::string& identity);

class CMainFrame : public QWidget, public CMessageTarget, public CCommandTarget, public CViewFrame {
public:
    enum : int { ID_APP_EXIT_COMMAND = 32776, ID_APP_ABOUT = 57664, ID_APP_EXIT = 57665 };

    CMainFrame(CLumetraApp* app, CLumetraDoc* doc);
    ~CMainFrame() override;

    uint8_t m_bFirstStart = 1;
    CMainTabBar m_wndTabBar;
    CControlPanel m_wndControlPanel;
    CMarkerResultBar m_wndMarkerBar;
    CKeyControlBar m_wndKeyControlBar;
    uint8_t m_bEngineReady = 0;
    CLumetraView* m_pView = nullptr;

    // Sets the bars up (after the view is in place); false when a bar could not be made.
    bool OnCreate();
    // Shows the frame; posts the device start-up and collapses the panel.
    void ActivateFrame();
    void OnExit();
    intptr_t OnDeviceStartup();

    void ShowMarkerBar() override;
    void HideMarkerBar() override;
    void ShowKeyControlBar() override;
    void HideKeyControlBar() override;
    bool SelectNextTrace(bool forward) override;
    bool KeyControlKey(int viewCommand) override;
    void FilterChanged(bool on) override;
    CMainTabBar* GetTabBar() override { return &m_wndTabBar; }
    CControlPanel* GetControlPanel() override { return &m_wndControlPanel; }
    CKeyControlBar* GetKeyControlBar() override { return &m_wndKeyControlBar; }
    CMarkerResultBar* GetMarkerBar() override { return &m_wndMarkerBar; }
    QWidget* GetMainWindow() override { return this; }

    // The frame's place in screen coordinates of the device.
    QRect DeviceRect() const;
    // Places the bars and the view inside the frame.
    void RecalcLayout();

    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;
    bool OnCmdMsg(int commandId) override;

    // Gives the keys back to the frame once no window of the program but the frame is shown (without a
    // window manager nothing else activates it after a dialog closes).
    void TakeKeysBack();
    // Says that no instrument answers: with advice the first time, shortly afterwards. `silent`: the link
    // opened but the board gave no identity.
    void NoDevice(bool silent = false);
    // The start-up said once that no instrument answers.
    uint8_t m_bNoDeviceShown = 0;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void MoveFrame(const QRect& deviceRect);
    void InstallAccelerators();
    CMeasSession* NewSession();

    CLumetraApp* m_pApp;
    // The link the instrument last started on (kind 0: none); the run starts it there again.
    int m_nLinkKind = 0;
    std::string m_strLinkText;
    int m_nLinkSpeed = 0;
    CLumetraDoc* m_pDoc;
    // The saves the program's last stop cut short were looked for (once, at the first start-up).
    bool m_bSavesRecovered = false;
};
