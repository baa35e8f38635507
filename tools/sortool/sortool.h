#pragma once
// The developer tool over the trace object: dump a SOR file, load and save it again, and (later) analyse
// it. Kept apart from main() so tests can run it.
#include <cstdio>

// Exit codes.
enum : int {
    SORTOOL_OK = 0,
    SORTOOL_FAILED = 1,        // the file did not load, or the result could not be written
    SORTOOL_UNAVAILABLE = 2,   // a command that this build does not have yet
    SORTOOL_USAGE = 64,
};

int SorToolMain(int argc, const char* const* argv, FILE* out, FILE* err);
