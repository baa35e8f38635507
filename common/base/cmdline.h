#pragma once
// Command line tokens, version strings of a module, and the clock helpers of the SOR time stamps.
#include "common/base/tstring.h"

#include <cstdint>
#include <vector>

// Cuts the next token out of a text in place and advances `next` past it; null when none is left.
// Spaces separate tokens; a token that begins with a double quote runs to the closing quote and keeps
// both quotes; the character after a token is overwritten by the terminator.
template <class Ch> Ch* CutNextToken(Ch*& next) {
    while (*next == Ch(' ')) ++next;
    if (!*next) return nullptr;
    Ch* start = next;
    if (*next == Ch('"')) {
        ++next;
        while (*next && *next != Ch('"')) ++next;
        if (*next == Ch('"')) ++next;
    } else {
        while (*next && *next != Ch(' ')) ++next;
    }
    if (*next) {
        *next = 0;
        ++next;
    }
    return start;
}

class TCommandLine {
public:
    explicit TCommandLine(const char* line);
    ~TCommandLine();
    TCommandLine(const TCommandLine&) = delete;
    TCommandLine& operator=(const TCommandLine&) = delete;

    // The next token, cut out in place (quoted tokens keep their quotes); null when none is left.
    char* NextToken();

    char* text;
    char* next;
};

class TProjectRCVersion {
public:
    // module: a handle from the module loader, or null for the program itself.
    explicit TProjectRCVersion(void* module);
    ~TProjectRCVersion() = default;

    int GetFileVersion(const char** out) { return Get("FileVersion", out); }
    int GetLegalCopyright(const char** out) { return Get("LegalCopyright", out); }
    int GetWebSite(const char** out) { return Get("WebSite", out); }
    int GetEMail(const char** out) { return Get("E-Mail", out); }
    int GetComments(const char** out) { return Get("Comments", out); }

    const uint32_t* translation = nullptr; // language x 65536 + code page, inside `block`
    std::vector<char> block;               // "path\0value\0" pairs
    char fileName[260] = {};

private:
    int Get(const char* name, const char** out);
};

// Milliseconds since start, wrapping at 32 bits.
uint32_t GetTickCountMs();
// (fileTime - 116444736000000000) / 10000000, truncated toward zero.
int32_t FileTimeToUnixSeconds(int64_t fileTime);
// The local wall-clock time now, counted as if it were universal time.
int32_t LocalNowSeconds();
int32_t UtcNowSeconds();
// "%02d.%02d.%d   %02d:%02d:%02d" of the stamp in local time.
TString FormatTimeStamp(int32_t stamp);
