/*
 * Pins down how the narrow and wide ini documents split lines into keys, merge duplicates, create
 * what a read misses and behave when a load or save fails. The in-memory tests parse a text and
 * compare FormatText with the exact expected output. The file tests write bytes into a temporary
 * directory, load, save and compare the bytes again. Tests that change the umask, link following,
 * the load budget or the registered resources set them back before they end, because later tests
 * run in the same process.
 */
#include "common/ini/ini.h"
#include "common/base/tests/temp_dir.h"
#include "common/ini/resources.h"
#include "platform/core/cp1251.h"
#include "platform/core/replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds two probes to the temporary-directory fixture: the number of entries, which shows whether a
// save left a helper file behind, and the permission bits of a file.
class TempDir : public TempDirTest {
protected:
    int FileCount() const {
        int n = 0;
        DIR* d = ::opendir(dir.c_str());
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // readdir also reports the directory itself and its parent, so a folder with one file
            // would otherwise count as three entries.
            if (name != "." && name != "..")
                ++n;
        }
        ::closedir(d);
        return n;
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // The mask drops the file type bits, so that the result can be compared with a plain 0640.
        // A failed stat leaves st zeroed and gives 0.
        return st.st_mode & 07777;
    }
};

using IniFile = TempDir;

// Nothing is trimmed: "Key = 5" gives the name "Key " and the value " 5". An equals sign with
// nothing behind it makes an empty value, while a line without one has no value, which the table
// marks with null. The split treats a comment line like any other.
TEST(IniKey, SplitsALineAtItsFirstEquals) {
    struct Case {
        const char* line;
        const char* name;
        const char* value; // null: no value
    } cases[] = {
        {"Key = 5", "Key ", " 5"}, {"Flag", "Flag", nullptr}, {"Flag=", "Flag", ""},
        {"; a=b", "; a", "b"},     {"a=b=c", "a", "b=c"},     {"=x", "", "x"},
    };
    for (const Case& c : cases) {
        TIniKey k(c.line);
        EXPECT_STREQ(k.name.text, c.name) << c.line;
        if (c.value)
            EXPECT_STREQ(k.Value(), c.value) << c.line;
        else
            EXPECT_FALSE(k.HasValue()) << c.line;
    }
    // The blank that stays in front of the 5 does not disturb a numeric read.
    EXPECT_EQ(TIniKey("Key = 5").GetInteger(0), 5);
    // A null line gives an empty name, not a crash.
    TIniKey none(nullptr);
    EXPECT_STREQ(none.name.text, "");
}

// A value that is missing, empty or does not start with a number yields the default. Otherwise the
// leading part counts: "+4e1" is 4 as an integer, which stops at the e, and 40 as a real.
// 99999999999 is clamped as an integer but kept whole as a real. Note that GetString gives the
// default for "k=" too.
TEST(IniKey, TypedReadsFallBackToTheDefault) {
    struct Case {
        const char* line;
        int32_t integer;
        double real;
        const char* text;
    } cases[] = {
        {"k", 7, 1.5, "d"},        {"k=", 7, 1.5, "d"},
        {"k=abc", 7, 1.5, "abc"},  {"k=12abc", 12, 12, "12abc"},
        {"k= -3", -3, -3, " -3"},  {"k=2.75", 2, 2.75, "2.75"},
        {"k=+4e1", 4, 40, "+4e1"}, {"k=99999999999", 2147483647, 99999999999.0, "99999999999"},
        {"k=- 1", 7, 1.5, "- 1"},
    };
    for (const Case& c : cases) {
        TIniKey k(c.line);
        EXPECT_EQ(k.GetInteger(7), c.integer) << c.line;
        EXPECT_EQ(k.GetFloat(1.5), c.real) << c.line;
        EXPECT_STREQ(k.GetString("d").text, c.text) << c.line;
    }
}

