/*
 * Converts between QString and the byte strings of the program through UTF-16 or UTF-8. A null
 * pointer gives a null QString. ToStoredText uses FromStoredText as its judge: bytes are right
 * when they decode to the shown text.
 */
#include "platform/ui/text.h"

#include "platform/core/cp1251.h"

QString FromCp1251(const char* text) {
    if (!text)
        return QString();
    const std::u16string w = plat::Cp1251ToUtf16(text);
    return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}

std::string ToCp1251(const QString& text) {
    // The explicit length carries embedded NUL characters across too.
    const std::u16string w(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
    return plat::Utf16ToCp1251(w);
}

QString FromLocal8(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

std::string ToLocal8(const QString& path) {
    return path.toUtf8().toStdString();
}

QString FromStoredText(const char* text) {
    if (!text)
        return QString();
    const std::u16string w = plat::StoredTextToUtf16(text);
    return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}

std::string ToStoredText(const QString& text, const char* stored) {
    const char* before = stored ? stored : "";
    if (FromStoredText(before) == text)
        return before;
    const std::string utf8 = text.toUtf8().toStdString();
    if (plat::LooksLikeUtf8(before))
        return utf8;
    // Code page 1251 as the format has it, unless it would lose characters or read back as UTF-8.
    const std::string narrow = ToCp1251(text);
    // A character turned into '?' shows up here: "é" becomes "?", which does not read back as "é",
    // so UTF-8 is returned.
    return FromStoredText(narrow.c_str()) == text ? narrow : utf8;
}
