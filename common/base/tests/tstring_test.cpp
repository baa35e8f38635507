/*
 * Exercises the two owning string types where owned buffers are easiest to get wrong: null and
 * empty input, arguments that point into the string itself, positions outside the text and numbers
 * out of range. Tables of cases drive the searching, editing, trimming and scanning tests; the
 * editing and trimming ones also run ExpectConsistent, so a stale length shows up beside a wrong
 * text. The HandheldStrings tests cover the operations that change a string in place or search
 * from its end, and the wide appends and comparisons.
 */
#include "common/base/tstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

// Readable failure messages.
void PrintTo(const TString& s, std::ostream* os) {
    *os << '"' << s.text << '"';
}

namespace {

// Every string keeps `length` equal to the length of its zero-terminated text.
void ExpectConsistent(const TString& s) {
    // ASSERT leaves this helper at once, as strlen below would read through the null pointer.
    ASSERT_NE(s.text, nullptr);
    EXPECT_EQ(static_cast<size_t>(s.length), std::strlen(s.text));
}

TEST(TString, EmptyForms) {
    // Three ways to make an empty string; each must own a zero-terminated buffer rather than hold
    // null.
    TString a, b(nullptr), c("");
    for (const TString* s : {&a, &b, &c}) {
        ExpectConsistent(*s);
        EXPECT_EQ(s->length, 0);
        EXPECT_STREQ(s->text, "");
    }
    // A null pointer compares equal to an empty string, but not to "x".
    EXPECT_TRUE(a == static_cast<const char*>(nullptr));
    EXPECT_FALSE(TString("x") == static_cast<const char*>(nullptr));
    EXPECT_TRUE(TString("abc") == "abc");
    EXPECT_FALSE(TString("abc") == "abC");
    EXPECT_FALSE(TString("abc") == TString("ab"));
}

TEST(TString, CopiesAreIndependent) {
    TString a("abc");
    TString b(a);
    TString c;
    c = a;
    // a grows after both copies were made, so a buffer shared with b or c would show here.
    a += "d";
    EXPECT_EQ(a, "abcd");
    EXPECT_EQ(b, "abc");
    EXPECT_EQ(c, "abc");
    EXPECT_NE(b.text, a.text);
    TString moved(std::move(a));
    EXPECT_EQ(moved, "abcd");
    ExpectConsistent(a); // a moved-from string is still a valid string
}

TEST(TString, AssigningAndAppendingFromItself) {
    TString s("abcdef");
    const TString& self = s;
    // Reaches operator= with the same object on both sides, where freeing the old text before
    // copying would lose it.
    s = self;
    EXPECT_EQ(s, "abcdef");
    s.Assign(s.text + 2); // the argument points into the string's own text
    EXPECT_EQ(s, "cdef");
    // The string is "cdef" here, so text + 1 is "def" and the result is "cdefdef".
    s += s.text + 1;
    EXPECT_EQ(s, "cdefdef");
    // Both operands are the same object: its 7 characters become 14.
    s += self;
    EXPECT_EQ(s, "cdefdefcdefdef");
    // Appending null adds nothing, while assigning null further down empties the string.
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s, "cdefdefcdefdef");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.length, 0);
}

TEST(TString, Concatenation) {
    EXPECT_EQ(TString("ab") + TString("cd"), "abcd");
    EXPECT_EQ(TString("ab") + "cd", "abcd");
    EXPECT_EQ(TString("ab") + static_cast<const char*>(nullptr), "ab");
    TString r = TString() + "";
    ExpectConsistent(r);
    EXPECT_EQ(r.length, 0);
}

TEST(TString, AssignBytesStopsAtTheFirstZero) {
    TString s;
    // The count of 5 covers the bytes after the embedded zero, yet the text ends at index 2.
    s.AssignBytes("ab\0cd", 5);
    EXPECT_EQ(s, "ab");
    s.AssignBytes("abcdef", 3);
    EXPECT_EQ(s, "abc");
    s.AssignBytes(nullptr, 4);
    EXPECT_EQ(s.length, 0);
}

