// The plug-in's entry points: identification, the host's log, and the service call that runs the device
// file manager modally on the host's application.
#include "desktop/modules/plugin_api.h"
#include "desktop/u_devfiles/files_form.h"

#include <QApplication>

#include <cstring>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char kPluginName[] = "Device (ActiveSync) File Manager";
constexpr uint32_t kPluginResKey = 11007;

// Copies the text when the caller's buffer holds it with its terminator: its length + 1, else 0.
int CopyPluginText(const char* text, char* buffer, const int32_t* size) {
    const auto needed = static_cast<int32_t>(std::strlen(text)) + 1;
    if (!buffer || !size || *size < needed)
        return 0;
    std::memcpy(buffer, text, static_cast<size_t>(needed));
    return needed;
}

} // namespace

extern "C" {
// The window while `_ServiceFunction` runs it.
__attribute__((visibility("default"))) TfrmFilesRapi* _frmFilesRapi = nullptr;
}

PLUGIN_EXPORT int _get_plugin_class_guid(char* buffer, int32_t* size) {
    return CopyPluginText(kPluginClassGuid, buffer, size);
}

PLUGIN_EXPORT int _get_plugin_name(char* buffer, int32_t* size) {
    return CopyPluginText(kPluginName, buffer, size);
}

PLUGIN_EXPORT uint32_t _get_plugin_res_key() {
    return kPluginResKey;
}

PLUGIN_EXPORT TLogFile* _DllInit(TLogFile* log) {
    PluginLog() = log;
    return log;
}

PLUGIN_EXPORT int _ServiceFunction(int32_t code, void* application, TPluginHostContext* context) {
    // The window runs on the host's application object, in its event loop; without one there is nothing
    // to run on.
    if (code != 1 || !qApp)
        return 0;
    (void)application;
    int result = 0;
    {
        TfrmFilesRapi form(QApplication::activeWindow(), context);
        _frmFilesRapi = &form;
        if (form.Connected == 1)
            result = form.exec() == QDialog::Accepted ? 1 : 0;
        _frmFilesRapi = nullptr;
    }
    return result;
}
