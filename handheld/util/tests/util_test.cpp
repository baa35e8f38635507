/*
 * Checks the path, fatal-report, string and dual-string helpers, largely through tables of inputs
 * and expected results. The loops over paths, numbers and lists add the input to the failure
 * message, so a failing row can be told from its neighbours. Storage tests run on the device
 * fixture. Calls that must end the program run under EXPECT_EXIT, which keeps the test program
 * itself alive. The resource lookup is shared by the whole program, so the test that installs one
 * takes it out again.
 */
#include "handheld/util/dualstring.h"
#include "handheld/util/fatal.h"
#include "handheld/util/pathutils.h"
#include "handheld/util/stringutils.h"
#include "platform/ce/tests/device_fixture.h"
#include "platform/core/cp1251.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Paths are UTF-16, while the failure messages are 8-bit streams.
std::string U8(const CString& s) { return plat::Utf16ToUtf8(s); }

// ---- paths

TEST(HandheldPaths, FolderFileAndExtensionParts) {
    struct Case {
        const char16_t* path;
        const char16_t* directory;
        const char16_t* fileName;
        const char16_t* extension;
        const char16_t* fullExtension;
    };
    // A path ending in a separator has no file name and so no extensions, and its directory is the
    // same path without that separator. The two extension columns differ only where a name holds
    // more than one dot, as in "x.tar.sor".
    const Case cases[] = {
        {u"a\\b\\c.sor", u"a\\b\\", u"c.sor", u"sor", u"sor"},
        {u"a\\b\\", u"a\\b", u"", u"", u""},
        {u"c.sor", u"", u"c.sor", u"sor", u"sor"},
        {u"a/b.sor", u"a/", u"b.sor", u"sor", u"sor"},
        {u"\\Hard Disk\\x.tar.sor", u"\\Hard Disk\\", u"x.tar.sor", u"sor", u"tar.sor"},
        {u"\\Hard Disk\\Data", u"\\Hard Disk\\", u"Data", u"", u""},
        {u"\\", u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetDirectory(c.path), c.directory) << U8(c.path);
        EXPECT_EQ(GetFileName(c.path), c.fileName) << U8(c.path);
        EXPECT_EQ(GetExtension(c.path), c.extension) << U8(c.path);
        EXPECT_EQ(GetFullExtension(c.path), c.fullExtension) << U8(c.path);
    }
    EXPECT_EQ(GetFileNameNoExtension(u"\\d\\x.tar.sor"), u"x.tar");
    EXPECT_EQ(GetFileNameNoExtension(u"\\d\\x"), u"x");
    EXPECT_EQ(GetFileNameBeforeFirstDot(u"\\d\\x.tar.sor"), u"x");
    EXPECT_EQ(GetFileNameBeforeFirstDot(u"\\d\\x"), u"x");
    EXPECT_EQ(AddExtension(u"\\d\\x", u"sor"), u"\\d\\x.sor");
}

