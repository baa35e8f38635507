#pragma once
// The checks of the handheld program's own code: a condition that does not hold ends the program with a
// report, rather than an error code that callers would have to pass on.
#include <source_location>

// Shows "<condition>\nFile: <file>\nLine: <line>\nApplication will be closed" in an error box titled
// "Unrecoverable error" (the box the program installed, else the standard error stream), then ends the
// process with exit code 1. Texts are code page 1251.
[[noreturn]] void ReportFatalError(const char* condition, const char* file, int line);

// Fatal with `condition` (the text of the check) unless `ok`.
inline void Verify(bool ok, const char* condition, std::source_location where = std::source_location::current()) {
    if (!ok) ReportFatalError(condition, where.file_name(), static_cast<int>(where.line()));
}
