// rapibridge.so: nothing visible but the installer's exports.
#include "installer/rapibridge/exports.h"
#include "platform/nsis/plugin_entries.h"

#define RAPIBRIDGE_DEFINE(name)                                                                                 \
    extern "C" __attribute__((visibility("default"))) void name(nsis::Hwnd hwndParent, int stringSize,         \
                                                                char* variables, nsis::stack_t** stacktop,     \
                                                                void* extra) {                                  \
        rapibridge::exports::name(hwndParent, stringSize, variables, stacktop, extra);                          \
    }                                                                                                           \
    NSIS_PLUGIN_ENTRY(name)
RAPIBRIDGE_EXPORTS(RAPIBRIDGE_DEFINE)

// Unloading the library sets the stop flag, so no worker outlives its code.
__attribute__((destructor)) static void RapibridgeDetach() {
    rapibridge::exports::Detach();
}
