#include "platform/core/version_resource.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

// A binary built without lumetra_version() has no strings, as a module without a version resource.
extern "C" __attribute__((weak, visibility("hidden"))) const plat::VersionStrings* lumetra_version_strings() {
    static const plat::VersionStrings v{};
    return &v;
}

namespace plat {

const VersionStrings& GetVersionStrings(void* module) {
    if (module) {
        // A module keeps its strings behind the same (hidden) name in its own image; the only way to
        // reach them from outside would be an export, so a module answers for itself through its
        // entry points and the host sees the program's strings here.
        (void)module;
    }
    return *lumetra_version_strings();
}

int CopyVersionText(const std::string& text, char* buffer, int size) {
    const int total = static_cast<int>(text.size()) + 1;
    if (!buffer)
        return total;
    if (size <= 0)
        return 0;
    const int n = total < size ? total : size;
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(n));
    return n;
}

std::string GetModulePath(void* module) {
    if (module) {
        struct link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            return map->l_name;
        return {};
    }
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return buf;
}

} // namespace plat
