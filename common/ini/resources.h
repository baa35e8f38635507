#pragma once
// The resources a module carries (ini texts, language tables) are tables compiled into the binary and
// registered here at start-up; LoadFromResource looks them up by module, name and type.
#include <cstddef>
#include <cstdint>
#include <vector>

struct TModuleResource {
    void* module;         // the module that carries it; null for the program itself
    // Compared without regard to ASCII case, as resource names are; a numbered resource carries
    // ResourceId(n) instead of a text.
    const char16_t* name;
    const char16_t* type;
    const void* data; // UTF-16 units in host order
    size_t bytes;
};

// Adds a resource; one with the same module, name and type replaces the earlier one. The texts and the
// data must outlive the registration.
void RegisterModuleResource(const TModuleResource& resource);
void UnregisterModuleResource(void* module, const char16_t* name, const char16_t* type);

// The data of a registered resource; false when there is none.
bool FindModuleResource(void* module, const char16_t* name, const char16_t* type, const void** data,
                        size_t* bytes);

// The name of a numbered resource (1 to 65535), and whether a name is one.
inline const char16_t* ResourceId(uint16_t id) {
    return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(id));
}
inline bool IsResourceId(const char16_t* name) {
    return name && reinterpret_cast<uintptr_t>(name) <= 0xFFFF;
}

// The names of the resources of one type a module carries, in the order they were registered.
std::vector<const char16_t*> ModuleResourceNames(void* module, const char16_t* type);

// Registers a compiled-in resource from a static initialiser.
struct TModuleResourceRegistration {
    explicit TModuleResourceRegistration(const TModuleResource& resource) {
        RegisterModuleResource(resource);
    }
};
