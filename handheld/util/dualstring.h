#pragma once
// A text held both as 8-bit (code page 1251) and as wide characters, each side with its own token
// reader; and the reader of the "/"-separated value lists the measurement engine answers with.
#include "common/base/tstring.h"

#include <string_view>
#include <vector>

class CDualString {
public:
    // Null gives the empty text on both sides.
    explicit CDualString(const char* text);
    explicit CDualString(const char16_t* text);
    CDualString(const CDualString&) = delete;
    CDualString& operator=(const CDualString&) = delete;
    ~CDualString() = default;

    // The next token of that side, cut out in place, or null when none is left: tokens are separated by
    // spaces, a quoted token keeps its quotes (the rule of TCommandLine).
    char* NextToken();
    char16_t* NextTokenW();

    // Field `index` of a list "/a/b/c" (the text begins with the separator). The last field ends at its
    // first space and, when it has none and the index is not 0, at its first "-". Empty when there is no
    // such field.
    static TString GetField(const TString& text, int index);
    static TwString GetFieldW(const TwString& text, int index);
    // The fields GetField reads, from index 0, before the first empty one.
    static int FieldCount(const TString& text);
    static int FieldCountW(const TwString& text);

private:
    void Init(std::string_view narrow, std::u16string_view wide);

    std::vector<char> narrow_;
    std::vector<char16_t> wide_;
    char* narrowNext_;
    char16_t* wideNext_;
};
