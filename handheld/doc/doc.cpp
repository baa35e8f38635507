/*
 * Routes command ids to the document's handlers, opens trace files, keeps the user settings in an
 * ini file and prepares the threshold sets of the lasers. A command enters through OnCmdMsg, which
 * records it and passes it to Handle; a handler changes the document's state, then sends the views
 * a hint or adjusts the control panel. No ini object outlives a call: each settings method loads
 * the file again. The slots of m_autoData hold plain pointers to objects m_thresholds owns, so
 * both must change together. The frame and the first view may be null and are tested before use.
 */
#include "handheld/doc/doc.h"

#include "analysis/thresholds/thresholds.h"
#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "handheld/app/app.h"
#include "handheld/app/mainframe.h"
#include "handheld/kit/screen.h"
#include "handheld/meas/measmodule.h"
#include "handheld/util/dualstring.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "handheld/util/globals.h"
#include "platform/core/cp1251.h"

#include <cerrno>
#include <sys/stat.h>

// Set by the constructor, so it names the document made last.
CLumetraDoc* g_pDoc = nullptr;

namespace {

constexpr const char16_t* kCommon = u"common";

} // namespace

CLumetraDoc::CLumetraDoc(CLumetraApp* app) : m_pApp(app), m_pTraceList(new CTraceList) { g_pDoc = this; }

CLumetraDoc::~CLumetraDoc() {
    delete m_pTraceList;
    // Cleared only while it still names this document, so that destroying an older one leaves a
    // newer one reachable.
    if (g_pDoc == this) g_pDoc = nullptr;
}

void CLumetraDoc::UpdateAllViews(int hint) { emit Updated(hint); }

// Returns true without loading a trace for the one deferred start-up call, so true does not prove
// that the list has changed.
bool CLumetraDoc::OnOpenDocument(const CString& path) {
    // The framework's own open of a file named on the command line comes first and loads nothing: the
    // device start-up opens that file later.
    if (m_pApp && m_pApp->m_cmdInfo.fileOpen && m_bFirstOpen) {
        // Cleared at once, so that the later call for the same file goes on to Serialize.
        m_bFirstOpen = 0;
        if (CMainFrame* frame = Frame()) {
            frame->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            frame->setGeometry(QRect(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight())));
            frame->show();
        }
        return true;
    }
    // Serialize reads m_bAddMode to choose between appending to the list and replacing it, so the
    // flag may be reset only after this call.
    if (!Serialize(false, path)) return false;
    m_bTracesChanged = 1;
    // SetMarkerMethod is given 1, 2, 3, 4 or 6 by its callers; 0 selects no method and becomes the
    // two-point one.
    if (m_nMarkerMethod == 0) m_nMarkerMethod = 1;
    if (CMainFrame* frame = Frame()) frame->m_wndControlPanel.FillTraceTree(m_pTraceList);
    if (m_bAddMode) {
        m_bAddMode = 0;
        if (m_pFirstView) m_pFirstView->m_bIgnoreTreeSel = 0;
    }
    return true;
}

// Handles the user's settings first and the laser thresholds second. The result speaks only of the
// settings file: 0 can come back with the thresholds in place.
int CLumetraDoc::LoadUserSettings() {
    const CString path = UserSettingsPath();
    TwIni ini(path.c_str());
    const bool read = ini.Load() == 0;
    if (read) {
        // Only a stored 1 turns a flag on. A missing key gives the default named here, which
        // matches the member's initial value in the header.
        m_bInvertBackground = ini.ReadInteger(kCommon, u"invertbackground", 0) == 1;
        m_bApplyAuto = ini.ReadInteger(kCommon, u"applyauto", 0) == 1;
        m_bClearRefList = ini.ReadInteger(kCommon, u"clearreflist", 0) == 1;
        m_nZoomMode = ini.ReadInteger(kCommon, u"zoommode", 0);
        m_nZoomCoef = ini.ReadInteger(kCommon, u"zoomcoef", 200);
        m_nKeybLang = ini.ReadInteger(kCommon, u"keyblang", 0);
        if (m_bInvertBackground) ApplyBackground();
    } else if (struct stat st {}; ::stat(plat::Utf16ToUtf8(path).c_str(), &st) != 0 && errno == ENOENT) {
        // A missing file is made again with the values in use, so that what the user sets is kept; one
        // that exists but could not be read is left as it is.
        ini.WriteInteger(kCommon, u"invertbackground", m_bInvertBackground);
        ini.WriteInteger(kCommon, u"applyauto", m_bApplyAuto);
        ini.WriteInteger(kCommon, u"clearreflist", m_bClearRefList);
        ini.WriteInteger(kCommon, u"zoommode", m_nZoomMode);
        ini.WriteInteger(kCommon, u"zoomcoef", m_nZoomCoef);
        ini.WriteInteger(kCommon, u"keyblang", m_nKeybLang);
        // A failed save is only logged; the start goes on with the values in memory.
        if (ini.Save() != 0 && g_pLogFile) g_pLogFile->Warning('D', "settings not made", plat::Utf16ToCp1251(path).c_str());
    }

    TString lasers;
    if (g_pMeasModule) {
        int in = 1;
        void* out = nullptr;
        g_pMeasModule->ServiceFunction(702, &in, &out);
        if (out) lasers = TString(static_cast<const char*>(out));
    }
    // Without a module, or when the service leaves `out` null, the list is just "/".
    lasers = lasers + TString("/");
    // A repeated start-up reads the threshold sets anew; the earlier ones go.
    for (int k = 0; k < kSlots; ++k) {
        // The plain pointer is cleared before its owner is reset, so no slot points to a destroyed
        // set.
        m_autoData[static_cast<size_t>(k)].thresholds = nullptr;
        m_thresholds[static_cast<size_t>(k)].reset();
    }
    const std::string thresholdsFile =
        plat::Utf16ToUtf8((g_pMeasModule ? g_pMeasModule->Folder() : ProgramFolder()) + u"etc/ThresH.ini");
    for (int k = 0; k < kSlots; ++k) {
        const TString field = CDualString::GetField(lasers, k);
        // The first empty field ends the list. With two laser names, slots 0 and 1 get a set,
        // while 2 and 3 keep the null pointers given above.
        if (field.length == 0) break;
        auto& slot = m_autoData[static_cast<size_t>(k)];
        slot.trace = nullptr;
        m_thresholds[static_cast<size_t>(k)] = std::make_unique<TTH>(thresholdsFile.c_str());
        slot.thresholds = m_thresholds[static_cast<size_t>(k)].get();
        slot.thresholds->ReadWrite(field.text, "r");
    }
    // The thresholds are the analysis's own: read whatever became of the user's settings.
    return read ? 1 : 0;
}

