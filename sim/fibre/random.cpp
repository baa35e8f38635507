/*
 * Turns one 64-bit seed into a repeatable stream of integers, uniforms and normal deviates; each
 * draw advances stored state, so the number and order of calls decide the result.
 */
#include "sim/fibre/random.h"

#include <cmath>

namespace sim::fibre {

namespace {
// k must be 1 to 63: at 0 the right shift would be by 64 bits, which is undefined.
uint64_t Rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}
} // namespace

uint64_t SplitMix64(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Xoshiro256::Xoshiro256(uint64_t seed) {
    uint64_t state = seed;
    // Successive splitmix64 outputs differ, so the four words are never all zero, a state xoshiro
    // could not leave.
    for (uint64_t& word : s)
        word = SplitMix64(state);
}

uint64_t Xoshiro256::Next() {
    const uint64_t result = Rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return result;
}

double Xoshiro256::Uniform() {
    return static_cast<double>(Next() >> 11) * 0x1.0p-53;
}

double GaussianSource::Next() {
    if (hasSpare) {
        hasSpare = false;
        return spare;
    }
    // u1 in (0, 1] keeps the logarithm finite.
    const double u1 = 1.0 - rng.Uniform();
    const double u2 = rng.Uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double angle = 6.283185307179586 * u2;
    spare = r * std::sin(angle);
    hasSpare = true;
    return r * std::cos(angle);
}

} // namespace sim::fibre
