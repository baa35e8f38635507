/*
 * Reads a library's entry names out of one section of its file, splitting the section's bytes at
 * zeros into a set and reporting an empty result as an error.
 */
#include "platform/nsis/plugin_entries.h"

#include "platform/core/version_section.h"

#include <cstdint>
#include <vector>

namespace nsis {

bool ReadPluginEntries(const std::string& file, std::set<std::string>& entries, std::string& error) {
    entries.clear();
    std::vector<uint8_t> bytes;
    if (!plat::ReadFileSection(file, ".nsis_entries", bytes, error)) {
        // Matches the section reader's message word for word, so the two texts must change
        // together.
        if (error == "no section .nsis_entries")
            error = "it lists no installer entries";
        return false;
    }
    // The names end with their terminators; the compiler may pad between them with zeros.
    std::string name;
    for (const uint8_t b : bytes) {
        if (b != 0) {
            name += static_cast<char>(b);
            continue;
        }
        // Padding yields empty names, which are skipped: "a\0\0b\0" gives a and b.
        if (!name.empty())
            entries.insert(name);
        name.clear();
    }
    if (entries.empty()) {
        error = "it lists no installer entries";
        return false;
    }
    return true;
}

} // namespace nsis
