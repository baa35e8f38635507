#include "handheld/filedlg/tracefiles.h"

#include "handheld/view/tracelist.h"
#include "platform/ce/device.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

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
    std::ifstream in(path, std::ios::binary);
    if (!in) return stamp;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                                       QCryptographicHash::Md5);
    stamp.known = true;
    stamp.size = bytes.size();
    stamp.time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    std::memcpy(&stamp.sum, digest.constData(), sizeof stamp.sum);
    return stamp;
}

// Runs `act` with the item's path as the host sees it, then gives the item its device path back; what
// the file holds afterwards is the item's when `act` succeeded.
template <class Act> bool OnHostPath(CTraceItem& item, bool load, Act act) {
    const TwString device = item.m_strPath;
    const std::string path = HostFile(device, load);
    if (path.empty()) return false;
    const std::u16string wide = QString::fromStdString(path).toStdU16String();
    item.m_strPath = wide.c_str();
    const bool ok = act();
    item.m_strPath = device;
    if (ok) item.m_fileStamp = StampOf(path);
    return ok;
}

} // namespace

QString ItemTitle(CTraceItem& item) {
    const TwString t = item.GetTitle();
    return QString::fromStdU16String(Units(t));
}

bool LoadTraceItem(CTraceItem& item) {
    return OnHostPath(item, true, [&] { return item.Load(); });
}

bool SaveTraceItem(CTraceItem& item, int* reason) {
    // Said as what it is, not as a folder that is not there.
    if (!NamesFitDisk(QString::fromStdU16String(Units(item.m_strPath)))) {
        if (reason) *reason = ENAMETOOLONG;
        return false;
    }
    int error = ENOENT; // a path outside the device's storage
    const bool ok = OnHostPath(item, false, [&] {
        errno = 0;
        if (const int refused = plat::ce::HookedFailure("write", QString::fromStdU16String(Units(item.m_strPath)).toStdString())) {
            error = refused;
            return false;
        }
        const bool written = item.Save();
        error = errno;
        return written;
    });
    if (reason) *reason = ok ? 0 : (error ? error : EIO);
    return ok;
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
