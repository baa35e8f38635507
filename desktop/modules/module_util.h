#pragma once
// The plug-in manager: finds the plug-ins in plugins/ at start-up, gives each an entry in the
// utilities menu, loads a plug-in when its entry is chosen and runs it with the host context.
#include "desktop/modules/plugin_api.h"

#include <QAction>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

class QMenu;
class TModuleDll;
class TRefPreferences;
class TStringResource;

// One plug-in found by the scan.
struct TModuleUtilInfo {
    std::string FileName;       // library file name, without folder
    std::string Name;           // from `_get_plugin_name` (code page 1251)
    QPointer<QAction> MenuItem; // owned by the menu; null when no menu was given or it is gone
    uint32_t StringKey = 0;     // language string that names the plug-in
    void* Module = nullptr;     // null until the plug-in is first used
    bool Enabled = true;        // false after a failed load or without `_ServiceFunction`
};

class TModuleUtil {
public:
    std::string ProgramFolder;  // with its trailing '/'
    std::string SettingsFolder; // ProgramFolder + "etc_gui/"
    TPluginHostContext Context;
    int32_t PluginCount = 0;
    std::vector<TModuleUtilInfo> Plugins;   // in the order found (file names sorted)
    TRefPreferences* Preferences = nullptr; // not owned; saved before and reloaded after a plug-in runs
    // The host's application object handed to plug-ins (by the address of a variable holding it);
    // null: the running QCoreApplication.
    void* Application = nullptr;
    // Language strings for the menu captions; null: the program's table (ShellStrings()).
    TStringResource* Strings = nullptr;

    // `loader` loads the plug-ins for use (error box and `_DllInit`); not owned.
    explicit TModuleUtil(TModuleDll* loader);
    ~TModuleUtil(); // removes its menu items and frees every loaded plug-in
    TModuleUtil(const TModuleUtil&) = delete;
    TModuleUtil& operator=(const TModuleUtil&) = delete;

    // Stores the callback in the host context, then LoadPlugins(parent).
    void Init(QMenu* parent, TPluginHostCallback code, void* object);
    // Scans plugins/ for "*.so" and builds one action per plug-in in `parent` (which may be null: the
    // list is built all the same). Libraries that do not load, lack one of the three identification
    // entries or answer another identifier are skipped without a message. The menu is visible exactly
    // when it has an item. Captions are set by ApplyStringResources.
    void LoadPlugins(QMenu* parent);
    // Copies the device part of the host context.
    void SetDeviceContext(void* link, void* deviceInfo, void* instrument);
    // Runs the plug-in of the item (its data holds the plug-in's index) / of the index.
    void PluginClick(QAction* item);
    void PluginClick(int32_t index);
    // Captions and hints: with a language file, the plug-in's string (its name when that is empty);
    // otherwise the name.
    void ApplyStringResources();
    // The caption ApplyStringResources gives the plug-in (code page 1251).
    std::string Caption(int32_t index) const;

private:
    TModuleDll* loader_;
};