TEST(IniKey, TypedWritesUseDecimalAndSixDigitText) {
    TIniKey k("k");
    // Rounded to six significant digits, so the last 7 carries into the 6 before it.
    k.SetFloat(0.1234567);
    EXPECT_STREQ(k.Value(), "0.123457");
    k.SetFloat(-60);
    EXPECT_STREQ(k.Value(), "-60");
    k.SetFloat(1e-5);
    EXPECT_STREQ(k.Value(), "1e-05");
    // Written as a difference because the literal 2147483648 does not fit an int.
    k.SetInteger(-2147483647 - 1);
    EXPECT_STREQ(k.Value(), "-2147483648");
    // Null takes the value away altogether, leaving a bare key and not one with an empty text.
    k.SetString(nullptr);
    EXPECT_FALSE(k.HasValue());
    k.SetString("x");
    // The argument points into the value being replaced, so the setter may not let the old text go
    // before it has taken the new one.
    k.SetString(k.Value()); // its own text
    EXPECT_STREQ(k.Value(), "x");
}

// In Alpha, a=2 lands in the place of a=1, the later bare Flag removes the empty value of "Flag=",
// and both equal comment lines survive. The second [Alpha] merges into the first, giving b its
// value and appending the last key. Blank lines and carriage returns are dropped on reading; on
// writing, each section printed here ends with one blank line.
TEST(IniDocument, RoundTripKeepsOrderCommentsAndDuplicateRules) {
    const std::string text = "top=1\r\n"
                             "; note\n"
                             "[Alpha]\n"
                             "a=1\n"
                             "# c=d\n"
                             "# c=d\n"
                             "\n"
                             "b\n"
                             "a=2\n"
                             "Flag=\n"
                             "Flag\n"
                             "[Beta\n"
                             "x = y\n"
                             "[Alpha]\n"
                             "b=late\n"
                             "last=no newline";
    TIni ini;
    ini.ParseText(text.data(), text.size());
    ASSERT_EQ(ini.sections.count, 3);
    // Keys ahead of the first header belong to a section with an empty name, which is printed
    // without a header.
    EXPECT_STREQ(ini.sections.items[0]->name.text, "");
    // A header loses its first and last character whether or not the last is a bracket, so "[Beta"
    // becomes "Bet".
    EXPECT_STREQ(ini.sections.items[2]->name.text, "Bet");
    EXPECT_EQ(std::string(ini.FormatText().text), "top=1\n"
                                                  "; note\n"
                                                  "\n"
                                                  "[Alpha]\n"
                                                  "a=2\n"
                                                  "# c=d\n"
                                                  "# c=d\n"
                                                  "b=late\n"
                                                  "Flag\n"
                                                  "last=no newline\n"
                                                  "\n"
                                                  "[Bet]\n"
                                                  "x = y\n"
                                                  "\n");
    // The name includes the blank before the equals sign, so the lookup has to include it as well.
    EXPECT_STREQ(ini.ReadString("Bet", "x ", "d").text, " y");
}

// A line cut into pieces by a reading buffer would show up as more than one key.
TEST(IniDocument, LongLinesStayWhole) {
    const std::string value(300, 'v');
    const std::string text = "[S]\nk=" + value + "\n";
    TIni ini;
    ini.ParseText(text.data(), text.size());
    // Index 1, because the unnamed section takes index 0 even when it holds nothing.
    EXPECT_EQ(ini.sections.items[1]->keys.count, 1);
    EXPECT_EQ(std::string(ini.ReadString("S", "k", "").text), value);
    EXPECT_EQ(std::string(ini.FormatText().text), text + "\n");
}

// A read of something missing adds the section and a key without a value; the default itself is
// not stored. Passing false to the section's read suppresses the new key.
TEST(IniDocument, ReadsCreateWhatTheyMiss) {
    TIni ini;
    EXPECT_STREQ(ini.ReadString("Section", "Key", "d").text, "d");
    EXPECT_EQ(ini.ReadInteger("Section", "Number", 3), 3);
    EXPECT_EQ(ini.GetSection("Section")->ReadInteger("Quiet", 4, false), 4);
    EXPECT_EQ(ini.FindSection("Section")->FindKey("Quiet"), nullptr);
    EXPECT_EQ(std::string(ini.FormatText().text), "[Section]\nKey\nNumber\n\n");
}

