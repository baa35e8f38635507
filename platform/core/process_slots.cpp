// The one home of the process-wide objects: built as a shared library of its own, so that every binary
// of a process reaches the same instance.
#include <map>
#include <mutex>
#include <string>

extern "C" __attribute__((visibility("default"))) void* lumetra_process_slot(const char* name,
                                                                             void* (*create)()) {
    static std::mutex mutex;
    static auto* slots = new std::map<std::string, void*>();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = slots->find(name);
    if (it != slots->end())
        return it->second;
    void* object = create();
    slots->emplace(name, object);
    return object;
}
