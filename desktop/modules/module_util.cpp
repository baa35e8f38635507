/*
 * Offers plug-in libraries as menu items and runs the chosen one. LoadPlugins opens each library
 * just long enough to identify it and copy its name and string key, then unloads it; PluginClick
 * loads it again through the loader on first use and keeps it loaded. The index stored in a menu
 * item's data links it to its entry in Plugins, so the order of that list must not change while
 * the items exist. Context is shared by all plug-ins and passed by address, so device changes made
 * through SetDeviceContext show up in the next run.
 */
#include "desktop/modules/module_util.h"

#include "common/lang/strings.h"
#include "desktop/modules/module_dll.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/preferences.h"
#include "platform/core/modules.h"
#include "platform/ui/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>

#include <cstring>

// SettingsFolder is built from ProgramFolder, which works because ProgramFolder is declared first.
// With a null loader the folder is empty and a click on a plug-in not yet loaded disables it.
TModuleUtil::TModuleUtil(TModuleDll* loader)
    : ProgramFolder(loader ? loader->ProgramFolder : std::string()),
      SettingsFolder(ProgramFolder + "etc_gui/"), loader_(loader) {}

TModuleUtil::~TModuleUtil() {
    for (TModuleUtilInfo& p : Plugins) {
        delete p.MenuItem.data(); // its handler would reach this object
        // Unloaded directly, not through loader_, so the loader need not outlive this object.
        if (p.Module)
            plat::UnloadModule(p.Module);
        p.Module = nullptr;
    }
}

void TModuleUtil::Init(QMenu* parent, TPluginHostCallback code, void* object) {
    Context.CallbackCode = code;
    Context.CallbackObject = object;
    LoadPlugins(parent);
}

namespace {

// Asks a text entry for its text; false when it gives none that fits the buffer.
template <class Fn> bool AskText(Fn fn, std::string& out) {
    char buffer[kPluginTextSize] = {};
    int32_t size = kPluginTextSize;
    if (fn(buffer, &size) <= 0)
        return false;
    // Ends the text even if the entry filled the whole buffer.
    buffer[kPluginTextSize - 1] = '\0';
    out = buffer;
    return true;
}

} // namespace

void TModuleUtil::LoadPlugins(QMenu* parent) {
    const std::string folder = ProgramFolder + "plugins";
    // Sorted by name, so the menu is the same on every start.
    const QStringList files =
        QDir(QFile::decodeName(folder.c_str())).entryList({"*.so"}, QDir::Files, QDir::Name);
    std::vector<TModuleUtilInfo> found;
    for (const QString& f : files) {
        const std::string file = QFile::encodeName(f).toStdString();
        std::string error;
        void* h = plat::LoadModuleFrom(folder, file, error);
        if (!h)
            continue;
        auto guid = reinterpret_cast<TPluginGetClassGuidFn>(plat::ModuleSymbol(h, "_get_plugin_class_guid"));
        auto name = reinterpret_cast<TPluginGetNameFn>(plat::ModuleSymbol(h, "_get_plugin_name"));
        auto key = reinterpret_cast<TPluginGetResKeyFn>(plat::ModuleSymbol(h, "_get_plugin_res_key"));
        TModuleUtilInfo info;
        std::string id;
        // Evaluated left to right: no entry is called unless all three exist, and the name is
        // asked for only after the identifier matches.
        const bool plugin =
            guid && name && key && AskText(guid, id) && id == kPluginClassGuid && AskText(name, info.Name);
        if (plugin) {
            info.FileName = file;
            info.StringKey = key();
            found.push_back(std::move(info));
        }
        // Plug-ins are unloaded too; by now their name and key are copies that do not point into
        // the library.
        plat::UnloadModule(h);
    }
    // The scan loads libraries without LoadChecked and its guard, so the separator is restored
    // here.
    ResetDecimalSeparator();

    for (size_t i = 0; i < found.size(); ++i) {
        if (!parent)
            break;
        QAction* item = parent->addAction(QString());
        item->setIcon(parent->menuAction()->icon());
        item->setData(static_cast<int>(i));
        QObject::connect(item, &QAction::triggered, item, [this, item] { PluginClick(item); });
        found[i].MenuItem = item;
    }
    for (TModuleUtilInfo& p : Plugins)
        if (p.Module)
            plat::UnloadModule(p.Module);
    // The list and its count must be in place before the captions are set, since Caption checks
    // the index against PluginCount.
    Plugins = std::move(found);
    PluginCount = static_cast<int32_t>(Plugins.size());
    // The items are named now: the host's captions were set before its plug-ins were found.
    ApplyStringResources();
    if (parent)
        parent->menuAction()->setVisible(!parent->actions().isEmpty());
}

void TModuleUtil::SetDeviceContext(void* link, void* deviceInfo, void* instrument) {
    Context.Link = link;
    Context.DeviceInfo = deviceInfo;
    Context.Instrument = instrument;
}

void TModuleUtil::PluginClick(QAction* item) {
    if (item)
        PluginClick(item->data().toInt());
}

void TModuleUtil::PluginClick(int32_t index) {
    if (index < 0 || index >= PluginCount)
        return;
    TModuleUtilInfo& p = Plugins[static_cast<size_t>(index)];
    auto disable = [&p] {
        p.Enabled = false;
        if (p.MenuItem)
            p.MenuItem->setEnabled(false);
    };
    // Loaded once; later clicks reuse the handle.
    if (!p.Module) {
        const std::string path = ProgramFolder + "plugins/" + p.FileName;
        if (!loader_ || !loader_->LoadModule(p.Module, path, true, true)) {
            disable();
            return;
        }
    }
    auto service = reinterpret_cast<TPluginServiceFn>(plat::ModuleSymbol(p.Module, "_ServiceFunction"));
    if (!service) {
        disable();
        return;
    }
    if (Preferences)
        Preferences->Save();
    // The plug-in gets the address of this local variable, which is valid only during the call.
    void* application = Application ? Application : QCoreApplication::instance();
    service(1, &application, &Context);
    if (Preferences)
        Preferences->Load();
}

std::string TModuleUtil::Caption(int32_t index) const {
    if (index < 0 || index >= PluginCount)
        return {};
    const TModuleUtilInfo& p = Plugins[static_cast<size_t>(index)];
    TStringResource& strings = Strings ? *Strings : ShellStrings();
    if (strings.fileName.length > 0)
        if (const TString* s = strings.Find(static_cast<int32_t>(p.StringKey)); s && s->length > 0)
            return s->text;
    return p.Name;
}

// Can be called again after a change of language; entries whose menu item is null are skipped.
void TModuleUtil::ApplyStringResources() {
    for (int32_t i = 0; i < PluginCount; ++i) {
        QAction* item = Plugins[static_cast<size_t>(i)].MenuItem;
        if (!item)
            continue;
        const QString caption = FromCp1251(Caption(i).c_str());
        item->setText(caption);
        item->setStatusTip(caption);
        item->setToolTip(caption);
    }
}
