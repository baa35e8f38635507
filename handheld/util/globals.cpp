/*
 * Defines the two service pointers, null until the application assigns them.
 */
#include "handheld/util/globals.h"

TLogFile* g_pLogFile = nullptr;
TDistanceUnit* g_pDistanceUnit = nullptr;
