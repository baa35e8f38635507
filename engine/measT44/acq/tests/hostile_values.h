#pragma once
// Seeded picks of hostile field values for the sanitizer runs of the record's operations.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>

class HostileValues {
public:
    explicit HostileValues(uint64_t seed) : rng(seed) {}

    template <class T> T Pick(std::initializer_list<T> values) {
        std::uniform_int_distribution<size_t> d(0, values.size() - 1);
        return *(values.begin() + d(rng));
    }
    uint32_t Random() { return static_cast<uint32_t>(rng()); }
    // Counts at the edges of their range, plausible ones and random ones.
    uint32_t Count() {
        return Pick<uint32_t>(
            {0, 1, 2, 500, 1000, 100000, 1000000, UINT32_MAX / 2, UINT32_MAX - 1, UINT32_MAX, Random()});
    }
    double Real() {
        return Pick<double>({0.0, -1.0, 1.0, 0.1, 0.5, 10.0, 1e-300, 1e300, -1e300,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()});
    }

private:
    std::mt19937_64 rng;
};
