/*
 * Keeps numbered interface texts in a vector, in order of first insertion, with a hash map from
 * number to position beside it. LoadLanguage rebuilds the table: it clears it, adds the built-in
 * arrays, then reads a language file or module resource, and both of these end in LoadFromIni.
 * There the printf conversions of each translation are compared with those of the text it would
 * replace, so the built-in texts have to be in place first. Texts enter through AddString, which
 * keeps vector and map in step.
 */
#include "common/lang/strings.h"

#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "common/ini/numtext.h"
#include "platform/core/cp1251.h"
#include "platform/core/paths.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

TStringResource* gProgramStrings = nullptr;

const char kDefaultCharset[] = "1251";
const char kDefaultFontName[] = "MS Sans Serif";
constexpr int32_t kDefaultLangId = 2305;

// Each backslash-n becomes a blank and a line feed, so the text keeps its length.
std::string ExpandLineBreaks(const char* text) {
    std::string s = text ? text : "";
    // Written as i + 1 < size() because size() - 1 would wrap round for an empty text.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\\' && s[i + 1] == 'n') {
            s[i] = ' ';
            s[i + 1] = '\n';
            ++i;
        }
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Skips "N$" after a '%' or '*'; true when there was one.
bool SkipPosition(const char*& p, std::string& sig) {
    // The scan runs on a copy, so p stays put when the digits turn out to be a width: "5d" is left
    // alone, while "1$s" moves p to the 's' and adds "1$" to the signature.
    const char* q = p;
    while (IsDigit(*q))
        ++q;
    if (q == p || *q != '$')
        return false;
    sig.append(p, static_cast<size_t>(q - p)).append("$");
    p = q + 1;
    return true;
}

} // namespace

TStringResource::TStringResource() : charset(kDefaultCharset), fontName(kDefaultFontName) {}

TStringResource::~TStringResource() = default;

void TStringResource::Clear() {
    // The map holds positions in the vector, so the two must be emptied together.
    strings.clear();
    index_.clear();
}

const TString* TStringResource::Find(int32_t number) const {
    auto it = index_.find(number);
    // The pointer refers into the vector; adding a new number may reallocate it, and Clear ends
    // its life.
    return it == index_.end() ? nullptr : &strings[it->second].text;
}

void TStringResource::AddString(int32_t number, const char* text) {
    TString t(ExpandLineBreaks(text).c_str());
    auto it = index_.find(number);
    if (it != index_.end()) {
        // Replacing in place leaves the positions held in the map valid.
        strings[it->second].text = t;
        return;
    }
    // The size before push_back is the position the new item will get.
    index_.emplace(number, strings.size());
    strings.push_back(Item{number, t});
}

TString TStringResource::GetString(int32_t number) {
    if (const TString* t = Find(number))
        return *t;
    if (log) {
        char detail[16];
        std::snprintf(detail, sizeof detail, "%d", number);
        log->Error('R', "string resource not found, ID=", detail);
    }
    return TString();
}

TString TStringResource::GetVersion() {
    return version;
}
TString TStringResource::GetCharset() {
    return charset;
}
TString TStringResource::GetFontName() {
    return fontName;
}
uint16_t TStringResource::GetLangId() {
    return static_cast<uint16_t>(langId);
}

void TStringResource::LoadFromArray(const TStringTableEntry* table, int32_t count) {
    for (int32_t i = 0; table && i < count; ++i)
        AddString(table[i].number, table[i].text);
    if (log)
        log->Message('R', "string resources loaded from array", "");
}

int TStringResource::LoadFromIni(TIni& ini) {
    // Keys absent from the head section fall back to the defaults, not to the values of the
    // language loaded before.
    if (TIniSection* head = ini.FindSection("")) {
        version = head->ReadString("version", "");
        charset = head->ReadString("charset", kDefaultCharset);
        fontName = head->ReadString("fontname", kDefaultFontName);
        langId = head->ReadInteger("langid", kDefaultLangId);
    }
    for (int32_t i = 0; i < ini.sections.count; ++i) {
        const TIniSection* s = ini.sections.items[i];
        for (int32_t j = 0; j < s->keys.count; ++j) {
            const TIniKey* k = s->keys.items[j];
            int32_t number = 0;
            // Leading digits are enough: "12abc" counts as 12, while "abc" is skipped without a
            // log line.
            if (!numtext::ScanInt(k->name.text, &number) || number == -1)
                continue;
            // Some texts are printf formats: a translation that takes other arguments than the text
            // it replaces would make the program read or write memory it does not own.
            const std::string expanded = ExpandLineBreaks(k->Value());
            const TString* current = Find(number);
            const std::string sig = FormatSignature(expanded.c_str());
            // A number not yet in the table is compared with the empty signature, so a new text is
            // accepted only if it takes no conversions. "%n" needs its own test, since two texts
            // that both hold it would compare equal.
            if (sig.find("n]") != std::string::npos || sig != FormatSignature(current ? current->text : "")) {
                if (log) {
                    char detail[16];
                    std::snprintf(detail, sizeof detail, "%d", number);
                    log->Warning('R', "string resource format differs from the built-in text, ID=", detail);
                }
                continue;
            }
            AddString(number, k->Value());
        }
    }
    if (log)
        log->Message('R', "string resources loaded from file:", fileName.text);
    return 0;
}