TEST(HandheldPaths, RootsAndKinds) {
    struct Case {
        const char16_t* path;
        bool absolute;
        const char16_t* root;
        const char16_t* absoluteRoot;
    };
    // An absolute path's root keeps the slash it was written with, "/" for "/lumetra.log", while a
    // relative path's root ends in a backslash even for "Hard Disk/Data".
    const Case cases[] = {
        {u"COM1:", true, u"CO", u"CO"}, // one ":" anywhere is enough
        {u"C:\\x", true, u"C:", u"C:"},
        {u"\\Hard Disk", true, u"\\", u"\\"},
        {u"/lumetra.log", true, u"/", u"/"},
        {u"Hard Disk\\Data", false, u"Hard Disk\\", u""},
        {u"Hard Disk/Data", false, u"Hard Disk\\", u""},
        {u"Data", false, u"Data", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << U8(c.path);
        EXPECT_EQ(IsRelativePath(c.path), !c.absolute) << U8(c.path);
        EXPECT_EQ(GetRoot(c.path), c.root) << U8(c.path);
        EXPECT_EQ(GetAbsoluteRoot(c.path), c.absoluteRoot) << U8(c.path);
    }
    // IsRelativePath is left out for the empty text, since it would end the program there instead
    // of answering.
    EXPECT_FALSE(IsAbsolutePath(u""));
    EXPECT_TRUE(HasNoForwardSlash(u""));
    EXPECT_FALSE(HasNoForwardSlash(u"a/b"));
    EXPECT_TRUE(StartsWithSeparator(u"/a"));
    EXPECT_TRUE(EndsWithSeparator(u"a/"));
    EXPECT_EQ(RemoveTrailingSeparator(u"a\\"), u"a");
    EXPECT_EQ(RemoveTrailingSeparator(u"a"), u"a");
    EXPECT_EQ(NormalizeSlashes(u"/a/b\\c"), u"\\a\\b\\c");
}

TEST(HandheldPaths, CombineAndSplit) {
    EXPECT_EQ(CombinePath(u"\\", u"Data"), u"\\Data");
    EXPECT_EQ(CombinePath(u"\\Hard Disk", u"Data"), u"\\Hard Disk\\Data");
    // The base's own "/" counts as its separator: it is kept, and no backslash is added.
    EXPECT_EQ(CombinePath(u"\\Hard Disk/", u"Data"), u"\\Hard Disk/Data");
    EXPECT_EQ(JoinRelativePath(u"\\Hard Disk", u"Data\\a.sor"), u"\\Hard Disk\\Data\\a.sor");

    struct Case {
        const char16_t* path;
        std::vector<CString> parts;
    };
    // The parts are cut from the normalized path, so the root of "/Hard Disk/Data/" is expected as
    // a backslash, and its closing separator gives no part.
    const Case cases[] = {
        {u"Hard Disk\\Data", {u"Hard Disk", u"Data"}},
        {u"\\Hard Disk\\Data", {u"\\", u"Hard Disk", u"Data"}},
        {u"/Hard Disk/Data/", {u"\\", u"Hard Disk", u"Data"}},
        {u"a\\\\b", {u"a", u"", u"b"}}, // two separators: an empty component between them
        {u"C:\\x", {u"C:", u"x"}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        const std::vector<CString> parts = SplitPath(c.path);
        EXPECT_EQ(parts, c.parts) << U8(c.path);
        // Skips the rows that cannot be joined back: fewer than two parts leave nothing to join,
        // the row with a leading "/" loses its closing separator in the split, and an empty second
        // part would end the program in JoinRelativePath.
        if (parts.size() < 2 || c.path[0] == u'/' || parts[1].empty()) continue;
        CString joined = parts[0];
        // The root "\" already ends in a separator, so joining "Hard Disk" to it gives "\Hard
        // Disk" with a single one.
        for (size_t i = 1; i < parts.size(); ++i) joined = JoinRelativePath(joined, parts[i]);
        EXPECT_EQ(joined, NormalizeSlashes(c.path)) << U8(c.path);
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class HandheldStorage : public DeviceRootTest {};

TEST_F(HandheldStorage, ExistenceLooksAtTheDevice) {
    // The expectations below rest on this one file and the folders above it.
    Write(Host("Hard Disk/Data/a.sor"), "x");
    EXPECT_TRUE(Exists(u"\\Hard Disk\\Data\\a.sor"));
    EXPECT_TRUE(IsFile(u"\\Hard Disk\\Data\\a.sor"));
    EXPECT_FALSE(IsDirectory(u"\\Hard Disk\\Data\\a.sor"));
    // A path without a leading separator is looked up from the device root as well.
    EXPECT_TRUE(IsDirectory(u"Hard Disk\\Data"));
    EXPECT_FALSE(Exists(u""));
    EXPECT_FALSE(Exists(u"\\Removable Disk"));
    // A path that leads out of the device root through ".." has to find nothing.
    EXPECT_FALSE(Exists(u"\\..\\device"));
    // Two missing levels are climbed, "Deeper" and then "New", before the existing folder answers;
    // the result carries no closing separator.
    EXPECT_EQ(NearestExistingFolder(u"\\Hard Disk\\Data\\New\\Deeper\\"), u"\\Hard Disk\\Data");
    EXPECT_EQ(NearestExistingFolder(u"\\Hard Disk\\Data\\"), u"\\Hard Disk\\Data");
    // Climbing past "\Nothing" leaves no text, so the answer is empty and not the root.
    EXPECT_EQ(NearestExistingFolder(u"\\Nothing\\Here"), u"");
}

// A failed check reports its condition and ends the program with exit code 1.
TEST(HandheldFatal, FailedChecksExitWithOne) {
    struct Case {
        void (*call)();
        const char* condition;
    };
    // The conditions are matched as regular expressions, which is why their brackets are escaped.
    // The lambdas capture nothing and so convert to the plain function pointer. The last row
    // relies on no lookup being installed.
    const Case cases[] = {
        {[] { GetDirectory(u""); }, "path.GetLength\\(\\) != 0"},
        {[] { StartsWithSeparator(u""); }, "path.GetLength\\(\\) > 0"},
        {[] { JoinRelativePath(u"\\a", u"\\b"); }, "IsRelativePath\\(relativePath\\)"},
        {[] { AddExtension(u"a", u".sor"); }, "extensionWithoutDot\\[ 0 \\] != _T\\('.'\\)"},
        {[] { NearestExistingFolder(u"a"); }, "IsAbsolutePath\\(path\\)"},
        {[] { LoadResourceString(1); }, "result.LoadString\\(resourceId\\)"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1),
                    std::string(c.condition) + "\nFile: .*\nLine: [0-9]+\nApplication will be closed");
}

// ---- strings

TEST(HandheldStringUtils, ConversionsKeepEveryCharacter) {
    const char* cyrillic = "\xD2\xF0\xE0\xF1\xF1\xE0 \xB9 5"; // "Трасса № 5" in code page 1251
    EXPECT_EQ(NarrowToWide(cyrillic), u"Трасса № 5");
    EXPECT_EQ(NarrowToWide(""), u"");
    EXPECT_EQ(WideToNarrow(u"Трасса № 5"), cyrillic);
    EXPECT_EQ(WideToNarrow(u"\u4E2D"), "?"); // no such character in the code page: still one
    EXPECT_EQ(CStringToNarrow(u"ok"), "ok");
    // The explicit length keeps the NUL inside the text: one conversion stops there with "ab", the
    // other keeps all five characters.
    const CString withNul(u"ab\0cd", 5);
    EXPECT_EQ(CStringToStdWString(withNul), u"ab");
    EXPECT_EQ(CStringToStdWStringRange(withNul).size(), 5u);
    EXPECT_EQ(CountChar(u"/a/b/", u'/'), 3);
    // 0.125 lies exactly halfway and rounds to the even digit, giving 0.12. The %s argument is
    // code page 1251 text and comes out as Cyrillic.
    EXPECT_EQ(FormatString("%d %s %.2f", 5, "\xEA\xEC", 0.125), u"5 км 0.12");
    EXPECT_DOUBLE_EQ(CStringToDouble(u"  12.5 km"), 12.5);
    EXPECT_DOUBLE_EQ(CStringToDouble(u"km"), 0.0);
    // Four separators give five parts, the outer and the doubled ones leaving empty parts.
    EXPECT_EQ(SplitString(u'/', u"/a//b/"), (std::vector<CString>{u"", u"a", u"", u"b", u""}));
    EXPECT_EQ(SplitString(u'/', u"ab"), (std::vector<CString>{u"ab"}));
    EXPECT_TRUE(EndsWith(u"a.sor", u".sor"));
    EXPECT_FALSE(EndsWith(u"a.SOR", u".sor"));
    EXPECT_FALSE(EndsWith(u"or", u".sor"));
    EXPECT_TRUE(EndsWithNoCase(u"a.SOR", u".sor"));
    // Ignoring case has to work for Cyrillic letters, not only for ASCII.
    EXPECT_TRUE(EndsWithNoCase(u"ТРАССА", u"сса"));
}

// A read-out that does not fit loses decimals, rounded, and keeps its sign, its mark and every leading
// digit; texts that are not plain numbers are never cut here.
TEST(HandheldStringUtils, NumbersAreShortenedByTheirPrecision) {
    struct Case {
        const char* text;
        size_t room; // characters that fit
        const char* shown;
    };
    // With room for 7, "-3645.049" is tried as "-3645.05", which has 8 characters, and then as
    // "-3645.0", which fits. Marks and signs take up room too: "*0.3512" in 5 ends as "*0.35".
    const Case cases[] = {
        {"60.00040", 8, "60.00040"},   {"60.00040", 7, "60.0004"},   {"60.00040", 6, "60.000"},
        {"29.99970", 7, "29.9997"},    {"29.99970", 6, "30.000"},    {"-3645.049", 7, "-3645.0"},
        {"-3645.049", 6, "-3645"},     {"-3645.049", 3, "-3645"},    {">0.000", 4, ">0.0"},
        {"*0.3512", 5, "*0.35"},       {"-0.00040", 6, "-0.000"},    {"123.5", 3, "124"},
        {"1.000000", 1, "1"},          {"8.31 km/div", 4, "8.31 km/div"}, {"", 0, ""},
        {"12", 1, "12"},               {"-.5", 2, "-.5"},
    };
    for (const Case& c : cases) {
        // Stands in for a field's width by counting characters.
        const auto fits = [&c](const std::string& s) { return s.size() <= c.room; };
        EXPECT_EQ(ShortenNumberToFit(c.text, fits), c.shown) << c.text << " in " << c.room;
    }
}

TEST(HandheldStringUtils, ResourceStringsComeFromTheInstalledTable) {
    SetResourceStrings([](int id) -> std::optional<CString> {
        if (id == 35110) return CString(u"Нет устройства");
        return std::nullopt;
    });
    EXPECT_EQ(LoadResourceString(35110), u"Нет устройства");
    // The lookup answers nullopt for this id, which LoadResourceString treats as fatal.
    EXPECT_EXIT(LoadResourceString(35111), ::testing::ExitedWithCode(1), "result.LoadString");
    // Takes the lookup out again, so that tests running later find no table, whatever their order.
    SetResourceStrings(nullptr);
}

// ---- dual strings

TEST(HandheldDualString, FieldsOfValueLists) {
    struct Case {
        const char* text;
        int index;
        const char* field;
    };
    // A dash at index 0 belongs to the value, so "/-5" reads "-5", while the same cut at index 1
    // turns "b-5" into "b". Indexes outside the list, negative ones included, give the empty text.
    const Case cases[] = {
        {"/1310/1550", 1, "1550"},
        {"/1310/1550", 0, "1310"},
        {"/0.5/1/2 km", 2, "2"},        // the last field ends at its first space
        {"/-5", 0, "-5"},
        {"/a/b-5", 1, "b"},             // ... or, past index 0, at its first "-"
        {"/a b/c", 0, "a b"},           // only the last field is cut at a space
        {"/a/b", 3, ""},
        {"/a/b", -1, ""},
        {"", 0, ""},
        {"/", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CDualString::GetField(TString(c.text), c.index), c.field) << c.text << " " << c.index;
        // The wide reader has to agree with the narrow one on every row, so both input and
        // expectation are widened.
        EXPECT_TRUE(CDualString::GetFieldW(TString(c.text).ToWide(), c.index) == TString(c.field).ToWide().text)
            << c.text << " " << c.index;
    }
    EXPECT_EQ(CDualString::FieldCount(TString("/1310/1550/1625")), 3);
    // Counting ends at the empty field between the doubled separators, so the value after it is
    // not counted.
    EXPECT_EQ(CDualString::FieldCount(TString("/1310//1550")), 1);
    EXPECT_EQ(CDualString::FieldCount(TString("")), 0);
    EXPECT_EQ(CDualString::FieldCountW(TwString(u"/SM1310/SM1550")), 2);
    // The caller's text is not changed.
    const TString list("/a/b c");
    CDualString::GetField(list, 1);
    EXPECT_EQ(list, "/a/b c");
}

TEST(HandheldDualString, TokensOnEachSide) {
    CDualString two("first second");
    EXPECT_STREQ(two.NextToken(), "first");
    EXPECT_STREQ(two.NextToken(), "second");
    EXPECT_EQ(two.NextToken(), nullptr);
    // Asked once more: a reader that has run out keeps answering null.
    EXPECT_EQ(two.NextToken(), nullptr);
    // The wide side has its own cursor and was not cut by the narrow reads.
    EXPECT_EQ(std::u16string(two.NextTokenW()), u"first");

    // Made from wide text, with leading, doubled and closing spaces, none of which may give an
    // empty token.
    CDualString quoted(u"  \"Hard Disk\"x  Трасса ");
    EXPECT_EQ(std::u16string(quoted.NextTokenW()), u"\"Hard Disk\""); // the quotes stay; "x" is lost
    EXPECT_EQ(std::u16string(quoted.NextTokenW()), u"Трасса");
    EXPECT_EQ(quoted.NextTokenW(), nullptr);
    // The narrow side holds the same text converted, and starts at its own beginning although the
    // wide side is used up.
    EXPECT_STREQ(quoted.NextToken(), "\"Hard Disk\"");
    EXPECT_STREQ(quoted.NextToken(), "\xD2\xF0\xE0\xF1\xF1\xE0");

    // The cast chooses a constructor; a bare nullptr would fit both and not compile.
    CDualString none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.NextToken(), nullptr);
    EXPECT_EQ(none.NextTokenW(), nullptr);
}

} // namespace
