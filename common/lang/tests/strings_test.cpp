/*
 * Tests the string table against real files in a temporary directory: loading and replacing texts,
 * refusing translations with other printf arguments, failed loads, language names and module
 * resources. The fixture joins one TStringResource to a log file, and many checks count lines in
 * that file, because a refused text otherwise shows only as an unchanged one. Texts are compared
 * as code page 1251 bytes. The last test needs no fixture and compares format signatures directly.
 */
#include "common/lang/strings.h"

#include "common/base/logfile.h"
#include "common/base/tests/temp_dir.h"
#include "common/ini/ini.h"
#include "common/ini/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const TStringTableEntry kBuiltIn[] = {
    {2001, "km"}, {2002, "m"}, {12, "twelve"}, {100, "Trace %d of %s"}, {101, "Done"}, {102, "50%% done"},
};
// 2002 is also in the first table, so this entry must replace it. The doubled backslash puts a
// backslash and an 'n' into the text, not a line feed.
const TStringTableEntry kMore[] = {{2002, "metre"}, {200, "two\\nlines"}};
const TStringTable kTables[] = {{kBuiltIn, 6}, {kMore, 2}};

class Strings : public TempDirTest {
protected:
    std::unique_ptr<TLogFile> log;
    TStringResource res;

    void SetUp() override {
        TempDirTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked before Path is used here.
        if (HasFatalFailure()) return;
        log = std::make_unique<TLogFile>(Path("log.txt").c_str(), 1, 0);
        res.log = log.get();
    }
    void TearDown() override {
        // The log lies under the test's own path, so it is closed before the base class tears
        // down.
        log.reset();
        TempDirTest::TearDown();
    }
    void Write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is in the file when
        // the next call reads it. Binary mode keeps the line ends and code page bytes as given.
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    int LogLines(const std::string& what) const {
        // Reads the file while the logger still has it, so the counts rely on each line being
        // written out at once.
        std::ifstream in(Path("log.txt"));
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            if (line.find(what) != std::string::npos)
                ++n;
        return n;
    }
    std::string Text(int32_t n) { return res.GetString(n).text; }
};

TEST_F(Strings, BuiltInTablesLoadInOrderAndLaterTablesReplace) {
    for (const TStringTable& t : kTables)
        res.LoadFromArray(t.entries, t.count);
    EXPECT_EQ(Text(2002), "metre");
    EXPECT_EQ(Text(200), "two \nlines");
    // Six and two entries share the number 2002, which leaves seven.
    ASSERT_EQ(res.strings.size(), 7u);
    EXPECT_EQ(res.strings[1].number, 2002); // kept its place
    EXPECT_EQ(LogLines("string resources loaded from array"), 2);
    // A null text is stored as an empty one; the number then exists, so looking it up logs no
    // error.
    res.AddString(5, nullptr);
    EXPECT_EQ(Text(5), "");
    EXPECT_EQ(LogLines("string resource not found"), 0);
}

TEST_F(Strings, LanguageFileOverridesOnlyTheTextsItDefines) {
    for (const TStringTable& t : kTables)
        res.LoadFromArray(t.entries, t.count);
    // The keys cover the number rules: "abc" has no number, -1 is skipped, "12abc" counts as 12,
    // and of two 2002 keys the later wins. 300 has no built-in text and passes because it takes no
    // arguments.
    Write("ru.lng", "version=1.2\r\n"
                    "charset=1251\r\n"
                    "fontname=Tahoma\r\n"
                    "langid=1049\r\n"
                    "[Main]\r\n"
                    "2001=\xEA\xEC\r\n"
                    "abc=x\r\n"
                    "-1=x\r\n"
                    "12abc=\xE4\xE2\xE5\xED\xE0\xE4\xF6\xE0\xF2\xFC\r\n"
                    "2002=first\r\n"
                    "[Other]\r\n"
                    "2002=second\r\n"
                    "300=a\\nb\r\n"
                    "100=\xD2\xF0\xE0\xF1\xF1\xE0 %3d \xE8\xE7 %s\r\n"
                    "101=%s\r\n"
                    "102=%n\r\n");
    res.fileName = Path("ru.lng").c_str();
    ASSERT_EQ(res.LoadFromFile(), 0);
    EXPECT_EQ(Text(2001), "\xEA\xEC");
    EXPECT_EQ(Text(12), "\xE4\xE2\xE5\xED\xE0\xE4\xF6\xE0\xF2\xFC");
    EXPECT_EQ(Text(2002), "second");
    EXPECT_EQ(Text(300), "a \nb");
    EXPECT_EQ(Text(100), "\xD2\xF0\xE0\xF1\xF1\xE0 %3d \xE8\xE7 %s"); // same arguments: accepted
    EXPECT_EQ(Text(101), "Done");                                     // a format where none was
    EXPECT_EQ(Text(102), "50%% done");                                // writes memory
    EXPECT_EQ(Text(200), "two \nlines");                              // not in the file
    // The two are 101, which gained a "%s", and 102 with its "%n"; "abc" and -1 are dropped before
    // the format check.
    EXPECT_EQ(LogLines("format differs"), 2);
    EXPECT_EQ(LogLines("string resources loaded from file:"), 1);
    EXPECT_EQ(res.GetVersion(), "1.2");
    EXPECT_EQ(res.GetFontName(), "Tahoma");
    EXPECT_EQ(res.GetLangId(), 1049);

    // A file without header keys brings the defaults back.
    Write("plain.lng", "[x]\n2001=k\n");
    res.fileName = Path("plain.lng").c_str();
    ASSERT_EQ(res.LoadFromFile(), 0);
    EXPECT_EQ(res.GetVersion(), "");
    EXPECT_EQ(res.GetCharset(), "1251");
    EXPECT_EQ(res.GetFontName(), "MS Sans Serif");
    EXPECT_EQ(res.GetLangId(), 2305);
}

