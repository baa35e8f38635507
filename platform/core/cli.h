#pragma once
// The command-line convention every program shares: --help prints the usage on stdout and ends with 0;
// an unknown option, a missing value or a bad one is named on stderr and ends with kUsageStatus.
#include <cstdio>
#include <string>
#include <string_view>

namespace plat::cli {

// The exit status of a command line that is not understood.
constexpr int kUsageStatus = 2;

// "--help" or "-h".
bool IsHelp(std::string_view arg);
// "--": every word after it is an operand, even one that begins with "-".
bool EndsOptions(std::string_view arg);
// A word that looks like an option: "-" and more, not a negative number.
bool IsOption(std::string_view arg);

// The whole text read as a finite number within [lo, hi].
bool Number(const std::string& text, double lo, double hi, double& value);

// `text` (a file name, an argument) as it may go to a terminal: control characters, C0, DEL and C1 (as
// UTF-8 or as lone bytes), become "\xNN", so that no name can move the cursor or recolour the screen.
std::string Shown(std::string_view text);
// `text` shown as `Shown` does, but its own line breaks and tabs kept: for a listing or a message that holds
// names and values read from outside.
std::string ShownLines(std::string_view text);
// fprintf to `f`, what it formats shown by `ShownLines`; returns what fprintf would.
int Say(std::FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints the usage on stdout; returns 0, or 1 (the reason on stderr) when it could not be written.
int Help(std::string_view usage);
// "PROGRAM: unknown option OPTION", then the usage, on stderr; returns kUsageStatus.
int UnknownOption(std::string_view program, std::string_view option, std::string_view usage);
// "PROGRAM: OPTION needs a value", then the usage, on stderr; returns kUsageStatus.
int MissingValue(std::string_view program, std::string_view option, std::string_view usage);
// "PROGRAM: OPTION VALUE: WANTED" on stderr (e.g. "atmsim: --contrast 300: a number from 0 to 255");
// returns kUsageStatus.
int BadValue(std::string_view program, std::string_view option, std::string_view value, std::string_view wanted);
// "PROGRAM: TEXT", then the usage, on stderr; returns kUsageStatus.
int UsageError(std::string_view program, std::string_view text, std::string_view usage);

} // namespace plat::cli