TEST(IniDocument, WritesAndDeletes) {
    TIni ini;
    ini.WriteInteger("S", "n", 5);
    // A zero is neither stored over the existing 5 nor used to create the key z.
    ini.GetSection("S")->WriteIntegerNonZero("n", 0);
    ini.GetSection("S")->WriteIntegerNonZero("z", 0);
    EXPECT_EQ(ini.ReadInteger("S", "n", 0), 5);
    EXPECT_EQ(ini.FindSection("S")->FindKey("z"), nullptr);
    // A name that starts with a semicolon is a comment, so setting it twice gives two lines, while
    // setting n again changes the one key in its place.
    ini.SetKey("S", "; c", "1");
    ini.SetKey("S", "; c", "1");
    ini.SetKey("S", "n", "6");
    ini.WriteFloat("S", "f", 2.5);
    EXPECT_EQ(std::string(ini.FormatText().text), "[S]\nn=6\n; c=1\n; c=1\nf=2.5\n\n");

    // Deleting from a section that does not exist must not create it.
    ini.DeleteKey("Missing", "n");
    EXPECT_EQ(ini.FindSection("Missing"), nullptr);

    // The copy holds n, both comments and f in that order, which puts the second comment at index
    // 2.
    TIniSection copy(*ini.FindSection("S"));
    EXPECT_EQ(copy.keys.count, 4);
    EXPECT_STREQ(copy.keys.items[2]->name.text, "; c");

    // The comment name is listed twice because the section holds two such keys.
    for (const char* k : {"n", "; c", "; c", "f"})
        ini.DeleteKey("S", k);
    EXPECT_EQ(std::string(ini.FormatText().text), "");
    // A section without keys is left out of the text unless this switch is set.
    ini.keepEmptySections = true;
    EXPECT_EQ(std::string(ini.FormatText().text), "[S]\n\n");
}

// The document keeps the bytes of names and values as they are. Only the layout changes on saving:
// CR LF becomes LF and a blank line follows the section.
TEST_F(IniFile, LoadAndSaveKeepBytesAndFormat) {
    const std::string path = Path("a.ini");
    // Code page 1251 text passes through untouched.
    Write(path, "[\xD0\xE0\xE7\xE4\xE5\xEB]\r\n\xCA\xEB\xFE\xF7=\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5\r\n");
    TIni ini(path.c_str());
    ASSERT_EQ(ini.Load(), 0);
    EXPECT_STREQ(ini.ReadString("\xD0\xE0\xE7\xE4\xE5\xEB", "\xCA\xEB\xFE\xF7", "").text,
                 "\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5");
    ASSERT_EQ(ini.Save(), 0);
    EXPECT_EQ(Read(path),
              "[\xD0\xE0\xE7\xE4\xE5\xEB]\n\xCA\xEB\xFE\xF7=\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5\n\n");
    EXPECT_EQ(FileCount(), 1); // no temporary file left
}

// Each failing source reports 1 and leaves the value v. The huge file starts with a valid k=w, so
// a w at the end would show that part of it had been applied.
TEST_F(IniFile, FailedLoadLeavesTheDocument) {
    TIni ini;
    ini.WriteString("S", "k", "v");
    EXPECT_EQ(ini.Load(Path("missing.ini").c_str()), 1);
    EXPECT_EQ(ini.Load(dir.c_str()), 1);
    EXPECT_EQ(ini.Load("/dev/zero"), 1); // would never end
    // Hundreds of megabytes (one long line of nothing): no settings file, not read.
    Write(Path("huge.ini"), "[S]\nk=w\n");
    // Stretches the short file to 300 MiB of zero bytes without having to write them.
    ASSERT_EQ(::truncate(Path("huge.ini").c_str(), 300 << 20), 0);
    EXPECT_EQ(ini.Load(Path("huge.ini").c_str()), 1);
    EXPECT_STREQ(ini.ReadString("S", "k", "").text, "v");
}

