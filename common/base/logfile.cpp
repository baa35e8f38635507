/*
 * Writes a diagnostic log through a C stream, one line at a time. The constructor tries once to
 * open the path and keeps the outcome in isOpen, which is checked before anything is written.
 * Error, Warning and Message test their own switch and then share Line, which adds the time and,
 * before the first such line, a header. Value and Text go around the switches, the time and the
 * header.
 */
#include "common/base/logfile.h"

#include "platform/core/clock.h"
#include "platform/core/replace_file.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string TimeText(bool handheld) {
    const int64_t ms = plat::NowUnixMs();
    int64_t sec = ms / 1000;
    int64_t milli = ms % 1000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ms
    // becomes second -1 and 999 ms.
    if (milli < 0) {
        milli += 1000;
        --sec;
    }
    std::tm tm = plat::ToLocalTm(sec);
    char buf[64];
    if (handheld) {
        std::snprintf(buf, sizeof buf, "%02d.%02d.%d %02d:%02d:%02d'%03d", tm.tm_mday, tm.tm_mon + 1,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(milli));
        return buf;
    }
    char at[64];
    if (!asctime_r(&tm, at)) return {};
    std::string s = at;
    // asctime_r ends its text with a newline, which would break the log line after the time.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Only a plain file is written, opened without waiting (a pipe under the name would hold the program at
// its start); in a program that writes nothing through links, a link under the name is not opened.
FILE* OpenLog(const char* path, bool newFile) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (newFile ? O_TRUNC : O_APPEND);
    if (!plat::LinksFollowed()) flags |= O_NOFOLLOW;
    const int fd = ::open(path, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    // F_SETFL replaces the status flags: it drops O_NONBLOCK now that the file is known to be
    // plain, and has to name O_APPEND again or appending would be lost.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, newFile ? 0 : O_APPEND) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, newFile ? "w" : "a");
    // A failed fdopen leaves the descriptor with the caller; after a successful one, fclose in the
    // destructor closes it.
    if (!file) ::close(fd);
    return file;
}

} // namespace

TLogFile::TLogFile(const char* path, int newFile, int echoLines) : echo(echoLines) {
    if (path && *path) file = OpenLog(path, newFile != 0);
    isOpen = file ? 1 : 0;
}

TLogFile::~TLogFile() {
    if (file) std::fclose(file);
}

// Replaces all three switches at once; higher bits are ignored, so 0xF8 turns everything off.
void TLogFile::SetLevels(uint8_t mask) {
    errorsOn = (mask & 1) ? 1 : 0;
    warningsOn = (mask & 2) ? 1 : 0;
    messagesOn = (mask & 4) ? 1 : 0;
}

void TLogFile::Line(char level, char source, const char* text, const char* detail) {
    if (!isOpen) return;
    if (!detail) detail = "";
    if (!text) text = "";
    const std::string t = TimeText(handheldTime != 0);
    if (!headerWritten) {
        static const char dashes[] = "-------------------------------------------------------------\n";
        std::fputs(dashes, file);
        std::fprintf(file, "%s\n\n", t.c_str());
        std::fputs(dashes, file);
        headerWritten = 1;
    }
    std::fprintf(file, "%s  %c %c\t %s %s\n", t.c_str(), source, level, text, detail);
    std::fflush(file);
    // Any value other than 1 means no echo, and the header is not echoed.
    if (echo == 1) {
        std::fprintf(stderr, "%s  %c %c\t %s %s\n", t.c_str(), source, level, text, detail);
        std::fflush(stderr);
    }
}

void TLogFile::Error(char source, const char* text, const char* detail) {
    if (errorsOn) Line('E', source, text, detail);
}

void TLogFile::Message(char source, const char* text, const char* detail) {
    if (messagesOn) Line('M', source, text, detail);
}

void TLogFile::Warning(char source, const char* text, const char* detail) {
    if (warningsOn) Line('W', source, text, detail);
}

void TLogFile::Value(const char* name, int32_t value) {
    if (!isOpen) return;
    std::fprintf(file, "%s = %ld\n", name ? name : "", static_cast<long>(value));
    std::fflush(file);
}

void TLogFile::Text(const char* a, const char* b) {
    if (!isOpen) return;
    std::fprintf(file, "%s %s\n", a ? a : "", b ? b : "");
    std::fflush(file);
}
