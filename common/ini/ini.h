#pragma once
// Ini documents: sections of key=value lines kept in file order, so that a load and save leaves keys,
// comments and sections where they were. The 8-bit classes hold code page 1251 text; the wide classes
// parse ini text that a module carries as a resource and hand it to a TIni.
#include "common/base/oxarray.h"
#include "common/base/tstring.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

// Where the first item of each name stands in an array of named items, so that a lookup or a loaded line
// costs the same in a file of any length. Rebuilt when the array changed other than through its owner.
template <class S>
struct TNameIndex {
    std::unordered_map<S, int32_t> places;
    uint32_t changes = 0;
    bool built = false;
};

// Time a Load of a file may take (reading and parsing), process-wide and for every module: a file that
// takes longer is not read, as a slow medium or a file no program wrote must not hold a start. Zero (the
// default) sets no bound.
void SetIniLoadBudget(std::chrono::milliseconds budget);
std::chrono::milliseconds IniLoadBudget();

class TIniKey {
public:
    TString name;                   // exactly as in the line, blanks included
    std::unique_ptr<TString> value; // text after the first '='; null when the line had no '='

    // Splits a line at its first '='; a line without one is a name without value.
    explicit TIniKey(const char* line);
    // Copies both; a null value means no value.
    TIniKey(const char* name, const char* value);
    TIniKey(const TIniKey& other);
    TIniKey& operator=(const TIniKey& other);

    bool HasValue() const { return value != nullptr; }
    // The value text, or null when the key has none.
    const char* Value() const { return value ? value->text : nullptr; }

    // The value when present and not empty, else the default.
    TString GetString(const char* def) const;
    void SetString(const char* text); // null removes the value
    int32_t GetInteger(int32_t def) const;
    void SetInteger(int32_t n);
    double GetFloat(double def) const;
    void SetFloat(double x); // six significant digits
};

class TIniSection {
public:
    TString name; // empty: the lines before the first section header
    TOxArray<TIniKey, TIniKey*> keys;

    explicit TIniSection(const char* name);
    TIniSection(const TIniSection& other);
    TIniSection& operator=(const TIniSection&) = delete;

    TIniKey* FindKey(const char* keyName, int32_t* index = nullptr) const;
    // The key of that name; appended (built from the name as a line) when absent.
    TIniKey* GetKey(const char* keyName);
    // A loaded line: repeated keys keep their first place and take the last value.
    void AddLine(const char* line);
    // Comment names (';', '#') always append; others replace the value or append a new key.
    void SetKey(const char* keyName, const char* value);
    void DeleteKey(const char* keyName);

    TString ReadString(const char* keyName, const char* def);
    void WriteString(const char* keyName, const char* text);
    int32_t ReadInteger(const char* keyName, int32_t def, bool create = true);
    void WriteInteger(const char* keyName, int32_t n);
    void WriteIntegerNonZero(const char* keyName, int32_t n);
    double ReadFloat(const char* keyName, double def);
    void WriteFloat(const char* keyName, double x);

private:
    void Append(TIniKey* key);
    mutable TNameIndex<std::string> index_;
};

class TIni {
public:
    TString fileName; // UTF-8 path used when Load/Save get none
    TOxArray<TIniSection, TIniSection*> sections;
    bool keepEmptySections = false;

    // Results of Save.
    static constexpr int kSaved = 0;
    static constexpr int kCannotWrite = 1;
    static constexpr int kAccessDenied = 4;

    explicit TIni(const char* fileName = nullptr);
    TIni(const TIni&) = delete;
    TIni& operator=(const TIni&) = delete;

    TIniSection* FindSection(const char* name, int32_t* index = nullptr) const;
    TIniSection* AddSection(const char* name);
    TIniSection* GetSection(const char* name) { return AddSection(name); }

    void SetKey(const char* section, const char* key, const char* value);
    void DeleteKey(const char* section, const char* key);
    TString ReadString(const char* section, const char* key, const char* def);
    void WriteString(const char* section, const char* key, const char* text);
    int32_t ReadInteger(const char* section, const char* key, int32_t def);
    void WriteInteger(const char* section, const char* key, int32_t n);
    double ReadFloat(const char* section, const char* key, double def);
    void WriteFloat(const char* section, const char* key, double x);

    // 0 when read; 1 when the file cannot be read or takes longer than the load budget (the document is
    // then unchanged).
    int Load(const char* path = nullptr);
    // Parses the ini resource `name` of type `type` of a module (null: the program); 0 when read,
    // 1 when there is no such resource (the document is then unchanged).
    int LoadFromResource(void* module, const TString& name, const TString& type);
    // 0 saved; 4 the file exists but may not be written (left untouched); 1 any other failure.
    // The file is replaced through a temporary file beside it and keeps its permissions.
    int Save(const char* path = nullptr);