TEST_F(IniFile, SaveKeepsPermissionsAndRefusesProtectedFiles) {
    const std::string path = Path("p.ini");
    Write(path, "[S]\nk=1\n");
    // A mode that an ordinary new file would not get under the usual umask of 022, so the check
    // below shows that it was carried over from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    TIni ini(path.c_str());
    ASSERT_EQ(ini.Load(), 0);
    ini.WriteInteger("S", "k", 2);
    ASSERT_EQ(ini.Save(), 0);
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_EQ(Read(path), "[S]\nk=2\n\n");

    // The folder stays writable, yet the save has to respect the file's own read-only mode. It
    // reports this with a code of its own and leaves content, mode and folder as they were.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ini.WriteInteger("S", "k", 3);
    EXPECT_EQ(ini.Save(), TIni::kAccessDenied);
    EXPECT_EQ(Read(path), "[S]\nk=2\n\n");
    EXPECT_EQ(Mode(path), 0444u);
    EXPECT_EQ(FileCount(), 1);

    // A missing folder, a folder in place of a file and a document without a path all end in the
    // same general error.
    EXPECT_EQ(ini.Save(Path("no/such/folder.ini").c_str()), TIni::kCannotWrite);
    EXPECT_EQ(ini.Save(dir.c_str()), TIni::kCannotWrite);
    TIni unnamed;
    EXPECT_EQ(unnamed.Save(), TIni::kCannotWrite);
}

// Replacing the link's own path with a new file would cut it off from its target. The test
// therefore checks both that the link is still a link and that the target has the new text.
TEST_F(IniFile, SaveThroughALinkUpdatesItsTarget) {
    const std::string target = Path("real.ini");
    const std::string link = Path("link.ini");
    Write(target, "k=1\n");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    TIni ini(link.c_str());
    ASSERT_EQ(ini.Load(), 0);
    ini.WriteString("", "k", "2");
    ASSERT_EQ(ini.Save(), 0);
    struct stat st {};
    // lstat looks at the link itself, where stat would describe the target.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(target), "k=2\n\n");
    // A program that writes nothing through links has the link refused, its file kept.
    plat::SetLinksFollowed(false);
    ini.WriteString("", "k", "3");
    EXPECT_EQ(ini.Save(), TIni::kCannotWrite);
    // ELOOP tells a refused link from other write errors; it is checked before another call can
    // change errno.
    EXPECT_EQ(errno, ELOOP);
    // Set back so that later tests can save through links again.
    plat::SetLinksFollowed(true);
    EXPECT_EQ(Read(target), "k=2\n\n");
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// With no earlier file to take the mode from, 0666 less the umask 027 gives 0640.
TEST_F(IniFile, NewFileFollowsTheUmask) {
    const mode_t old = ::umask(027);
    TIni ini(Path("new.ini").c_str());
    ini.WriteString("S", "k", "v");
    // The result is kept until the umask is restored, because a failing ASSERT leaves the test at
    // once.
    const int rc = ini.Save();
    ::umask(old);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Mode(Path("new.ini")), 0640u);
}

// Takes the resource out of the process-wide table after each test. The match ignores ASCII case,
// so this also removes one registered as "Test" and "ini", and it does nothing when there is none.
class IniResource : public ::testing::Test {
protected:
    void TearDown() override { UnregisterModuleResource(nullptr, u"TEST", u"INI"); }
};

TEST_F(IniResource, WideTextBecomesCodePage1251) {
    // Covers a header ended by two carriage returns, a repeated key, blank lines, a comment and a
    // last line without a line feed.
    static const char16_t kText[] =
        u"\uFEFFhead=1\r\n[\u0420\u0430\u0437\u0434\u0435\u043B]\r\r\n"
        u"\u041A\u043B\u044E\u0447=\u0437\u043D\u0430\u0447\r\nk=1\nk=2\n\n; c=d\nbare";
    // sizeof counts the terminating zero, which is not part of the text and is subtracted.
    RegisterModuleResource({nullptr, u"Test", u"ini", kText, sizeof kText - sizeof(char16_t)});

    TIni ini;
    // Asked for in another letter case than it was registered in.
    ASSERT_EQ(ini.LoadFromResource(nullptr, TString("test"), TString("INI")), 0);
    ASSERT_EQ(ini.sections.count, 2);
    // A byte-order mark is no special case: it becomes part of the first key's name ('?', as the code
    // page has no such character).
    EXPECT_EQ(std::string(ini.FormatText().text), "?head=1\n\n"
                                                  "[\xD0\xE0\xE7\xE4\xE5\xEB]\n"
                                                  "\xCA\xEB\xFE\xF7=\xE7\xED\xE0\xF7\n"
                                                  "k=2\n"
                                                  "; c=d\n"
                                                  "bare\n\n");
}