int TStringResource::LoadFromFile() {
    TIni ini(fileName.text);
    // A failed read returns before any text or head value is touched.
    if (ini.Load() != 0) {
        if (log)
            log->Error('R', "error reading string resources file:", fileName.text);
        return -1;
    }
    return LoadFromIni(ini);
}

int TStringResource::LoadFromResource(void* module, const TString& name, const TString& type) {
    TIni ini;
    if (ini.LoadFromResource(module, name, type) != 0) {
        if (log)
            log->Error('R', "error reading string resources file:", fileName.text);
        return -1;
    }
    return LoadFromIni(ini);
}

// Each conversion becomes one bracketed group, and literal text, flags and fixed widths are
// dropped: "%-5.2lf of %s" gives "[lf][s]".
std::string TStringResource::FormatSignature(const char* text) {
    std::string sig;
    if (!text)
        return sig;
    for (const char* p = text; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        // "%%" prints a percent sign and takes no argument, so it leaves no trace in the
        // signature.
        if (*p == '%')
            continue;
        sig += '[';
        SkipPosition(p, sig);
        // The test of *p must come first: strchr also finds the terminating zero of its string,
        // and the loop would run past the end of the text.
        while (*p && std::strchr("-+ #0'I", *p))
            ++p; // flags take no argument
        if (*p == '*') {
            ++p;
            // A star takes an int argument of its own, so "%*d" gives "[*d]" and differs from
            // "%d".
            if (!SkipPosition(p, sig))
                sig += "*";
        } else {
            while (IsDigit(*p))
                ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                if (!SkipPosition(p, sig))
                    sig += "*";
            } else {
                while (IsDigit(*p))
                    ++p;
            }
        }
        // Length modifiers stay in the signature because "%d" and "%ld" may read arguments of
        // different sizes.
        std::string length;
        while (*p && std::strchr("hlLqjzZt", *p))
            length += *p++;
        // Conversions that read the same kind of argument share a class, so a translation may use
        // "%i" for "%d" or "%g" for "%f".
        char cls = 0;
        switch (*p) {
        case 'd':
        case 'i':
            cls = 'd';
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            cls = 'u';
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            cls = 'f';
            break;
        case 'c':
            cls = 'c';
            break;
        case 's':
            cls = 's';
            break;
        case 'p':
            cls = 'p';
            break;
        case 'n':
            cls = 'n';
            break;
        case 'm':
            cls = 'm';
            break; // error text, no argument
        default:
            cls = '?';
            break;
        }
        sig += length;
        sig += cls;
        sig += ']';
        // A text ending inside a conversion leaves p on the terminating zero; the loop's own ++p
        // would step beyond it.
        if (!*p)
            break;
    }
    return sig;
}

void SetProgramStrings(TStringResource* strings) {
    // Only the pointer is kept, so the object must live for as long as it is set here.
    gProgramStrings = strings;
}

TStringResource* ProgramStrings() {
    return gProgramStrings;
}

int LoadLanguage(TStringResource& strings, const TStringTable* tables, int32_t tableCount,
                 const char* language, const char* folder, void* module) {
    strings.Clear();
    for (int32_t i = 0; tables && i < tableCount; ++i)
        strings.LoadFromArray(tables[i].entries, tables[i].count);
    // The built-in texts are already loaded at this point, so this and the failing returns below
    // leave a usable table.
    if (!language || !*language)
        return 0;
    if (language[0] == '!') {
        if (!language[1])
            return -1;
        return strings.LoadFromResource(module, TString(language + 1), TString("RESLANG"));
    }
    // The name comes from the user's preferences: it may only name a file inside the language folder.
    const std::string name = language;
    // Two dots are refused anywhere in the name, so "x..y" fails as well.
    bool plain = name.find("..") == std::string::npos && plat::IsPlainFileName(name);
    // The char must be unsigned: code page 1251 letters lie above 0x7F and would be negative in a
    // signed char, thus below 0x20 and refused.
    for (unsigned char c : name)
        if (c < 0x20)
            plain = false;
    if (!plain) {
        if (strings.log)
            strings.log->Error('R', "language name refused:", language);
        return -1;
    }
    strings.fileName = plat::JoinPath(folder ? folder : "", plat::Cp1251ToUtf8(name) + ".lng").c_str();
    return strings.LoadFromFile();
}
