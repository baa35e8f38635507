#pragma once
// The resources a module carries (ini texts, language tables) are tables compiled into the binary and
// registered here at start-up; LoadFromResource looks them up by module, name and type.
#include <cstddef>

struct TModuleResource {
    void* module;         // the module that carries it; null for the program itself
    const char16_t* name; // compared without regard to ASCII case, as resource names are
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

// Registers a compiled-in resource from a static initialiser.
struct TModuleResourceRegistration {
    explicit TModuleResourceRegistration(const TModuleResource& resource) {
        RegisterModuleResource(resource);
    }
};
