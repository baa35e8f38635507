/*
 * Keeps the screen-sized window, its four bars and the trace view together, and brings the
 * instrument up. OnCreate wires view, bars and document by raw pointers, then ActivateFrame posts
 * a start-up message that comes back through event and OnMessage to OnDeviceStartup. That start-up
 * loads the engine, tries two links, and makes the measurement session from the link that
 * answered, or from none. The bar arrangements are driven by two global flags, and after a change
 * of bars MoveFrame and RecalcLayout must run so that the view fills what is left. Commands go
 * from the shortcuts to OnCmdMsg and on to the view or the document.
 */
#include "handheld/app/mainframe.h"

#include "common/base/logfile.h"
#include "handheld/app/app.h"
#include "handheld/doc/doc.h"
#include "handheld/filedlg/saverecovery.h"
#include "handheld/filemgr/fileops.h"
#include "handheld/filemgr/foldertree.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/measmodule.h"
#include "handheld/settings/keyhelp.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWindow>
#include <QShortcut>

#include <cstdio>
#include <exception>
#include <utility>

// Set while the keys window replaces the tab bar; ShowMarkerBar and HideMarkerBar read it to tell
// which bottom bar belongs on the screen.
uint8_t g_bKeyControlMode = 0;
// Set while the marker bar is up; the tab bar must then stay hidden even when key control is
// switched on or off.
uint8_t g_bMarkerBarShown = 0;
// Armed by the constructor and spent by the first HideMarkerBar in key control mode, which alone
// leaves the frame at its present height on the screen.
uint8_t g_bFirstRelayout = 0;

// The frame's destructor deletes what this returns, so a replacement must hand over an object made
// with new. It is called only while g_pMeasModule is null.
std::function<CMeasModule*(const CString&)> g_makeMeasModule = [](const CString& folder) {
    return new CMeasModule(folder);
};
std::function<CMeasSession*()> g_makeMeasSession = [] { return new CMeasSession; };

