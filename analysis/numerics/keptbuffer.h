#pragma once

#include <cstddef>
#include <mutex>
#include <utility>

// Memory the size of a trace kept from one trace to the next: its pages are already the process's, where fresh
// memory for each trace costs a page fault every few hundred points. Whoever takes it owns it until it is kept
// again; a taker that finds it out (another thread, or a nested use) gets an empty buffer and makes fresh memory.
// Each one lives in a plain static defined in a source file, not in thread_local storage and not in an inline
// function: the module is unloaded and loaded again, and neither may outlive or pin it.
template <typename Buffer>
class KeptBuffer {
public:
    // the largest buffer held and its room (empty and 0 where none is, or another thread is at them)
    std::pair<Buffer, size_t> Take() {
        std::unique_lock<std::mutex> lock(m_, std::try_to_lock);
        if (!lock) return {Buffer{}, 0};
        Slot* best = &slots_[0];
        for (Slot& s : slots_) best = s.room > best->room ? &s : best;
        return {std::exchange(best->b, Buffer{}), std::exchange(best->room, 0)};
    }
    // kept in place of the smallest held, where it is larger
    void Keep(Buffer b, size_t room) {
        std::unique_lock<std::mutex> lock(m_, std::try_to_lock);
        if (!lock) return;
        Slot* least = &slots_[0];
        for (Slot& s : slots_) least = s.room < least->room ? &s : least;
        if (room > least->room) least->b = std::move(b), least->room = room;
    }

private:
    // a few: the end rules hold several sets of means at once
    struct Slot {
        Buffer b{};
        size_t room = 0;
    };
    std::mutex m_;
    Slot slots_[4];
};
