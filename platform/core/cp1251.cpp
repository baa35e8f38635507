/*
 * Converts text between code page 1251, UTF-16 and UTF-8 by arithmetic and one 64-entry table.
 * UTF-8 is taken apart by NextUtf8 and put together by AppendUtf8, with surrogate pairs joined or
 * split on the way. Bad input doesn't stop a conversion: it turns into U+FFFD in Unicode output
 * and '?' in 1251 output. StoredTextToUtf16 chooses its decoder by LooksLikeUtf8, which is
 * stricter than NextUtf8 and refuses the whole text at the first flaw.
 */
#include "platform/core/cp1251.h"

#include <array>

namespace plat {
namespace {

// 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

// The lead byte's high bits give the length and each later byte carries six bits: U+0416 becomes
// 0xC0 | 0x10 = 0xD0, then 0x80 | 0x16 = 0x96. Surrogates aren't checked here, so Utf16ToUtf8
// replaces lone ones before the call.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point; malformed input gives U+FFFD and consumes one byte.
uint32_t NextUtf8(std::string_view s, size_t& i) {
    // The caller must keep i below s.size(); i moves on by at least one, so a loop over the text
    // ends.
    const auto b0 = static_cast<uint8_t>(s[i]);
    // Checks the bound before reading, so byte(k) may be used only once cont(k) has held.
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && cont(1)) {
        uint32_t cp = ((b0 & 0x1Fu) << 6) | byte(1);
        i += 2;
        // An overlong pair such as C0 AF is consumed whole and gives a single U+FFFD.
        return cp >= 0x80 ? cp : 0xFFFD;
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        uint32_t cp = ((b0 & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
        i += 3;
        // Overlong forms and encoded surrogates are not characters.
        return (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ? cp : 0xFFFD;
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        uint32_t cp = ((b0 & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
        i += 4;
        return (cp >= 0x10000 && cp <= 0x10FFFF) ? cp : 0xFFFD;
    }
    // A stray continuation byte, a sequence cut short or a lead of 0xF8 and up: stepping one byte
    // lets decoding pick up again at the next character.
    ++i;
    return 0xFFFD;
}

} // namespace

char16_t Cp1251ToUnicode(uint8_t byte) {
    if (byte < 0x80)
        return byte;
    // The run keeps its order, so 0xE0 gives 0x0410 + 0x20 = U+0430.
    if (byte >= 0xC0)
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    return kHigh[byte - 0x80];
}

int UnicodeToCp1251(char16_t unit) {
    if (unit < 0x80)
        return unit;
    if (unit >= 0x0410 && unit <= 0x044F)
        return 0xC0 + (unit - 0x0410);
    // U+FFFD fills the table's place for 0x98, so the search below would wrongly find that byte.
    if (unit == 0xFFFD)
        return -1;
    // The position gives the byte: U+2116 is entry 57, hence 0x80 + 57 = 0xB9.
    for (size_t k = 0; k < kHigh.size(); ++k)
        if (kHigh[k] == unit)
            return static_cast<int>(0x80 + k);
    return -1;
}

std::u16string Cp1251ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out += Cp1251ToUnicode(static_cast<uint8_t>(c));
    return out;
}

std::string Utf16ToCp1251(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        // Skipping the second half makes the pair one '?' rather than two.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i; // a surrogate pair has no 1251 form
        int b = (u >= 0xD800 && u <= 0xDFFF) ? -1 : UnicodeToCp1251(u);
        out += static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = NextUtf8(text, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
            // 0x200, give 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The reverse of the split in Utf8ToUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Cp1251ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        AppendUtf8(out, Cp1251ToUnicode(static_cast<uint8_t>(c)));
    return out;
}

std::string Utf8ToCp1251(std::string_view text) {
    return Utf16ToCp1251(Utf8ToUtf16(text));
}

bool LooksLikeUtf8(std::string_view text) {
    bool several = false;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // `least` is the smallest code point that needs this length; anything under it was written
        // in too long a form. Leads 0xC0 and 0xC1 could only begin such forms, so the ranges leave
        // them out.
        size_t length = 0;
        uint32_t cp = 0, least = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2, cp = b & 0x1Fu, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3, cp = b & 0x0Fu, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4, cp = b & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto c = static_cast<uint8_t>(text[i + k]);
            if ((c & 0xC0u) != 0x80u)
                return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // E0 80 80 decodes to 0, under 0x800, and is refused; C2 98 decodes to U+0098, a control,
        // and is refused too.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
            return false;
        several = true;
        i += length;
    }
    return several;
}

std::u16string StoredTextToUtf16(std::string_view text) {
    return LooksLikeUtf8(text) ? Utf8ToUtf16(text) : Cp1251ToUtf16(text);
}

} // namespace plat