namespace {

// In bytes, compared with a strict less-than: 409599 free bytes bring the warning, 409600 do not.
constexpr uint64_t kLowFreeSpace = 409600;
// The engine's start-up result when the link opened but the board gave no identity.
constexpr int kBoardSilent = 812;

// The start-up blocks the GUI thread while the instrument answers: what it shows first must be on the
// screen before (as the device's synchronous update paints it).
void PaintNow(QWidget* w) {
    // A bounded wait for the window system to expose the window: at most 50 rounds of up to 10 ms,
    // about half a second. A window that is not exposed by then does not hold up the start. User
    // input is left in the queue, so no key or tap can start a command in the middle of the
    // start-up.
    for (int i = 0; i < 50 && w->windowHandle() && !w->windowHandle()->isExposed(); ++i)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    // repaint draws at once instead of queueing a paint event; the event round after it lets the
    // result reach the screen before the caller blocks.
    w->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void FrameMessageBox(const CString& text, const CString& caption) {
    UiServices().MessageBox(plat::Utf16ToCp1251(text).c_str(), plat::Utf16ToCp1251(caption).c_str(), MB_OK | MB_ICONWARNING);
}

// Saves the last stop of the program cut short are finished, and the user told which files it gave back.
void RecoverStoppedSaves(const CLumetraApp* app) {
    // Gathers the folders to search: data, removable, the data folder's parent and the session's
    // autosave folders. The last need g_pMeasSession, so the start-up calls this after NewSession.
    std::vector<std::u16string> folders;
    if (app) {
        folders.push_back(app->m_strDataFolder);
        folders.push_back(app->m_strRemovableFolder);
        // A trace saved to the disk's own folder beside the data folder has its working files there.
        const size_t slash = app->m_strDataFolder.find_last_of(u'\\');
        // "Hard Disk\Data" has its last backslash at 9 and adds "Hard Disk". A backslash at 0
        // would give an empty folder name, so it adds nothing.
        if (slash != std::u16string::npos && slash > 0) folders.push_back(app->m_strDataFolder.substr(0, slash));
    }
    if (g_pMeasSession)
        for (const CString& path : g_pMeasSession->m_astrAutosavePath) folders.push_back(path);
    // Whatever lies on the disk, the start goes on.
    QString text;
    // If a later step throws, the text already gathered is still shown below; the exception goes
    // to the log and does not leave this function.
    try {
        // The file manager's copies the stop cut short leave only their hidden working files: gone.
        QStringList copies;
        for (const std::u16string& f : folders) copies << QString::fromStdU16String(f);
        for (const QString& removed : hh::RemoveStoppedCopies(copies))
            if (g_pLogFile) g_pLogFile->Warning('D', "stopped copy removed", removed.toStdString().c_str());
        text = hh::RecoveredSavesText(hh::RecoverStoppedSaves(folders));
        // Moves to another disk the stop cut short: finished, or both copies named.
        const QStringList moves = hh::FinishStoppedMoves();
        if (!moves.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + moves.join(QLatin1Char('\n'));
    } catch (const std::exception& e) {
        if (g_pLogFile) g_pLogFile->Error('D', "saves not recovered", e.what());
    }
    if (text.isEmpty()) return;
    CMessageDlg message(nullptr, text, QStringLiteral("Восстановление файлов"));
    message.DoModal();
}

// The settings files the start set aside or missed: which, where they went and what is used instead.
void TellSettingsFiles(CLumetraApp* app) {
    if (!app || app->m_settingsFiles.empty()) return;
    // The exchange empties the list while reading it, so a repeated start-up does not tell the
    // same files again.
    const QString text = hh::SettingsFilesText(std::exchange(app->m_settingsFiles, {}));
    if (g_pLogFile) g_pLogFile->Warning('D', "settings files", plat::Utf16ToCp1251(text.toStdU16String()).c_str());
    CMessageDlg message(nullptr, text, QStringLiteral("Файлы настроек"));
    message.DoModal();
}

} // namespace

// "a+b+c+d" becomes "a c # d", and "a+b+c+d/e" becomes "d c # e"; the second field is dropped in
// both. With a single plus the third field is empty: "a+b" gives "a  # b". String 34962 ends the
// result, and OnDeviceStartup cuts it off again by its length.
CString IdentityNotice(const std::string& identity) {
    const size_t lastPlus = identity.rfind('+');
    const size_t lastSlash = identity.rfind('/');
    std::string text;
    if (lastPlus == std::string::npos) {
        // Not the engine's four fields: the text as it came.
        text = identity;
    } else {
        // With the plus at position 0, lastPlus - 1 would wrap to the largest size_t and rfind
        // would find the same plus again, so that case is answered beforehand.
        const size_t prevPlus = lastPlus == 0 ? std::string::npos : identity.rfind('+', lastPlus - 1);
        const std::string third =
            prevPlus == std::string::npos ? std::string() : identity.substr(prevPlus + 1, lastPlus - prevPlus - 1);
        // A slash counts only after the last plus; an earlier one is part of a field. The npos
        // test must stand by itself, because npos is the largest value and would otherwise pass
        // for a slash behind the plus.
        if (lastSlash == std::string::npos || lastPlus > lastSlash) {
            text = identity.substr(0, identity.find('+')) + " " + third + " # " + identity.substr(lastPlus + 1);
        } else {
            text = identity.substr(lastPlus + 1, lastSlash - lastPlus - 1) + " " + third + " # " +
                   identity.substr(lastSlash + 1);
        }
    }
    return plat::Cp1251ToUtf16(text) + hh::StrW(34962);
}

// The application and document pointers are borrowed and not deleted here. The bars are members as
// well as child widgets: they are destroyed before the QWidget base, and so leave its child list
// before it deletes its children.
CMainFrame::CMainFrame(CLumetraApp* app, CLumetraDoc* doc)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_wndTabBar(this), m_wndControlPanel(this),
      m_wndMarkerBar(this), m_wndKeyControlBar(this), m_pApp(app), m_pDoc(doc) {
    setObjectName("CMainFrame");
    setWindowTitle("Lumetra");
    g_bFirstRelayout = 1;
    // On the application object the filter sees the events of every widget, dialogs included. It
    // runs before OnCreate has made the view, which is why eventFilter tests m_pView.
    qApp->installEventFilter(this);
}

CMainFrame::~CMainFrame() {
    qApp->removeEventFilter(this);
    // A run still going ends before the engine goes.
    if (g_pMeasSession) g_pMeasSession->AbortAndWait();
    // Both globals are set to null after the delete, since they outlive the frame and other code
    // here takes null to mean "not made yet".
    delete g_pMeasModule;
    g_pMeasModule = nullptr;
    delete g_pMeasSession;
    g_pMeasSession = nullptr;
}

// The view comes first because the bars are handed its pointer, and the layout comes last because
// it depends on which bars are shown.
bool CMainFrame::OnCreate() {
    m_pView = new CLumetraView(this);
    m_pView->m_pFrame = this;
    if (m_pDoc) {
        // From here the view holds addresses of the document's own fields, so the document must
        // outlive the view. A change on either side is seen by the other without a call.
        m_pView->m_pNextTarget = m_pDoc;
        m_pView->m_pTraceList = m_pDoc->m_pTraceList;
        m_pView->m_pInvertBackground = &m_pDoc->m_bInvertBackground;
        m_pView->m_pMarkerMethod = &m_pDoc->m_nMarkerMethod;
        m_pView->m_pTracesChanged = &m_pDoc->m_bTracesChanged;
        m_pView->m_pMeasuring = &m_pDoc->m_bMeasuring;
        m_pView->m_model.m_pDocZoomMode = &m_pDoc->m_nZoomMode;
        m_pView->m_model.m_pDocZoomCoef = &m_pDoc->m_nZoomCoef;
        // A nonzero argument applies the full automatic analysis; zero only processes the trace
        // just measured.
        m_pView->m_onAutoAnalysis = [doc = m_pDoc](intptr_t full) {
            if (full)
                doc->OnApplyAutoAnalysis();
            else
                doc->ProcessMeasuredTrace();
        };
        m_pView->m_pMeasActive = &m_pDoc->m_bMeasuring;
        m_pView->m_updateAllViews = [doc = m_pDoc](int hint) { doc->UpdateAllViews(hint); };
        m_pDoc->m_pFirstView = m_pView;
        // The view is the connection's context object, so Qt drops the connection when the view is
        // destroyed and the captured pointer is not used afterwards.
        QObject::connect(m_pDoc, &CLumetraDoc::Updated, m_pView, [view = m_pView](int hint) { view->OnUpdate(hint); });
        m_wndTabBar.m_pTraceList = m_pDoc->m_pTraceList;
        m_wndControlPanel.m_pInvertBackground = &m_pDoc->m_bInvertBackground;
    }
    if (m_pApp) {
        m_pView->m_pPens = m_pApp->m_pGraphPens.get();
        m_pView->m_pDeviceType = &m_pApp->m_strDeviceType;
        m_pView->m_pSerialNumber = &m_pApp->m_strSerialNumber;
    }
    // The view registers with the bars that report to it.
    m_wndTabBar.m_pNotifyWnd = m_pView;
    m_wndControlPanel.m_pNotifyWnd = m_pView;
    m_wndTabBar.m_wndMarksPage.m_pView = m_pView;
    m_wndKeyControlBar.m_pView = m_pView;
    m_pView->m_pArrows = m_wndTabBar.m_wndAnalysisPage.m_stcArrows;
    m_wndTabBar.show();
    m_wndKeyControlBar.hide();
    m_wndControlPanel.show();
    m_wndControlPanel.SetupPanel();
    m_wndMarkerBar.hide();
    m_pView->show();
    InstallAccelerators();
    // A hidden widget gets its resize event only when it is shown, so the layout is called
    // explicitly after the size is set.
    setGeometry(QRect(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight())));
    RecalcLayout();
    return true;
}

void CMainFrame::InstallAccelerators() {
    struct Accel {
        QKeySequence keys;
        int command;
    };
    // Return and Enter are separate keys in Qt, the main one and the keypad one, so both are
    // listed for the same command.
    const Accel table[] = {
        {QKeySequence(Qt::Key_Up), CLumetraView::ID_KEY_UP},
        {QKeySequence(Qt::Key_Left), CLumetraView::ID_KEY_LEFT},
        {QKeySequence(Qt::Key_Down), CLumetraView::ID_KEY_DOWN},
        {QKeySequence(Qt::Key_Right), CLumetraView::ID_KEY_RIGHT},
        {QKeySequence(Qt::Key_Return), CLumetraView::ID_KEY_ENTER},
        {QKeySequence(Qt::Key_Enter), CLumetraView::ID_KEY_ENTER},
        {QKeySequence(Qt::Key_Escape), CLumetraView::ID_KEY_ESCAPE},
        {QKeySequence(Qt::Key_Tab), CLumetraView::ID_NEXT_KEY_MODE},
        {QKeySequence(Qt::Key_F2), CLumetraDoc::ID_KEY_SAVE},
        {QKeySequence(Qt::Key_F11), CLumetraDoc::ID_KEY_SETUP},
        {QKeySequence(Qt::Key_F12), CLumetraDoc::ID_KEY_MEASURE},
        {QKeySequence(Qt::CTRL | Qt::Key_S), CLumetraDoc::ID_APP_SAVE},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), ID_APP_EXIT},
    };
    for (const Accel& a : table) {
        auto* shortcut = new QShortcut(a.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        // Copied out of the table because the lambda outlives this function and the table with it.
        // The auto-repeat test below relies on the arrow ids lying between ID_KEY_LEFT and
        // ID_KEY_DOWN; an arrow numbered outside would repeat here as well as in the view.
        const int command = a.command;
        // A held arrow repeats in the view, which knows the key mode and the step.
        shortcut->setAutoRepeat(command < CLumetraView::ID_KEY_LEFT || command > CLumetraView::ID_KEY_DOWN);
        connect(shortcut, &QShortcut::activated, this, [this, command] { OnCmdMsg(command); });
    }
}

