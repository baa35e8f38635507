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

    TString ToNarrow() const;

private:
    void Take(char16_t* buf, int32_t len);
};
