#pragma once
// Deep-copying text values: TString holds code page 1251 text, TwString UTF-16.
#include <cstdint>

class TwString;

class TString {
public:
    char* text;     // owned; characters and one zero byte; never null
    int32_t length; // characters before the zero

    TString();
    TString(const char* s);
    TString(const TString& other);
    TString(TString&& other) noexcept;
    ~TString();

    TString& operator=(const TString& other);
    TString& operator=(TString&& other) noexcept;
    TString& operator=(const char* s) { return Assign(s); }
    TString& Assign(const char* s);
    // Sets the text to n bytes of `data` (up to the first zero among them).
    TString& AssignBytes(const char* data, int32_t n);

    TString& operator+=(const TString& other);
    TString& operator+=(const char* s);

    bool operator==(const TString& other) const;
    bool operator==(const char* s) const;
    bool operator!=(const TString& other) const { return !(*this == other); }
    bool operator!=(const char* s) const { return !(*this == s); }

    int ToInt() const;
    int CompareNoCase(const TString& other) const;
    int Find(const char* sub, int start) const;
    void Delete(int pos, int count);
    TString Trim() const;
    TString SubString(int start, int count) const;
    TString Copy() const { return *this; }
    TwString ToWide() const;
    // Upper-cases the text in place (letters of code page 1251, Cyrillic included) and returns a copy.
    TString ToUpper();

    const char* c_str() const { return text; }

private:
    void Take(char* buf, int32_t len);
};

TString operator+(const TString& a, const TString& b);
TString operator+(const TString& a, const char* b);

class TwString {
public:
    char16_t* text; // owned; units and one zero unit; never null
    int32_t length; // UTF-16 units before the zero

    TwString();
    TwString(const char16_t* s);
    TwString(const TwString& other);
    TwString(TwString&& other) noexcept;
    explicit TwString(int value);
    ~TwString();

    TwString& operator=(const TwString& other);
    TwString& operator=(TwString&& other) noexcept;
    TwString& operator=(const char16_t* s) { return Assign(s); }
    TwString& Assign(const char16_t* s);

    bool operator==(const TwString& other) const;
    bool operator==(const char16_t* s) const;

    TwString& operator+=(const TwString& other);
    // Appends the text (null: nothing).
    TwString& Append(const char16_t* s);
    // This string followed by the text; this string is unchanged.
    TwString AppendText(const char16_t* s) const;

    // "%d" and "%lf" readings of the text; 0 when it does not start with a number.
    int ToInt() const;
    double ToDouble() const;
    // Letters compare without case (Latin and Cyrillic); 0 when equal, else negative or positive.
    int CompareNoCase(const TwString& other) const;
    // Index of the last occurrence of the pattern; -1 for null, a longer pattern or none.
    int Find(const char16_t* pattern) const;
    // Removes `count` characters at `pos` in place (count clipped at the end); nothing when pos is
    // outside the string or count is not positive.
    void SubString(int pos, int count);

    TString ToNarrow() const;

private:
    void Take(char16_t* buf, int32_t len);
};

TwString operator+(const TwString& a, const TwString& b);
