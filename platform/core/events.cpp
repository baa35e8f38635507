/*
 * Lets threads wait for a flag that other threads set, and finds named events through one
 * process-wide map. The map holds weak references only, so the callers own the events and a name
 * lapses with its last holder.
 */
#include "platform/core/events.h"

#include "platform/core/process.h"

#include <chrono>
#include <map>

namespace plat {
namespace {

struct EventNames {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Event>> events;
};

EventNames& Names() {
    static EventNames& n = ProcessObject<EventNames>("plat.events");
    return n;
}

} // namespace

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signaled_ = true;
    }
    // All waiters wake, but with an auto-reset event the first to get the mutex clears the flag
    // and the others wait on.
    cv_.notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = false;
}

bool Event::Wait(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Tested before sleeping too, so an event set earlier is not missed and a timeout of 0 just
    // polls.
    const auto ready = [this] { return signaled_; };
    if (timeoutMs < 0)
        cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    if (!manual_)
        signaled_ = false;
    return true;
}

std::shared_ptr<Event> CreateEvent(bool manualReset, bool initialState) {
    return std::make_shared<Event>(manualReset, initialState);
}

std::shared_ptr<Event> CreateNamedEvent(const std::string& name, bool manualReset, bool initialState) {
    auto& names = Names();
    std::lock_guard<std::mutex> lock(names.mutex);
    // A new slot and one whose event is gone both lock to null and are filled below.
    auto& slot = names.events[name];
    if (auto existing = slot.lock())
        return existing;
    auto event = std::make_shared<Event>(manualReset, initialState);
    slot = event;
    return event;
}

std::shared_ptr<Event> OpenNamedEvent(const std::string& name) {
    auto& names = Names();
    std::lock_guard<std::mutex> lock(names.mutex);
    auto it = names.events.find(name);
    if (it == names.events.end())
        return nullptr;
    auto event = it->second.lock();
    if (!event)
        names.events.erase(it);
    return event;
}

} // namespace plat