void CMainFrame::ActivateFrame() {
    // Posted, not called: the start-up blocks for as long as the instrument takes, and this way
    // the panel is collapsed and the focus set before it begins.
    PostMessage(this, WM_DEVICE_STARTUP);
    m_wndControlPanel.SlideButtons(false);
    for (int g = 0; g < 3; ++g) m_wndControlPanel.ExpandGroup(g, false);
    if (QWidget* abort = m_wndControlPanel.GetDlgItem(CLumetraDoc::ID_MEAS_STOP)) abort->hide();
    if (m_pView) m_pView->setFocus();
}

// The inverse of MoveFrame's shift: with the screen origin at (100, 50), a frame at (100, 50) on
// the desktop is at (0, 0) on the device.
QRect CMainFrame::DeviceRect() const { return geometry().translated(-hh::ScreenOrigin()); }

void CMainFrame::MoveFrame(const QRect& deviceRect) {
    // The bar functions often pass the rectangle the frame already has. Qt then sends no resize
    // event, so the bars just shown or hidden would not be laid out without the explicit call.
    setGeometry(deviceRect.translated(hh::ScreenOrigin()));
    RecalcLayout();
    update();
}

void CMainFrame::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    RecalcLayout();
}

void CMainFrame::RecalcLayout() {
    // Docked bars take their edge in the order they were made; the view fills what is left.
    QRect r = rect();
    // The bottom bars take the full width first, the control panel then the height left, and the
    // marker bar the width left beside the panel. isHidden is asked instead of isVisible, because
    // children of a frame not yet shown are not visible though they are meant to be.
    for (CDialogBar* bottom : {static_cast<CDialogBar*>(&m_wndTabBar), static_cast<CDialogBar*>(&m_wndKeyControlBar)}) {
        if (bottom->isHidden()) continue;
        const int h = bottom->TemplateSize().height();
        // QRect's bottom is the last row inside. In a frame 240 high, bottom is 239; a bar of 40
        // starts at 239 + 1 - 40 = 200 and leaves the rest ending at 199. The panel's right edge
        // is worked out the same way.
        bottom->setGeometry(r.left(), r.bottom() + 1 - h, r.width(), h);
        r.setBottom(r.bottom() - h);
    }
    if (!m_wndControlPanel.isHidden()) {
        const int w = m_wndControlPanel.TemplateSize().width();
        m_wndControlPanel.setGeometry(r.right() + 1 - w, r.top(), w, r.height());
        r.setRight(r.right() - w);
    }
    if (!m_wndMarkerBar.isHidden()) {
        const int h = m_wndMarkerBar.TemplateSize().height();
        m_wndMarkerBar.setGeometry(r.left(), r.top(), r.width(), h);
        r.setTop(r.top() + h);
    }
    if (m_pView) m_pView->setGeometry(r);
}

