#pragma once
// The port settings file etc/otdr_lumetra.ini: the kind of link, its port and speed, and per kind the
// link module that serves it. The port dialog writes it; the connection reads it.
#include "common/base/tstring.h"

#include <string>

class TIni;

namespace portset {

constexpr const char* kFileName = "otdr_lumetra.ini";
constexpr const char* kHardware = "hardware";
constexpr const char* kPortSection = "port";

// The kinds the port dialog offers, in the order of its list.
constexpr int kKindCount = 4;
constexpr const char* kKinds[kKindCount] = {"COM", "USB", "WMDC/ActiveSync", "TCP"};

// The kind the command line's port switches write: only the port is named there, and the kind
// follows from the name.
constexpr const char* kNamedPortKind = "TCPS";

// Full path of the settings file in the program's etc/.
std::string SettingsPath();

// Compares without regard to ASCII case.
bool SameText(const char* a, const char* b);
bool ContainsNoCase(const char* text, const char* part);

// The dialog kind a stored kind stands for: "TCPS" is "COM" for a port name that holds "COM" (any
// case) and "TCP" for any other; every other kind stands for itself.
std::string EffectiveKind(const char* kind, const char* portName);

// The link module for the settings: the [port] entry of the stored kind, or for "TCPS" without an
// entry of its own the entry of its effective kind. Empty when none is configured.
TString LinkModuleName(TIni& ini);

} // namespace portset
