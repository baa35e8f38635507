#pragma once
// Seeded random numbers with a fixed algorithm, so a seed gives the same trace on every build:
// splitmix64 to expand the seed, xoshiro256** for the stream, Box-Muller for normal deviates.
// (std::normal_distribution is not used: its output differs between standard libraries.)
#include <cstdint>

namespace sim::fibre {

// One step of splitmix64: advances `state` and returns the next output.
uint64_t SplitMix64(uint64_t& state);

class Xoshiro256 {
public:
    explicit Xoshiro256(uint64_t seed);
    uint64_t Next();
    // Uniform in [0, 1), 53 random bits.
    double Uniform();

private:
    uint64_t s[4];
};

// Standard normal deviates from pairs of uniforms; the second deviate of each pair is kept for the
// next call.
class GaussianSource {
public:
    explicit GaussianSource(uint64_t seed) : rng(seed) {}
    double Next();

private:
    Xoshiro256 rng;
    double spare = 0.0;
    bool hasSpare = false;
};

} // namespace sim::fibre
