#pragma once
// The developer tool over the trace object: dump a SOR file, load and save it again, and (later) analyse
// it. Kept apart from main() so tests can run it.
#include "platform/core/cli.h"

#include <cstdio>

// Exit codes.
enum : int {
    SORTOOL_OK = 0,
    SORTOOL_FAILED = 1,        // the file did not load, or the result could not be written
    SORTOOL_USAGE = plat::cli::kUsageStatus, // a command line it does not understand
    SORTOOL_UNAVAILABLE = 3,   // a command that this build does not have (the analysis module missing)
};

int SorToolMain(int argc, const char* const* argv, FILE* out, FILE* err);