// In key control mode the keys window stays at the bottom under the marker bar; otherwise the tab
// bar gives its rows to the view. Clearing m_bFirstStart also keeps a later start-up from opening
// the command line's file.
void CMainFrame::ShowMarkerBar() {
    const QRect own = DeviceRect();
    m_wndControlPanel.hide();
    if (!g_bKeyControlMode) m_wndTabBar.hide();
    m_wndMarkerBar.show();
    // The frame keeps the screen: moved down by the bar's height it left a band at the top and lost its
    // bottom rows (the keys window's lower edge) past the screen.
    m_bFirstStart = 0;
    MoveFrame(own);
    g_bMarkerBarShown = 1;
}

void CMainFrame::HideMarkerBar() {
    const QRect own = DeviceRect();
    m_wndControlPanel.show();
    if (g_bKeyControlMode)
        m_wndKeyControlBar.show();
    else
        m_wndTabBar.show();
    m_wndMarkerBar.hide();
    g_bMarkerBarShown = 0;
    // The first hide in key control mode keeps the frame where it is; other hides put its top at
    // row 0, with left edge and size kept.
    if (g_bFirstRelayout && g_bKeyControlMode) {
        MoveFrame(own);
        g_bFirstRelayout = 0;
    } else {
        MoveFrame(QRect(own.left(), 0, own.width(), own.height()));
    }
}

