/*
 * Keeps a text in both CP1251 and UTF-16, whichever of the two it was built from, and reads single
 * fields out of slash-separated strings. The narrow and wide functions share the templates Field
 * and Count, so both follow the same rules.
 */
#include "handheld/util/dualstring.h"

#include "common/base/cmdline.h"
#include "platform/core/cp1251.h"

#include <string>
#include <string_view>

namespace {

// The first character is skipped unread. In "/ab/cd-1", index 0 gives "ab" and index 1 gives "cd".
// Only the last field is cut at a space or, unless it is field 0, at a hyphen if it has no space.
// An index out of range gives an empty result.
template <class Ch> std::basic_string<Ch> Field(std::basic_string_view<Ch> t, int index) {
    if (t.empty() || index < 0) return {};
    int count = 1;
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i] == Ch('/')) ++count;
    if (index > count - 1) return {};
    size_t start = 1;
    for (int k = 0; k < index; ++k) start = t.find(Ch('/'), start) + 1;
    if (start >= t.size()) return {};
    const size_t slash = t.find(Ch('/'), start);
    if (slash != std::basic_string_view<Ch>::npos) return std::basic_string<Ch>(t.substr(start, slash - start));
    std::basic_string_view<Ch> last = t.substr(start);
    size_t end = last.find(Ch(' '));
    if (end == std::basic_string_view<Ch>::npos && index != 0) end = last.find(Ch('-'));
    return std::basic_string<Ch>(last.substr(0, end));
}

template <class Ch> int Count(std::basic_string_view<Ch> t) {
    // Stops at the first empty field, so "/a//b" counts as 1.
    int n = 0;
    while (!Field(t, n).empty()) ++n;
    return n;
}

} // namespace

CDualString::CDualString(const char* text) {
    const std::string_view n = text ? std::string_view(text) : std::string_view();
    Init(n, plat::Cp1251ToUtf16(n));
}

CDualString::CDualString(const char16_t* text) {
    const std::u16string_view w = text ? std::u16string_view(text) : std::u16string_view();
    Init(plat::Utf16ToCp1251(w), w);
}

void CDualString::Init(std::string_view narrow, std::u16string_view wide) {
    narrow_.assign(narrow.begin(), narrow.end());
    narrow_.push_back(0);
    wide_.assign(wide.begin(), wide.end());
    wide_.push_back(0);
    // Taken after the terminators are added, because push_back may move the buffers.
    narrowNext_ = narrow_.data();
    wideNext_ = wide_.data();
}

char* CDualString::NextToken() { return CutNextToken(narrowNext_); }
char16_t* CDualString::NextTokenW() { return CutNextToken(wideNext_); }

TString CDualString::GetField(const TString& text, int index) {
    return TString(Field(std::string_view(text.text, static_cast<size_t>(text.length)), index).c_str());
}

TwString CDualString::GetFieldW(const TwString& text, int index) {
    return TwString(Field(std::u16string_view(text.text, static_cast<size_t>(text.length)), index).c_str());
}

int CDualString::FieldCount(const TString& text) {
    return Count(std::string_view(text.text, static_cast<size_t>(text.length)));
}

int CDualString::FieldCountW(const TwString& text) {
    return Count(std::u16string_view(text.text, static_cast<size_t>(text.length)));
}
