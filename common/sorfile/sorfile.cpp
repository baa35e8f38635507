/*
 * Moves SOR data between memory or disk and typed values. TSorFile picks a storage from the mode,
 * converts numbers to and from little-endian bytes and passes each write through Put, which also
 * advances the CRC; reads leave the CRC alone. The storage holds pointers to the stream's crc and
 * status, so a failure deep in a read shows up in the stream's status, which callers test
 * afterwards. A disk file is loaded whole at open and then behaves like memory until Close
 * replaces the file on disk.
 */
#include "common/sorfile/sorfile.h"

#include "platform/core/cp1251.h"
#include "platform/core/replace_file.h"

#include <array>
#include <atomic>
#include <bit>
#include <type_traits>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* SorStatusText(int32_t status) {
    switch (status) {
    case SOR_OK: return "no failure";
    case SOR_OPEN_FAILED: return "cannot open the file";
    case SOR_READ_ERROR: return "read error, unsupported revision or malformed data";
    case SOR_END_OF_DATA: return "the data ends early (truncated or malformed file)";
    case SOR_SEEK_FAILED: return "a block lies outside the file";
    case SOR_TELL_FAILED: return "cannot tell the file position";
    case SOR_WRITE_FAILED: return "cannot write the file";
    case SOR_NOT_TRACE: return "not a trace file (no SOR map block)";
    default: return "unknown failure";
    }
}

namespace {

// Each entry is the register after one byte has been shifted through eight steps, worked out at
// compile time. For b = 1 the value 0x0100 reaches 0x8000 after seven shifts, and the eighth drops
// the top bit and leaves 0x1021.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint16_t r = static_cast<uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k) r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
        t[b] = r;
    }
    return t;
}
constexpr auto kCrcTable = MakeCrcTable();

} // namespace

// The register is passed in and returned, so data fed in pieces gives the same result as in one
// call. From 0xFFFF, a byte 0xFF picks entry 0 and gives 0xFF00.
uint16_t TCRC::Update(uint16_t reg, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) reg = static_cast<uint16_t>((reg << 8) ^ kCrcTable[(reg >> 8) ^ p[i]]);
    return reg;
}

// ---- memory storage