TEST_F(IniResource, MissingResourceLeavesTheDocument) {
    TIni ini;
    ini.WriteString("S", "k", "v");
    EXPECT_NE(ini.LoadFromResource(nullptr, TString("TEST"), TString("INI")), 0);
    // Its address serves as a module handle that differs from null, the program itself.
    int module = 0;
    static const char16_t kText[] = u"k=1";
    RegisterModuleResource({&module, u"TEST", u"INI", kText, sizeof kText});
    EXPECT_NE(ini.LoadFromResource(nullptr, TString("TEST"), TString("INI")), 0); // another module's
    EXPECT_STREQ(ini.ReadString("S", "k", "").text, "v");
    // TearDown removes only the program's resource, so this one has to go here, while the address
    // of module is still valid.
    UnregisterModuleResource(&module, u"TEST", u"INI");

    TwIni wide;
    EXPECT_NE(wide.LoadFromResource(nullptr, TwString(u"TEST"), TwString(u"INI")), 0);
}

// The bare k takes the value of k=1 away, the second [A] adds j to the first, "[Bx" loses its last
// letter and equal comments are both kept. The count of three includes the unnamed section, which
// is there though the text starts with a header.
TEST(WideIni, KeysAndSectionsFollowTheNarrowRules) {
    const std::u16string text = u"[A]\nk=1\nk\r\n[Bx\n; x=y\n; x=y\n[A]\nj=2";
    TwIni ini;
    ini.LoadUnits(text.data(), text.size());
    ASSERT_EQ(ini.sections.count, 3);
    TwIniSection* a = ini.FindSection(u"A");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->keys.count, 2);
    EXPECT_FALSE(a->FindKey(u"k")->HasValue());
    EXPECT_TRUE(*a->FindKey(u"j")->value == u"2");
    EXPECT_EQ(ini.FindSection(u"")->keys.count, 0);
    EXPECT_EQ(ini.FindSection(u"B")->keys.count, 2);
}

