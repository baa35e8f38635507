#include "installer/rapibridge/device_files.h"

#include "platform/nsis/page.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rapibridge {
namespace {

constexpr uint32_t kBlock = 65536;
constexpr uint32_t kAlreadyExists = 183; // the handheld's answer to a move onto an existing file

uint32_t PcErrorFromErrno(int err) {
    switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case EMFILE: return 4;
    case ENOMEM: return 8;
    case EIO: return 30;
    default: return 31;
    }
}

// The message names the file: an install copies many, and only the name tells which one failed.
[[noreturn]] void LocalFailure(const char* message, const std::string& path, int err) {
    SetPcLastError(PcErrorFromErrno(err));
    throw DeviceError(std::string(message) + " " + path);
}

// Why the last remote call failed: the lost link, or the handheld's own words without the line end.
// Read at once after the failing call: the next one changes both codes.
std::string DeviceErrorWords() {
    if (rapi::CeRapiGetError() != rapi::kOk)
        return "The connection to the handheld was lost.";
    const uint32_t code = rapi::CeGetLastError();
    std::string text = nsis::SystemMessageText(code);
    if (text.empty() && code != 0)
        return "error " + std::to_string(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

[[noreturn]] void RemoteFailure(const char* message, const std::u16string& path) {
    const std::string why = DeviceErrorWords();
    throw DeviceError(std::string(message) + " " + Narrow(path) + (why.empty() ? "" : ": " + why));
}

// The name a copy is written under until it is whole: beside the target, so that putting it in place
// stays on the same volume. A name that would pass the device's limits falls back to a short one.
std::u16string TemporaryBeside(const std::u16string& destination) {
    const size_t sep = destination.find_last_of(u"\\/");
    const std::u16string folder = sep == std::u16string::npos ? u"" : destination.substr(0, sep + 1);
    const std::u16string name = NamePart(destination);
    std::u16string temporary = folder + u"~" + name + u".tmp";
    if (name.size() + 5 > 255 || temporary.size() >= 260)
        temporary = folder + u"~copy.tmp";
    return temporary;
}

// Closes a handheld file when it goes out of scope.
struct RemoteHandle {
    rapi::Handle h;
    ~RemoteHandle() {
        if (h != rapi::kInvalidHandle)
            rapi::CeCloseHandle(h);
    }
};

[[noreturn]] void ChangedSinceCheck(const std::string& path, uint64_t then, const std::string& now) {
    SetPcLastError(0);
    throw DeviceError("Could not read local file " + path + ": it changed after it was checked (" +
                      std::to_string(then) + " bytes then, " + now + ")");
}

// The open file, and the file its path names now, are still what `identity` says: nothing has written,
// cut or replaced it since.
void ThrowIfChanged(const LocalFile& file, const checked::Identity& identity) {
    const checked::Identity open = file.Identity();
    if (open != identity)
        ChangedSinceCheck(file.Path(), identity.size, std::to_string(open.size) + " bytes now");
    struct stat st {};
    if (stat(file.Path().c_str(), &st) != 0)
        ChangedSinceCheck(file.Path(), identity.size, std::string("gone now: ") + std::strerror(errno));
    const checked::Identity named = checked::IdentityOf(st);
    if (named != identity)
        ChangedSinceCheck(file.Path(), identity.size, std::to_string(named.size) + " bytes now");
}

// The handheld's copy at `copy` holds exactly the `size` bytes of `file`: read back block by block and
// compared, so that what takes the destination's place is the file that was checked, whole.
void CompareRemoteCopy(const std::u16string& copy, const LocalFile& file, uint32_t size,
                       const std::u16string& destination) {
    RemoteHandle remote{rapi::CeCreateFile(copy.c_str(), rapi::GENERIC_READ, 0, nullptr, 3 /* existing */,
                                           rapi::FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (remote.h == rapi::kInvalidHandle)
        RemoteFailure("Could not write remote file", destination);
    std::vector<uint8_t> theirs(kBlock), ours(kBlock);
    uint64_t offset = 0;
    for (;;) {
        uint32_t got = 0;
        if (!rapi::CeReadFile(remote.h, theirs.data(), kBlock, &got, nullptr))
            RemoteFailure("Could not write remote file", destination);
        if (got == 0)
            break;
        if (offset + got > size) {
            SetPcLastError(0);
            throw DeviceError("Could not write remote file " + Narrow(destination) +
                              ": the copy on the handheld is longer than the file checked");
        }
        for (uint32_t done = 0; done < got;) {
            const ssize_t n = pread(file.Fd(), ours.data() + done, got - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                LocalFailure("Could not read local file", file.Path(), errno);
            if (n == 0)
                ChangedSinceCheck(file.Path(), size, "shorter now");
            done += static_cast<uint32_t>(n);
        }
        if (std::memcmp(theirs.data(), ours.data(), got) != 0) {
            SetPcLastError(0);
            throw DeviceError("Could not write remote file " + Narrow(destination) +
                              ": the copy on the handheld differs from the file checked");
        }
        offset += got;
    }
    if (offset != size) {
        SetPcLastError(0);
        throw DeviceError("Could not write remote file " + Narrow(destination) +
                          ": the copy on the handheld is shorter than the file checked");
    }
}

} // namespace

checked::Identity IdentityToCopy(const LocalFile& file) {
    const checked::Identity now = file.Identity();
    const std::optional<checked::Identity> then = checked::WhenChecked(file.Path());
    if (!then)
        return now;
    if (*then != now)
        ChangedSinceCheck(file.Path(), then->size, std::to_string(now.size) + " bytes now");
    return *then;
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text)
        out.push_back(static_cast<char>(c & 0xFF));
    return out;
}

std::u16string NamePart(const std::u16string& path) {
    const size_t sep = path.find_last_of(u"\\/");
    return sep == std::u16string::npos ? path : path.substr(sep + 1);
}

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

LocalFile::~LocalFile() {
    if (fd_ >= 0)
        close(fd_);
}

uint32_t LocalFile::Size() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        LocalFailure("Could not get local file size", path_, errno);
    // The copy counts in 32 bits, as the handheld's files do: a larger file is refused, not cut.
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        SetPcLastError(0);
        throw DeviceError("Could not get local file size " + path_ + ": it is larger than 4 GiB");
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
}

checked::Identity LocalFile::Identity() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        LocalFailure("Could not get local file size", path_, errno);
    return checked::IdentityOf(st);
}

uint32_t LocalFile::Read(void* buffer, uint32_t count) const {
    for (;;) {
        const ssize_t n = read(fd_, buffer, count);
        if (n >= 0)
            return static_cast<uint32_t>(n);
        if (errno != EINTR)
            LocalFailure("Could not read local file", path_, errno);
    }
}

LocalFile OpenLocalFile(const std::u16string& path) {
    const std::string name = Narrow(path);
    // Not blocking: a FIFO would wait for a writer before it could be told apart from a file.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        LocalFailure("Could not open local file", name, errno);
    LocalFile file(fd, name);
    struct stat st {};
    if (fstat(fd, &st) != 0)
        LocalFailure("Could not open local file", name, errno);
    if (S_ISDIR(st.st_mode)) // a folder is no file to copy
        LocalFailure("Could not open local file", name, EISDIR);
    // A FIFO or a device has no size to copy and may never end: only a file's bytes go to the handheld.
    if (!S_ISREG(st.st_mode)) {
        SetPcLastError(0);
        throw DeviceError("Could not open local file " + name + ": it is not a regular file");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

rapi::Handle OpenRemoteFile(const std::u16string& path, const std::u16string& named) {
    const rapi::Handle h = rapi::CeCreateFile(path.c_str(), rapi::GENERIC_WRITE, 0, nullptr, rapi::CREATE_ALWAYS,
                                              rapi::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == rapi::kInvalidHandle)
        RemoteFailure("Could not open remote file", named.empty() ? path : named);
    return h;
}

void DeleteRemoteFile(const std::u16string& path) {
    if (!rapi::CeDeleteFile(path.c_str()))
        RemoteFailure("Could not delete remote file", path);
}

bool LinkLost() {
    return rapi::CeRapiGetError() != rapi::kOk;
}

void ThrowIfLinkLost(const char* message) {
    if (LinkLost())
        throw DeviceError(std::string(message) + ": The connection to the handheld was lost.");
}

bool RemoteFileExists(const std::u16string& path) {
    rapi::CeFindData data;
    const rapi::Handle h = rapi::CeFindFirstFile(path.c_str(), &data);
    if (h == rapi::kInvalidHandle)
        return false;
    rapi::CeFindClose(h);
    return true;
}

void MoveRemoteFolder(const std::u16string& from, const std::u16string& to) {
    if (!rapi::CeMoveFile(from.c_str(), to.c_str()))
        RemoteFailure("Could not rename remote directory", from);
}

void RunRemoteProgram(const std::u16string& image, const std::u16string& commandLine) {
    rapi::ProcessInformation info;
    if (!rapi::CeCreateProcess(image.c_str(), commandLine.c_str(), nullptr, nullptr, false, 0, nullptr, nullptr,
                               nullptr, &info))
        throw DeviceError("Could not run remote program");
    rapi::CeCloseHandle(info.hThread);
    rapi::CeCloseHandle(info.hProcess);
}

void CreateRemoteFolderTree(const std::u16string& path) {
    const size_t sep = path.find_last_of(u"\\/");
    if (sep != std::u16string::npos && sep > 0) {
        const std::u16string parent = path.substr(0, sep);
        if (!RemoteFileExists(parent))
            CreateRemoteFolderTree(parent);
    }
    rapi::CeCreateDirectory(path.c_str(), nullptr);
}

void CopyFileToDevice(const std::u16string& local, const std::u16string& destination, CopyProgress progress,
                      const checked::Identity* expected) {
    const LocalFile file = OpenLocalFile(local);
    const checked::Identity identity = expected ? *expected : IdentityToCopy(file);
    ThrowIfChanged(file, identity);
    const std::u16string temporary = TemporaryBeside(destination);
    RemoteHandle remote{OpenRemoteFile(temporary, destination)};
    try {
        const uint32_t size = file.Size();
        if (progress)
            progress(0, size);
        std::vector<uint8_t> buffer(kBlock);
        uint32_t copied = 0;
        while (copied < size) {
            const uint32_t n = file.Read(buffer.data(), std::min(kBlock, size - copied));
            // A file that ends before its size would never finish.
            if (n == 0)
                throw DeviceError("Could not read local file " + file.Path());
            for (uint32_t written = 0; written < n;) {
                uint32_t now = 0;
                if (!rapi::CeWriteFile(remote.h, buffer.data() + written, n - written, &now, nullptr) || now == 0)
                    RemoteFailure("Could not write remote file", destination);
                written += now;
            }
            copied += n;
            if (progress)
                progress(copied, size);
        }
        const bool closed = rapi::CeCloseHandle(remote.h);
        remote.h = rapi::kInvalidHandle;
        if (!closed)
            RemoteFailure("Could not write remote file", destination);
        // Only the file that was checked, whole on the handheld, takes the destination's place.
        CompareRemoteCopy(temporary, file, size, destination);
        ThrowIfChanged(file, identity);
        // The handheld's move never replaces a file; its copy does, in one request that a lost link cannot
        // cut short, so the target is the old file or the whole new one.
        if (!rapi::CeMoveFile(temporary.c_str(), destination.c_str())) {
            if (rapi::CeRapiGetError() != rapi::kOk || rapi::CeGetLastError() != kAlreadyExists ||
                !rapi::CeCopyFile(temporary.c_str(), destination.c_str(), false))
                RemoteFailure("Could not write remote file", destination);
            rapi::CeDeleteFile(temporary.c_str());
        }
    } catch (...) {
        // What a failed or cancelled copy began is not left on the handheld where it can still be removed.
        if (remote.h != rapi::kInvalidHandle)
            rapi::CeCloseHandle(remote.h);
        remote.h = rapi::kInvalidHandle;
        rapi::CeDeleteFile(temporary.c_str());
        throw;
    }
}

} // namespace rapibridge
