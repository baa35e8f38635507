#pragma once
// The developer tool that judges the automatic analysis on many generated variants of the trace shapes
// it must read right (see tools/shapes). Kept apart from main() so tests can run it.
#include <cstdio>

// Exit codes: 0 every variant passed, 1 one or more failed, 2 (the usage status) a command line it does
// not understand.
int ShapeSweepMain(int argc, const char* const* argv, FILE* out, FILE* err);
