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
    // the buffer and its room (empty and 0 where it is out or another thread is at it)
    std::pair<Buffer, size_t> Take() {
        std::unique_lock<std::mutex> lock(m_, std::try_to_lock);
        if (!lock) return {Buffer{}, 0};
        return {std::exchange(b_, Buffer{}), std::exchange(room_, 0)};
    }
    // the larger of this and the one held is kept
    void Keep(Buffer b, size_t room) {
        std::unique_lock<std::mutex> lock(m_, std::try_to_lock);
        if (lock && room > room_) b_ = std::move(b), room_ = room;
    }

private:
    std::mutex m_;
    Buffer b_{};
    size_t room_ = 0;
};
