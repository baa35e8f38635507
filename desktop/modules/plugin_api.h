#pragma once
// What the desktop program and its plug-ins share: the plug-in class identifier, the entry points a
// plug-in exports and the host context it receives on every call. Both sides are built from this
// header with the same compiler settings.
#include <cstdint>

class TLogFile;

// Every plug-in of this program answers this identifier from `_get_plugin_class_guid`.
inline constexpr const char kPluginClassGuid[] = "{B16AA15C-53F8-4873-B8BF-3D8A22A8227F}";
// Size of the buffers the host hands to the text entries.
inline constexpr int32_t kPluginTextSize = 260;

// The host's callback: (callback object, request code, pointer to an integer, pointer to a text
// pointer). Request 5 with the value 55 and the name of a trace file in share/ opens that trace.
using TPluginHostCallback = int (*)(void* object, int32_t request, int32_t* value, char** text);

// Handed by address to every plug-in call. The device part is null until an instrument's measurement
// module is loaded, and changes with every newly identified instrument: read it at each call.
struct TPluginHostContext {
    void* Link = nullptr;       // the instrument link object (TPort*)
    void* DeviceInfo = nullptr; // the instrument description (TOZMDevInfo*)
    void* Instrument = nullptr; // the instrument model (TOTDR*)
    void* Reserved = nullptr;   // not written by the host
    TPluginHostCallback CallbackCode = nullptr;
    void* CallbackObject = nullptr; // the object the callback runs on (the main window)
};

extern "C" {
// Copy the text into `buffer` (size in `*size`); the text's length + 1, or 0 when it does not fit.
using TPluginGetClassGuidFn = int (*)(char* buffer, int32_t* size);
using TPluginGetNameFn = int (*)(char* buffer, int32_t* size);
// Number of the language string that names the plug-in.
using TPluginGetResKeyFn = uint32_t (*)();
using TPluginDllInitFn = TLogFile* (*)(TLogFile* log);
// Code 1 runs the plug-in (1 when closed with OK); `application` points to the host's application
// object pointer, `context` to the host context. Other codes return 0.
using TPluginServiceFn = int (*)(int32_t code, void* application, TPluginHostContext* context);
}
