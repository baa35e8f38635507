#include "handheld/app/app.h"

#include "common/ini/ini.h"

#include "common/base/logfile.h"
#include "common/units/distunit.h"
#include "handheld/app/mainframe.h"
#include "handheld/controls/keyboard.h"
#include "handheld/dialogs/analysisdlg.h"
#include "handheld/dialogs/measbufferdlg.h"
#include "handheld/dialogs/measparamsdlg.h"
#include "handheld/dialogs/traceinfodlg.h"
#include "handheld/dialogs/movemarker.h"
#include "handheld/dialogs/tracevaluedlg.h"
#include "handheld/dialogs/tracesettingsdlg.h"
#include "handheld/filedlg/saverecovery.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/doc/doc.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/filemgr/foldertree.h"
#include "handheld/kit/dialog.h"
#include "handheld/kit/screen.h"
#include "handheld/meas/meassession.h"
#include "handheld/settings/settingsmenu.h"
#include "handheld/util/fatal.h"
#include "handheld/util/globals.h"
#include "handheld/util/pathutils.h"
#include "handheld/view/tracelist.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/core/paths.h"
#include "platform/core/registry.h"
#include "platform/core/replace_file.h"
#include "platform/core/version_resource.h"

#include <QAbstractEventDispatcher>
#include <QLabel>

#include <chrono>
#include <filesystem>

const char* const kOzmRegistryKey = "HKEY_LOCAL_MACHINE\\Software\\OZM";

namespace {

// A value as the instrument's 128-byte buffer takes it: absent, unreadable or 64 characters and more
// leave nothing.
bool ReadValue(const char* name, CString& out) {
    std::string value;
    if (plat::ReadRegistryString(kOzmRegistryKey, name, value) != plat::RegistryRead::Ok) return false;
    const CString wide = plat::Cp1251ToUtf16(value);
    if (wide.size() >= 64) return false;
    out = wide;
    return true;
}

class CAboutDlg : public CCenteredDialog {
public:
    CAboutDlg() : CCenteredDialog(100, nullptr) {
        SetTemplate(170, 62, hh::Frame::Caption, QStringLiteral("О программе Lumetra"));
        AddItem({1, hh::Ctl::Static, u"Lumetra", 40, 10, 120, 10});
        AddItem({2, hh::Ctl::Static, u"", 40, 24, 120, 10});
        AddItem({IDOK, hh::Ctl::DefButton, u"OK", 120, 42, 40, 14});
    }
    bool OnInitDialog() override {
        SetDlgItemText(2, QStringLiteral("Версия %1").arg(QString::fromStdString(plat::GetVersionStrings(nullptr).fileVersion)));
        return CCenteredDialog::OnInitDialog();
    }
};

} // namespace

TCommandLineInfo TCommandLineInfo::Parse(const QStringList& arguments) {
    TCommandLineInfo info;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--screen") && i + 1 < arguments.size()) {
            info.screen = arguments[++i];
        } else if (a.startsWith(QLatin1String("--screen="))) {
            info.screen = a.mid(9);
        } else if (a.startsWith(QLatin1String("-")) && a.size() > 1) {
            if (info.unknownOption.isEmpty()) info.unknownOption = a;
        } else if (!info.fileOpen) {
            info.fileOpen = true;
            info.fileName = a.toStdU16String();
        }
    }
    return info;
}

CLumetraApp::CLumetraApp() {
    // The instrument's storage has no links; one found there (put there from the host) leads anywhere,
    // so no writer of this program or its modules writes through one.
    plat::SetLinksFollowed(false);
    // A settings file is read several times at the start: none of those reads may hold it for long.
    SetIniLoadBudget(std::chrono::seconds(3));
    m_units = std::make_unique<TDistanceUnit>(TDistanceUnit::kKm);
    g_pDistanceUnit = m_units.get();
    // The instrument's log sits at the root of its file system.
    std::error_code ec;
    std::filesystem::create_directories(plat::ce::DeviceRoot(), ec);
    const plat::ce::HostPath log = plat::ce::ToHostPath(u"/lumetra.log");
    m_log = std::make_unique<TLogFile>(log ? log.path.c_str() : "", 0, 0);
    m_log->handheldTime = 1;
    m_log->SetLevels(7);
    g_pLogFile = m_log.get();
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(thread()))
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { OnIdle(0); });
}

CLumetraApp::~CLumetraApp() {
    if (hh::KeyboardSettings() == m_pDoc.get()) hh::SetKeyboardSettings(nullptr);
    if (hh::MainWindow() == m_pMainWnd.get()) hh::SetMainWindow(nullptr);
    // A run still going holds its trace in the list: it ends first.
    if (g_pMeasSession) g_pMeasSession->AbortAndWait();
    // Records in the traces may come from the engine's modules (the analysis adds events): the traces
    // go while that code is still loaded, before the frame unloads the engine.
    if (m_pDoc)
        while (m_pDoc->m_pTraceList->GetCount() > 0) m_pDoc->m_pTraceList->Remove(0, false, CTraceList::kMaxTraces);
    m_pMainWnd.reset();
    m_pDoc.reset();
    if (g_pLogFile == m_log.get()) g_pLogFile = nullptr;
    if (g_pDistanceUnit == m_units.get()) g_pDistanceUnit = nullptr;
}