// A settings file that cannot be loaded gives the same "\" as a missing key, so callers cannot
// tell the two apart.
TwString CLumetraDoc::ReadPath(const char16_t* key) {
    TwIni ini(UserSettingsPath().c_str());
    if (ini.Load() != 0) return TwString(u"\\");
    return TwString(ini.ReadString(kCommon, key, u"\\"));
}

void CLumetraDoc::WritePath(const char16_t* key, const TwString& path) {
    TwIni ini(UserSettingsPath().c_str());
    // Without a successful load nothing is written, so an unreadable file is not replaced by one
    // holding this single key.
    if (ini.Load() != 0) return;
    ini.WriteString(kCommon, key, path.text);
    ini.Save();
}

TwString& CLumetraDoc::ReadLastOpenPath(TwString& out) { return out = ReadPath(u"lastopenpath"); }
void CLumetraDoc::WriteLastOpenPath(const TwString& path) { WritePath(u"lastopenpath", path); }
TwString& CLumetraDoc::ReadLastSavedPath(TwString& out) { return out = ReadPath(u"lastsavedpath"); }
void CLumetraDoc::WriteLastSavedPath(const TwString& path) { WritePath(u"lastsavedpath", path); }

// The layout changes in memory before the file is touched, so it holds for this session even when
// false reports that it was not stored.
bool CLumetraDoc::StoreKeybLang(int keybLang) {
    m_nKeybLang = keybLang;
    TwIni ini(UserSettingsPath().c_str());
    if (ini.Load() != 0) return false;
    ini.WriteInteger(kCommon, u"keyblang", keybLang);
    return ini.Save() == 0;
}

void CLumetraDoc::ApplyBackground() {
    if (m_pApp && m_pApp->m_pGraphPens)
        m_pApp->m_pGraphPens->Create(m_bInvertBackground ? &m_pApp->m_colorsInverted : &m_pApp->m_colorsNormal);
}

void CLumetraDoc::EnableMainControls() {
    CMainFrame* frame = Frame();
    if (!frame) return;
    frame->m_wndControlPanel.setEnabled(true);
    frame->m_wndTabBar.setEnabled(true);
    if (m_pFirstView) {
        m_pFirstView->setEnabled(true);
        // Comes after enabling, since Qt gives no focus to a disabled widget.
        m_pFirstView->setFocus();
    }
}

void CLumetraDoc::ToggleGroup(int group) {
    CMainFrame* frame = Frame();
    if (!frame) return;
    CControlPanel& panel = frame->m_wndControlPanel;
    // The other two groups are closed first, so at most one stays open. With group 0 open,
    // toggling 1 closes 0 and opens 1; toggling 1 again closes it too.
    for (int g = 0; g < 3; ++g)
        if (g != group) panel.ExpandGroup(g, false);
    panel.ExpandGroup(group, !panel.IsGroupExpanded(group));
}

void CLumetraDoc::SetMarkerMethod(int method) {
    // Stored before the hint goes out, because a directly connected slot runs inside the emit and
    // must find the new method.
    m_nMarkerMethod = method;
    UpdateAllViews(1);
    if (CMainFrame* frame = Frame()) frame->m_wndControlPanel.ExpandGroup(CControlPanel::kMarkerMethod, false);
}

