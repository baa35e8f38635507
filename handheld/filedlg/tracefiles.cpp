#include "handheld/filedlg/tracefiles.h"

#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "handheld/filedlg/hostfile.h"
#include "handheld/filedlg/saverecovery.h"
#include "handheld/view/tracelist.h"
#include "platform/ce/device.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace hh {

namespace {

std::function<bool()>& Query() {
    static std::function<bool()> running;
    return running;
}

std::u16string Units(const TwString& s) { return std::u16string(s.text, static_cast<size_t>(s.length)); }

// The item's path as the host sees it. A file named on the program's command line is a path of this
// system; everything else is the device's.
std::string HostFile(const TwString& device, bool load) {
    const plat::ce::HostPath host = plat::ce::ToHostPath(Units(device));
    std::string path = host ? host.path : std::string();
    const std::string raw = QString::fromStdU16String(Units(device)).toStdString();
    std::error_code ec;
    if (load && raw.starts_with('/') && !std::filesystem::is_regular_file(path, ec) &&
        std::filesystem::is_regular_file(raw, ec))
        path = raw;
    return path;
}

TFileStamp StampOf(const std::string& path) {
    TFileStamp stamp;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
    std::string digest;
    uint64_t size = 0;
    if (!Md5OfRegularFile(path, digest, size) || digest.size() < sizeof stamp.sum) return stamp;
    stamp.known = true;
    stamp.size = size;
    stamp.time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    std::memcpy(&stamp.sum, digest.data(), sizeof stamp.sum);
    return stamp;
}

std::string Md5Hex(const char* data, size_t size) {
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

// Moves the temporary to `target` only where nothing stands there: a rename that refuses to replace, a
// hard link where the file system lacks that, and where it has no links either, a look just before.
int MoveToFreeName(const std::string& temp, const std::string& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return EEXIST;
    return std::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

int WriteWhole(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Writes the item's trace to `target` through a temporary beside it; an errno or 0. What stands at the
// target when the save begins decides what the save may replace; the decision is noted (saverecovery.h)
// until the temporary is in place, and a file that appears or changes meanwhile is never replaced.
int PutInPlace(const std::string& target, CTraceItem& item, TSaveOver over) {
    TSorFile image(nullptr, "mw");
    item.m_pSorData->Save(image);
    if (image.status != SOR_OK || image.GetMemorySize() <= 0) return EIO;
    const auto* data = image.GetMemoryData();
    const size_t size = static_cast<size_t>(image.GetMemorySize());
    struct stat st {};
    const bool there = ::stat(target.c_str(), &st) == 0;
    std::string oldSum;
    if (there) {
        if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        const TFileStamp now = StampOf(target);
        const TFileStamp& kept = item.m_fileStamp;
        if (over == TSaveOver::OwnFile && !(kept.known && now.known && now.size == kept.size && now.sum == kept.sum))
            return EEXIST;
        oldSum = FileSum(target);
    } else if (errno != ENOENT) {
        return errno;
    }
    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = SorTempNameBeside(target, ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return errno;
    // The temporary's inode becomes the file's with the rename: the note names the file this save wrote.
    struct stat written {};
    const uint64_t identity = ::fstat(fd, &written) == 0 ? static_cast<uint64_t>(written.st_ino) : 0;
    NoteSave(temp.substr(temp.rfind('/') + 1), Md5Hex(reinterpret_cast<const char*>(data), size), oldSum, identity);
    int err = there && ::fchmod(fd, st.st_mode & 07777) != 0 ? errno : 0;
    if (!err) err = WriteWhole(fd, data, size);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err) {
        // The file the save decided to replace is replaced only while it still holds what it held.
        const std::string nowSum = FileSum(target);
        if (!there || nowSum.empty())
            err = MoveToFreeName(temp, target);
        else if (nowSum != oldSum)
            err = EEXIST;
        else if (std::rename(temp.c_str(), target.c_str()) != 0)
            err = errno;
    }
    if (err) ::unlink(temp.c_str());
    ForgetSave();
    return err;
}

} // namespace

QString ItemTitle(CTraceItem& item) {
    const TwString t = item.GetTitle();
    return QString::fromStdU16String(Units(t));
}

bool LoadTraceItem(CTraceItem& item) {
    // Read through its host path; the item keeps its device path.
    const TwString device = item.m_strPath;
    const std::string path = HostFile(device, true);
    if (path.empty()) return false;
    item.m_strPath = QString::fromStdString(path).toStdU16String().c_str();
    const bool ok = item.Load();
    item.m_strPath = device;
    if (ok) item.m_fileStamp = StampOf(path);
    return ok;
}

bool SaveTraceItem(CTraceItem& item, int* reason, TSaveOver over) {
    // Said as what it is, not as a folder that is not there.
    if (!NamesFitDisk(QString::fromStdU16String(Units(item.m_strPath)))) {
        if (reason) *reason = ENAMETOOLONG;
        return false;
    }
    const std::string path = HostFile(item.m_strPath, false);
    int error = path.empty() ? ENOENT : plat::ce::HookedFailure("write", path); // ENOENT: outside the device
    // Whatever the disk holds, no exception leaves a save (an autosave runs inside the measurement).
    if (!error) {
        try {
            error = PutInPlace(path, item, over);
        } catch (const std::exception&) {
            error = EIO;
        }
    }
    if (!error) item.m_fileStamp = StampOf(path);
    if (reason) *reason = error;
    return error == 0;
}

std::string FileSum(const std::string& hostPath) {
    // A folder or a pipe under the name has no sum (and a stream over a folder would throw).
    std::string digest;
    uint64_t size = 0;
    if (!Md5OfRegularFile(hostPath, digest, size)) return std::string();
    return QByteArray::fromStdString(digest).toHex().toStdString();
}

bool FileIsItemsOwn(const CTraceItem& item) {
    const std::string path = HostFile(item.m_strPath, true);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return true;
    const TFileStamp now = StampOf(path);
    const TFileStamp& kept = item.m_fileStamp;
    return kept.known && now.known && now.size == kept.size && now.sum == kept.sum;
}

QString WriteFailureText(int reason) {
    switch (reason) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("Недостаточно места на диске");
    case EROFS: return QStringLiteral("Диск только для чтения");
    case EACCES:
    case EPERM: return QStringLiteral("Нет прав на запись (только для чтения)");
    case ENOENT:
    case ENOTDIR: return QStringLiteral("Папка не найдена");
    case EEXIST: return QStringLiteral("Под этим именем уже стоит другой файл: он не заменён");
    case ENAMETOOLONG: return QStringLiteral("Слишком длинное имя файла");
    default: return QString::fromLocal8Bit(std::strerror(reason));
    }
}

bool NamesFitDisk(const QString& devicePath) {
    for (const QString& name : devicePath.split(QRegularExpression(QStringLiteral("[\\\\/]"))))
        if (name.toUtf8().size() > 255) return false;
    return true;
}

QString PartialMeasurementText() { return QStringLiteral("Неполное измерение: остановлено до конца усреднения"); }

bool MeasurementRunning() { return Query() && Query()(); }
void SetMeasurementQuery(std::function<bool()> running) { Query() = std::move(running); }

} // namespace hh
