// dirguard.so: nothing visible but the installer's exports.
#include "installer/dirguard/dirguard.h"
#include "platform/nsis/plugin_entries.h"

// Gives the host its C-named entry points: each one passes its arguments unchanged to the function
// of the same name in dirguard::exports, and NSIS_PLUGIN_ENTRY adds the name to the list a host
// reads before calling.
#define DIRGUARD_DEFINE(name)                                                                                   \
    extern "C" __attribute__((visibility("default"))) void name(nsis::Hwnd hwndParent, int stringSize,         \
                                                                char* variables, nsis::stack_t** stacktop,     \
                                                                void* extra) {                                  \
        dirguard::exports::name(hwndParent, stringSize, variables, stacktop, extra);                            \
    }                                                                                                           \
    NSIS_PLUGIN_ENTRY(name)
// The module test expects exactly these three names.
DIRGUARD_DEFINE(Load)
DIRGUARD_DEFINE(Check)
DIRGUARD_DEFINE(TerminateProcessWithoutPrompt)
