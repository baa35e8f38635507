#pragma once
// Events for signalling between threads: unnamed, or named and shared by every binary of the process
// (never by other processes). A named event exists while someone holds it.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace plat {

class Event {
public:
    Event(bool manualReset, bool initialState) : manual_(manualReset), signaled_(initialState) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits until the event is set (an auto-reset event is then reset again); timeoutMs < 0 waits
    // without limit. False on time-out.
    bool Wait(int64_t timeoutMs = -1);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool manual_;
    bool signaled_;
};

std::shared_ptr<Event> CreateEvent(bool manualReset, bool initialState);
// Creates the event called `name`, or opens it when it exists (the arguments then do not apply).
std::shared_ptr<Event> CreateNamedEvent(const std::string& name, bool manualReset, bool initialState);
// The existing event called `name`, or null.
std::shared_ptr<Event> OpenNamedEvent(const std::string& name);

} // namespace plat
