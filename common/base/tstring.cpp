/*
 * Implements the two owning strings, TString and TwString, and the case mapping of single UTF-16
 * units. Edits and copies fill a complete new buffer first and only then hand it to Take, which
 * frees the old one; this order is what lets an argument point into the string being changed.
 * Between calls text is not null and has a zero at index length, so methods read it as a C string
 * without checking. Conversions between the two types go through the plat code page functions, and
 * TwString reads numbers from its narrowed text.
 */
#include "common/base/tstring.h"

#include "common/base/textcase.h"

#include "platform/core/cp1251.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>

namespace {

// One unit more than len is allocated for the zero, so length 0 also gives a real buffer for
// delete[]. src may be null when len is 0, as the copy is skipped then.
char* NewText(const char* src, int32_t len) {
    char* buf = new char[static_cast<size_t>(len) + 1];
    if (len > 0) std::memcpy(buf, src, static_cast<size_t>(len));
    buf[len] = 0;
    return buf;
}

// Null counts as empty, which lets the constructor and Assign take it without a test of their own.
int32_t WideLen(const char16_t* s) {
    int32_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Lengths are in units but memcpy counts bytes, hence the sizeof.
char16_t* NewWide(const char16_t* src, int32_t len) {
    char16_t* buf = new char16_t[static_cast<size_t>(len) + 1];
    if (len > 0) std::memcpy(buf, src, static_cast<size_t>(len) * sizeof(char16_t));
    buf[len] = 0;
    return buf;
}

} // namespace

// Case of the letters code page 1251 has: Latin, Russian and the other Cyrillic ones.
char16_t UpperCaseUnit(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 0x20);
    // The second Cyrillic row lies 0x50 from its capitals, not 0x20: 0x0451 becomes 0x0401.
    if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 0x50);
    // The two cases of this letter are neighbours outside both ranges, so they are mapped singly.
    if (c == 0x0491) return 0x0490;
    return c;
}

// The inverse of UpperCaseUnit over the same ranges; a change to one must be made in the other.
char16_t LowerCaseUnit(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);
    if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);
    if (c == 0x0490) return 0x0491;
    return c;
}

// ---- TString

TString::TString() : text(NewText(nullptr, 0)), length(0) {}

TString::TString(const char* s) : text(nullptr), length(0) {
    int32_t n = s ? static_cast<int32_t>(std::strlen(s)) : 0;
    text = NewText(s, n);
    length = n;
}

TString::TString(const TString& other) : text(NewText(other.text, other.length)), length(other.length) {}

// other gets an empty buffer of its own, so it stays usable and its destructor does not free the
// text taken here.
TString::TString(TString&& other) noexcept : text(other.text), length(other.length) {
    other.text = NewText(nullptr, 0);
    other.length = 0;
}

TString::~TString() { delete[] text; }

// Becomes the owner of buf, which must come from new[] and have its zero at index len. The old
// text dies here, so callers finish reading from it before the call.
void TString::Take(char* buf, int32_t len) {
    delete[] text;
    text = buf;
    length = len;
}

TString& TString::operator=(const TString& other) {
    if (this != &other) Take(NewText(other.text, other.length), other.length);
    return *this;
}

// Swapping needs no allocation; the former text of this string lives on in other until that is
// changed or destroyed.
TString& TString::operator=(TString&& other) noexcept {
    if (this != &other) {
        std::swap(text, other.text);
        std::swap(length, other.length);
    }
    return *this;
}

TString& TString::Assign(const char* s) {
    int32_t n = s ? static_cast<int32_t>(std::strlen(s)) : 0;
    Take(NewText(s, n), n); // copy first: s may point into our own text
    return *this;
}

// Null data or a negative count gives an empty string. Stopping at a zero keeps length equal to
// strlen: "ab\0cd" with n = 5 gives length 2.
TString& TString::AssignBytes(const char* data, int32_t n) {
    if (n < 0 || !data) n = 0;
    int32_t len = 0;
    while (len < n && data[len]) ++len;
    Take(NewText(data, len), len);
    return *this;
}

// Both parts are copied before Take runs, so s += s works; other.length is then the very field
// Take overwrites.
TString& TString::operator+=(const TString& other) {
    int32_t n = length + other.length;
    char* buf = new char[static_cast<size_t>(n) + 1];
    std::memcpy(buf, text, static_cast<size_t>(length));
    std::memcpy(buf + length, other.text, static_cast<size_t>(other.length));
    buf[n] = 0;
    Take(buf, n);
    return *this;
}

// The temporary holds its own copy, so s may be a piece of this string.
TString& TString::operator+=(const char* s) {
    if (!s) return *this;
    return *this += TString(s);
}

