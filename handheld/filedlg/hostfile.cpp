/*
 * Reads or hashes a file through POSIX calls after checking that it is a regular one, and reports
 * failure by return value. Both readers open through OpenRegular, which hands over a descriptor
 * they must close, and pull data through ReadSome. FileIdentity only queries the file's status and
 * opens nothing.
 */
#include "handheld/filedlg/hostfile.h"

#include <QCryptographicHash>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hh {

namespace {

// Opened without blocking (a pipe would wait for a writer) and kept only when it is a regular file.
int OpenRegular(const std::string& hostPath, struct stat& st, THostRead& why) {
    if (hostPath.empty()) {
        why = THostRead::Missing;
        return -1;
    }
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENOENT || errno == ENOTDIR ? THostRead::Missing : THostRead::Failed;
        return -1;
    }
    // The check is made on the open descriptor, not on the path, so it describes the very file
    // that will be read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISREG(st.st_mode) ? THostRead::Failed : THostRead::NotAFile;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Up to `room` bytes appended to `out`; -1 on a read error.
ssize_t ReadSome(int fd, std::string& out, size_t room) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, room < sizeof buf ? room : sizeof buf);
        // A read interrupted by a signal is repeated and not reported as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        return n;
    }
}

} // namespace

THostRead ReadRegularFile(const std::string& hostPath, size_t limit, std::string& bytes) {
    bytes.clear();
    struct stat st {};
    THostRead why = THostRead::Read;
    const int fd = OpenRegular(hostPath, st, why);
    if (fd < 0) return why;
    // A file already over the bound is refused before any of it is read.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return THostRead::TooLarge;
    }
    // The size may have grown since: one byte past the bound tells.
    for (;;) {
        // With a limit of 100 and 60 bytes read, this asks for at most 41 more. The room never
        // reaches zero, because the loop ends once 101 bytes are held, so a result of 0 really
        // means end of file.
        const ssize_t n = ReadSome(fd, bytes, limit + 1 - bytes.size());
        if (n < 0) why = THostRead::Failed;
        if (n <= 0 || bytes.size() > limit) break;
    }
    ::close(fd);
    if (why == THostRead::Read && bytes.size() > limit) why = THostRead::TooLarge;
    // Callers get content only together with Read. A partial or oversized read leaves the string
    // empty.
    if (why != THostRead::Read) bytes.clear();
    return why;
}

// No size limit applies, since only one piece of up to 64 KB is held at a time. The digest is 16
// raw bytes, not hex text, and is set only on success.
bool Md5OfRegularFile(const std::string& hostPath, std::string& digest, uint64_t& size) {
    struct stat st {};
    THostRead why = THostRead::Read;
    const int fd = OpenRegular(hostPath, st, why);
    if (fd < 0) return false;
    QCryptographicHash md5(QCryptographicHash::Md5);
    std::string piece;
    size = 0;
    ssize_t n = 0;
    do {
        piece.clear();
        n = ReadSome(fd, piece, 65536);
        md5.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
        size += piece.size();
    } while (n > 0);
    ::close(fd);
    if (n < 0) return false;
    digest = md5.result().toStdString();
    return true;
}

uint64_t FileIdentity(const std::string& hostPath) {
    struct stat st {};
    if (hostPath.empty() || ::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_ino);
}

} // namespace hh
