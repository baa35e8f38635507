#pragma once
// Objects that exist once per process. The program and every module it loads each carry their own copy
// of the platform layer, so state that must be seen by all of them (the fixed clock, the registries of
// simulated devices and line peers, named events) lives in one shared library and is reached by name.
namespace plat {

// The process-wide object called `name`, made by `create` on first use; never destroyed.
void* ProcessSlot(const char* name, void* (*create)());

// The process-wide T called `name`. T must be the same type in every binary that asks for the name.
template <class T> T& ProcessObject(const char* name) {
    return *static_cast<T*>(ProcessSlot(name, []() -> void* { return new T(); }));
}

} // namespace plat
