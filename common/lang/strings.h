#pragma once
// Numbered user-interface texts: built-in English tables first, then a language file or resource
// whose numbered keys replace the texts of the same number.
#include "common/base/tstring.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class TIni;
class TLogFile;

struct TStringTableEntry {
    int32_t number;
    const char* text;
};

class TStringResource {
public:
    struct Item {
        int32_t number;
        TString text;
    };

    std::vector<Item> strings; // insertion order; each number once
    TString version;
    TString charset;
    TString fontName;
    int32_t langId = 2305;
    TString fileName;        // language file, set before LoadFromFile
    TLogFile* log = nullptr; // the program's log, when it has one

    TStringResource();
    TStringResource(const TStringResource&) = delete;
    TStringResource& operator=(const TStringResource&) = delete;

    virtual void Clear();
    // -1 when the file cannot be read (the table is then unchanged), else 0.
    virtual int LoadFromFile();
    virtual int LoadFromIni(TIni& ini);
    // -1 when the module has no such resource, else 0.
    virtual int LoadFromResource(void* module, const TString& name, const TString& type);
    virtual void LoadFromArray(const TStringTableEntry* table, int32_t count);
    virtual void AddString(int32_t number, const char* text);
    // A copy of the text; the empty text (and an error line in the log) when there is none.
    virtual TString GetString(int32_t number);
    virtual TString GetVersion();
    virtual TString GetCharset();
    virtual TString GetFontName();
    virtual uint16_t GetLangId();
    virtual ~TStringResource();

    // The text of a number, or null when there is none; logs nothing.
    const TString* Find(int32_t number) const;

    // The sequence of printf conversions of a text, in a form where two texts that take the same
    // arguments compare equal. A text with a conversion that can write memory ("%n") or that cannot
    // be parsed gets a form that equals no other.
    static std::string FormatSignature(const char* text);

private:
    std::unordered_map<int32_t, size_t> index_;
};

// The program's one instance, which the length units take their names from; null until set.
void SetProgramStrings(TStringResource* strings);
TStringResource* ProgramStrings();

struct TStringTable {
    const TStringTableEntry* entries;
    int32_t count;
};

// The load a program runs at start and on a change of language: clears the table, adds the built-in
// tables, then the texts of `language`. A name beginning with '!' names a resource of type "RESLANG"
// of `module`; any other names "<language>.lng" in `folder` (a UTF-8 path; the name is code page 1251
// text). A name that would reach outside the folder is refused. An empty name keeps the built-in texts.
// 0 when loaded; -1 when the language could not be loaded, the built-in texts then stay in force.
int LoadLanguage(TStringResource& strings, const TStringTable* tables, int32_t tableCount,
                 const char* language, const char* folder, void* module);