TString operator+(const TString& a, const TString& b) {
    TString r(a);
    r += b;
    return r;
}

TString operator+(const TString& a, const char* b) {
    TString r(a);
    r += b;
    return r;
}

// Equal lengths are required first, so memcmp stays within both buffers.
bool TString::operator==(const TString& other) const {
    return length == other.length && std::memcmp(text, other.text, static_cast<size_t>(length)) == 0;
}

bool TString::operator==(const char* s) const {
    if (!s) return length == 0;
    return std::strcmp(text, s) == 0;
}

int TString::ToInt() const {
    // "%d" scanning: white space, an optional sign, decimal digits. Done by hand because "%d" on a
    // number out of range is undefined; such a number saturates here.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // One sign at most is consumed: "--5" stops at the second '-' and gives 0.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Capping after each digit keeps v * 10 far from 64-bit overflow however many digits
        // follow. The cap is 2147483648, one above INT32_MAX, so that negation can reach
        // INT32_MIN; a positive value is lowered to INT32_MAX below.
        if (v > static_cast<int64_t>(INT32_MAX) + 1) v = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int>(v);
}

int TString::CompareNoCase(const TString& other) const {
    // Folding ASCII letters only, independent of the process locale.
    const unsigned char* a = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(other.text);
    // The terminating zero takes part in the comparison, so a prefix sorts first: for "abc" and
    // "abcd" the last step compares 0 with 'd'.
    for (;; ++a, ++b) {
        int ca = (*a >= 'A' && *a <= 'Z') ? *a + 32 : *a;
        int cb = (*b >= 'A' && *b <= 'Z') ? *b + 32 : *b;
        if (ca != cb || ca == 0) return ca - cb;
    }
}

int TString::Find(const char* sub, int start) const {
    // Refusing start == length means that an empty text finds nothing. The index returned counts
    // from the start of the text.
    if (start < 0 || start >= length || !sub || !*sub) return -1;
    const char* p = std::strstr(text + start, sub);
    return p ? static_cast<int>(p - text) : -1;
}

void TString::Delete(int pos, int count) {
    if (pos < 0 || pos >= length || count <= 0) return;
    // Clipping by subtraction cannot overflow, whereas pos + count could for a large count.
    if (count > length - pos) count = length - pos;
    int32_t n = length - count;
    char* buf = new char[static_cast<size_t>(n) + 1];
    std::memcpy(buf, text, static_cast<size_t>(pos));
    std::memcpy(buf + pos, text + pos + count, static_cast<size_t>(length - pos - count));
    buf[n] = 0;
    Take(buf, n);
}

TString TString::Trim() const {
    // As signed char the bytes 0x80 to 0xFF are negative, so they count as blanks together with 0
    // to 32.
    auto blank = [](char c) { return static_cast<signed char>(c) <= 32; };
    int32_t end = length;
    while (end > 0 && blank(text[end - 1])) --end;
    // begin stops at end, so a text of nothing but blanks gives length 0 and not a negative one.
    int32_t begin = 0;
    while (begin < end && blank(text[begin])) ++begin;
    TString r;
    r.Take(NewText(text + begin, end - begin), end - begin);
    return r;
}

TString TString::SubString(int start, int count) const {
    TString r;
    if (start < 0 || start >= length || count < 0) return r;
    int32_t n = length - start;
    // The count is clipped to what is left: SubString(2, 100) of "abcdef" gives 4 characters.
    if (n > count) n = count;
    r.Take(NewText(text + start, n), n);
    return r;
}

TwString TString::ToWide() const {
    std::u16string w = plat::Cp1251ToUtf16(std::string_view(text, static_cast<size_t>(length)));
    return TwString(w.c_str());
}

TString TString::ToUpper() {
    // Working in place is possible because a letter takes one byte in either case: 0xB8 is U+0451,
    // its capital U+0401 is 0xA8. A result without a byte in the code page leaves the old byte.
    for (int32_t i = 0; i < length; ++i) {
        const char16_t u = UpperCaseUnit(plat::Cp1251ToUnicode(static_cast<uint8_t>(text[i])));
        const int b = plat::UnicodeToCp1251(u);
        if (b >= 0) text[i] = static_cast<char>(b);
    }
    return *this;
}

// ---- TwString

TwString::TwString() : text(NewWide(nullptr, 0)), length(0) {}

TwString::TwString(const char16_t* s) : text(NewWide(s, WideLen(s))), length(WideLen(s)) {}

TwString::TwString(const TwString& other) : text(NewWide(other.text, other.length)), length(other.length) {}

TwString::TwString(TwString&& other) noexcept : text(other.text), length(other.length) {
    other.text = NewWide(nullptr, 0);
    other.length = 0;
}

