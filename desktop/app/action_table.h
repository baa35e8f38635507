#pragma once
// The command table of the main form: every action with the Tag that names its command, its
// category, its shortcuts, the handlers that serve it and whether the form keeps it hidden.
#include <cstdint>

enum class TActionHandler : uint8_t {
    Own,        // a handler of the main form
    Proxy,      // forwarded to the active trace window, which also updates it
    ProxyNoUpd, // forwarded, without an update handler
};

struct TActionSpec {
    const char* name;
    int32_t tag;
    const char* category;
    const char* shortcut;  // portable key text, "" for none
    const char* shortcut2; // second shortcut, "" for none
    TActionHandler handler;
    const char* onExecute; // handler names as the form calls them, "" for none
    const char* onUpdate;
    bool hidden;
    int32_t captionId; // string of the caption, 0 for none
    int32_t hintId;    // string of the hint, 0 for none
};

constexpr int kActionCount = 147;
const TActionSpec* ActionTable();
// The entry of that name, or null.
const TActionSpec* FindActionSpec(const char* name);
// The caption the form gives a command before the language relabels it; commands that have no
// caption string keep it for good.
const char* DesignCaption(const char* name);
