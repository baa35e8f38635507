#include "common/sorfile/sorfile.h"

#include <array>
#include <bit>
#include <type_traits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

uint16_t TCRC::Update(uint16_t reg, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) reg = static_cast<uint16_t>((reg << 8) ^ kCrcTable[(reg >> 8) ^ p[i]]);
    return reg;
}

// ---- memory storage

bool MemorySorFileBackend::ReadExact(void* dst, int32_t n) {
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
    if (!z) {
        s.AssignBytes(reinterpret_cast<const char*>(buf_.data() + start), static_cast<int32_t>(size - start));
        pos_ = static_cast<int32_t>(size);
        *status_ = SOR_END_OF_DATA;
        return;
    }
    size_t end = static_cast<size_t>(static_cast<const uint8_t*>(z) - buf_.data());
    s.AssignBytes(reinterpret_cast<const char*>(buf_.data() + start), static_cast<int32_t>(end - start));
    pos_ = static_cast<int32_t>(end + 1);
}

void MemorySorFileBackend::ReadWString(TwString& s) {
    std::u16string w;
    for (;;) {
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
    size_t end = static_cast<size_t>(pos_) + static_cast<size_t>(n);
    if (end > buf_.size()) buf_.resize(end);
    std::memcpy(buf_.data() + pos_, src, static_cast<size_t>(n));
    pos_ += n;
}

void MemorySorFileBackend::Seek(int32_t pos) {
    if (pos < 0 || static_cast<size_t>(pos) > buf_.size()) {
        *status_ = SOR_SEEK_FAILED;
        return;
    }
    pos_ = pos;
}

// ---- disk storage

DiskSorFileBackend::DiskSorFileBackend(uint16_t* crc, int32_t* status, const char* path, const char* mode)
    : MemorySorFileBackend(crc, status), path_(path ? path : "") {
    const std::string m = mode ? mode : "";
    writing_ = m.find('w') != std::string::npos || m.find('a') != std::string::npos;
    appending_ = m.find('a') != std::string::npos;
    if (path_.empty()) {
        *status_ = SOR_OPEN_FAILED;
        closed_ = true;
        return;
    }
    if (!writing_ || appending_) {
        FILE* f = std::fopen(path_.c_str(), "rb");
        if (!f) {
            if (!appending_) {
                *status_ = SOR_OPEN_FAILED;
                closed_ = true;
            }
            return;
        }
        struct stat st {};
        if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fclose(f);
            *status_ = SOR_OPEN_FAILED;
            closed_ = true;
            return;
        }
        buf_.resize(static_cast<size_t>(st.st_size));
        size_t got = buf_.empty() ? 0 : std::fread(buf_.data(), 1, buf_.size(), f);
        if (std::ferror(f)) *status_ = SOR_READ_ERROR;
        buf_.resize(got);
        std::fclose(f);
        if (appending_) pos_ = static_cast<int32_t>(buf_.size());
    } else {
        // Fail at open, as fopen would, when the folder cannot take the file.
        std::string folder = path_;
        auto slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(folder.c_str(), W_OK) != 0) {
            *status_ = SOR_OPEN_FAILED;
            closed_ = true;
        }
    }
}

DiskSorFileBackend::~DiskSorFileBackend() { Close(); }

void DiskSorFileBackend::WriteBytes(const void* src, int32_t n) {
    if (!writing_ || closed_) {
        *status_ = SOR_WRITE_FAILED;
        return;
    }
    MemorySorFileBackend::WriteBytes(src, n);
}

void DiskSorFileBackend::Seek(int32_t pos) {
    *status_ = SOR_OK;
    MemorySorFileBackend::Seek(pos);
}

void DiskSorFileBackend::Close() {
    if (closed_) return;
    closed_ = true;
    if (!writing_) return;

    std::string tmpl = path_ + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *status_ = SOR_WRITE_FAILED;
        return;
    }
    // Keep the permissions of the file we replace; a new file gets the usual ones.
    struct stat st {};
    mode_t perm;
    if (stat(path_.c_str(), &st) == 0) {
        perm = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        perm = 0666 & ~mask;
    }
    bool ok = fchmod(fd, perm) == 0;
    size_t done = 0;
    while (ok && done < buf_.size()) {
        ssize_t w = ::write(fd, buf_.data() + done, buf_.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else done += static_cast<size_t>(w);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(name.data(), path_.c_str()) != 0) ok = false;
    if (!ok) {
        std::remove(name.data());
        *status_ = SOR_WRITE_FAILED;
    }
}

