#pragma once
// Pairs of a sensitive record A and a coarse record B for the joining tests.
#include "engine/measT44/acq/tests/acq_fixture.h"

struct Pair {
    TAcqTrace a, b;
};

// Both records on one ceiling with their header as an uncorrected read-out leaves it; B's scale sets
// the nominal ratio r0 = aScale / bScale.
inline Pair MakePair(std::vector<uint32_t> a, std::vector<uint32_t> b, uint32_t ceiling, uint32_t zeroA,
                     uint32_t zeroB, double bScale, double aScale = 1.0) {
    Pair p{WindowOnly(std::move(a)), WindowOnly(std::move(b))};
    p.a.Ceiling = p.b.Ceiling = ceiling;
    p.a.ZeroLevel = zeroA;
    p.b.ZeroLevel = zeroB;
    p.a.Scale = aScale;
    p.b.Scale = bScale;
    p.a.CorrectNonlinearity(0.0f, 0.0f, 0);
    p.b.CorrectNonlinearity(0.0f, 0.0f, 0);
    return p;
}
