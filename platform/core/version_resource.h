#pragma once
// Stands in for a module's version resource: every deliverable compiles its own strings in.
#include <string>
#include <vector>

namespace plat {

struct VersionStrings {
    std::string fileVersion;
    std::string legalCopyright;
    std::string webSite;
    std::string eMail;
    std::string comments;
    std::string productName;
    unsigned language = 0x0419; // language and code page of the string table
    unsigned codePage = 1251;
};

// The version strings of the binary that holds `module` (a dlopen handle), or of the program when
// `module` is null. A module without strings of its own gives the program's.
const VersionStrings& GetVersionStrings(void* module);

// Full path of the binary behind `module` (null: the program).
std::string GetModulePath(void* module);

// The modules' version export: a null buffer gives the text's length + 1; otherwise copies
// min(length + 1, size) characters (without a terminator when cut short) and returns that count.
int CopyVersionText(const std::string& text, char* buffer, int size);

} // namespace plat

// Defined in each deliverable by lumetra_version() in cmake; without it a weak default without any
// strings stands in (the binary then reads as one without a version resource).
extern "C" const plat::VersionStrings* lumetra_version_strings();
