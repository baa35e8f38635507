/*
 * Cuts a command line into tokens, looks up version strings by key, and converts between clock
 * readings, file times and 32-bit second stamps. The tokenizer works on a private copy of the
 * line. The version class flattens the module's strings into one block of key and value pairs in
 * its constructor, and the getters search that block with a key built from the same translation
 * number. The clock helpers take time and zone offset from the platform layer.
 */
#include "common/base/cmdline.h"

#include "platform/core/clock.h"
#include "platform/core/version_resource.h"

#include <cstdio>
#include <cstring>

// Cutting writes terminators into the text, hence the copy. A null or empty line gives a lone
// terminator, so the first NextToken returns null. Tokens point into this buffer and end with the
// object.
TCommandLine::TCommandLine(const char* line) {
    size_t n = line ? std::strlen(line) : 0;
    text = new char[n + 1];
    if (n) std::memcpy(text, line, n);
    text[n] = 0;
    next = text;
}

TCommandLine::~TCommandLine() { delete[] text; }

char* TCommandLine::NextToken() { return CutNextToken(next); }

TProjectRCVersion::TProjectRCVersion(void* module) {
    std::string path = plat::GetModulePath(module);
    std::snprintf(fileName, sizeof fileName, "%s", path.c_str());
    const plat::VersionStrings& v = plat::GetVersionStrings(module);
    if (v.fileVersion.empty() && v.legalCopyright.empty() && v.webSite.empty() && v.eMail.empty() &&
        v.comments.empty() && v.productName.empty())
        return; // no version resource: no block, no translation, every getter gives 0

    const uint32_t trans = (v.codePage << 16) | (v.language & 0xFFFF); // as stored: language low
    char prefix[64];
    // Rewritten to language x 65536 + code page, as the lookups use it.
    const uint32_t rewritten = ((trans & 0xFFFF) << 16) | (trans >> 16);
    // Language 0x0409 with code page 0x04E4 is 0x04E40409 in trans and 0x040904E4 after the swap,
    // so the path contains 040904e4.
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%08lx\\", static_cast<unsigned long>(rewritten));
    auto add = [&](const std::string& key, const std::string& value) {
        block.insert(block.end(), key.begin(), key.end());
        block.push_back(0);
        block.insert(block.end(), value.begin(), value.end());
        block.push_back(0);
    };
    const std::pair<const char*, const std::string*> values[] = {
        {"FileVersion", &v.fileVersion}, {"LegalCopyright", &v.legalCopyright}, {"WebSite", &v.webSite},
        {"E-Mail", &v.eMail},           {"Comments", &v.comments},             {"ProductName", &v.productName}};
    for (auto& [name, value] : values)
        if (!value->empty()) add(std::string(prefix) + name, *value);
    // The translation entry: its key, then four bytes aligned so they can be read in place.
    add("\\VarFileInfo\\Translation", "");
    while (block.size() % alignof(uint32_t)) block.push_back(0);
    size_t at = block.size();
    block.resize(at + sizeof(uint32_t));
    std::memcpy(block.data() + at, &rewritten, sizeof rewritten);
    // Taken only after the last resize, which may move the buffer. Growing block later would leave
    // this pointer dangling.
    translation = reinterpret_cast<const uint32_t*>(block.data() + at);
}

// Walks the pairs up to the translation number and compares whole keys, case included. Empty
// values were not stored, so they give 0. The result points into block, and out may be null.
int TProjectRCVersion::Get(const char* name, const char** out) {
    if (!translation || block.empty()) return 0;
    char query[128];
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%08lx\\%s", static_cast<unsigned long>(*translation), name);
    const char* end = reinterpret_cast<const char*>(translation);
    for (const char* p = block.data(); p < end;) {
        const char* key = p;
        p += std::strlen(p) + 1;
        // Alignment zeros before the number read as empty keys; this stops before a value would be
        // read from the number itself.
        if (p >= end) break;
        const char* value = p;
        p += std::strlen(p) + 1;
        if (std::strcmp(key, query) == 0) {
            if (out) *out = value;
            return 1;
        }
    }
    return 0;
}

uint32_t GetTickCountMs() { return plat::TickMs(); }

// File times count 100 ns steps from 1601, and the constant is 1970 on that scale:
// 116444736010000000 gives 1.
int32_t FileTimeToUnixSeconds(int64_t fileTime) {
    return static_cast<int32_t>((fileTime - 116444736000000000LL) / 10000000LL);
}

int32_t UtcNowSeconds() {
    int64_t ms = plat::NowUnixMs();
    return FileTimeToUnixSeconds(ms * 10000 + 116444736000000000LL);
}

int32_t LocalNowSeconds() {
    int64_t sec = plat::NowUnixMs() / 1000;
    // The offset is the one valid at that second, so it follows daylight saving.
    return static_cast<int32_t>(sec + plat::LocalOffsetSeconds(sec));
}

TString FormatTimeStamp(int32_t stamp) {
    std::tm tm = plat::ToLocalTm(stamp);
    char buf[64];
    // tm_mon counts from 0 and tm_year from 1900: 0 and 124 print as 01 and 2024.
    std::snprintf(buf, sizeof buf, "%02d.%02d.%d   %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return TString(buf);
}
