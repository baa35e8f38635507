/*
 * Reads, writes and lists files on a connected handheld through the remote API, and copies whole
 * files in either direction. RemoteFile holds one device handle and turns each remote call into a
 * small result code. RemoteFileSystem builds its copies on a local RemoteFile, whose destructor
 * closes the handle on every return path, and its listings on the find calls. A failing call
 * leaves its cause in the API's own error state, so that state has to be read before another
 * remote call is made. The copies map RemoteFile's codes to their own and keep a readable cause
 * for LastFailure().
 */
#include "desktop/u_devfiles/remote_files.h"

#include "platform/core/cp1251.h"
#include "platform/core/replace_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace remotefilesystem {
namespace {

// The two codes with the same meaning throughout; the higher numbers depend on the operation, so
// they stay as literals where they are returned.
constexpr int kOk = 0, kRapi = 1;

// 1 when the connection failed, else the call's own code.
int Failure(int deviceCode) {
    // Valid only straight after the failing call, while the connection's error still belongs to
    // it.
    return rapi::CeRapiGetError() != 0 ? kRapi : deviceCode;
}

} // namespace

// The connection is asked first: while it has an error, the handheld's last error does not explain
// the failure. Only kOk leaves the first switch and reaches the second.
std::string DeviceErrorText() {
    switch (const int32_t connection = rapi::CeRapiGetError()) {
    case rapi::kOk:
        break;
    case rapi::kConnectionBroken:
        return "The connection to the device was lost.";
    case rapi::kNotInitialized:
        return "The device is not connected.";
    case rapi::kBadReply:
        return "The device's answer could not be read.";
    default: {
        char text[64];
        // The cast prints a negative code as its 32 bits, so -1 reads 0xFFFFFFFF. The text is 55
        // characters long and fits the buffer with its terminator.
        std::snprintf(text, sizeof text, "The connection to the device failed (error 0x%08X).",
                      static_cast<unsigned>(connection));
        return text;
    }
    }
    switch (const uint32_t device = rapi::CeGetLastError()) {
    case rapi::ERROR_FILE_NOT_FOUND:
        return "The file is not on the device.";
    case rapi::ERROR_PATH_NOT_FOUND:
        return "The folder is not on the device.";
    case rapi::ERROR_ACCESS_DENIED:
        return "The device refused access to the file.";
    case rapi::ERROR_GEN_FAILURE:
        return "The device reported a failure.";
    case rapi::ERROR_BAD_PATHNAME:
        return "The path is not valid on the device (\"..\" may not lead above its root).";
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "The device reported error %u.", static_cast<unsigned>(device));
        return text;
    }
    }
}

// The cell is allocated once and lives as long as the object, so the methods dereference it
// unchecked; a null handle inside it means not open.
RemoteFile::RemoteFile() : handle_(std::make_unique<rapi::Handle>(nullptr)) {}

RemoteFile::~RemoteFile() {
    Close();
}

// An object can be reused: a file still open is closed first. Writing decides the creation mode
// even when reading is asked as well, so mode 3 also starts from an empty file, while mode 1 needs
// an existing one.
int RemoteFile::Open(const std::u16string& path, int mode) {
    if (*handle_)
        Close();
    uint32_t access = 0, creation = 0;
    if (mode & 1)
        access |= rapi::GENERIC_READ;
    if (mode & 2)
        access |= rapi::GENERIC_WRITE;
    if (mode & 2)
        creation = rapi::CREATE_ALWAYS;
    else if (mode & 1)
        creation = rapi::OPEN_EXISTING;
    const rapi::Handle h = rapi::CeCreateFile(path.c_str(), access, 0, nullptr, creation, 0, nullptr);
    // The API's invalid handle is stored as null, the one value the other methods take for not
    // open.
    if (h == rapi::kInvalidHandle) {
        *handle_ = nullptr;
        return Failure(2);
    }
    *handle_ = h;
    return kOk;
}

int RemoteFile::Seek(int origin, int32_t offset, uint32_t* position) {
    if (!*handle_)
        return 3;
    // The origins are numbered differently from the API's constants: here 1 is the end and 2 the
    // current position.
    const uint32_t method = origin == 0 ? rapi::FILE_BEGIN : origin == 1 ? rapi::FILE_END : rapi::FILE_CURRENT;
    const uint32_t pos = rapi::CeSetFilePointer(*handle_, offset, nullptr, method);
    // The largest position looks like a failure; the handheld's error code tells them apart.
    if (pos == rapi::kInvalidFileSize && (rapi::CeRapiGetError() != 0 || rapi::CeGetLastError() != 0))
        return Failure(7);
    if (position)
        *position = pos;
    return kOk;
}

