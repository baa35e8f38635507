#pragma once
// Whether a trace's key-event totals hold a measured figure: 0 is what a file holds when none was measured,
// and a value no link can give (a loss below -100 dB or above 200 dB, an ORL at the field's largest value)
// is a filler some instruments store in its place.
#include "common/sor/sorevents.h"

#include <cstdint>

inline bool HasEndToEndLoss(const TSorBlockKeyEvents& e) { return e.EEL != 0 && e.EEL >= -100000 && e.EEL <= 200000; }
inline bool HasReturnLoss(const TSorBlockKeyEvents& e) { return e.ORL != 0 && e.ORL != UINT16_MAX; }
