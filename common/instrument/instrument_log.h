#pragma once
// Where the instrument records report what they corrected while reading (clamped values, ignored
// counts). A module hands over its host's log once it has one; without it nothing is written.
class TLogFile;

namespace instrument {

void SetLog(TLogFile* log);
TLogFile* Log();

// A warning line with category 'U' when a log is set.
void Warn(const char* text, const char* detail);

} // namespace instrument
