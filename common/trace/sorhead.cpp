#include "common/trace/sorhead.h"

#include "common/sorfile/sorfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads up to `n` bytes from `offset`; what it got.
size_t ReadHeadAt(int fd, uint8_t* to, size_t n, uint64_t offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The bytes the map at the head of a file gives its blocks (the map's own included), 0 where the head does
// not hold a whole map that reads as one: a revision-2 map named "Map", or a bare revision-1 one.
uint64_t MapBlockBytes(const std::vector<uint8_t>& head) {
    size_t pos = 0;
    bool ok = true;
    auto need = [&](size_t n) { return ok = ok && pos + n <= head.size(); };
    auto u16 = [&] {
        if (!need(2))
            return 0u;
        const unsigned v = head[pos] | head[pos + 1] << 8;
        pos += 2;
        return v;
    };
    auto i32 = [&] {
        if (!need(4))
            return int32_t{0};
        const uint32_t v =
            head[pos] | head[pos + 1] << 8 | head[pos + 2] << 16 | static_cast<uint32_t>(head[pos + 3]) << 24;
        pos += 4;
        return static_cast<int32_t>(v);
    };
    if (head.size() >= 4 && std::memcmp(head.data(), "Map", 4) == 0)
        pos = 4;
    const unsigned revision = u16();
    if (revision < 100 || (pos == 2 && revision >= 200))
        return 0;
    const int32_t mapSize = i32();
    const auto blocks = static_cast<int16_t>(u16());
    if (!ok || mapSize <= 0 || blocks < 1)
        return 0;
    uint64_t total = static_cast<uint64_t>(mapSize);
    for (int i = 1; i < blocks && ok; ++i) {
        const auto* end = static_cast<const uint8_t*>(std::memchr(head.data() + pos, 0, head.size() - pos));
        if (!end)
            return 0;
        pos = static_cast<size_t>(end - head.data()) + 1;
        u16();
        const int32_t size = i32();
        if (size < 0)
            return 0;
        total += static_cast<uint64_t>(size);
    }
    return ok ? total : 0;
}

} // namespace

int32_t LoadSorWithin(TSorData& trace, const char* path, uint64_t limit, TSorExtent& extent) {
    extent = {};
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SOR_OPEN_FAILED;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return SOR_OPEN_FAILED;
    }
    extent.fileBytes = static_cast<uint64_t>(st.st_size);
    // The map lists one entry of a few bytes per block: the head holds it whole.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(extent.fileBytes, 65536)));
    head.resize(ReadHeadAt(fd, head.data(), head.size(), 0));
    const uint64_t blocks = MapBlockBytes(head);
    int32_t status = SOR_READ_ERROR;
    // A file larger than the memory the process may take is "not loaded", never the end of the program.
    try {
        if (blocks > 0 && blocks <= extent.fileBytes && blocks <= limit && blocks <= INT32_MAX) {
            std::vector<uint8_t> bytes(static_cast<size_t>(blocks));
            if (ReadHeadAt(fd, bytes.data(), bytes.size(), 0) == bytes.size()) {
                TSorFile f(bytes.data(), bytes.size());
                status = trace.LoadGuarded(f);
                if (status == SOR_OK)
                    extent.blockBytes = blocks;
            }
        }
    } catch (const std::bad_alloc&) {
        status = SOR_READ_ERROR;
    }
    ::close(fd);
    if (status == SOR_OK)
        return status;
    // Read whole only within the limit; a file larger than any trace file is refused unread by the loader,
    // which says so.
    if (extent.fileBytes > limit && extent.fileBytes <= INT32_MAX)
        return SOR_READ_ERROR;
    try {
        status = trace.LoadFromFile(path);
    } catch (const std::bad_alloc&) {
        return SOR_READ_ERROR;
    }
    if (status == SOR_OK && blocks > 0 && blocks <= extent.fileBytes)
        extent.blockBytes = blocks;
    return status;
}