    // The document as Save writes it.
    TString FormatText() const;
    // Replaces the content by the ini text, cut into lines as Load does.
    void ParseText(const char* text, size_t size);
    // The same for a zero-terminated text (null: an empty document); both names are in use.
    void LoadText(const char* text) { ParseText(text ? text : "", text ? std::strlen(text) : 0); }
    void LoadFromText(const char* text) { LoadText(text); }

private:
    // False, with the document part-filled, once the deadline (when set) has passed.
    bool Parse(const char* text, size_t size, std::chrono::steady_clock::time_point deadline);
    void TakeSections(TIni& other);
    mutable TNameIndex<std::string> index_;
};

class TwIniKey {
public:
    TwString name;
    std::unique_ptr<TwString> value; // null when the line had no '='

    explicit TwIniKey(const char16_t* line);
    TwIniKey(const char16_t* name, const char16_t* value);

    bool HasValue() const { return value != nullptr; }
    void SetValue(const char16_t* text); // null removes the value
    // "%d" reading of the value; the default when it is absent, empty or not a number.
    int32_t GetInteger(int32_t def) const;
    void SetInteger(int32_t n);
};

class TwIniSection {
public:
    TwString name;
    TOxArray<TwIniKey, TwIniKey*> keys;

    explicit TwIniSection(const char16_t* name);
    TwIniSection(const TwIniSection&) = delete;
    TwIniSection& operator=(const TwIniSection&) = delete;

    TwIniKey* FindKey(const char16_t* keyName, int32_t* index = nullptr) const;
    // The key of that name; appended without value when absent.
    TwIniKey* GetKey(const char16_t* keyName);
    void AddLine(const char16_t* line);
    // With `create` clear a missing key gives the default and is not added.
    int32_t ReadInteger(const char16_t* keyName, int32_t def, bool create);
    void WriteInteger(const char16_t* keyName, int32_t n);

private:
    void Append(TwIniKey* key);
    mutable TNameIndex<std::u16string> index_;
};

class TwIni {
public:
    // The encodings a file of wide settings is met in: the programs' own 16-bit units, those units after
    // a signature, or 8-bit text a user's editor wrote (UTF-8, with or without its signature, or code
    // page 1251). Load finds it, Save writes the file back in it.
    enum class TForm { Utf16, Utf16Signed, Utf8, Utf8Signed, Cp1251 };

    TwString fileName;
    TOxArray<TwIniSection, TwIniSection*> sections;
    bool keepEmptySections = false;
    TForm form = TForm::Utf16; // as the file was read; a new file is the programs' own form

    explicit TwIni(const char16_t* fileName = nullptr);
    TwIni(const TwIni&) = delete;
    TwIni& operator=(const TwIni&) = delete;

    TwIniSection* FindSection(const char16_t* name, int32_t* index = nullptr) const;
    TwIniSection* AddSection(const char16_t* name);

    // 0 when parsed; 1 when the module has no such resource (the document is then unchanged).
    int LoadFromResource(void* module, const TwString& name, const TwString& type);
    // Parses `count` UTF-16 units of ini text, replacing the content.
    void LoadUnits(const char16_t* units, size_t count);

    // The file form: UTF-16 little-endian units without a signature, lines ended by a line feed (a
    // carriage return before it is dropped when reading); a file in another form of TForm is read as
    // such. Paths are host paths (null: `fileName`).
    // 0 when read; 1 when the file cannot be read or takes longer than the load budget (the document is
    // then unchanged).
    int Load(const char16_t* path = nullptr);
    // 0 saved; 1 not saved. The file is replaced through a temporary file beside it; a file that exists
    // but cannot be read is never replaced, as what it holds could not have been loaded.
    int Save(const char16_t* path = nullptr);
    // The document as Save writes it.
    std::u16string FormatUnits() const;

    // The value, owned by the document and valid until the key changes or the document reloads, or the
    // default when the value is absent or empty. The reads create the section and key they miss.
    const char16_t* ReadString(const char16_t* section, const char16_t* key, const char16_t* def);
    void WriteString(const char16_t* section, const char16_t* key, const char16_t* value);
    int32_t ReadInteger(const char16_t* section, const char16_t* key, int32_t def);
    void WriteInteger(const char16_t* section, const char16_t* key, int32_t n);

private:
    bool Parse(const char16_t* units, size_t count, std::chrono::steady_clock::time_point deadline);
    void TakeSections(TwIni& other);
    mutable TNameIndex<std::u16string> index_;
};
