#include "handheld/filedlg/tracefiles.h"

#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "handheld/filedlg/hostfile.h"
#include "handheld/filedlg/saverecovery.h"
#include "handheld/view/tracelist.h"
#include "platform/ce/device.h"
#include "platform/core/durable.h"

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

// Moves `from` to `to` only where nothing stands there: a rename that refuses to replace, a hard link
// where the file system lacks that, and where it has no links either, a look just before.
int MoveToFreeName(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return 0;
        // Not moved but copied under a second name: the new name goes again and the failure is said.
        const int err = errno;
        ::unlink(to.c_str());
        return err;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Swaps two names at once; false (errno set) where the file system cannot (a memory card's may not).
bool Exchange(const std::string& a, const std::string& b) {
    if (const int hooked = plat::ce::HookedFailure("exchange", b)) {
        errno = hooked;
        return false;
    }
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool CannotExchange(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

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

// Which file a name holds and what it held when read: a plain file read through one descriptor, never
// through a link. `error` where it is none or it changed while it was read.
struct TIdentity {
    int error = ENOENT;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t time = 0;
    QByteArray digest;
    bool Same(const TIdentity& o) const {
        return error == 0 && o.error == 0 && dev == o.dev && ino == o.ino && size == o.size && time == o.time &&
               digest == o.digest;
    }
};

int64_t TimeOf(const struct stat& st) { return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

TIdentity IdentityOf(const std::string& path) {
    TIdentity id;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        id.error = errno == ELOOP ? EEXIST : errno;
        return id;
    }
    struct stat before {}, after {};
    std::string bytes;
    int err = ::fstat(fd, &before) != 0 ? errno : (S_ISREG(before.st_mode) ? 0 : EEXIST);
    char buf[65536];
    while (!err) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    if (!err && ::fstat(fd, &after) != 0) err = errno;
    ::close(fd);
    if (!err && (after.st_size != before.st_size || TimeOf(after) != TimeOf(before) ||
                 bytes.size() != static_cast<size_t>(before.st_size)))
        err = EEXIST; // changed while read: not the file decided on
    if (err) {
        id.error = err;
        return id;
    }
    id.error = 0;
    id.dev = before.st_dev;
    id.ino = before.st_ino;
    id.size = before.st_size;
    id.time = TimeOf(before);
    id.digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                         QCryptographicHash::Md5);
    return id;
}

// Whether `path` names the very file (device and inode) the save wrote.
bool IsOwnWrite(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// What holds a device path's name, and its host path where it has one on the device.
TNameHolder HolderOf(const std::u16string& device, std::string* hostOut) {
    if (device.find(u'\0') != std::u16string::npos) return TNameHolder::Unreachable;
    const plat::ce::HostPath mapped = plat::ce::ToHostPath(device);
    if (!mapped) {
        // Refused because the name itself leads out of the device: a link standing under it in a folder
        // of the device.
        const size_t slash = device.find_last_of(u"\\/");
        const std::u16string name = slash == std::u16string::npos ? device : device.substr(slash + 1);
        if (name.empty() || name == u"." || name == u"..") return TNameHolder::Unreachable;
        const plat::ce::HostPath folder = plat::ce::ToHostPath(slash == std::u16string::npos ? std::u16string() : device.substr(0, slash));
        struct stat st {};
        if (!folder || ::lstat((folder.path + "/" + QString::fromStdU16String(name).toStdString()).c_str(), &st) != 0)
            return TNameHolder::Unreachable;
        return TNameHolder::Link;
    }
    if (hostOut) *hostOut = mapped.path;
    struct stat st {};
    if (::lstat(mapped.path.c_str(), &st) != 0) return TNameHolder::Nothing;
    if (S_ISLNK(st.st_mode)) return TNameHolder::Link;
    if (S_ISDIR(st.st_mode)) return TNameHolder::Folder;
    return S_ISREG(st.st_mode) ? TNameHolder::File : TNameHolder::Other;
}

// One item's save on its way: written beside its file, then put in place with what it replaced kept
// aside until the save is kept or taken back.
struct TStagedSave {
    CTraceItem* item = nullptr;
    std::u16string device; // the file's device path
    std::string target, temp, aside;
    bool there = false; // a file stood under the name, decided to be replaced
    TIdentity old;      // that file, as the decision read it
    dev_t dev = 0;      // the file written
    ino_t ino = 0;
    std::string newSum;
    enum class State { None, Written, InPlace } state = State::None;
};

// The save under way, every file of it, for a start after a stop (saverecovery.h); 0 or the system's error.
int Note(const std::vector<TStagedSave>& staged) {
    std::vector<TSaveNoteFile> files;
    for (const TStagedSave& s : staged) {
        TSaveNoteFile f;
        f.target = s.device;
        if (s.state != TStagedSave::State::None && !s.temp.empty()) {
            f.tempName = s.temp.substr(s.temp.rfind('/') + 1);
            f.newSum = s.newSum;
            f.oldSum = s.there ? s.old.digest.toHex().toStdString() : std::string();
            f.identity = static_cast<uint64_t>(s.ino);
        }
        files.push_back(std::move(f));
    }
    return NoteSave(files);
}

std::string FreshTempBeside(const std::string& target) {
    static std::atomic<unsigned> serial{0};
    return SorTempNameBeside(target, ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
}

// Writes the item's trace beside its file; an errno or 0. What stands under the name when the save begins
// decides what the save may replace: nothing but a plain file, and for OwnFile only the item's own.
int Stage(CTraceItem& item, TSaveOver over, TStagedSave& s, const std::function<void()>& note) {
    s.item = &item;
    const std::u16string device = s.device;
    // Said as what it is, not as a folder that is not there.
    if (!NamesFitDisk(QString::fromStdU16String(device))) return ENAMETOOLONG;
    switch (HolderOf(device, &s.target)) {
    case TNameHolder::Unreachable: return ENOENT; // outside the device
    case TNameHolder::Folder: return EISDIR;
    case TNameHolder::Link:
    case TNameHolder::Other: return EEXIST;
    case TNameHolder::File: s.there = true; break;
    case TNameHolder::Nothing: break;
    }
    if (const int hooked = plat::ce::HookedFailure("write", s.target)) return hooked;
    TSorFile image(nullptr, "mw");
    item.m_pSorData->Save(image);
    if (image.status != SOR_OK || image.GetMemorySize() <= 0) return EIO;
    const auto* data = image.GetMemoryData();
    const size_t size = static_cast<size_t>(image.GetMemorySize());
    struct stat st {};
    if (s.there) {
        s.old = IdentityOf(s.target);
        if (s.old.error) return s.old.error == ENOENT ? EEXIST : s.old.error;
        uint64_t sum = 0;
        std::memcpy(&sum, s.old.digest.constData(), sizeof sum);
        const TFileStamp& kept = item.m_fileStamp;
        if (over == TSaveOver::OwnFile && !(kept.known && static_cast<off_t>(kept.size) == s.old.size && kept.sum == sum))
            return EEXIST;
        ::stat(s.target.c_str(), &st);
    }
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        s.temp = FreshTempBeside(s.target);
        fd = ::open(s.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return errno;
    s.state = TStagedSave::State::Written;
    s.newSum = Md5Hex(reinterpret_cast<const char*>(data), size);
    struct stat written {};
    int err = ::fstat(fd, &written) != 0 ? errno : 0;
    s.dev = written.st_dev;
    s.ino = written.st_ino;
    note();
    if (!err && s.there && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
    if (!err) err = WriteWhole(fd, data, size);
    if (!err) err = plat::SyncFile(fd, s.temp);
    if (::close(fd) != 0 && !err) err = errno;
    return err;
}

// Puts the written file in place; an errno or 0. A file that stood under the name is replaced only while it
// is the very one the save decided on: it is swapped out first (or moved aside where the file system
// cannot swap), looked at, and swapped back where another took its place meanwhile.
int MoveNames(TStagedSave& s);

int MoveIn(TStagedSave& s) {
    if (const int err = MoveNames(s)) return err;
    // In place only once the folder's entry is on the storage; else the save is taken back.
    return s.state == TStagedSave::State::InPlace ? plat::SyncFolderOf(s.target) : 0;
}

int MoveNames(TStagedSave& s) {
    if (const int hooked = plat::ce::HookedFailure("rename", s.target)) return hooked;
    if (!s.there) {
        const int err = MoveToFreeName(s.temp, s.target);
        if (!err) s.state = TStagedSave::State::InPlace;
        return err;
    }
    if (Exchange(s.temp, s.target)) {
        if (IdentityOf(s.temp).Same(s.old)) {
            s.aside = s.temp;
            s.state = TStagedSave::State::InPlace;
            return 0;
        }
        // Another file took the name after the decision: it goes back, and the written one is dropped.
        if (Exchange(s.temp, s.target)) return EEXIST;
        s.state = TStagedSave::State::None; // neither is removed: each stays under the name it has now
        return EIO;
    }
    if (!CannotExchange(errno)) return errno;
    const std::string aside = FreshTempBeside(s.target);
    if (const int err = MoveToFreeName(s.target, aside)) {
        if (err != ENOENT) return err;
        // Gone since the decision: nothing is replaced.
        const int put = MoveToFreeName(s.temp, s.target);
        if (!put) s.state = TStagedSave::State::InPlace;
        return put;
    }
    if (!IdentityOf(aside).Same(s.old)) {
        MoveToFreeName(aside, s.target);
        return EEXIST;
    }
    if (const int err = MoveToFreeName(s.temp, s.target)) {
        MoveToFreeName(aside, s.target);
        return err;
    }
    s.aside = aside;
    s.state = TStagedSave::State::InPlace;
    return 0;
}

// The save stays: what it replaced goes.
void Keep(TStagedSave& s) {
    if (!s.aside.empty()) ::unlink(s.aside.c_str());
    s.item->m_fileStamp = StampOf(s.target);
}

// Takes the save back: the file it replaced goes back under its name and the written one is removed, only
// where it is still the one written. False where the written file stays in place.
bool TakeBack(TStagedSave& s) {
    if (s.state == TStagedSave::State::Written) ::unlink(s.temp.c_str());
    if (s.state != TStagedSave::State::InPlace) return true;
    if (!s.aside.empty() && Exchange(s.aside, s.target)) {
        if (IsOwnWrite(s.aside, s.dev, s.ino)) {
            ::unlink(s.aside.c_str());
            return true;
        }
        Exchange(s.aside, s.target);
        return false;
    }
    const std::string away = FreshTempBeside(s.target);
    if (MoveToFreeName(s.target, away) != 0) return false;
    if (!IsOwnWrite(away, s.dev, s.ino)) {
        MoveToFreeName(away, s.target);
        return false;
    }
    ::unlink(away.c_str());
    if (!s.aside.empty()) MoveToFreeName(s.aside, s.target);
    return true;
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
    std::vector<int> reasons;
    const bool saved = SaveTraceItems({&item}, reasons, over);
    if (reason) *reason = reasons.empty() ? 0 : reasons[0];
    return saved;
}

QString SaveNotesFolder() { return QStringLiteral("\\Windows"); }

bool SaveTraceItems(const std::vector<CTraceItem*>& items, std::vector<int>& reasons, TSaveOver over,
                    std::vector<CTraceItem*>* stillWritten, int* noteReason) {
    reasons.assign(items.size(), 0);
    if (noteReason) *noteReason = 0;
    if (stillWritten) stillWritten->clear();
    std::vector<TStagedSave> staged(items.size());
    // Whatever the disk holds, no exception leaves a save (an autosave runs inside the measurement).
    auto guarded = [](auto step) {
        try {
            return step();
        } catch (const std::exception&) {
            return EIO;
        }
    };
    for (size_t k = 0; k < items.size(); ++k) staged[k].device = Units(items[k]->m_strPath);
    // A group is noted whole before any of its files is begun: a stop before every file is whole must
    // leave the next start what it needs to put none in place. Without its note it is not written.
    bool ok = true;
    if (items.size() > 1) {
        const int err = Note(staged);
        ok = err == 0;
        (noteReason ? *noteReason : reasons[0]) = err;
    }
    const auto note = [&] { Note(staged); };
    for (size_t k = 0; k < items.size() && ok; ++k)
        ok = (reasons[k] = guarded([&] { return Stage(*items[k], over, staged[k], note); })) == 0;
    for (size_t k = 0; k < items.size() && ok; ++k) ok = (reasons[k] = guarded([&] { return MoveIn(staged[k]); })) == 0;
    for (size_t k = 0; k < items.size(); ++k) {
        if (ok) {
            Keep(staged[k]);
        } else if (!TakeBack(staged[k])) {
            // Left as it stands, nothing removed: the item has that file now.
            staged[k].item->m_fileStamp = StampOf(staged[k].target);
            if (stillWritten) stillWritten->push_back(items[k]);
        }
    }
    ForgetSave();
    return ok;
}

std::string FileSum(const std::string& hostPath) {
    // A folder or a pipe under the name has no sum (and a stream over a folder would throw).
    std::string digest;
    uint64_t size = 0;
    if (!Md5OfRegularFile(hostPath, digest, size)) return std::string();
    return QByteArray::fromStdString(digest).toHex().toStdString();
}

bool FileIsItemsOwn(const CTraceItem& item) {
    // A folder, a link or another kind of entry under the name is never the item's file.
    switch (HolderOf(Units(item.m_strPath), nullptr)) {
    case TNameHolder::Folder:
    case TNameHolder::Link:
    case TNameHolder::Other: return false;
    default: break;
    }
    const std::string path = HostFile(item.m_strPath, true);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return true;
    const TFileStamp now = StampOf(path);
    const TFileStamp& kept = item.m_fileStamp;
    return kept.known && now.known && now.size == kept.size && now.sum == kept.sum;
}

TNameHolder NameHolder(const QString& devicePath) { return HolderOf(devicePath.toStdU16String(), nullptr); }

QString WriteFailureText(int reason) {
    // The handheld speaks Russian: no system text in English reaches the user.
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
    case EISDIR: return QStringLiteral("Под этим именем стоит папка: она не заменена");
    case ENAMETOOLONG: return QStringLiteral("Слишком длинное имя файла");
    case EIO: return QStringLiteral("Ошибка чтения или записи диска");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("Файл занят другой программой");
    case EMFILE:
    case ENFILE: return QStringLiteral("Открыто слишком много файлов");
    case ENOMEM: return QStringLiteral("Недостаточно памяти");
    case ELOOP: return QStringLiteral("Путь содержит слишком много ссылок");
    case EINVAL:
    case EILSEQ: return QStringLiteral("Недопустимое имя файла");
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case ESTALE:
    case ENOTCONN: return QStringLiteral("Диск недоступен");
    default: return QStringLiteral("Ошибка записи (код %1)").arg(reason);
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