TEST(TString, FindDeleteSubStringTrim) {
    struct FindCase {
        const char* text;
        const char* sub;
        int start;
        int expected;
    } finds[] = {
        {"abcb", "b", 0, 1},   {"abcb", "b", 2, 3},     {"abcb", "cb", 0, 2},     {"abcb", "b", 4, -1},
        {"abcb", "b", -1, -1}, {"abcb", "", 0, -1},     {"abcb", nullptr, 0, -1}, {"", "a", 0, -1},
        {"abcb", "x", 0, -1},  {"abcb", "bcbx", 0, -1}, {"aaa", "aa", 1, 1},
    };
    // Results count from the beginning of the text, not from start: "b" sought in "abcb" from 2
    // gives 3. A start equal to the length, 4 here, finds nothing.
    for (const auto& c : finds)
        EXPECT_EQ(TString(c.text).Find(c.sub, c.start), c.expected)
            << c.text << " / " << (c.sub ? c.sub : "(null)") << " from " << c.start;

    // The same position and count go to Delete and SubString, so the two results complement each
    // other: {1, 2} takes "bc" out of "abcdef" and leaves "adef". A count past the end is clipped;
    // a position outside the text or a negative count leaves Delete's string whole and SubString's
    // result empty.
    struct EditCase {
        int a, b;
        const char* deleted;
        const char* sub;
    } edits[] = {
        {2, 100, "ab", "cdef"}, {6, 1, "abcdef", ""},   {-1, 1, "abcdef", ""}, {0, 0, "abcdef", ""},
        {2, 0, "abcdef", ""},   {0, 100, "", "abcdef"}, {1, 2, "adef", "bc"},  {5, 1, "abcde", "f"},
        {2, -1, "abcdef", ""},  {0, 6, "", "abcdef"},
    };
    for (const auto& c : edits) {
        // A fresh string for each row, since Delete edits it in place.
        TString d("abcdef");
        d.Delete(c.a, c.b);
        ExpectConsistent(d);
        EXPECT_EQ(d, c.deleted) << "Delete(" << c.a << ", " << c.b << ")";
        TString s = TString("abcdef").SubString(c.a, c.b);
        ExpectConsistent(s);
        EXPECT_EQ(s, c.sub) << "SubString(" << c.a << ", " << c.b << ")";
    }

    // The rows pin the limits of a blank: 0x20 still is one, while 0x21 and 0x7F are kept.
    struct TrimCase {
        const char* in;
        const char* out;
    } trims[] = {
        {" \t\r\na b \r\n\t ", "a b"},
        {"abc", "abc"},
        {"", ""},
        {"   ", ""},
        {"ab\xE9", "ab"}, // a byte of 0x80 or above counts as a blank
        {"\xFF\x80x\x01", "x"},
        {"\x7F", "\x7F"},
        {"\x21", "\x21"},
    };
    for (const auto& c : trims) {
        TString t = TString(c.in).Trim();
        ExpectConsistent(t);
        EXPECT_EQ(t, c.out) << '"' << c.in << '"';
    }
}

TEST(TString, ToIntScansLikePercentD) {
    // The scan ends at the first character that cannot continue the number: "0x1F" yields the 0
    // before the x, and "- 5" yields 0 because a space follows the sign.
    const std::pair<const char*, int> cases[] = {
        {"12abc", 12},
        {" -7", -7},
        {"abc", 0},
        {"", 0},
        {"+5", 5},
        {"\t\n 42 43", 42},
        {"- 5", 0},
        {"0x1F", 0},
        {"007", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"99999999999999999999", INT32_MAX},
        {"-99999999999999999999", INT32_MIN}, // out of range: saturated
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(TString(text).ToInt(), value) << '"' << text << '"';
}

TEST(TString, CompareNoCaseFoldsOnlyAsciiLetters) {
    EXPECT_EQ(TString("KeyEvents").CompareNoCase(TString("keyevents")), 0);
    EXPECT_LT(TString("abc").CompareNoCase(TString("ABD")), 0);
    EXPECT_GT(TString("abcd").CompareNoCase(TString("ABC")), 0);
    EXPECT_LT(TString("").CompareNoCase(TString("a")), 0);
    // '_' is 95 and 'a' is 97, so the result is negative; folding to 'A', 65, would turn the order
    // round.
    EXPECT_LT(TString("_").CompareNoCase(TString("a")), 0);       // letters fold to lower case
    EXPECT_NE(TString("\xC0").CompareNoCase(TString("\xE0")), 0); // Cyrillic is not folded
    // 0xE0 is 224 unsigned, above 'z' at 122; as a signed char it would be -32 and sort below.
    EXPECT_GT(TString("\xE0").CompareNoCase(TString("z")), 0);    // bytes compare unsigned
}

TEST(TString, WideAndNarrowRoundTripCodePage1251) {
    // The 254 bytes that can make the round trip: zero would end the text, and 0x98 has no
    // character.
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != 0x98)
            all += static_cast<char>(b);
    TString narrow(all.c_str());
    TwString wide = narrow.ToWide();
    EXPECT_EQ(wide.length, narrow.length);
    // The place is looked up because the skipped byte shifts it: 0xC0 stands at index 190.
    EXPECT_EQ(wide.text[all.find('\xC0')], u'\u0410');
    EXPECT_EQ(wide.ToNarrow(), narrow);

    EXPECT_EQ(TString("\x98").ToWide().ToNarrow(), "?"); // the byte without a character
    // U+00E9 is not in the code page and becomes '?', while U+0416 becomes 0xC6.
    EXPECT_EQ(TwString(u"\u00E9\u0416").ToNarrow(), "?\xC6");
    EXPECT_EQ(TString().ToWide().length, 0);
}

