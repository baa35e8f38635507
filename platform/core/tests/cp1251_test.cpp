#include "platform/core/cp1251.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

namespace {

// The host's own converter, where it has code page 1251, as an independent reference.
class HostIconv {
public:
    HostIconv() : cd_(iconv_open("UTF-16LE", "CP1251")) {}
    ~HostIconv() {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // The UTF-16 unit of one byte, or -1 when the converter refuses it.
    int Convert(uint8_t byte) {
        char in[1] = {static_cast<char>(byte)};
        unsigned char out[8] = {};
        char* ip = in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 1, ol = sizeof out;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || sizeof out - ol != 2)
            return -1;
        return out[0] | (out[1] << 8);
    }

private:
    iconv_t cd_;
};

TEST(Cp1251, EveryByteMapsLikeTheHostConverter) {
    HostIconv host;
    if (!host.ok())
        GTEST_SKIP() << "the host's iconv has no CP1251";
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98)
            continue; // converters differ on the one byte without a character
        EXPECT_EQ(static_cast<int>(plat::Cp1251ToUnicode(static_cast<uint8_t>(b))),
                  host.Convert(static_cast<uint8_t>(b)))
            << "byte 0x" << std::hex << b;
    }
}

TEST(Cp1251, SpotChecksOfTheTable) {
    EXPECT_EQ(plat::Cp1251ToUnicode(0x41), u'A');
    EXPECT_EQ(plat::Cp1251ToUnicode(0xC0), u'\u0410'); // А
    EXPECT_EQ(plat::Cp1251ToUnicode(0xFF), u'\u044F'); // я
    EXPECT_EQ(plat::Cp1251ToUnicode(0xA8), u'\u0401'); // Ё
    EXPECT_EQ(plat::Cp1251ToUnicode(0xB8), u'\u0451'); // ё
    EXPECT_EQ(plat::Cp1251ToUnicode(0x88), u'\u20AC'); // €
    EXPECT_EQ(plat::Cp1251ToUnicode(0xB9), u'\u2116'); // №
    EXPECT_EQ(plat::Cp1251ToUnicode(0x98), u'\uFFFD');
}

TEST(Cp1251, EveryByteButTheUnmappedOneRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    std::string expected = all;
    expected[0x98 - 1] = '?';
    EXPECT_EQ(plat::Utf16ToCp1251(plat::Cp1251ToUtf16(all)), expected);
    EXPECT_EQ(plat::Utf8ToCp1251(plat::Cp1251ToUtf8(all)), expected);
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98)
            continue;
        EXPECT_EQ(plat::UnicodeToCp1251(plat::Cp1251ToUnicode(static_cast<uint8_t>(b))), b);
    }
}

TEST(Cp1251, CharactersOutsideTheCodePageBecomeAQuestionMark) {
    EXPECT_EQ(plat::UnicodeToCp1251(u'\u00E9'), -1); // é
    EXPECT_EQ(plat::UnicodeToCp1251(u'\uFFFD'), -1);
    EXPECT_EQ(plat::Utf16ToCp1251(u"a\u00E9\u4E2Db"), "a??b");
    // A surrogate pair is one character, a lone surrogate is none.
    EXPECT_EQ(plat::Utf16ToCp1251(u"x\U0001F600y"), "x?y");
    EXPECT_EQ(plat::Utf16ToCp1251(std::u16string{u'x', char16_t(0xD800), u'y'}), "x?y");
}

TEST(Cp1251, Utf8Conversions) {
    EXPECT_EQ(plat::Cp1251ToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
    EXPECT_EQ(plat::Utf8ToCp1251("Привет, km"), "\xCF\xF0\xE8\xE2\xE5\xF2, km");
    EXPECT_EQ(plat::Utf8ToUtf16("a\xF0\x9F\x98\x80"), std::u16string(u"a\U0001F600"));
    EXPECT_EQ(plat::Utf16ToUtf8(u"a\U0001F600\u0416"), "a\xF0\x9F\x98\x80\xD0\x96");
    EXPECT_EQ(plat::Utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
}

TEST(Cp1251, MalformedUtf8GivesReplacementCharacters) {
    struct Case {
        const char* in;
        std::u16string out;
    } cases[] = {
        {"\xC3", u"\uFFFD"},             // cut short
        {"\x80z", u"\uFFFDz"},           // stray continuation byte
        {"\xC0\xAF", u"\uFFFD"},         // overlong "/"
        {"\xE0\x80\xAF", u"\uFFFD"},     // overlong, three bytes
        {"\xED\xA0\x80", u"\uFFFD"},     // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"}, // beyond U+10FFFF
        {"\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::Utf8ToUtf16(c.in), c.out) << c.in;
}

// A stored text is read as UTF-8 only where it is well-formed UTF-8 with characters of several bytes;
// code page 1251 text, Cyrillic or not, stays code page 1251.
TEST(Cp1251, StoredTextIsReadAsItsWriterMeantIt) {
    struct Case {
        const char* in;
        bool utf8;
        std::u16string out;
    } cases[] = {
        {"\xC3\xA8\xC3\xA9 route", true, u"\u00E8\u00E9 route"},
        {"\xD0\xA2\xD1\x80\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0 \xE2\x84\x96" "5", true, u"Трасса №5"},
        {"\xF0\x9F\x98\x80", true, u"\U0001F600"},
        {"\xCA\xE0\xE1\xE5\xEB\xFC \xB9" "7", false, u"Кабель №7"},
        {"\xCF\xF0\xE8\xE2\xE5\xF2", false, u"Привет"},
        {"\xC9\xE0 \xA8\xEB\xEA\xE0", false, u"Йа Ёлка"},
        {"West 144f", false, u"West 144f"},
        {"", false, u""},
        {"\xC2\x85x", false, u"В…x"},        // a C1 control in UTF-8: code page 1251 "В…"
        {"\xC0\xAF", false, u"АЇ"},           // overlong
        {"\xED\xA0\x80", false, u"н\u00A0Ђ"}, // an encoded surrogate
        {"\xC3", false, u"Г"},                 // cut short
        {"\xF4\x90\x80\x80", false, u"фђЂЂ"}, // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::LooksLikeUtf8(c.in), c.utf8) << c.in;
        EXPECT_EQ(plat::StoredTextToUtf16(c.in), c.out) << c.in;
    }
}

} // namespace