void CMainFrame::ShowKeyControlBar() {
    const QRect own = DeviceRect();
    // With the marker bar up the tab bar was already dealt with by ShowMarkerBar.
    if (!g_bMarkerBarShown) m_wndTabBar.hide();
    m_wndKeyControlBar.show();
    g_bKeyControlMode = 1;
    MoveFrame(own);
    m_wndKeyControlBar.UpdateActionTexts();
}

void CMainFrame::HideKeyControlBar() {
    const QRect own = DeviceRect();
    g_bKeyControlMode = 0;
    m_wndKeyControlBar.hide();
    // While the marker bar is up the tab bar waits: HideMarkerBar finds the mode already cleared
    // and shows it then.
    if (!g_bMarkerBarShown) m_wndTabBar.show();
    MoveFrame(own);
}

// True means the key was used up by the keys window. False, when that window is hidden or the
// command is not one of the five, leaves the key to the caller.
bool CMainFrame::KeyControlKey(int viewCommand) {
    if (m_wndKeyControlBar.isHidden()) return false;
    switch (viewCommand) {
    case CLumetraView::ID_KEY_UP: m_wndKeyControlBar.PrevAction(); return true;
    case CLumetraView::ID_KEY_DOWN: m_wndKeyControlBar.NextAction(); return true;
    case CLumetraView::ID_KEY_LEFT: m_wndKeyControlBar.PrevGroup(); return true;
    case CLumetraView::ID_KEY_RIGHT: m_wndKeyControlBar.NextGroup(); return true;
    case CLumetraView::ID_KEY_ENTER: m_wndKeyControlBar.ExecuteAction(); return true;
    default: return false;
    }
}

void CMainFrame::FilterChanged(bool on) {
    m_wndTabBar.m_wndAnalysisPage.SetDlgItemText(CLumetraView::ID_FILTER, hh::Str(on ? 32904 : 32903));
    // The flag is set before the texts are refreshed, so the keys window and the button on the
    // analysis page change together.
    m_wndKeyControlBar.m_bFilterOn = on;
    m_wndKeyControlBar.UpdateActionTexts();
}