bool MemorySorFileBackend::ReadExact(void* dst, int32_t n) {
    // The sum is taken in 64 bits so that a large n cannot wrap. With 12 bytes stored, position 10
    // and n = 4, the read fails and the position stays at 10.
    if (n < 0 || static_cast<int64_t>(pos_) + n > static_cast<int64_t>(buf_.size())) {
        *status_ = SOR_END_OF_DATA;
        return false;
    }
    if (n) std::memcpy(dst, buf_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return true;
}

int32_t MemorySorFileBackend::ReadBytes(void* dst, int32_t n) {
    if (n <= 0) return 0;
    int64_t left = Remaining();
    // Takes what is there: with 3 bytes left and n = 5, three are copied, the position moves to
    // the end and the status reports the short read. A position beyond the buffer counts as
    // nothing left.
    int32_t take = left < n ? static_cast<int32_t>(left < 0 ? 0 : left) : n;
    if (take) std::memcpy(dst, buf_.data() + pos_, static_cast<size_t>(take));
    pos_ += take;
    if (take < n) *status_ = SOR_END_OF_DATA;
    return take;
}

void MemorySorFileBackend::ReadString(TString& s) {
    // Read to the terminator, however long the text, so the stream never stops inside it.
    const size_t size = buf_.size();
    size_t start = static_cast<size_t>(pos_);
    const void* z = start < size ? std::memchr(buf_.data() + start, 0, size - start) : nullptr;
    // Without a terminator the rest of the buffer becomes the text, so a truncated file still
    // yields what it held, with the status set.
    if (!z) {
        s.AssignBytes(reinterpret_cast<const char*>(buf_.data() + start), static_cast<int32_t>(size - start));
        pos_ = static_cast<int32_t>(size);
        *status_ = SOR_END_OF_DATA;
        return;
    }
    size_t end = static_cast<size_t>(static_cast<const uint8_t*>(z) - buf_.data());
    s.AssignBytes(reinterpret_cast<const char*>(buf_.data() + start), static_cast<int32_t>(end - start));
    // The position moves past the terminator: reading "AB" from position 0 leaves it at 3.
    pos_ = static_cast<int32_t>(end + 1);
}

void MemorySorFileBackend::ReadWString(TwString& s) {
    std::u16string w;
    for (;;) {
        // A single trailing byte cannot form a unit, so it is skipped; the units gathered so far
        // are still assigned below.
        if (Remaining() < 2) {
            pos_ = static_cast<int32_t>(buf_.size());
            *status_ = SOR_END_OF_DATA;
            break;
        }
        char16_t u = static_cast<char16_t>(buf_[static_cast<size_t>(pos_)] | (buf_[static_cast<size_t>(pos_) + 1] << 8));
        pos_ += 2;
        if (u == 0) break;
        w += u;
    }
    s.Assign(w.c_str());
}

void MemorySorFileBackend::WriteBytes(const void* src, int32_t n) {
    if (n <= 0) return;
    if (static_cast<int64_t>(pos_) + n > INT32_MAX) { // positions are 32-bit
        *status_ = SOR_WRITE_FAILED;
        return;
    }
    // Bytes are overwritten in place and the buffer grows only when the write passes its end.
    // Seeking back to rewrite an earlier field therefore keeps what follows it.
    size_t end = static_cast<size_t>(pos_) + static_cast<size_t>(n);
    if (end > buf_.size()) buf_.resize(end);
    std::memcpy(buf_.data() + pos_, src, static_cast<size_t>(n));
    pos_ += n;
}

void MemorySorFileBackend::Seek(int32_t pos) {
    // The position just after the last byte is allowed, since appending starts there; anything
    // further would leave a gap. A refused seek does not move the position.
    if (pos < 0 || static_cast<size_t>(pos) > buf_.size()) {
        *status_ = SOR_SEEK_FAILED;
        return;
    }
    pos_ = pos;
}

// ---- disk storage

namespace {

// Examples: "a/b" gives "a", "b" gives "." and "/b" gives "/".
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

} // namespace

DiskSorFileBackend::DiskSorFileBackend(uint16_t* crc, int32_t* status, const char16_t* path,
                                       const char16_t* mode)
    : DiskSorFileBackend(crc, status, plat::Utf16ToUtf8(path ? path : u"").c_str(),
                         plat::Utf16ToUtf8(mode ? mode : u"").c_str()) {
    // The narrow constructor has already run and recorded the converted path, so it is cleared
    // here to leave one of the two names set. path_ keeps the UTF-8 form, which Close needs.
    narrowPath_.clear();
    widePath_ = path ? path : u"";
}

DiskSorFileBackend::DiskSorFileBackend(uint16_t* crc, int32_t* status, const char* path, const char* mode)
    : MemorySorFileBackend(crc, status), path_(path ? path : ""), narrowPath_(path_) {
    const std::string m = mode ? mode : "";
    const char first = m.empty() ? 0 : m[0];
    const bool update = m.find('+') != std::string::npos;
    // Marking the storage closed as well as failed keeps Close, and so the destructor, from
    // replacing the file with an empty buffer.
    auto fail = [&] {
        *status_ = SOR_OPEN_FAILED;
        closed_ = true;
        openFailed_ = true;
        buf_.clear();
        pos_ = 0;
    };
    // fopen takes only modes that begin with r, w or a.
    if (path_.empty() || (first != 'r' && first != 'w' && first != 'a')) {
        fail();
        return;
    }
    // "r+" counts as writing too, so Close will replace the file; a plain "rb" never reaches that
    // step.
    writing_ = first != 'r' || update;
    appending_ = first == 'a';

    if (writing_) {
        // Write through a symbolic link to its target, as fopen would, rather than replacing the link;
        // unless the program writes nothing through links.
        struct stat lst {};
        if (lstat(path_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            if (!plat::LinksFollowed()) {
                fail();
                errno = ELOOP;
                return;
            }
            // With a null second argument realpath allocates the result, which must be released
            // with free.
            if (char* real = realpath(path_.c_str(), nullptr)) {
                path_ = real;
                std::free(real);
            } else if (errno == ENOENT) {
                // A link that leads to no file yet: the file is made where it leads and the link kept, as
                // fopen would; a loop of links is no file at all.
                std::string target = path_;
                int hops = 0;
                // Follows the chain one link at a time, since realpath cannot resolve a missing
                // target. Up to 40 links are followed; a further one is treated as a loop and
                // fails with ELOOP.
                for (struct stat ls {}; lstat(target.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode); ++hops) {
                    char next[PATH_MAX];
                    const ssize_t n = hops < 40 ? readlink(target.c_str(), next, sizeof next - 1) : -1;
                    if (n <= 0) {
                        fail();
                        errno = ELOOP;
                        return;
                    }
                    // readlink adds no terminator, so the length comes from n. A relative step
                    // counts from the folder of the link itself: "/a/l" leading to "../b/f"
                    // becomes "/a/../b/f".
                    const std::string step(next, static_cast<size_t>(n));
                    target = step[0] == '/' ? step : FolderOf(target) + "/" + step;
                }
                path_ = target;
            }
        }
        // Fail at open, as fopen would: a target that is not a plain file or that we may not write,
        // or a folder that cannot take the new file.
        struct stat st {};
        // Worked out before the folder test because that test reuses st. A target that does not
        // exist is not bad: it will be created.
        const bool badTarget =
            stat(path_.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || access(path_.c_str(), W_OK) != 0);
        const std::string folder = FolderOf(path_);
        // The folder itself must be writable because Close makes a temporary file there and
        // renames it.
        if (badTarget || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            access(folder.c_str(), W_OK) != 0) {
            fail();
            return;
        }
    }
    // Only the buffer starts empty; the existing file stays as it is on disk until Close.
    if (first == 'w') return; // truncated: starts empty

    // Non-blocking, so that a FIFO or a device refuses at once instead of waiting for a writer.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // "a" creates a missing file; one that exists but cannot be read would be lost at Close.
        if (first == 'r' || errno != ENOENT) fail();
        return;
    }
    struct stat st {};
    // The open descriptor is examined rather than the path, so the checks apply to the very file
    // that is read. A size beyond INT32_MAX would not fit the 32-bit position.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX) {
        ::close(fd);
        fail();
        return;
    }
    buf_.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // One read may return less than asked, and a signal may interrupt it, so the loop goes on
    // until the buffer is full, the file ends or an error occurs. The buffer is then cut to the
    // bytes received, in case the file shrank after its size was taken.
    while (got < buf_.size()) {
        ssize_t r = ::read(fd, buf_.data() + got, buf_.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) *status_ = SOR_READ_ERROR;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    buf_.resize(got);
    ::close(fd);
    if (appending_) pos_ = static_cast<int32_t>(buf_.size());
}

DiskSorFileBackend::~DiskSorFileBackend() { Close(); }

// The folder part keeps its slash, so the result is in the same folder and a rename stays on one
// file system. "/d/x.sor" with ".tmp-7-0" gives "/d/x.sor.tmp-7-0".
std::string SorTempNameBeside(const std::string& path, const std::string& suffix) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = path.substr(folder.size());
    long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on failure and where there is no fixed limit.
    if (limit <= 0) limit = NAME_MAX;
    const size_t room = static_cast<size_t>(limit) > suffix.size() ? static_cast<size_t>(limit) - suffix.size() : 0;
    // Only the base name is shortened, so the suffix stays complete. base[cut] is the first byte
    // dropped; if it continues a character, the cut moves back to that character's start. With
    // room 245 and a two-byte character at 244 and 245, the cut ends at 244.
    if (base.size() > room) {
        // Shortened on a character boundary: a UTF-8 sequence is kept whole or left out.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return folder + base + suffix;
}

void DiskSorFileBackend::WriteBytes(const void* src, int32_t n) {
    if (openFailed_) return; // status already 1; there is no file to write
    // After Close the buffer has been handed over, so a late write is reported instead of being
    // lost silently.
    if (!writing_ || closed_) {
        *status_ = SOR_WRITE_FAILED;
        return;
    }
    MemorySorFileBackend::WriteBytes(src, n);
}

// A seek on disk clears an earlier failure, unlike one in memory, so callers must test the status
// before seeking.
void DiskSorFileBackend::Seek(int32_t pos) {
    if (openFailed_) return;
    *status_ = SOR_OK;
    MemorySorFileBackend::Seek(pos);
}

void DiskSorFileBackend::Close() {
    if (closed_) return;
    // Set before any work, so a second call, including the destructor's, does not write again,
    // even after a failure.
    closed_ = true;
    if (!writing_) return;

    // Written beside the file and renamed over it when whole; the temporary's name carries the writer's
    // process number, as the programs' recovery after a kill reads it.
    static std::atomic<unsigned> serial{0};
    // The serial number keeps names apart within one process, and the process number keeps them
    // apart between processes.
    plat::TFileReplacement file(path_, [](const std::string& target, unsigned) {
        return SorTempNameBeside(target, ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    });
    file.Write(buf_.data(), buf_.size());
    if (const int failure = file.Commit(); failure != 0) {
        errno = failure; // the caller may tell the user the system's reason
        *status_ = SOR_WRITE_FAILED;
    }
}

// ---- the stream

namespace {

// The storage a mode's first character chooses: 2 memory, 3 size counting, 1 a disk file.
int32_t KindOfMode(char16_t first) {
    // An empty or null mode arrives as 0 and selects the disk storage, which then refuses to open.
    if (first == u'm' || first == u'M') return 2;
    if (first == u'v' || first == u'V') return 3;
    return 1;
}

} // namespace

// The storage is created in the body, after crc and status have their initial values, and keeps
// pointers to both. The cast keeps a char above 127 from turning into a sign-extended value.
TSorFile::TSorFile(const char* path, const char* mode)
    : kind(KindOfMode((mode && *mode) ? static_cast<unsigned char>(mode[0]) : 0)) {
    if (kind == 2) backend = new MemorySorFileBackend(&crc, &status);
    else if (kind == 3) backend = new VirtualSorFileBackend(&crc, &status);
    else backend = new DiskSorFileBackend(&crc, &status, path, mode);
}

TSorFile::TSorFile(const char16_t* path, const char16_t* mode) : kind(KindOfMode((mode && *mode) ? mode[0] : 0)) {
    if (kind == 2) backend = new MemorySorFileBackend(&crc, &status);
    else if (kind == 3) backend = new VirtualSorFileBackend(&crc, &status);
    else backend = new DiskSorFileBackend(&crc, &status, path, mode);
}

TSorFile::TSorFile(const void* data, size_t size) {
    kind = 2;
    auto* m = new MemorySorFileBackend(&crc, &status);
    backend = m;
    // The failure is set after the storage exists because its constructor resets the status to
    // SOR_OK. The stream stays usable as an empty one.
    if (size > static_cast<size_t>(INT32_MAX) || (!data && size)) {
        status = SOR_OPEN_FAILED; // positions are 32-bit
        return;
    }
    if (size) m->Buffer().assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

// The storage is deleted while crc and status are still alive, as a disk storage may set the
// status when it closes. A caller who wants to see that failure must call Close first.
TSorFile::~TSorFile() { delete backend; }

int32_t TSorFile::Close() {
    if (kind == 1) static_cast<DiskSorFileBackend*>(backend)->Close();
    return status;
}

// The CRC follows the order of the calls, not the position, so bytes rewritten after a seek are
// added again. A counting stream gets the same CRC as a real one. n must not be negative, because
// it is converted to size_t; the callers ensure this.
void TSorFile::Put(const void* bytes, int32_t n) {
    backend->WriteBytes(bytes, n);
    crc = TCRC::Update(crc, bytes, static_cast<size_t>(n));
}

namespace {
// Built by shifts, so the result does not depend on the host's byte order: 0x34, 0x12 gives
// 0x1234. The unsigned type keeps the sign bit out of the shifts.
template <class T>
T FromLE(const uint8_t* b) {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>(v | (static_cast<U>(b[i]) << (8 * i)));
    return static_cast<T>(v);
}
template <class T>
void ToLE(T value, uint8_t* b) {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
// On failure v keeps its old value, so a default set by the caller survives a short file. A
// counting stream leaves it alone too, without setting a status.
template <class T>
void ReadLE(SorFileBackend* be, T& v) {
    uint8_t b[sizeof(T)];
    if (be->ReadExact(b, sizeof(T))) v = FromLE<T>(b);
}
} // namespace

void TSorFile::ReadI16(int16_t& v) { ReadLE(backend, v); }
void TSorFile::ReadU16(uint16_t& v) { ReadLE(backend, v); }
void TSorFile::ReadI32(int32_t& v) { ReadLE(backend, v); }
void TSorFile::ReadU32(uint32_t& v) { ReadLE(backend, v); }
void TSorFile::ReadInt(int& v) { ReadLE(backend, v); }
void TSorFile::ReadUInt(unsigned& v) { ReadLE(backend, v); }
void TSorFile::ReadU8(uint8_t& v) { ReadLE(backend, v); }

void TSorFile::ReadU16Array(uint16_t* dst, int32_t n) {
    if (n <= 0 || !dst || kind == 3) return; // a counting stream reads nothing
    const int64_t left = Remaining();
    // Only whole values are taken: with 7 bytes left and n = 5, three are read and the odd byte
    // stays. The comparison is in 64 bits because n * 2 could overflow.
    const int32_t whole = left >= static_cast<int64_t>(n) * 2 ? n : static_cast<int32_t>(left / 2);
    if (whole > 0 && backend->ReadExact(dst, whole * 2)) {
        if constexpr (std::endian::native != std::endian::little) {
            const uint8_t* raw = reinterpret_cast<const uint8_t*>(dst);
            for (int32_t i = 0; i < whole; ++i) dst[i] = FromLE<uint16_t>(raw + 2 * i);
        }
    }
    if (whole < n) {
        // A disk stream that failed to open thus keeps its own status instead of reporting the end
        // of data.
        uint8_t probe[2];
        backend->ReadExact(probe, 2); // cannot succeed: lets the storage report the end in its own way
    }
}

#define LUMETRA_WRITE_LE(T, v)                                                                              \
    do {                                                                                                     \
        uint8_t b[sizeof(T)];                                                                                \
        ToLE<T>(v, b);                                                                                       \
        Put(b, sizeof(T));                                                                                   \
    } while (0)

void TSorFile::WriteI16(int16_t v) { LUMETRA_WRITE_LE(int16_t, v); }
void TSorFile::WriteU16(uint16_t v) { LUMETRA_WRITE_LE(uint16_t, v); }
void TSorFile::WriteI32(int32_t v) { LUMETRA_WRITE_LE(int32_t, v); }
void TSorFile::WriteU32(uint32_t v) { LUMETRA_WRITE_LE(uint32_t, v); }
void TSorFile::WriteInt(int v) { LUMETRA_WRITE_LE(int, v); }
void TSorFile::WriteUInt(unsigned v) { LUMETRA_WRITE_LE(unsigned, v); }
void TSorFile::WriteU8(uint8_t v) { Put(&v, 1); }

void TSorFile::WriteU16Array(const uint16_t* src, int32_t n) {
    if (n <= 0) return;
    // Put takes a 32-bit byte count, so n * 2 must fit in it.
    if (n > INT32_MAX / 2 || !src) {
        status = SOR_WRITE_FAILED;
        return;
    }
    if constexpr (std::endian::native == std::endian::little) {
        Put(src, n * 2);
    } else {
        std::vector<uint8_t> b(static_cast<size_t>(n) * 2);
        for (int32_t i = 0; i < n; ++i) ToLE<uint16_t>(src[i], b.data() + 2 * i);
        Put(b.data(), n * 2);
    }
}

// One byte more than the length writes the terminating zero by which ReadString finds the end:
// "AB" takes 3 bytes.
void TSorFile::WriteString(const TString& s) { Put(s.text, s.length + 1); }

void TSorFile::WriteWString(const TwString& s) {
    std::vector<uint8_t> b(static_cast<size_t>(s.length + 1) * 2);
    // The loop includes index s.length, the zero unit at which ReadWString stops.
    for (int32_t i = 0; i <= s.length; ++i) ToLE<uint16_t>(static_cast<uint16_t>(s.text[i]), b.data() + 2 * i);
    Put(b.data(), static_cast<int32_t>(b.size()));
}

void TSorFile::WriteFixedString(const TString& s, int n) {
    if (n <= 0) return;
    // A short text is padded with zeros and a long one cut. One that fills the field has no
    // terminator, so the reader must know n.
    std::vector<char> b(static_cast<size_t>(n), 0);
    std::memcpy(b.data(), s.text, static_cast<size_t>(s.length < n ? s.length : n));
    Put(b.data(), n);
}

void TSorFile::WriteBytes(const void* data, int n) {
    if (n <= 0) return;
    Put(data, n);
}

void TSorFile::ReadString(TString& s) { backend->ReadString(s); }
void TSorFile::ReadWString(TwString& s) { backend->ReadWString(s); }

void TSorFile::ReadFixedString(TString& s, int n) {
    if (n <= 0 || kind == 3) return; // a counting stream leaves the text as it is
    // The zeroed buffer gives defined bytes even when the read comes up short.
    std::vector<char> b(static_cast<size_t>(n) + 1, 0);
    backend->ReadBytes(b.data(), n);
    s.AssignBytes(b.data(), n);
}

void TSorFile::ReadBytes(void* data, int n) {
    // The number of bytes copied is not returned; a short read shows only in the status.
    if (n <= 0) return;
    backend->ReadBytes(data, n);
}

int32_t TSorFile::Tell() { return backend->Tell(); }
void TSorFile::Seek(int32_t pos) { backend->Seek(pos); }

int32_t TSorFile::GetMemorySize() const {
    return kind == 2 ? static_cast<int32_t>(static_cast<MemorySorFileBackend*>(backend)->Buffer().size()) : 0;
}

// The pointer refers to the live buffer, so a later write that grows it makes the pointer invalid.
const uint8_t* TSorFile::GetMemoryData() const {
    return kind == 2 ? static_cast<MemorySorFileBackend*>(backend)->Buffer().data() : nullptr;
}

void TSorFileStateBackup::Save() {
    savedCrc = file->crc;
    savedPos = file->Tell();
    savedStatus = file->status;
}

// The status goes back last because Seek may change it. Bytes written since Save stay in the
// storage; just the CRC, position and status return.
void TSorFileStateBackup::Restore() {
    file->crc = savedCrc;
    file->Seek(savedPos);
    file->status = savedStatus;
}
