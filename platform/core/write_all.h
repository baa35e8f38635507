#pragma once
// One checked write of a whole buffer to a descriptor, for every writer that must not lose a byte
// unseen: interrupted writes are resumed, a write that takes nothing counts as a failure.
#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace plat {

// Writes all `size` bytes; 0, or the errno of the failure (EIO for a write that took no byte).
inline int WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace plat
