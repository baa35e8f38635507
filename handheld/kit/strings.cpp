/*
 * Fills one table from the two UTF-8 arrays at its first use and hands its texts out as QString,
 * as UTF-16 or through the resource-string hook.
 */
#include "handheld/kit/strings.h"

#include "common/lang/strings.h"
#include "platform/core/cp1251.h"
#include "platform/ui/text.h"

#include <mutex>

namespace hh {

TStringResource& HandheldStrings() {
    static TStringResource strings;
    static std::once_flag once;
    // A second thread arriving during the first fill waits here, so a half-filled table is not
    // handed out.
    std::call_once(once, [] {
        for (size_t i = 0; i < kHandheldStringCount; ++i)
            strings.AddString(kHandheldStrings[i].id, plat::Utf8ToCp1251(kHandheldStrings[i].text).c_str());
        for (size_t i = 0; i < kViewStringCount; ++i)
            strings.AddString(kViewStrings[i].id, plat::Utf8ToCp1251(kViewStrings[i].text).c_str());
    });
    return strings;
}

QString Str(int id) { return FromCp1251(HandheldStrings().GetString(id).text); }

CString StrW(int id) {
    const TString text = HandheldStrings().GetString(id);
    return plat::Cp1251ToUtf16(std::string_view(text.text, static_cast<size_t>(text.length)));
}

void InstallHandheldStrings() {
    SetResourceStrings([](int id) -> std::optional<CString> {
        // Find gives null for an unknown number, which becomes nullopt and stays distinct from an
        // empty text.
        const TString* text = HandheldStrings().Find(id);
        if (!text) return std::nullopt;
        return plat::Cp1251ToUtf16(std::string_view(text->text, static_cast<size_t>(text->length)));
    });
}

} // namespace hh