bool CMainFrame::SelectNextTrace(bool forward) {
    return forward ? m_wndControlPanel.SelectNextTrace() : m_wndControlPanel.SelectPrevTrace();
}

void CMainFrame::OnExit() {
    CQuestionDlg question(nullptr, hh::Str(35141), false, QStringLiteral("Выход из программы"));
    // Closing the question with OK is not enough; the answer itself must be yes.
    if (question.DoModal() == IDOK && question.m_bYes) close();
}

// True means handled, and an exit the user declined counts as handled too. Other commands go to
// the view, which OnCreate gave the document as its next target; the document is asked directly
// only when there is no view.
bool CMainFrame::OnCmdMsg(int id) {
    switch (id) {
    case ID_APP_EXIT_COMMAND:
    case ID_APP_EXIT:
        OnExit();
        return true;
    case ID_APP_ABOUT:
        if (m_pApp) m_pApp->OnAppAbout();
        return true;
    default:
        if (m_pView) return m_pView->OnCmdMsg(id);
        return m_pDoc && m_pDoc->OnCmdMsg(id);
    }
}

intptr_t CMainFrame::OnMessage(int message, intptr_t, intptr_t) {
    if (message == WM_DEVICE_STARTUP) return OnDeviceStartup();
    return 0;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* e) {
    if (m_pView) {
        // The view's auto-repeat asks which keys and whether the stylus are down (repeats of a held key
        // are no news).
        const QEvent::Type t = e->type();
        // A key taken by a shortcut sends ShortcutOverride but no KeyPress, so both count as
        // "down". Without the former, the arrows bound in InstallAccelerators would not be seen as
        // held.
        if (t == QEvent::KeyPress || t == QEvent::ShortcutOverride || t == QEvent::KeyRelease) {
            const auto* k = static_cast<QKeyEvent*>(e);
            if (!k->isAutoRepeat()) m_pView->KeyStateChanged(k->key(), t != QEvent::KeyRelease);
        } else if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease) {
            // buttons() is the state after the event: releasing the left button already leaves it
            // out, so one expression serves press and release.
            m_pView->StylusStateChanged((static_cast<QMouseEvent*>(e)->buttons() & Qt::LeftButton) != 0);
        }
    }
    // Another window of the program is going away. The call is queued because the window is still
    // in the middle of hiding, and TakeKeysBack must judge by what remains visible afterwards.
    if (e->type() == QEvent::Hide && watched != this && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
            QMetaObject::invokeMethod(this, [this] { TakeKeysBack(); }, Qt::QueuedConnection);
    }
    // The events above are only watched; they go on to their receivers as usual.
    return QWidget::eventFilter(watched, e);
}

void CMainFrame::NoDevice(bool silent) {
    if (m_bNoDeviceShown) {
        FrameMessageBox(u"Прибор не отвечает: измерение недоступно.", u"Lumetra");
        return;
    }
    // Set before the box opens, so any later call gets the short text.
    m_bNoDeviceShown = 1;
    if (silent) {
        FrameMessageBox(hh::StrW(34961) +
                            u"\n\nПлата рефлектометра подключена, но не отвечает на запросы. Проверьте её питание "
                            u"(на ПК: симулятор платы boardsim запущен с --acquire) и нажмите MEASURE, чтобы "
                            u"попробовать снова.\n\nБез прибора можно открывать, просматривать и сохранять "
                            u"рефлектограммы.",
                        u"Прибор не отвечает");
        return;
    }
    FrameMessageBox(hh::StrW(34961) +
                        u"\n\nПроверьте, что плата рефлектометра подключена и её драйвер загружен. На ПК запустите "
                        u"симулятор платы (boardsim --socket ПУТЬ --acquire) и укажите тот же путь в переменной "
                        u"LUMETRA_OTD1_SOCKET.\n\nБез прибора можно открывать, просматривать и сохранять "
                        u"рефлектограммы.",
                    u"Прибор не найден");
}