TEST(TwString, BasicOperations) {
    TwString empty, fromNull(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(fromNull.length, 0);
    EXPECT_EQ(fromNull.text[0], 0);

    TwString n(-15);
    EXPECT_EQ(n.length, 3);
    EXPECT_TRUE(n == u"-15");
    EXPECT_TRUE(TwString(0) == u"0");
    // The longest text an int can give, 11 characters with the sign.
    EXPECT_TRUE(TwString(INT32_MIN) == u"-2147483648");

    TwString a(u"Ж\u20ACx");
    TwString b(a);
    a = u"yz";
    EXPECT_TRUE(b == u"Ж\u20ACx");
    EXPECT_EQ(a.length, 2);
    const TwString& self = a;
    a = self;
    EXPECT_TRUE(a == u"yz");
    a.Assign(a.text + 1);
    EXPECT_TRUE(a == u"z");
    a = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(a.length, 0);
    EXPECT_FALSE(b == a);
}

TEST(HandheldStrings, ToUpperChangesTheStringItself) {
    TString s("abc \xE0\xE1\xFF \xB8 xyz1"); // "abc абя ё xyz1"
    const TString copy = s.ToUpper();
    EXPECT_EQ(s, "ABC \xC0\xC1\xDF \xA8 XYZ1");
    EXPECT_EQ(copy, s);
    EXPECT_NE(copy.text, s.text);
    TString empty;
    EXPECT_EQ(empty.ToUpper().length, 0);
}

TEST(HandheldStrings, FindGivesTheLastOccurrence) {
    const TwString s(u"a.sor.sor"); // nine characters ending in two copies of ".sor"
    // The search begins at the last place where the pattern fits, 9 - 4 = 5, and hits at once.
    EXPECT_EQ(s.Find(u".sor"), 5);
    EXPECT_EQ(s.Find(u"a"), 0);
    // An empty pattern fits at the very end, so its index is the length.
    EXPECT_EQ(s.Find(u""), 9);
    EXPECT_EQ(s.Find(u"x"), -1);
    EXPECT_EQ(s.Find(u"a.sor.sor."), -1);
    EXPECT_EQ(s.Find(nullptr), -1);
}

TEST(HandheldStrings, SubStringRemovesInPlace) {
    struct Case {
        int pos, count;
        const char16_t* result;
    };
    const Case cases[] = {
        {5, 4, u"a.sor"},          // the extension found by Find goes
        {5, 100, u"a.sor"},        // the count is clipped at the end
        {0, 2, u"sor.sor"},
        {-1, 4, u"a.sor.sor"},     // outside: unchanged
        {9, 1, u"a.sor.sor"},
        {3, 0, u"a.sor.sor"},
        {3, -2, u"a.sor.sor"},
    };
    for (const Case& c : cases) {
        TwString s(u"a.sor.sor");
        // Unlike TString::SubString, which returns the piece, this cuts the piece out of the
        // string.
        s.SubString(c.pos, c.count);
        EXPECT_TRUE(s == c.result) << c.pos << " " << c.count;
        EXPECT_EQ(s.text[s.length], 0);
    }
}

TEST(HandheldStrings, WideAppendsNumbersAndCaselessCompare) {
    TwString a(u"Трасса");
    a += TwString(u" 1");
    EXPECT_TRUE(a == u"Трасса 1");
    EXPECT_EQ(a.length, 8);
    // Null adds nothing but still returns the string, so the calls chain; text + 6 is the " 1" at
    // the end.
    a.Append(nullptr).Append(a.text + 6); // appending a piece of itself
    EXPECT_TRUE(a == u"Трасса 1 1");
    const TwString b = a.AppendText(u".sor");
    EXPECT_TRUE(b == u"Трасса 1 1.sor");
    EXPECT_TRUE(a == u"Трасса 1 1");
    EXPECT_TRUE(TwString(u"x") + TwString(u"y") == u"xy");

    EXPECT_EQ(TwString(u"  -42abc").ToInt(), -42);
    EXPECT_EQ(TwString(u"abc").ToInt(), 0);
    EXPECT_DOUBLE_EQ(TwString(u" 1.5e2 km").ToDouble(), 150.0);
    EXPECT_DOUBLE_EQ(TwString(u"-0.25").ToDouble(), -0.25);
    EXPECT_DOUBLE_EQ(TwString(u"km").ToDouble(), 0.0);

    EXPECT_EQ(TwString(u"ТРАССА.SOR").CompareNoCase(TwString(u"трасса.sor")), 0);
    EXPECT_EQ(TwString(u"Ёлка").CompareNoCase(TwString(u"ёЛКА")), 0);
    EXPECT_LT(TwString(u"a").CompareNoCase(TwString(u"B")), 0);
    // 'b' meets the end of the shorter string, which counts as 0.
    EXPECT_GT(TwString(u"ab").CompareNoCase(TwString(u"A")), 0);
}

} // namespace
