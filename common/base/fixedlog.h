#pragma once
// 5 x log10 in fixed point, as the handheld builds compute it.

// value: 1e-4 or more (callers pass values above 2). Result in dB.
float FixedLog10Times5(float value);
