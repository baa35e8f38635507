/*
 * Helpers for command-line programs: they classify words, parse numbers and write usage and error
 * messages. Text that came from outside passes through Shown, which turns control characters into
 * visible escapes, before Line or Say writes it; program names and usage texts are written as they
 * are. The error functions return the exit status, so a caller can end with their result.
 */
#include "platform/core/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat::cli {
namespace {

void Put(std::FILE* f, std::string_view text) {
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), f);
}

// The words of a message hold what was typed or named (an option, a value, a file): shown, never raw.
void Line(std::string_view program, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    Put(stderr, program);
    Put(stderr, ": ");
    Put(stderr, Shown(a));
    Put(stderr, Shown(b));
    Put(stderr, Shown(c));
    Put(stderr, "\n");
}

int WithUsage(std::string_view usage) {
    Put(stderr, usage);
    if (!usage.empty() && usage.back() != '\n')
        Put(stderr, "\n");
    std::fflush(stderr);
    return kUsageStatus;
}

} // namespace

bool IsHelp(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

bool EndsOptions(std::string_view arg) {
    return arg == "--";
}

// A lone "-" is not an option, and neither is "-5". Only a digit right after the dash marks a
// number, so "-.5" counts as an option.
bool IsOption(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

std::string Shown(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    // Byte 0x1B becomes the four characters "\x1b". A backslash in the input is not escaped, so
    // the result cannot be turned back into the original text.
    auto escape = [&](unsigned char c) {
        shown += "\\x";
        shown += kHex[c >> 4];
        shown += kHex[c & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // UTF-8 writes U+0080..U+009F as 0xC2 and a second byte 0x80..0x9F. Both bytes are escaped
        // as a pair, and the index moves past the second.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        // A byte 0x80..0x9F that no lead byte before it opened is a C1 control to an 8-bit terminal.
        const bool lone =
            c >= 0x80 && c <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80);
        if (c1) {
            escape(c);
            escape(static_cast<unsigned char>(text[++i]));
        } else if (c < 0x20 || c == 0x7F || lone) {
            // A byte such as 0x9B after 0xD0 is part of the letter "Л" and must stay; at the start
            // or after ASCII it is escaped.
            escape(c);
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string ShownLines(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    // Text is cut at line breaks and tabs, each piece goes through Shown and the separator is put
    // back. For "a\nb" the pieces start at 0 and 2, and the next start, 4, ends the loop. A
    // carriage return is not a separator, so it is escaped.
    for (size_t from = 0; from <= text.size();) {
        const size_t stop = text.find_first_of("\n\t", from);
        const size_t to = stop == std::string_view::npos ? text.size() : stop;
        shown += Shown(text.substr(from, to - from));
        if (to < text.size())
            shown += text[to];
        from = to + 1;
    }
    return shown;
}

int Say(std::FILE* f, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf only measures and uses up args, so the second needs this copy, made
    // beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    // One byte extra for the terminating NUL that vsnprintf writes; the resize below drops it
    // again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<size_t>(n));
    const std::string shown = ShownLines(text);
    // The count is of bytes after escaping, so a formatted 0x1B adds 4. A short write gives -1.
    return std::fwrite(shown.data(), 1, shown.size(), f) == shown.size() ? static_cast<int>(shown.size()) : -1;
}

int Help(std::string_view usage) {
    Put(stdout, usage);
    if (!usage.empty() && usage.back() != '\n')
        Put(stdout, "\n");
    // A usage that did not reach its reader (a full disk, a closed pipe) is no success.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    // Saved before Line runs, as its writes may change errno. The stream's error flag can be set
    // while errno is 0, and EIO then stands in as the reason.
    const int error = errno;
    Line(program_invocation_short_name,
         "the usage could not be written: ", std::strerror(error ? error : EIO));
    return 1;
}

int UnknownOption(std::string_view program, std::string_view option, std::string_view usage) {
    Line(program, "unknown option ", option);
    return WithUsage(usage);
}

int MissingValue(std::string_view program, std::string_view option, std::string_view usage) {
    Line(program, option, " needs a value");
    return WithUsage(usage);
}

int BadValue(std::string_view program, std::string_view option, std::string_view value, std::string_view wanted) {
    Put(stderr, program);
    Put(stderr, ": ");
    Put(stderr, Shown(option));
    Put(stderr, " ");
    // Line writes its first argument raw, so the value, standing in the program's place, must go
    // through Shown here.
    Line(Shown(value), wanted);
    std::fflush(stderr);
    return kUsageStatus;
}

int UsageError(std::string_view program, std::string_view text, std::string_view usage) {
    Line(program, text);
    return WithUsage(usage);
}

bool Number(const std::string& text, double lo, double hi, double& value) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would reject good
    // input.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // An empty text leaves end at the start, and "12x" leaves it on the "x"; both fail. value is
    // overwritten even then (12 for "12x"), so it counts only when the result is true.
    return errno == 0 && end && *end == '\0' && end != text.c_str() && std::isfinite(value) && value >= lo &&
           value <= hi;
}

} // namespace plat::cli