void CLumetraApp::ReadConfiguration() {
    CString flash;
    if (ReadValue("FlashFolder", flash) && !flash.empty()) m_strDataFolder = flash + u"\\Data";
    EnsureDataFolder();
    ReadValue("Serial Number", m_strSerialNumber);
    ReadValue("Device Type", m_strDeviceType);
    CString value;
    if (ReadValue("RemovableFolder", value) && !value.empty()) m_strRemovableFolder = value;
    if (ReadValue("ID_DLL", value) && !value.empty()) m_strLinkDll = value;
    if (ReadValue("ID_DLL_PARAM0", value)) m_strLinkPort = value.empty() ? u"COM1:" : value;
    if (ReadValue("ID_DLL_PARAM", value)) m_strLinkSpeed = value.empty() ? u"115200" : value;
    // The file dialogs' trees take their roots from here.
    hh::FileRoots().dataFolder = QString::fromStdU16String(m_strDataFolder);
    hh::FileRoots().removableFolder = QString::fromStdU16String(m_strRemovableFolder);
}

void CLumetraApp::EnsureDataFolder() {
    if (IsDirectory(m_strDataFolder)) return;
    const std::vector<CString> comps = SplitPath(m_strDataFolder);
    if (comps.empty()) ReportFatalError("comps.size() > 0", __FILE__, 245);
    // A file or a link under a folder's name (put there from outside) would keep the program from ever
    // starting: it is set aside as the start sets aside what it cannot use, and named in its box.
    const auto make = [](const CString& path) {
        if (IsDirectory(path) || plat::ce::CreateDirectory(path) == plat::ce::ERROR_SUCCESS) return true;
        const hh::TNameHolder held = hh::NameHolder(QString::fromStdU16String(path));
        if (held != hh::TNameHolder::File && held != hh::TNameHolder::Link && held != hh::TNameHolder::Other) return false;
        hh::SetAsideAtStart(path.empty() || path.front() == u'\\' || path.front() == u'/' ? path : u"\\" + path);
        return plat::ce::CreateDirectory(path) == plat::ce::ERROR_SUCCESS;
    };
    CString currPath = comps[0];
    if (!make(currPath)) ReportFatalError("::CreateDirectory(currPath, NULL)", __FILE__, 253);
    for (size_t i = 1; i < comps.size(); ++i) {
        currPath = JoinRelativePath(currPath, comps[i]);
        if (!make(currPath)) ReportFatalError("::CreateDirectory(currPath, NULL)", __FILE__, 253);
    }
}

bool CLumetraApp::InitInstance(const QStringList& arguments) {
    m_cmdInfo = TCommandLineInfo::Parse(arguments);
    // Before anything reads them: a file no reader could take is set aside, never written over.
    m_settingsFiles = hh::CheckSettingsFiles(plat::ProgramRoot(), plat::RegistryFilePath());
    ReadConfiguration();
    m_colorsNormal.Load(false);
    m_colorsInverted.Load(true);
    m_pGraphPens = std::make_unique<CGraphPens>(&m_colorsNormal);

    // The view makes its floating windows at its first update.
    InstallMoveMarkerDlg();
    m_pDoc = std::make_unique<CLumetraDoc>(this);
    m_pMainWnd = std::make_unique<CMainFrame>(this, m_pDoc.get());
    if (!m_pMainWnd->OnCreate()) return false;
    hh::SetMainWindow(m_pMainWnd.get());
    hh::SetKeyboardSettings(m_pDoc.get());
    m_pMainWnd->ActivateFrame();

    if (m_cmdInfo.fileOpen) {
        if (!m_pDoc->OnOpenDocument(m_cmdInfo.fileName)) return false;
    } else if (!m_pDoc->OnNewDocument()) {
        return false;
    }
    if (m_pMainWnd->m_pView) m_pMainWnd->m_pView->OnInitialUpdate(m_cmdInfo.fileOpen);
    // The document opens the settings menu; the menu's unit cannot be the document's.
    if (!TraceDialogs().settingsMenu) TraceDialogs().settingsMenu = [] { return CSettingsMenuDlg(nullptr).DoModal(); };
    if (!TraceDialogs().analysisParams)
        TraceDialogs().analysisParams = [](CLumetraView* view, int page) { return CAnalysisParamsDlg(view, page == 1).DoModal(); };
    g_runTraceSettingsDlg = [] { return CTraceSettingsDlg(nullptr).DoModal(); };
    if (!TraceDialogs().measParams) InstallMeasParamsDlg();
    if (!TraceDialogs().traceInfo) InstallTraceInfoDlg();
    if (!TraceDialogs().backscatter && !TraceDialogs().refIndex) InstallTraceValueDlgs();
    if (!g_runMeasBufferDlg)
        g_runMeasBufferDlg = [](QWidget* parent, const std::vector<CTraceItem*>& buffer, int& selection) {
            CMeasBufferDlg dlg(parent, buffer);
            const int result = dlg.DoModal();
            selection = dlg.m_nSelection;
            return result;
        };

    hh::SetScreenOrigin(QPoint(0, 0));
    m_pMainWnd->setGeometry(0, 0, hh::ScreenWidth(), hh::ScreenHeight());
    m_pMainWnd->show();
    m_pMainWnd->raise();
    m_pMainWnd->activateWindow();
    m_pMainWnd->update();
    return true;
}

void CLumetraApp::OnAppAbout() {
    CAboutDlg about;
    about.DoModal();
}

void CLumetraApp::SetIdleCallback(IdleCallback callback, void* argument, bool oneShot) {
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        m_pIdleCallback = callback;
        m_pIdleArgument = argument;
        m_bIdleOneShot = oneShot;
    }
    // Wakes the GUI thread for an idle pass.
    QMetaObject::invokeMethod(this, [this] { OnIdle(0); }, Qt::QueuedConnection);
}

bool CLumetraApp::OnIdle(long) {
    IdleCallback callback = nullptr;
    void* argument = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        callback = m_pIdleCallback;
        argument = m_pIdleArgument;
        if (m_bIdleOneShot) {
            m_pIdleCallback = nullptr;
            m_pIdleArgument = nullptr;
            m_bIdleOneShot = 0;
        }
    }
    if (callback) callback(argument);
    return false;
}