void CLumetraDoc::OnMarkerMethodSelected() {
    CMainFrame* frame = Frame();
    if (!frame) return;
    // The index is not the method number less one throughout: 0 to 3 give methods 1 to 4, but 4
    // gives 6.
    switch (frame->m_wndMarkerBar.GetMethodIndex()) {
    case 0: OnMarkerMode2Point(); break;
    case 1: OnMarkerModeLsa(); break;
    case 2: OnMarkerModeSplice(); break;
    case 3: OnMarkerModeReflectance(); break;
    case 4: OnMarkerModeOrl(); break;
    default: break;
    }
}

bool CLumetraDoc::OnCmdMsg(int id) {
    // Recorded before it runs, so that a command raised from within a handler is listed after the
    // one that raised it.
    m_reached.push_back(id);
    const size_t at = m_reached.size() - 1;
    if (Handle(id)) return true;
    // Erased by position, not from the end, since handling may have added entries behind it. An
    // index also stays valid when the vector reallocates, which an iterator would not.
    m_reached.erase(m_reached.begin() + static_cast<std::ptrdiff_t>(at));
    return false;
}

// True means the id is taken, not that the work succeeded: handlers report nothing back, and
// several return early, for instance on an empty list or during a measurement.
bool CLumetraDoc::Handle(int id) {
    switch (id) {
    case ID_FILE_OPEN_TRACE: OnFileOpen(); return true;
    case ID_FILE_ADD: OnFileAdd(); return true;
    case ID_FILE_SAVE_TRACE: case ID_KEY_SAVE: case ID_APP_SAVE: OnFileSave(); return true;
    case ID_FILE_SAVE_AS: OnFileSaveAs(); return true;
    case ID_MEAS_START: case ID_MEAS_START2: OnMeasStart(); return true;
    // Has its own virtual handler, which by default just calls OnMeasStart; a derived class can
    // treat the key differently.
    case ID_KEY_MEASURE: OnMeasStartKey(); return true;
    case ID_MEAS_LIVE: OnMeasLive(); return true;
    case ID_MEAS_STOP: OnMeasStop(); return true;
    case ID_MEAS_PARAMS: OnMeasParams(); return true;
    case ID_KEY_SETUP: OnMeasParamsKey(); return true;
    case ID_TOGGLE_FILES: OnToggleFilesGroup(); return true;
    case ID_TOGGLE_MEAS: OnToggleMeasGroup(); return true;
    case ID_TOGGLE_MARKER: OnToggleMarkerGroup(); return true;
    case ID_MARKER_2PT_A: case ID_MARKER_2PT_B: OnMarkerMode2Point(); return true;
    case ID_MARKER_LSA: OnMarkerModeLsa(); return true;
    case ID_MARKER_SPLICE: OnMarkerModeSplice(); return true;
    case ID_MARKER_REFL: OnMarkerModeReflectance(); return true;
    case ID_MARKER_ORL: OnMarkerModeOrl(); return true;
    case ID_MARKER_METHOD_SELECTED: OnMarkerMethodSelected(); return true;
    // This id and the menu one remove the same trace but send different hints: 5 against 6 when
    // the active index is then 0, 7 against 8 otherwise. An emptied list gives 12 for both.
    case ID_REMOVE_ACTIVE: OnRemoveActiveTrace(); return true;
    case ID_REMOVE_ACTIVE_MENU: OnRemoveActiveTraceMenu(); return true;
    case ID_REMOVE_ALL: OnRemoveAllTraces(); return true;
    case ID_REMOVE_OTHERS: OnRemoveOtherTraces(); return true;
    case ID_TO_FRONT: OnActiveTraceToFront(); return true;
    case ID_TO_FRONT_MENU: OnActiveTraceToFrontMenu(); return true;
    case ID_TRACE_INFO: OnTraceInfo(); return true;
    case ID_ANALYSIS_PARAMS: OnAnalysisParams(); return true;
    case ID_APPLY_AUTO: case ID_APPLY_AUTO_MENU: OnApplyAutoAnalysis(); return true;
    case ID_ANALYSIS_MENU: OnAnalysisMenu(); return true;
    case ID_REF_INDEX: case ID_REF_INDEX_BUTTON: OnChangeRefIndex(); return true;
    case ID_BACKSCATTER: case ID_BACKSCATTER_BUTTON: OnChangeBackscatter(); return true;
    case ID_CHANGE_SETTINGS: OnChangeSettings(); return true;
    case ID_CREATE_MARK: case ID_CREATE_MARK_MENU: OnCreateEventMark(); return true;
    case ID_DELETE_MARK: OnDeleteEventMark(); return true;
    case ID_MOVE_MARK: OnMoveEventMark(); return true;
    case ID_DELETE_ALL_MARKS: case ID_DELETE_ALL_MARKS2: OnDeleteAllEventMarks(); return true;
    // Taken without any action, so these ids count as handled and stay in m_reached.
    case ID_NOTHING1: case ID_NOTHING2: case ID_NOTHING3: return true;
    // Makes OnCmdMsg drop the id from its record and report it as not handled.
    default: return false;
    }
}