TwString::TwString(int value) : text(nullptr), length(0) {
    // The longest value, "-2147483648", needs 11 characters and the zero. The loop below runs to n
    // inclusive to copy that zero as well.
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%d", value);
    text = new char16_t[static_cast<size_t>(n) + 1];
    for (int i = 0; i <= n; ++i) text[i] = static_cast<char16_t>(static_cast<unsigned char>(buf[i]));
    length = n;
}

TwString::~TwString() { delete[] text; }

void TwString::Take(char16_t* buf, int32_t len) {
    delete[] text;
    text = buf;
    length = len;
}

TwString& TwString::operator=(const TwString& other) {
    if (this != &other) Take(NewWide(other.text, other.length), other.length);
    return *this;
}

TwString& TwString::operator=(TwString&& other) noexcept {
    if (this != &other) {
        std::swap(text, other.text);
        std::swap(length, other.length);
    }
    return *this;
}

TwString& TwString::Assign(const char16_t* s) {
    int32_t n = WideLen(s);
    Take(NewWide(s, n), n);
    return *this;
}

bool TwString::operator==(const TwString& other) const {
    return length == other.length &&
           std::memcmp(text, other.text, static_cast<size_t>(length) * sizeof(char16_t)) == 0;
}

// Compares through a temporary, so null equals an empty string.
bool TwString::operator==(const char16_t* s) const { return *this == TwString(s); }

TString TwString::ToNarrow() const {
    std::string n = plat::Utf16ToCp1251(std::u16string_view(text, static_cast<size_t>(length)));
    return TString(n.c_str());
}

TwString& TwString::operator+=(const TwString& other) {
    const int32_t n = length + other.length;
    char16_t* buf = new char16_t[static_cast<size_t>(n) + 1];
    std::memcpy(buf, text, static_cast<size_t>(length) * sizeof(char16_t));
    std::memcpy(buf + length, other.text, static_cast<size_t>(other.length) * sizeof(char16_t));
    buf[n] = 0;
    Take(buf, n);
    return *this;
}

TwString& TwString::Append(const char16_t* s) {
    if (s) *this += TwString(s); // copy first: s may point into our own text
    return *this;
}

TwString TwString::AppendText(const char16_t* s) const {
    TwString r(*this);
    r.Append(s);
    return r;
}

TwString operator+(const TwString& a, const TwString& b) {
    TwString r(a);
    r += b;
    return r;
}

// Blanks, signs and digits are ASCII and survive the narrowing, so the rules of TString::ToInt
// hold here too.
int TwString::ToInt() const { return ToNarrow().ToInt(); }

double TwString::ToDouble() const {
    // "%lf" scanning without the process locale: white space, a sign, then the number.
    const TString n = ToNarrow();
    const char* p = n.text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char* end = n.text + n.length;
    bool negative = false;
    // from_chars skips no white space and takes no plus sign, so both are consumed beforehand.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // from_chars does accept a minus, so without this test "--5" would be read as a number.
    if (*p == '+' || *p == '-') return 0.0; // one sign only
    double v = 0.0;
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return 0.0;
    return negative ? -v : v;
}

int TwString::CompareNoCase(const TwString& other) const {
    for (int32_t i = 0;; ++i) {
        // Past its end a string reads as 0, so the shorter of two otherwise equal strings sorts
        // first.
        const int a = i < length ? LowerCaseUnit(text[i]) : 0;
        const int b = i < other.length ? LowerCaseUnit(other.text[i]) : 0;
        if (a != b || a == 0) return a - b;
    }
}

int TwString::Find(const char16_t* pattern) const {
    if (!pattern) return -1;
    int32_t n = 0;
    while (pattern[n]) ++n;
    // Goes from the right, with pos + n never beyond length. A pattern longer than the text starts
    // at a negative pos and skips the loop; an empty one matches at once at pos = length.
    for (int32_t pos = length - n; pos >= 0; --pos)
        if (std::memcmp(text + pos, pattern, static_cast<size_t>(n) * sizeof(char16_t)) == 0) return pos;
    return -1;
}

void TwString::SubString(int pos, int count) {
    if (pos < 0 || pos >= length || count <= 0) return;
    if (count > length - pos) count = length - pos;
    // For "a.sor.sor" with pos 5 and count 4, n is 5 and the tail copied below is empty.
    const int32_t n = length - count;
    char16_t* buf = new char16_t[static_cast<size_t>(n) + 1];
    std::memcpy(buf, text, static_cast<size_t>(pos) * sizeof(char16_t));
    std::memcpy(buf + pos, text + pos + count, static_cast<size_t>(length - pos - count) * sizeof(char16_t));
    buf[n] = 0;
    Take(buf, n);
}