// UTF-16 little-endian bytes of a text.
std::string Utf16le(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        // Splitting by value and not by memory layout gives little-endian bytes on a host of
        // either byte order.
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

using HandheldWideIni = TempDir;

TEST_F(HandheldWideIni, FileRoundTripsByteForByte) {
    // Already laid out as a save writes it, with a blank line after each section, so loading and
    // saving must give back the same bytes.
    const std::u16string saved = u"top=1\n\n[Общие]\n; комментарий\nkey=значение=с равно\nbare\n; комментарий\n"
                                 u"empty=\n\n[Second]\n# note\nn=-5\n\n";
    const std::string path = Path("ref_user_tavek.ini");
    Write(path, Utf16le(saved));
    TwIni ini(plat::Utf8ToUtf16(path).c_str());
    ASSERT_EQ(ini.Load(), 0);
    EXPECT_EQ(std::u16string(ini.ReadString(u"Общие", u"key", u"")), u"значение=с равно");
    ASSERT_EQ(ini.Save(), 0);
    const std::string bytes = Read(path);
    EXPECT_EQ(bytes, Utf16le(saved)); // no signature, line feeds only, order and comments kept
    EXPECT_EQ(FileCount(), 1);

    // Duplicate keys merge (the later value wins, in the first key's place); sections merge too; a
    // carriage return before the line feed is dropped; sections left without keys are not written.
    Write(path, Utf16le(u"[S]\r\na=1\r\nb=x\r\na=2\r\n[Empty]\r\n[S]\r\nc=3\r\n"));
    // Loading again into the same document replaces its content: nothing of the first text appears
    // in the output below.
    ASSERT_EQ(ini.Load(), 0);
    ASSERT_EQ(ini.Save(), 0);
    EXPECT_EQ(Read(path), Utf16le(u"[S]\na=2\nb=x\nc=3\n\n"));
}

// A settings file an editor wrote in another encoding is read as such, and a change is written back in
// the encoding it came in, nothing else of the file changed.
TEST_F(HandheldWideIni, AFileIsWrittenBackInTheEncodingItWasReadIn) {
    // The Cyrillic letters matter: with ASCII alone the UTF-8 and code page 1251 files would hold
    // the same bytes, and the detected form could not be checked.
    const std::u16string text = u"[common]\napplyauto=1\nname=Трасса\n\n";
    const std::u16string changed = u"[common]\napplyauto=1\nname=Трасса\nlastsavedpath=\\Hard Disk\\Data\\Линия.sor\n\n";
    struct Case {
        const char* what;
        // Turns a text into the bytes of this encoding, signature included. It produces both the
        // input file and the expected output.
        std::string (*encode)(const std::u16string&);
        TwIni::TForm form;
    };
    const Case cases[] = {
        {"UTF-16", [](const std::u16string& t) { return Utf16le(t); }, TwIni::TForm::Utf16},
        {"UTF-16 signed", [](const std::u16string& t) { return "\xFF\xFE" + Utf16le(t); }, TwIni::TForm::Utf16Signed},
        {"UTF-8", [](const std::u16string& t) { return plat::Utf16ToUtf8(t); }, TwIni::TForm::Utf8},
        {"UTF-8 signed", [](const std::u16string& t) { return "\xEF\xBB\xBF" + plat::Utf16ToUtf8(t); }, TwIni::TForm::Utf8Signed},
        {"code page 1251", [](const std::u16string& t) { return plat::Utf16ToCp1251(t); }, TwIni::TForm::Cp1251},
    };
    const std::string path = Path("ref_user_tavek.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(path, c.encode(text));
        // A new document for each encoding, so that the form can come only from the file just
        // written.
        TwIni ini(plat::Utf8ToUtf16(path).c_str());
        ASSERT_EQ(ini.Load(), 0);
        EXPECT_EQ(ini.form, c.form);
        EXPECT_EQ(ini.ReadInteger(u"common", u"applyauto", 0), 1);
        EXPECT_EQ(std::u16string(ini.ReadString(u"common", u"name", u"")), u"Трасса");
        // The added value has Cyrillic letters too, so the new key must be converted to the file's
        // encoding as well as the old ones.
        ini.WriteString(u"common", u"lastsavedpath", u"\\Hard Disk\\Data\\Линия.sor");
        ASSERT_EQ(ini.Save(), 0);
        EXPECT_EQ(Read(path), c.encode(changed));
    }
}

// Covers defaults, partial numbers and keys created by reading, then saves and loads again to see
// which of these reach the file.
TEST_F(HandheldWideIni, IntegerAndStringAccess) {
    const std::string path = Path("a.ini");
    Write(path, Utf16le(u"[s]\nempty=\nmixed=12abc\nname\nneg= -7\ntext=\n"));
    TwIni ini;
    ASSERT_EQ(ini.Load(plat::Utf8ToUtf16(path).c_str()), 0);
    // An empty value and a bare name both give the default, while "12abc" gives the 12 it starts
    // with.
    EXPECT_EQ(ini.ReadInteger(u"s", u"empty", 130), 130);
    EXPECT_EQ(ini.ReadInteger(u"s", u"mixed", 130), 12);
    EXPECT_EQ(ini.ReadInteger(u"s", u"name", 130), 130);
    EXPECT_EQ(ini.ReadInteger(u"s", u"neg", 130), -7);
    EXPECT_EQ(std::u16string(ini.ReadString(u"s", u"text", u"def")), u"def"); // empty value: the default
    // A read creates what it misses, without a value; the default comes back after a reload too.
    EXPECT_EQ(ini.ReadInteger(u"new", u"k", 4), 4);
    TwIniSection* added = ini.FindSection(u"new");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->ReadInteger(u"other", 9, false), 9);
    EXPECT_EQ(added->FindKey(u"other"), nullptr);
    ASSERT_NE(added->FindKey(u"k"), nullptr);
    EXPECT_FALSE(added->FindKey(u"k")->HasValue());
    ini.WriteInteger(u"s", u"mixed", -2147483647 - 1);
    ini.WriteString(u"s", u"text", u"Трасса");
    // Null removes the value, so "neg= -7" is saved as a bare "neg".
    ini.WriteString(u"s", u"neg", nullptr);
    ASSERT_EQ(ini.Save(plat::Utf8ToUtf16(path).c_str()), 0);
    EXPECT_EQ(Read(path), Utf16le(u"[s]\nempty=\nmixed=-2147483648\nname\nneg\ntext=Трасса\n\n[new]\nk\n\n"));
    TwIni again;
    ASSERT_EQ(again.Load(plat::Utf8ToUtf16(path).c_str()), 0);
    // Still the default given by the caller: the file holds only the bare name k.
    EXPECT_EQ(again.ReadInteger(u"new", u"k", 4), 4);
    EXPECT_EQ(std::u16string(again.ReadString(u"s", u"text", u"")), u"Трасса");
}

