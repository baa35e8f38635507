#pragma once
// What marks a library as an installer plug-in: the names of its entries, listed in the section
// ".nsis_entries" of its file. Every entry has the plug-in signature; a library of the same folder that is
// no plug-in has exports of other signatures, which a host must never call as entries. The host reads the
// list without loading the library.
#include <set>
#include <string>

// Lists `name` among the entries of the library it is compiled into (beside the export's definition).
#define NSIS_PLUGIN_ENTRY(name) \
    __attribute__((section(".nsis_entries"), used)) static const char nsis_entry_##name[] = #name;

namespace nsis {

// The entries `file` lists. False with the reason when it lists none (no such section: no plug-in) or
// cannot be read.
bool ReadPluginEntries(const std::string& file, std::set<std::string>& entries, std::string& error);

} // namespace nsis
