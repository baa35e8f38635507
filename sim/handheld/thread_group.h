#pragma once
// Threads that end by themselves (one a connection, one a long call): a finished one is joined when the
// next one starts, so a server that runs for days holds only the threads still working, not a stack for
// every connection it ever had. Join waits for the rest.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace sim::handheld {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { Join(); }

    // Starts `work` on a thread of its own; std::system_error when the system gives no thread now.
    void Start(std::function<void()> work) {
        std::vector<std::thread> finished;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Entry& e : running_)
                if (e.done->load())
                    finished.push_back(std::move(e.thread));
            std::erase_if(running_, [](const Entry& e) { return !e.thread.joinable(); });
        }
        for (auto& t : finished)
            t.join();
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The work and what it holds are gone before it counts as done: joining it then never waits on a
        // destructor that might want a lock the joiner holds.
        std::thread thread([work = std::move(work), done]() mutable {
            work();
            work = nullptr;
            done->store(true);
        });
        std::lock_guard<std::mutex> lock(mutex_);
        running_.push_back({std::move(thread), std::move(done)});
    }

    // Waits for every thread started so far (also those started while it waits).
    void Join() {
        for (;;) {
            std::vector<Entry> all;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                all.swap(running_);
            }
            if (all.empty())
                return;
            for (auto& e : all)
                e.thread.join();
        }
    }

    // Threads not yet joined.
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_.size();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> running_;
};

} // namespace sim::handheld