void CMainFrame::TakeKeysBack() {
    // A modal dialog or an open popup owns the keys, and a frame that is not visible cannot take
    // them.
    if (!isVisible() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup &&
            !w->testAttribute(Qt::WA_DontShowOnScreen))
            return; // another window of the program (a modeless dialog) keeps what it has
    if (QApplication::activeWindow() != this) activateWindow();
    // The focus may still sit on a control of a bar that has since been hidden; keys would be lost
    // there, so the view takes it.
    QWidget* focus = focusWidget();
    if ((!focus || !focus->isVisible()) && m_pView) m_pView->setFocus();
}

bool CMainFrame::event(QEvent* e) {
    if (DispatchPosted(e, *this)) return true;
    return QWidget::event(e);
}

// Takes a snapshot of the link fields, device type and serial number, so OnDeviceStartup must
// settle the link before calling it. The new session belongs to g_pMeasSession, and pointers to
// the earlier one are no longer valid.
CMeasSession* CMainFrame::NewSession() {
    // A repeated start-up replaces the controller: the earlier one goes.
    delete g_pMeasSession;
    g_pMeasSession = g_makeMeasSession();
    TMeasRunContext context;
    context.view = m_pView;
    if (m_pDoc) {
        context.traceList = m_pDoc->m_pTraceList;
        context.thresholds = [doc = m_pDoc](int slot) -> TTH* {
            // A slot outside 0 to kSlots - 1 yields null instead of indexing past the array. A
            // valid slot can also yield null when the second reading still finds no thresholds.
            if (slot < 0 || slot >= CLumetraDoc::kSlots) return nullptr;
            // The sets are read at start-up before the instrument names its wavelengths: read them
            // again once it has.
            if (!doc->m_autoData[static_cast<size_t>(slot)].thresholds) doc->LoadUserSettings();
            return doc->m_autoData[static_cast<size_t>(slot)].thresholds;
        };
        context.applyAnalysis = &m_pDoc->m_bApplyAuto;
        context.listChanged = &m_pDoc->m_bTracesChanged;
    }
    if (m_pApp) {
        context.deviceType = m_pApp->m_strDeviceType;
        context.serialNumber = m_pApp->m_strSerialNumber;
    }
    context.linkKind = m_nLinkKind;
    context.linkText = m_strLinkText;
    context.linkSpeed = m_nLinkSpeed;
    g_pMeasSession->Bind(context, m_pApp ? m_pApp->m_strDataFolder : CString(u"Hard Disk\\Data"));
    g_pMeasSession->LoadSettings(CString());
    return g_pMeasSession;
}

