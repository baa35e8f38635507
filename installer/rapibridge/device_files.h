#pragma once
// Files on the PC and on the handheld as the install tasks use them. Every routine raises DeviceError
// with its fixed message; a local failure also leaves its code as the PC's last error.
#include "installer/rapibridge/bridge.h"
#include "installer/rapibridge/checked_files.h"

#include <cstdint>
#include <string>

namespace rapibridge {

// The 8-bit text back from its widened form (each unit's low byte).
std::string Narrow(const std::u16string& text);
// What follows the last backslash or slash (the whole text without one).
std::u16string NamePart(const std::u16string& path);
// ASCII letters compared without their case.
bool SameIgnoringCase(const std::u16string& a, const std::u16string& b);

// A PC file open for reading.
class LocalFile {
public:
    LocalFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    LocalFile(LocalFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
    LocalFile& operator=(LocalFile&&) = delete;
    ~LocalFile();
    // The size ("Could not get local file size PATH"; a file of 4 GiB or more is refused).
    uint32_t Size() const;
    // Up to `count` bytes; 0 at the end of the file ("Could not read local file PATH" on failure).
    uint32_t Read(void* buffer, uint32_t count) const;
    // What the open file is now ("Could not get local file size PATH" when that cannot be known).
    checked::Identity Identity() const;
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// "Could not open local file PATH"; anything but a regular file is refused without waiting on it.
LocalFile OpenLocalFile(const std::u16string& path);
// Creates or replaces a handheld file ("Could not open remote file NAMED: why"; NAMED is the path unless given).
rapi::Handle OpenRemoteFile(const std::u16string& path, const std::u16string& named = {});
void DeleteRemoteFile(const std::u16string& path);         // "Could not delete remote file PATH: why"
bool RemoteFileExists(const std::u16string& path);
// "Could not rename remote directory FROM: why"
void MoveRemoteFolder(const std::u16string& from, const std::u16string& to);
// True when the last remote call lost the connection (a refusal by the handheld is no lost link).
bool LinkLost();
// After calls whose refusals are ignored: a lost link still ends the task ("MESSAGE: The connection ...").
void ThrowIfLinkLost(const char* message);
void RunRemoteProgram(const std::u16string& image, const std::u16string& commandLine); // "Could not run remote program"
// Makes a handheld folder and the missing ones above it, top down; failures show later as open errors.
void CreateRemoteFolderTree(const std::u16string& path);

// What the open file is to be copied as: as the installer host checked it before the script ran, or as it
// is now when the host did not check it. A file changed since the host's check is refused ("Could not read
// local file PATH: it changed after it was checked (N bytes then, M now)").
checked::Identity IdentityToCopy(const LocalFile& file);

// Told the bytes copied of a file and its size; raises to stop the copy.
using CopyProgress = void (*)(uint32_t copied, uint32_t size);
// Copies a PC file to the handheld in blocks of 65536 bytes ("Could not open|write remote file DESTINATION:
// the handheld's reason or the lost link"). The bytes go to "~NAME.tmp" beside the destination, which takes
// them only when they are whole: a copy that fails, is cancelled or loses the link leaves the file it was to
// replace, and removes its temporary file while the link still allows. What is copied is the file as
// `expected` says it was (IdentityToCopy when not given): a file changed before or while it is copied, or
// whose path names another file by then, is refused; the bytes on the handheld are read back and compared
// with the file's before they take the destination's place.
void CopyFileToDevice(const std::u16string& local, const std::u16string& destination, CopyProgress progress,
                      const checked::Identity* expected = nullptr);

} // namespace rapibridge