TEST_F(HandheldWideIni, LongLinesReadWhole) {
    // With "k=" in front, the line is exactly 300 units long.
    const std::u16string value(300 - 2, u'x');
    const std::string path = Path("long.ini");
    Write(path, Utf16le(u"[s]\nk=" + value + u"\n"));
    TwIni ini;
    ASSERT_EQ(ini.Load(plat::Utf8ToUtf16(path).c_str()), 0);
    EXPECT_EQ(std::u16string(ini.ReadString(u"s", u"k", u"")), value);
    EXPECT_EQ(ini.FindSection(u"s")->keys.count, 1);
}

// A failed load must not touch the keys in memory, and a failed save must not touch what is on
// disk.
TEST_F(HandheldWideIni, FailuresKeepTheDocumentAndTheFile) {
    TwIni ini;
    ini.WriteInteger(u"s", u"k", 1);
    EXPECT_EQ(ini.Load(plat::Utf8ToUtf16(Path("missing.ini")).c_str()), 1);
    EXPECT_EQ(ini.ReadInteger(u"s", u"k", 0), 1);
    EXPECT_EQ(ini.Load(plat::Utf8ToUtf16(dir).c_str()), 1); // a folder is not an ini file
    EXPECT_EQ(ini.Save(plat::Utf8ToUtf16(Path("no/such/folder.ini")).c_str()), 1);
    EXPECT_EQ(ini.Save(u""), 1);

    // A file that exists but cannot be read is never replaced by what we hold.
    const std::string fifo = Path("pipe.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An ordinary open for reading waits until someone writes to the pipe, so the test also shows
    // that Load returns without a writer.
    EXPECT_EQ(ini.Load(plat::Utf8ToUtf16(fifo).c_str()), 1);
    EXPECT_EQ(ini.Save(plat::Utf8ToUtf16(fifo).c_str()), 1);
    const std::string path = Path("unreadable.ini");
    // The mode set next allows writing but not reading, so only the failed read stands between the
    // save and the file's content.
    Write(path, Utf16le(u"[keep]\nthis=1\n"));
    ::chmod(path.c_str(), 0200);
    // A process with root's rights reads the file whatever its mode, and the refusal could not be
    // tested.
    if (::access(path.c_str(), R_OK) == 0)
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_EQ(ini.Load(plat::Utf8ToUtf16(path).c_str()), 1);
    EXPECT_EQ(ini.Save(plat::Utf8ToUtf16(path).c_str()), 1);
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(Read(path), Utf16le(u"[keep]\nthis=1\n"));
}

} // namespace