// ---- the stream

TSorFile::TSorFile(const char* path, const char* mode) {
    char c = (mode && *mode) ? mode[0] : 0;
    if (c == 'm' || c == 'M') {
        kind = 2;
        backend = new MemorySorFileBackend(&crc, &status);
    } else if (c == 'v' || c == 'V') {
        kind = 3;
        backend = new VirtualSorFileBackend(&crc, &status);
    } else {
        kind = 1;
        backend = new DiskSorFileBackend(&crc, &status, path, mode);
    }
}

TSorFile::TSorFile(const void* data, size_t size) {
    kind = 2;
    auto* m = new MemorySorFileBackend(&crc, &status);
    m->Buffer().assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    backend = m;
}

TSorFile::~TSorFile() { delete backend; }

int32_t TSorFile::Close() {
    if (kind == 1) static_cast<DiskSorFileBackend*>(backend)->Close();
    return status;
}

void TSorFile::Put(const void* bytes, int32_t n) {
    backend->WriteBytes(bytes, n);
    crc = TCRC::Update(crc, bytes, static_cast<size_t>(n));
}

namespace {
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
    if (n <= 0) return;
    if (Remaining() < static_cast<int64_t>(n) * 2) {
        for (int32_t i = 0; i < n && status == SOR_OK; ++i) ReadU16(dst[i]);
        status = SOR_END_OF_DATA;
        return;
    }
    uint8_t* raw = reinterpret_cast<uint8_t*>(dst);
    if (!backend->ReadExact(raw, n * 2)) return;
    if constexpr (std::endian::native != std::endian::little) {
        for (int32_t i = 0; i < n; ++i) dst[i] = FromLE<uint16_t>(raw + 2 * i);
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
    if constexpr (std::endian::native == std::endian::little) {
        Put(src, n * 2);
    } else {
        std::vector<uint8_t> b(static_cast<size_t>(n) * 2);
        for (int32_t i = 0; i < n; ++i) ToLE<uint16_t>(src[i], b.data() + 2 * i);
        Put(b.data(), n * 2);
    }
}

void TSorFile::WriteString(const TString& s) { Put(s.text, s.length + 1); }

void TSorFile::WriteWString(const TwString& s) {
    std::vector<uint8_t> b(static_cast<size_t>(s.length + 1) * 2);
    for (int32_t i = 0; i <= s.length; ++i) ToLE<uint16_t>(static_cast<uint16_t>(s.text[i]), b.data() + 2 * i);
    Put(b.data(), static_cast<int32_t>(b.size()));
}

void TSorFile::WriteFixedString(const TString& s, int n) {
    if (n <= 0) return;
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
    if (n <= 0) return;
    std::vector<char> b(static_cast<size_t>(n) + 1, 0);
    backend->ReadBytes(b.data(), n);
    s.AssignBytes(b.data(), n);
}

void TSorFile::ReadBytes(void* data, int n) {
    if (n <= 0) return;
    backend->ReadBytes(data, n);
}

int32_t TSorFile::Tell() { return backend->Tell(); }
void TSorFile::Seek(int32_t pos) { backend->Seek(pos); }

int32_t TSorFile::GetMemorySize() const {
    return kind == 2 ? static_cast<int32_t>(static_cast<MemorySorFileBackend*>(backend)->Buffer().size()) : 0;
}

const uint8_t* TSorFile::GetMemoryData() const {
    return kind == 2 ? static_cast<MemorySorFileBackend*>(backend)->Buffer().data() : nullptr;
}

void TSorFileStateBackup::Save() {
    savedCrc = file->crc;
    savedPos = file->Tell();
    savedStatus = file->status;
}

void TSorFileStateBackup::Restore() {
    file->crc = savedCrc;
    file->Seek(savedPos);
    file->status = savedStatus;
}