int RemoteFile::Tell(uint32_t* position) {
    if (!*handle_)
        return 3;
    uint32_t pos = 0;
    // A move by 0 from the current position changes nothing and reports where the file stands.
    const int r = Seek(2, 0, &pos);
    if (r == kOk && position)
        *position = pos;
    return r;
}

// Measured by moving: with a 10-byte file at position 3, Tell gives 3, the seek to the end gives
// 10, and the last seek returns to 3. The size is already stored when that last seek runs, so its
// failure is reported although the size is set.
int RemoteFile::GetSize(uint32_t* size) {
    if (!*handle_)
        return 3;
    uint32_t here = 0, end = 0;
    int r = Tell(&here);
    if (r != kOk)
        return r;
    r = Seek(1, 0, &end);
    if (r != kOk)
        return r;
    if (size)
        *size = end;
    return Seek(0, static_cast<int32_t>(here));
}

int RemoteFile::Read(void* buffer, uint32_t count, uint32_t* read) {
    if (!*handle_)
        return 3;
    return rapi::CeReadFile(*handle_, buffer, count, read, nullptr) ? kOk : Failure(4);
}

int RemoteFile::Write(const void* buffer, uint32_t count, uint32_t* written) {
    if (!*handle_)
        return 3;
    // Success does not promise that all bytes were taken; the caller has to compare the written
    // count with what it asked for.
    return rapi::CeWriteFile(*handle_, buffer, count, written, nullptr) ? kOk : Failure(5);
}

int RemoteFile::Close() {
    if (!*handle_)
        return 3;
    // A close that fails keeps the handle, so the object still counts as open.
    if (!rapi::CeCloseHandle(*handle_))
        return Failure(6);
    *handle_ = nullptr;
    return kOk;
}

int RemoteFileSystem::Initialize() {
    return kOk;
}

int RemoteFileSystem::ListEntries(const std::u16string& directory, Entries& entries, const EntriesMask& mask) {
    std::u16string path = directory;
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/')
        path += u"/";
    const std::u16string search = path + mask.Mask;
    rapi::CeFindData data;
    const rapi::Handle find = rapi::CeFindFirstFile(search.c_str(), &data);
    if (find == rapi::kInvalidHandle) {
        if (rapi::CeRapiGetError() != 0)
            return kRapi;
        // A search without a match is an empty listing, not an error.
        return rapi::CeGetLastError() == rapi::ERROR_NO_MORE_FILES ? kOk : 6;
    }
    do {
        // Inside do-while, continue jumps to the condition, so a skipped entry still advances the
        // find.
        const bool directoryEntry = (data.dwFileAttributes & rapi::FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (directoryEntry && !mask.IncludeDirectories)
            continue;
        const std::u16string name = data.cFileName;
        if (std::find(mask.ExcludedNames.begin(), mask.ExcludedNames.end(), name) != mask.ExcludedNames.end())
            continue;
        entries.push_back({name, directoryEntry});
    } while (rapi::CeFindNextFile(find, &data));
    // A connection that broke during the listing is told apart from the handheld's own failure.
    const bool connectionFailed = rapi::CeRapiGetError() != 0;
    // CeFindNextFile returns false both at the end and on failure, and only this code separates
    // them. It is read before CeFindClose, which is a call of its own and could replace it.
    // Entries added before a failure stay in the list.
    const uint32_t error = rapi::CeGetLastError();
    rapi::CeFindClose(find);
    if (connectionFailed)
        return kRapi;
    return error == rapi::ERROR_NO_MORE_FILES ? kOk : 6;
}

int RemoteFileSystem::ListDirectories(const std::u16string& directory, Entries& entries, const EntriesMask& mask) {
    EntriesMask withFolders = mask;
    withFolders.IncludeDirectories = true;
    // The mask's text applies to folder names too, so "*.sor" finds only folders named that way.
    // The filter below also runs after a failed listing.
    const int r = ListEntries(directory, entries, withFolders);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const FileSystemEntry& e) { return !e.IsDirectory; }),
                  entries.end());
    return r;
}