namespace {

// Lookups keep the first key of a name wherever the keys changed: through the document, by a delete, by
// the array itself or by a key renamed in place.
TEST(IniIndex, LookupsFollowEveryChange) {
    TIni ini;
    ini.LoadText("[S]\na=1\nb=2\na=3\n;c\n;c\n[T]\nx=1\n[S]\nd=4\n");
    TIniSection* s = ini.FindSection("S");
    ASSERT_NE(s, nullptr);
    int32_t at = -1;
    // The section starts as a, b, two comments and d. The second a changed the value of the first,
    // which keeps position 0.
    ASSERT_NE(s->FindKey("a", &at), nullptr);
    EXPECT_EQ(at, 0);
    EXPECT_STREQ(s->FindKey("a")->Value(), "3");
    ASSERT_NE(s->FindKey(";c", &at), nullptr);
    EXPECT_EQ(at, 2);
    EXPECT_NE(s->FindKey("d"), nullptr);

    // The keys behind a move up by one, so d goes from index 4 to 3.
    s->DeleteKey("a");
    EXPECT_EQ(s->FindKey("a"), nullptr);
    ASSERT_NE(s->FindKey("d", &at), nullptr);
    EXPECT_EQ(at, 3);
    // Added to the array directly, without the section's own methods.
    s->keys.Add(new TIniKey("e=5"));
    EXPECT_STREQ(ini.ReadString("S", "e", "").text, "5");
    // The name is changed inside the key itself, while the array keeps its length and order.
    s->keys.items[0]->name = "bb";
    EXPECT_EQ(s->FindKey("b"), nullptr);
    EXPECT_NE(s->FindKey("bb"), nullptr);

    // Index 2 is T, after the unnamed section and S. The pointer s must stay valid, because only T
    // goes.
    ini.sections.Delete(2);
    EXPECT_EQ(ini.FindSection("T"), nullptr);
    EXPECT_EQ(ini.FindSection("S"), s);
    ini.WriteString("T", "y", "2");
    EXPECT_EQ(std::string(ini.FormatText().text), "[S]\nbb=2\n;c\n;c\nd=4\ne=5\n\n[T]\ny=2\n\n");

    TwIni wide;
    // 12 is the length of the text in units, four for each of its three lines.
    wide.LoadUnits(u"[S]\na=1\na=2\n", 12);
    EXPECT_EQ(std::u16string(wide.ReadString(u"S", u"a", u"")), u"2");
    // The two lines for a were merged into one key, so deleting index 0 leaves none to find.
    wide.sections.items[1]->keys.Delete(0);
    EXPECT_EQ(std::u16string(wide.ReadString(u"S", u"a", u"none")), u"none");
}

// Hundreds of thousands of lines under the size bound: loaded and looked up in time that grows with the
// file, not its square (the bound is a generous guard against a hang, not a measurement).
TEST_F(IniFile, LongFilesLoadAndLookUpWithinSeconds) {
    constexpr int kLines = 300000;
    std::string narrow = "[S]\n";
    std::u16string wide = u"[S]\n";
    for (int i = 0; i < kLines; ++i) {
        narrow += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        const std::string line = "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        // The line is pure ASCII, so each char widens to one UTF-16 unit.
        wide.append(line.begin(), line.end());
    }
    Write(Path("n.ini"), narrow);
    Write(Path("w.ini"), Utf16le(wide));
    // Started after the files are written, so that only loading and lookups are measured.
    const auto start = std::chrono::steady_clock::now();
    TIni ini;
    ASSERT_EQ(ini.Load(Path("n.ini").c_str()), 0);
    TwIni wini(plat::Utf8ToUtf16(Path("w.ini")).c_str());
    ASSERT_EQ(wini.Load(), 0);
    // Every seventh key makes about 43000 lookups in each document. A linear search would pass
    // some 150000 keys for each of them on average.
    for (int i = 0; i < kLines; i += 7) {
        const std::string key = "key" + std::to_string(i);
        ASSERT_EQ(ini.ReadInteger("S", key.c_str(), -1), i);
        ASSERT_EQ(wini.ReadInteger(u"S", plat::Utf8ToUtf16(key).c_str(), -1), i);
    }
    EXPECT_EQ(ini.FindSection("S")->keys.count, kLines);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));

    // A load that outlasts the budget is not read; the document stays as it was.
    SetIniLoadBudget(std::chrono::milliseconds(1));
    TIni kept;
    kept.WriteString("S", "k", "v");
    EXPECT_EQ(kept.Load(Path("n.ini").c_str()), 1);
    EXPECT_STREQ(kept.ReadString("S", "k", "").text, "v");
    // No keys from the interrupted load were mixed into the section.
    EXPECT_EQ(kept.FindSection("S")->keys.count, 1);
    // The budget holds for wide documents too.
    EXPECT_EQ(wini.Load(), 1);
    // A budget of 0 lifts the limit, as the next load of the same file shows.
    SetIniLoadBudget(std::chrono::milliseconds(0));
    EXPECT_EQ(kept.Load(Path("n.ini").c_str()), 0);
}

} // namespace
