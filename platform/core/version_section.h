#pragma once
// Version data that a program carries in a section of its file (".lumetra_version"), so that another
// program can read it without running it: the product strings and the launcher pictures. The section
// is "LUMVER1\0" followed by records (32-bit id, 32-bit size, the bytes) and ends with id 0.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plat {

enum VersionRecord : uint32_t {
    kVersionProductName = 1,
    kVersionProductDescription = 2,
    kVersionComments = 3,
    kVersionProductVersion = 4,
    kVersionFirmwareVersion = 5,
    kVersionBuildTime = 6,
    kVersionPictureNormal = 7000,  // PNG
    kVersionPictureFocused = 7001, // PNG
};

struct VersionSection {
    std::map<uint32_t, std::string> strings;            // UTF-8
    std::map<uint32_t, std::vector<uint8_t>> pictures;  // 7000, 7001
    std::string String(uint32_t id) const {
        auto it = strings.find(id);
        return it == strings.end() ? std::string() : it->second;
    }
};

// Reads the section of an ELF file. False with the reason in `error` when the file cannot be read, is
// not a 64-bit little-endian ELF file, has no such section or a malformed one (every size is checked
// against the file before it is used).
bool ReadVersionSection(const std::string& file, VersionSection& out, std::string& error);

// The bytes of the section `name` (e.g. ".lumetra_version") of a 64-bit little-endian ELF file, read without
// loading the file. False with the reason ("no section NAME" when the file has none; every size checked
// against the file before it is used).
bool ReadFileSection(const std::string& file, const std::string& name, std::vector<uint8_t>& out, std::string& error);

// Parses the bytes of a section (as above).
bool ParseVersionSection(const uint8_t* data, size_t size, VersionSection& out, std::string& error);

} // namespace plat
