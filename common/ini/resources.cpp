/*
 * Keeps one process-wide list of module resources behind a mutex. Registration, removal and lookup
 * walk it with the same match of module, name and type, so a combination occurs at most once. The
 * list holds the callers' pointers, not copies of their texts or data.
 */
#include "common/ini/resources.h"

#include "platform/core/process.h"

#include <mutex>
#include <vector>

namespace {

char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool SameResourceName(const char16_t* a, const char16_t* b) {
    // A numbered name is a small integer in a pointer's clothes: it may be compared but not
    // dereferenced.
    if (IsResourceId(a) || IsResourceId(b))
        return a == b;
    // Null and the empty text count as the same name.
    if (!a)
        a = u"";
    if (!b)
        b = u"";
    for (; *a && *b; ++a, ++b)
        if (Upper(*a) != Upper(*b))
            return false;
    return *a == *b;
}

struct Table {
    std::mutex lock;
    std::vector<TModuleResource> items;
};

// Built on first use, so that static registrations of other files may run in any order; one table
// for the whole process, so that a module finds the resources the program carries.
Table& Resources() {
    static Table& t = plat::ProcessObject<Table>("common.resources");
    return t;
}

bool Matches(const TModuleResource& r, void* module, const char16_t* name, const char16_t* type) {
    return r.module == module && SameResourceName(r.name, name) && SameResourceName(r.type, type);
}

} // namespace

void RegisterModuleResource(const TModuleResource& resource) {
    Table& t = Resources();
    std::lock_guard<std::mutex> guard(t.lock);
    for (TModuleResource& r : t.items)
        if (Matches(r, resource.module, resource.name, resource.type)) {
            // Replacing in place keeps the entry's position in the order of registration.
            r = resource;
            return;
        }
    t.items.push_back(resource);
}

void UnregisterModuleResource(void* module, const char16_t* name, const char16_t* type) {
    Table& t = Resources();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto it = t.items.begin(); it != t.items.end(); ++it)
        if (Matches(*it, module, name, type)) {
            t.items.erase(it);
            return;
        }
}

std::vector<const char16_t*> ModuleResourceNames(void* module, const char16_t* type) {
    Table& t = Resources();
    std::lock_guard<std::mutex> guard(t.lock);
    std::vector<const char16_t*> names;
    // A numbered type matches nothing here, even when the caller asks for that number. The names
    // returned are the registered pointers, and some may themselves be ResourceId values.
    for (const TModuleResource& r : t.items)
        if (r.module == module && !IsResourceId(r.type) && SameResourceName(r.type, type))
            names.push_back(r.name);
    return names;
}

bool FindModuleResource(void* module, const char16_t* name, const char16_t* type, const void** data,
                        size_t* bytes) {
    Table& t = Resources();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const TModuleResource& r : t.items)
        if (Matches(r, module, name, type)) {
            // Either output may be null when the caller wants only the other, or just to know
            // whether the resource exists.
            if (data)
                *data = r.data;
            if (bytes)
                *bytes = r.bytes;
            return true;
        }
    return false;
}