TEST_F(Strings, FailuresKeepTheTableAndAreLogged) {
    res.LoadFromArray(kBuiltIn, 6);
    res.fileName = Path("missing.lng").c_str();
    EXPECT_EQ(res.LoadFromFile(), -1);
    EXPECT_EQ(res.LoadFromResource(nullptr, TString("NONE"), TString("RESLANG")), -1);
    // One line comes from the file and one from the resource, as both failures log the same
    // message.
    EXPECT_EQ(LogLines("error reading string resources file:"), 2);
    EXPECT_EQ(Text(2001), "km");

    EXPECT_EQ(Text(4242), "");
    EXPECT_EQ(Text(4242), "");
    // The error is logged on each lookup, not once per number.
    EXPECT_EQ(LogLines("string resource not found, ID= 4242"), 2);
}

TEST_F(Strings, LanguageNamesStayInsideTheLanguageFolder) {
    std::string sub = Path("lang");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    // This file really exists one level above the language folder, so a name that got out would
    // load it and turn 2001 into "evil".
    Write("evil.lng", "2001=evil\n");
    Write("lang/de.lng", "2001=Kilometer\n");
    // Code page 1251 name of the preferences, UTF-8 name on disk.
    Write("lang/\xD0\xA0\xD1\x83\xD1\x81.lng", "2001=\xEA\xEC\n");

    for (const char* bad : {"../evil", "..", "a/b", "..\\evil", "x..y", "a\tb"}) {
        EXPECT_EQ(LoadLanguage(res, kTables, 2, bad, sub.c_str(), nullptr), -1) << bad;
        // The built-in tables are loaded before the name is judged, so both texts are present
        // after a refusal.
        EXPECT_EQ(Text(2001), "km") << bad;
        EXPECT_EQ(Text(2002), "metre") << bad;
    }
    EXPECT_EQ(LogLines("language name refused:"), 6);

    EXPECT_EQ(LoadLanguage(res, kTables, 2, "de", sub.c_str(), nullptr), 0);
    EXPECT_EQ(Text(2001), "Kilometer");
    EXPECT_EQ(LoadLanguage(res, kTables, 2, "\xD0\xF3\xF1", sub.c_str(), nullptr), 0);
    EXPECT_EQ(Text(2001), "\xEA\xEC");
    EXPECT_EQ(LoadLanguage(res, kTables, 2, "fr", sub.c_str(), nullptr), -1);
    // The missing language still cleared the table, so the text of the language loaded before is
    // gone and the built-in one is back.
    EXPECT_EQ(Text(2001), "km");
    EXPECT_EQ(LoadLanguage(res, kTables, 2, "", sub.c_str(), nullptr), 0);
    EXPECT_EQ(Text(2001), "km");
}

TEST_F(Strings, ResourceLanguages) {
    static const char16_t kText[] = u"langid=1049\n[s]\n2001=\u043A\u043C\n";
    // The size is in bytes and leaves out the terminating zero of the literal.
    RegisterModuleResource({nullptr, u"RUSSIAN", u"RESLANG", kText, sizeof kText - sizeof(char16_t)});
    // The differing case of the name shows that resources are found regardless of case; the UTF-16
    // text arrives as code page 1251 bytes.
    EXPECT_EQ(LoadLanguage(res, kTables, 2, "!Russian", dir.c_str(), nullptr), 0);
    EXPECT_EQ(Text(2001), "\xEA\xEC");
    EXPECT_EQ(res.GetLangId(), 1049);
    EXPECT_EQ(LoadLanguage(res, kTables, 2, "!Klingon", dir.c_str(), nullptr), -1);
    EXPECT_EQ(LoadLanguage(res, kTables, 2, "!", dir.c_str(), nullptr), -1);
    EXPECT_EQ(Text(2001), "km");
    // The checks above are all EXPECTs, so this line is reached even when one fails and the
    // resource does not stay registered for other tests.
    UnregisterModuleResource(nullptr, u"RUSSIAN", u"RESLANG");
}

TEST(FormatSignature, ComparesTheArgumentsATextTakes) {
    // The last two pairs are the strict ones: a text ending in a bare '%' yields "[?]" and differs
    // from plain text, and numbered arguments in another order count as different although they
    // name the same arguments.
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"%d", "n=%5d", true},
        {"%d", "%i", true},
        {"%x", "%u", true},
        {"%.2f", "%g", true},
        {"50%%", "no format", true},
        {"%d", "%s", false},
        {"%s %d", "%d %s", false},
        {"%d", "%ld", false},
        {"%d", "%*d", false},
        {"%.*f", "%f", false},
        {"%d", "%d %d", false},
        {"abc %", "abc", false},
        {"%1$s %2$d", "%2$d %1$s", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TStringResource::FormatSignature(c.a) == TStringResource::FormatSignature(c.b), c.same)
            << c.a << " | " << c.b;
    // LoadFromIni searches for exactly this "n]" to refuse a text, so the form of the signature
    // must keep it.
    EXPECT_NE(TStringResource::FormatSignature("%n").find("n]"), std::string::npos);
}

} // namespace
