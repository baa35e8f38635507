#pragma once
// The system's diagnostic log. Modules write through the virtual operations only, so their order is
// shared with every module and must not change.
#include <cstdint>
#include <cstdio>

class TLogFile {
public:
    int32_t isOpen = 0;
    int32_t errorsOn = 1;
    int32_t messagesOn = 1;
    int32_t warningsOn = 1;
    FILE* file = nullptr;
    int32_t headerWritten = 0;
    int32_t echo = 0;
    // Time text of the handheld programs ("dd.mm.yyyy hh:mm:ss'mmm") instead of the ctime form.
    int32_t handheldTime = 0;

    // newFile non-zero: truncate; zero: append. echo 1: levelled lines also go to stderr.
    TLogFile(const char* path, int newFile, int echoLines);
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    virtual void SetLevels(uint8_t mask); // 1 errors, 2 warnings, 4 messages
    virtual void Error(char source, const char* text, const char* detail);
    virtual void Message(char source, const char* text, const char* detail);
    virtual void Warning(char source, const char* text, const char* detail);
    virtual void Value(const char* name, int32_t value);
    virtual void Text(const char* a, const char* b);

private:
    void Line(char level, char source, const char* text, const char* detail);
};
