#pragma once
// The system registry, kept in a file: "registry.ini" in the writable data folder, one section per key
// path ("[HKEY_LOCAL_MACHINE\Software\OZM]") and one "name=value" line per string value, in code page
// 1251. Key paths and value names compare without regard to case, as the system's registry does.
// A string value's line is "name=text"; a DWORD is "name=dword:0000002a" and a binary value
// "name=hex:01,ff"; a string whose text itself starts with "dword:", "hex:" or "sz:" is kept as
// "name=sz:text". A key without values is its section line alone; a key holds the keys whose paths
// continue its own after a backslash.
#include <cstdint>
#include <string>
#include <vector>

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

enum class RegistryType : uint32_t { String = 1, Binary = 3, Dword = 4 }; // the system's type numbers

struct RegistryValue {
    std::string name;
    RegistryType type = RegistryType::String;
    std::string text;          // String
    uint32_t dword = 0;        // Dword
    std::vector<uint8_t> data; // Binary
};

// A value of any type; ReadRegistryString reads string values only (NoValue for the others).
RegistryRead ReadRegistryValue(const std::string& keyPath, const std::string& name, RegistryValue& value);
bool WriteRegistryValue(const std::string& keyPath, const RegistryValue& value);
bool WriteRegistryDword(const std::string& keyPath, const std::string& name, uint32_t value);
bool WriteRegistryBinary(const std::string& keyPath, const std::string& name, const std::vector<uint8_t>& data);

// True when the key has a section of its own or holds keys that have one.
RegistryRead RegistryKeyExists(const std::string& keyPath);
// Makes an empty key unless it exists. False when the file could not be written.
bool CreateRegistryKey(const std::string& keyPath);
// Deletes a key with all its subkeys and values. NoKey when there was none; Unreadable also when the file
// could not be written.
RegistryRead DeleteRegistryKey(const std::string& keyPath);
// The names of a key's direct subkeys, in the order of the file, each once.
RegistryRead ListRegistrySubkeys(const std::string& keyPath, std::vector<std::string>& names);
// The key's values in the order of the file.
RegistryRead ListRegistryValues(const std::string& keyPath, std::vector<RegistryValue>& values);

} // namespace plat