int RemoteFileSystem::ListEntriesAndDirectories(const std::u16string& directory, Entries& entries,
                                                const EntriesMask& mask) {
    // Folders are searched with "*" and no exclusions, whatever the caller's mask says. They go
    // into a separate list because ListDirectories would remove the caller's files from a shared
    // one, and a failure here leaves the caller's list untouched.
    EntriesMask all;
    all.Mask = u"*";
    all.IncludeDirectories = true;
    Entries folders;
    int r = ListDirectories(directory, folders, all);
    if (r != kOk)
        return r;
    r = ListEntries(directory, entries, mask);
    if (r != kOk)
        return r;
    entries.insert(entries.end(), folders.begin(), folders.end());
    return kOk;
}

int RemoteFileSystem::CopyFromDevice(const std::u16string& devicePath, const std::u16string& localPath,
                                     RemoteFileSystemCallback* progress) {
    lastFailure_ = {};
    const std::string target = plat::Utf16ToUtf8(localPath);
    // The cause is read at once: the next call changes errno and the connection's error.
    auto deviceFailed = [&](int code) {
        lastFailure_ = {plat::Utf16ToUtf8(devicePath), DeviceErrorText()};
        return code;
    };
    auto pcFailed = [&](int code) {
        lastFailure_ = {target, std::strerror(errno)};
        return code;
    };
    RemoteFile source;
    int r = source.Open(devicePath, 1);
    // RemoteFile's codes are renumbered for copies: a failed open, 2 there, becomes 4, and a
    // failed read, 4 there, becomes 5. A lost connection stays 1.
    if (r != kOk)
        return deviceFailed(r == kRapi ? kRapi : 4);
    // Written beside the target and put in place when whole: a failed copy keeps the old file.
    plat::TFileReplacement file(target);
    if (!file.IsOpen()) {
        // pcFailed takes its text from errno, so a code that the replacement returns is put there
        // first.
        errno = file.Failure();
        return pcFailed(3);
    }
    std::vector<uint8_t> block(kReadBlock);
    int count = 0;
    for (;;) {
        uint32_t got = 0;
        r = source.Read(block.data(), kReadBlock, &got);
        if (r != kOk)
            return deviceFailed(r == kRapi ? kRapi : 5);
        // An empty device file ends here at once: no progress is reported, but the commit below
        // still creates an empty local file.
        if (got == 0)
            break;
        if (const int failure = file.Write(block.data(), got); failure != 0) {
            errno = failure;
            return pcFailed(3);
        }
        // The running total is reported, not the block: 300000 bytes give 131072, 262144 and
        // 300000.
        count += static_cast<int>(got);
        if (progress)
            progress->OnProgress(count);
    }
    if (const int failure = file.Commit(); failure != 0) {
        errno = failure;
        return pcFailed(3);
    }
    return kOk;
}

int RemoteFileSystem::CopyToDevice(const std::u16string& localPath, const std::u16string& devicePath,
                                   RemoteFileSystemCallback* progress) {
    lastFailure_ = {};
    const std::string source = plat::Utf16ToUtf8(localPath);
    auto deviceFailed = [&](int code) {
        lastFailure_ = {plat::Utf16ToUtf8(devicePath), DeviceErrorText()};
        return code;
    };
    auto pcFailed = [&](int code) {
        lastFailure_ = {source, std::strerror(errno)};
        return code;
    };
    RemoteFile target;
    int r = target.Open(devicePath, 2);
    if (r != kOk)
        return deviceFailed(r == kRapi ? kRapi : 4);
    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return pcFailed(2);
    std::vector<uint8_t> block(kWriteBlock);
    int count = 0;
    for (;;) {
        ssize_t n = read(fd, block.data(), kWriteBlock);
        // A signal interrupted the read before any data arrived; it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The cause is recorded before close, which may change errno.
            pcFailed(2);
            close(fd);
            return 2;
        }
        if (n == 0)
            break;
        uint32_t written = 0;
        r = target.Write(block.data(), static_cast<uint32_t>(n), &written);
        // A block taken only in part ends the copy as well, even with a success code, and is
        // returned as 5.
        if (r != kOk || written != static_cast<uint32_t>(n)) {
            deviceFailed(r);
            close(fd);
            return r == kRapi ? kRapi : 5;
        }
        count += static_cast<int>(n);
        if (progress)
            progress->OnProgress(count);
    }
    close(fd);
    return kOk;
}

} // namespace remotefilesystem
