#pragma once
// The system registry, kept in a file: "registry.ini" in the writable data folder, one section per key
// path ("[HKEY_LOCAL_MACHINE\Software\OZM]") and one "name=value" line per string value, in code page
// 1251. Key paths and value names compare without regard to case, as the system's registry does.
#include <string>

namespace plat {

// Full path of the registry file.
std::string RegistryFilePath();

enum class RegistryRead {
    Ok,
    NoKey,      // no such key (also: no registry file)
    NoValue,    // the key exists, the value does not
    Unreadable, // the file exists but cannot be read
};

RegistryRead ReadRegistryString(const std::string& keyPath, const std::string& name, std::string& value);

// Writes a value, creating the key and the file; the file is replaced through a temporary file in the
// same folder. False when it could not be written.
bool WriteRegistryString(const std::string& keyPath, const std::string& name, const std::string& value);

// Removes a value; removing the last value keeps the key. False when the file could not be written.
bool DeleteRegistryValue(const std::string& keyPath, const std::string& name);

} // namespace plat
