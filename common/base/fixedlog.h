#pragma once
// 5 x log10 in fixed point, as the handheld builds compute it: a 65-entry table of 5 x log10(1 + k/64)
// in units of 1e-5 and a linear interpolation between its entries, 256 steps each.
#include <cstdint>

// t[k] = trunc(log10(1 + k / 64) x 500000). The first entry holds -1 until the table is built.
extern int32_t g_FiveLog10Table[65];

// Builds the table once; safe to call from any thread, and cheap once built.
void InitFiveLog10Table();

// 5 x log10(n) in units of 1e-5 for an integer n of 1 or more (0 counts as 1).
int32_t FiveLog10OfInteger(uint32_t n);

// value: 1e-4 or more (callers pass values above 2). Result in dB.
float FixedLog10Times5(float value);

// 5 x log10(x) in units of 1e-5 for 1 <= x < 2.1e13; values above 2e9 are divided by 10000 first.
int32_t FiveLog10FixedUnits(float x);

// 5 x log10(x) for 1e-4 <= x < 2.1e13, with a second reduction (x 10000) below 4000.
float FiveLog10Float(float x);
