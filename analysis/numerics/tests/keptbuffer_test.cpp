#include "analysis/numerics/keptbuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// What is kept comes back, the largest first, and is lent to one taker only.
TEST(KeptBuffer, LendsTheLargestKeptOnce) {
    KeptBuffer<std::unique_ptr<double[]>> kept;
    EXPECT_EQ(kept.Take().first, nullptr);

    auto small = std::make_unique<double[]>(10), large = std::make_unique<double[]>(100);
    const double* smallAt = small.get();
    const double* largeAt = large.get();
    kept.Keep(std::move(small), 10);
    kept.Keep(std::move(large), 100);

    auto [first, firstRoom] = kept.Take();
    EXPECT_EQ(first.get(), largeAt);
    EXPECT_EQ(firstRoom, 100u);
    auto [second, secondRoom] = kept.Take();
    EXPECT_EQ(second.get(), smallAt);
    EXPECT_EQ(secondRoom, 10u);
    auto [none, noRoom] = kept.Take();
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(noRoom, 0u);
}

// Once every place is held, a buffer smaller than all of them is dropped, a larger one takes the smallest's place.
TEST(KeptBuffer, KeepsTheLargestWhenFull) {
    KeptBuffer<std::vector<int>> kept;
    for (size_t room : {40u, 10u, 30u, 20u}) kept.Keep(std::vector<int>(room), room);
    kept.Keep(std::vector<int>(5), 5);
    kept.Keep(std::vector<int>(50), 50);
    std::vector<size_t> rooms;
    for (;;) {
        auto [v, room] = kept.Take();
        if (room == 0) break;
        EXPECT_EQ(v.size(), room);
        rooms.push_back(room);
    }
    EXPECT_EQ(rooms, (std::vector<size_t>{50, 40, 30, 20}));
}

} // namespace
