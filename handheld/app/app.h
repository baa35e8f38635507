#pragma once
// The handheld program's application object: the start-up configuration from the registry, the data
// folder, the graph colour sets and pens, the idle callback, and the single-document set-up (document,
// frame, view) with the command line.
#include "handheld/util/stringutils.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/app/settingscheck.h"

#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CLumetraDoc;
class CMainFrame;
class TDistanceUnit;
class TLogFile;

// The registry key the program's configuration lives under.
extern const char* const kOzmRegistryKey;

// What the command line asks for: a file to open, or a new empty document.
struct TCommandLineInfo {
    bool fileOpen = false;
    CString fileName;
    QString screen; // "--screen WxH"
    QString unknownOption; // the first option the program does not know
    // Reads the program's arguments (the program name first).
    static TCommandLineInfo Parse(const QStringList& arguments);
};

class CLumetraApp : public QObject {
public:
    using IdleCallback = void (*)(void*);

    CLumetraApp();
    ~CLumetraApp() override;
    CLumetraApp(const CLumetraApp&) = delete;
    CLumetraApp& operator=(const CLumetraApp&) = delete;

    std::unique_ptr<CGraphPens> m_pGraphPens;
    CGraphColors m_colorsNormal;
    CGraphColors m_colorsInverted;
    CString m_strDataFolder = u"Hard Disk\\Data";
    CString m_strRemovableFolder = u"Removable Disk";
    CString m_strSerialNumber;
    CString m_strDeviceType;
    uint64_t m_nDataSpace = 0; // bytes of the data area: the data folder plus the free bytes of its volume
    CString m_strLinkDll = u"lnk_device.dll";
    CString m_strLinkPort;
    CString m_strLinkSpeed;
    TCommandLineInfo m_cmdInfo;
    // The settings files the start found unreadable (set aside) or missing; the device start-up tells them.
    std::vector<hh::TSettingsFileState> m_settingsFiles;

    // Start-up: registry, data folder, colours, document, frame and view, command line; false when the
    // command line could not be processed.
    bool InitInstance(const QStringList& arguments);
    // Reads the registry values (steps 2 to 4 of the start-up, the data folder made in between).
    void ReadConfiguration();
    // Makes the data folder and every missing folder above it; a folder that cannot be made ends the
    // program with a report.
    void EnsureDataFolder();

    const CString& GetLinkDll() const { return m_strLinkDll; }
    const CString& GetLinkPort() const { return m_strLinkPort; }
    const CString& GetLinkSpeed() const { return m_strLinkSpeed; }

    void OnAppAbout();

    // May be called from any thread; the callback runs on the GUI thread, outside the lock, at the next
    // idle pass (every pass unless oneShot).
    void SetIdleCallback(IdleCallback callback, void* argument, bool oneShot);
    void ClearIdleCallback() { SetIdleCallback(nullptr, nullptr, false); }
    // One idle pass.
    bool OnIdle(long count);

    CLumetraDoc* Document() const { return m_pDoc.get(); }
    CMainFrame* MainFrame() const { return m_pMainWnd.get(); }

private:
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<TDistanceUnit> m_units;
    std::mutex m_idleLock;
    IdleCallback m_pIdleCallback = nullptr;
    void* m_pIdleArgument = nullptr;
    uint8_t m_bIdleOneShot = 0;
    std::unique_ptr<CLumetraDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pMainWnd;
};
