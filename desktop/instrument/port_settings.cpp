/*
 * Finds the port settings file and interprets the kind of link stored in it. The text comparisons
 * ignore case and take null as empty text; EffectiveKind and LinkModuleName build on them to
 * resolve the command line's kind.
 */
#include "desktop/instrument/port_settings.h"

#include "common/ini/ini.h"
#include "platform/core/paths.h"

#include <cctype>
#include <cstring>

namespace portset {

std::string SettingsPath() {
    return plat::JoinPath(plat::FolderPath(plat::Folder::Etc), kFileName);
}

namespace {
char Lower(char c) {
    // tolower is undefined for negative values, which a signed char gives for letters above 127.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
} // namespace

bool SameText(const char* a, const char* b) {
    a = a ? a : "";
    b = b ? b : "";
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b))
            return false;
    // Equal only if both texts ended together, so COM and COM1 differ.
    return *a == *b;
}

bool ContainsNoCase(const char* text, const char* part) {
    const std::string t = text ? text : "";
    const std::string p = part ? part : "";
    if (p.empty())
        return true;
    // Written as a sum because t.size() - p.size() would wrap around for a part longer than the
    // text.
    for (size_t i = 0; i + p.size() <= t.size(); ++i) {
        size_t j = 0;
        while (j < p.size() && Lower(t[i + j]) == Lower(p[j]))
            ++j;
        if (j == p.size())
            return true;
    }
    return false;
}

std::string EffectiveKind(const char* kind, const char* portName) {
    if (!SameText(kind, kNamedPortKind))
        return kind ? kind : "";
    return ContainsNoCase(portName, "COM") ? "COM" : "TCP";
}

TString LinkModuleName(TIni& ini) {
    const TString kind = ini.ReadString(kHardware, "port_type", "");
    TString module = ini.ReadString(kPortSection, kind.text, "");
    if (*module.text || !SameText(kind.text, kNamedPortKind))
        return module;
    const TString port = ini.ReadString(kHardware, "port_name", "COM1");
    return ini.ReadString(kPortSection, EffectiveKind(kind.text, port.text).c_str(), "");
}

} // namespace portset