// Runs on the posted message and may run again. A first start with a file on the command line
// opens that file without trying a link; otherwise the links are tried. Both ways end with the
// settings report and, once per run of the program, the recovery of saves.
intptr_t CMainFrame::OnDeviceStartup() {
    const TCommandLineInfo cmd = m_pApp ? m_pApp->m_cmdInfo : TCommandLineInfo{};
    const CString folder = ProgramFolder();
    auto loadEngine = [&] {
        // A repeated start-up keeps the engine already loaded; only the session is replaced.
        if (!g_pMeasModule) {
            g_pMeasModule = g_makeMeasModule(folder);
            g_pMeasModule->Load(u"ozm_otdr.dll", g_pDistanceUnit);
        }
    };

    if (cmd.fileOpen && m_bFirstStart) {
        loadEngine();
        NewSession();
        if (m_pDoc) {
            m_pDoc->LoadUserSettings();
            m_pDoc->OnOpenDocument(cmd.fileName);
            m_pDoc->UpdateAllViews(0);
        }
        // Spent here, so the next start-up message goes past this branch and looks for the
        // instrument.
        m_bFirstStart = 0;
        TellSettingsFiles(m_pApp);
        // exchange returns the old value and sets the flag in one step, so the recovery runs on
        // the first pass only, whichever branch gets there.
        if (!std::exchange(m_bSavesRecovered, true)) RecoverStoppedSaves(m_pApp);
        return 1;
    }

    CWaitDlg wait(nullptr);
    wait.Create();
    wait.ShowWindow(true);
    if (isVisible()) PaintNow(this);
    PaintNow(&wait);
    loadEngine();
    if (m_pDoc) m_pDoc->LoadUserSettings();
    // Cleared before the attempt, as the link kind is below, so a failed repeat does not leave the
    // state of an earlier success.
    m_bEngineReady = 0;
    if (m_pApp) {
        m_pApp->m_nDataSpace = hh::GetDataSpaceBytes();
        hh::FileRoots().dataSpace = m_pApp->m_nDataSpace;
    }
    try {
        const std::string dll = plat::Utf16ToCp1251(m_pApp ? m_pApp->GetLinkDll() : CString());
        const std::string port = plat::Utf16ToCp1251(m_pApp ? m_pApp->GetLinkPort() : CString());
        const std::string speedText = plat::Utf16ToCp1251(m_pApp ? m_pApp->GetLinkSpeed() : CString());
        m_nLinkKind = 0;
        // Zero means the link opened. The library link at a fixed speed goes first; the port from
        // the settings is tried only when that fails. The fields of whichever answered are kept
        // for NewSession.
        const int first = g_pMeasModule->InitOTDR(109, dll.c_str(), 230400);
        int second = -1;
        if (first == 0) {
            m_bEngineReady = 1;
            m_nLinkKind = 109;
            m_strLinkText = dll;
            m_nLinkSpeed = 230400;
        } else {
            int speed = 0;
            // Text without a leading number, or empty text, gives speed 0; "115200" gives 115200.
            if (std::sscanf(speedText.c_str(), "%d", &speed) != 1) speed = 0;
            second = g_pMeasModule->InitOTDR(101, port.c_str(), speed);
            if (second == 0) {
                m_bEngineReady = 1;
                m_nLinkKind = 101;
                m_strLinkText = port;
                m_nLinkSpeed = speed;
            }
        }
        if (m_bEngineReady) {
            wait.ShowWindow(false);
            int in = 0;
            void* out = nullptr;
            g_pMeasModule->ServiceFunction(715, &in, &out);
            // No answer from the engine counts as an empty identity, and the notice is then just
            // its closing string.
            const std::string identity = out ? static_cast<const char*>(out) : "";
            const CString notice = IdentityNotice(identity);
            // The key help's device line names the instrument found as the notice does, already while the
            // notice stands: the view does not build a text of its own from the identity afterwards.
            if (m_pView && m_pView->m_pKeyHelpDlg) {
                const CString suffix = hh::StrW(34962);
                // Leaves the instrument's name alone: a notice of 20 characters with a closing
                // string of 6 keeps the first 14.
                const CString name = notice.size() >= suffix.size() ? notice.substr(0, notice.size() - suffix.size()) : notice;
                m_pView->m_pKeyHelpDlg->m_strText = QString::fromStdU16String(name);
                m_pView->m_pKeyHelpDlg->UpdateData(false);
                m_pView->m_bIdentityPending = 0;
            }
            ShowNotice(QString::fromStdU16String(notice), hh::Str(34963), 5, nullptr);
            NewSession();
            if (m_pApp) {
                // An unknown free space gives no warning.
                const auto free = plat::ce::FreeBytes(u"\\" + m_pApp->m_strDataFolder);
                if (free && *free < kLowFreeSpace) {
                    CMessageDlg warning(this, hh::Str(35147));
                    warning.DoModal();
                }
            }
        } else {
            wait.ShowWindow(false);
            // Either attempt reporting a silent board selects the advice about its power;
            // otherwise the user is told to check the connection and driver.
            NoDevice(first == kBoardSilent || second == kBoardSilent);
            // A session is made without an instrument too, with link kind 0.
            NewSession();
        }
        if (m_pView) m_pView->update();
    } catch (...) {
        NoDevice();
    }
    // Reached after an exception as well, so the wait window does not stay on the screen under the
    // message boxes that follow.
    wait.DestroyWindow();
    TellSettingsFiles(m_pApp);
    if (!std::exchange(m_bSavesRecovered, true)) RecoverStoppedSaves(m_pApp);
    return 1;
}
