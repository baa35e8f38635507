/*
 * Pulls one named section out of an ELF file and decodes the version records inside it.
 * ReadVersionSection asks ReadFileSection for the raw bytes, then ParseVersionSection sorts the
 * records into strings and pictures. Offsets and sizes found in the file are compared with what is
 * really there before they drive an allocation or a read. A failure is false plus a text in
 * `error`, and one of those texts is matched again further up. Calls share no mutable state.
 */
#include "platform/core/version_section.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// Upper bound (8 MiB) for both the name table and the wanted section, so a header cannot ask for a
// huge buffer.
constexpr size_t kMaxSection = 8u << 20;
constexpr char kMagic[8] = {'L', 'U', 'M', 'V', 'E', 'R', '1', 0};

uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The top byte is widened before its shift, because shifting an int by 24 could run into the sign
// bit.
uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint64_t U64(const uint8_t* p) {
    return U32(p) | (uint64_t(U32(p + 4)) << 32);
}

// Loops because pread may return less than asked. End of file counts as failure, as when the file
// shrinks after its size was taken. `out` keeps its full size even then.
bool ReadAt(int fd, uint64_t offset, size_t size, std::vector<uint8_t>& out) {
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Succeeds only on reaching id 0; bytes after it are ignored. A failure midway leaves the records
// read so far in `out`, and a repeated id replaces the earlier value.
bool ParseVersionSection(const uint8_t* data, size_t size, VersionSection& out, std::string& error) {
    out = {};
    if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        error = "no version data";
        return false;
    }
    size_t at = sizeof kMagic;
    while (true) {
        // `at` never passes `size`, so the subtraction cannot wrap. A record with three bytes of
        // data moves `at` from 8 to 12, 16 and 19, and the closing id ends at 23.
        if (size - at < 4) {
            error = "version data cut short";
            return false;
        }
        const uint32_t id = U32(data + at);
        at += 4;
        if (id == 0)
            return true;
        if (size - at < 4) {
            error = "version data cut short";
            return false;
        }
        const uint32_t n = U32(data + at);
        at += 4;
        if (n > size - at) {
            error = "version record larger than its section";
            return false;
        }
        // Ids other than the two pictures land in `strings`, so an unknown record is kept rather
        // than refused.
        if (id == kVersionPictureNormal || id == kVersionPictureFocused)
            out.pictures[id].assign(data + at, data + at + n);
        else
            out.strings[id].assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
}

bool ReadFileSection(const std::string& file, const std::string& name, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    // Non-blocking, so that a FIFO named like a library is refused at once instead of waiting for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a file";
        return false;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    std::vector<uint8_t> h;
    if (fileSize < 64 || !ReadAt(fd, 0, 64, h) || std::memcmp(h.data(), "\x7f" "ELF", 4) != 0 || h[4] != 2 || h[5] != 1) {
        error = "not a 64-bit little-endian ELF file";
        return false;
    }
    const uint64_t shoff = U64(&h[0x28]);
    const uint16_t shentsize = U16(&h[0x3A]), shnum = U16(&h[0x3C]), shstrndx = U16(&h[0x3E]);
    // The offset is checked first, so `fileSize - shoff` cannot wrap; the product of two 16-bit
    // values fits in 64 bits.
    if (shentsize < 64 || shnum == 0 || shstrndx >= shnum || shoff > fileSize ||
        uint64_t(shentsize) * shnum > fileSize - shoff) {
        error = "malformed section table";
        return false;
    }
    std::vector<uint8_t> table;
    if (!ReadAt(fd, shoff, size_t(shentsize) * shnum, table)) {
        error = "section table unreadable";
        return false;
    }
    // Steps by the file's own entry size, which may exceed 64; the fields read here lie within the
    // first 64 bytes.
    auto header = [&](size_t i) { return table.data() + i * shentsize; };
    const uint64_t namesOff = U64(header(shstrndx) + 0x18), namesSize = U64(header(shstrndx) + 0x20);
    if (namesOff > fileSize || namesSize > fileSize - namesOff || namesSize > kMaxSection) {
        error = "malformed section names";
        return false;
    }
    std::vector<uint8_t> names;
    if (!ReadAt(fd, namesOff, static_cast<size_t>(namesSize), names)) {
        error = "section names unreadable";
        return false;
    }
    // Comparing the terminator too keeps ".lumetra_version" from matching a longer name that
    // starts the same.
    const size_t wanted = name.size() + 1; // with its terminator
    for (size_t i = 0; i < shnum; ++i) {
        const uint32_t nameAt = U32(header(i));
        if (nameAt >= names.size() || names.size() - nameAt < wanted ||
            std::memcmp(names.data() + nameAt, name.c_str(), wanted) != 0)
            continue;
        const uint64_t off = U64(header(i) + 0x18), size = U64(header(i) + 0x20);
        if (off > fileSize || size > fileSize - off || size > kMaxSection) {
            error = "malformed section " + name;
            return false;
        }
        // ReadAt leaves a partly filled buffer on failure, so it is emptied before returning.
        if (!ReadAt(fd, off, static_cast<size_t>(size), out)) {
            out.clear();
            error = "section " + name + " unreadable";
            return false;
        }
        return true;
    }
    error = "no section " + name;
    return false;
}

bool ReadVersionSection(const std::string& file, VersionSection& out, std::string& error) {
    out = {};
    static const std::string kName = ".lumetra_version";
    std::vector<uint8_t> data;
    if (!ReadFileSection(file, kName, data, error)) {
        // Relies on the exact wording ReadFileSection uses; change both together.
        if (error == "no section " + kName)
            error = "no version section";
        return false;
    }
    return ParseVersionSection(data.data(), data.size(), out, error);
}

} // namespace plat
