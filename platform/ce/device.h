#pragma once
// The handheld instrument's storage on this system. The instrument sees one file system with the internal
// disk "\Hard Disk", the card "\Removable Disk" and a few files at its root; here all of it lives under
// a device-root folder of the host. Device paths take both separators, a relative device path counts from
// the root, and no device path may lead out of the root (a ".." part or a symbolic link that points
// outside is refused). Results are the instrument's error codes (0 for success); the code of the last
// failed call of a thread is also kept for GetLastError.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::ce {

// Error codes of the instrument's file functions.
inline constexpr int ERROR_SUCCESS = 0;
inline constexpr int ERROR_FILE_NOT_FOUND = 2;
inline constexpr int ERROR_PATH_NOT_FOUND = 3;
inline constexpr int ERROR_ACCESS_DENIED = 5;
inline constexpr int ERROR_NOT_SAME_DEVICE = 17;
inline constexpr int ERROR_GEN_FAILURE = 31;
inline constexpr int ERROR_FILE_EXISTS = 80;
inline constexpr int ERROR_INVALID_PARAMETER = 87;
inline constexpr int ERROR_DISK_FULL = 112;
inline constexpr int ERROR_INVALID_NAME = 123;
inline constexpr int ERROR_DIR_NOT_EMPTY = 145;
inline constexpr int ERROR_BAD_PATHNAME = 161; // a path that would leave the device root
inline constexpr int ERROR_ALREADY_EXISTS = 183;

// The device root: LUMETRA_DEVICE_ROOT when set, else "device" in the writable data root
// (LUMETRA_DATA_ROOT, else the program root). Without a trailing '/'.
std::string DeviceRoot();

// The host path of a device path. Fails with ERROR_BAD_PATHNAME for ".." parts and for paths whose
// existing part resolves outside the root, ERROR_INVALID_NAME for a NUL inside the text.
struct HostPath {
    std::string path;
    int error = ERROR_SUCCESS;
    explicit operator bool() const { return error == ERROR_SUCCESS; }
};
HostPath ToHostPath(std::u16string_view devicePath);
// The same for 8-bit device paths (code page 1251 text, as the system's narrow strings hold).
HostPath ToHostPathCp1251(std::string_view devicePath);

// Thread's code of the last failed call of this layer.
int GetLastError();
void SetLastError(int code);

// The instrument's code for a host errno.
int ErrorFromErrno(int err);

struct Attributes {
    bool directory = false;
    bool link = false; // a symbolic link (never followed by this layer's walks)
    uint64_t size = 0;
};
// Attributes of what a device path names, or nothing (last error set) when nothing is there.
std::optional<Attributes> GetAttributes(std::u16string_view devicePath);
bool Exists(std::u16string_view devicePath);
bool IsDirectory(std::u16string_view devicePath);

int CreateDirectory(std::u16string_view devicePath); // the parent must exist
int RemoveDirectory(std::u16string_view devicePath); // only an empty folder
int DeleteFile(std::u16string_view devicePath);      // not a folder
// Moves a file or folder; ERROR_ALREADY_EXISTS when the target exists. A file moved to another volume
// is copied and then deleted; a folder cannot be (ERROR_NOT_SAME_DEVICE).
int MoveFile(std::u16string_view from, std::u16string_view to);
// Copies a file; with failIfExists an existing target gives ERROR_FILE_EXISTS. The target is replaced
// through a temporary file beside it, so a failed copy never leaves a truncated file.
int CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists);

struct Entry {
    std::u16string name;
    bool directory = false;
    bool link = false;
    uint64_t size = 0;
};
// The entries of a folder in the order the file system gives them, without "." and "..", at most
// `limit`; `more` tells whether entries were left out. An error code when the folder cannot be read.
int ListFolder(std::u16string_view devicePath, size_t limit, std::vector<Entry>& entries, bool* more = nullptr);

// Bytes free for the program on the volume that holds the path (64-bit); nothing when unknown.
std::optional<uint64_t> FreeBytes(std::u16string_view devicePath);

// How full the volume that holds the path is, as the host's disk report counts it: bytes in use and bytes
// still available to the program; nothing when unknown.
struct VolumeSpace {
    uint64_t used = 0;
    uint64_t available = 0;
};
std::optional<VolumeSpace> GetVolumeSpace(std::u16string_view devicePath);

// What a folder takes on the instrument's disk: every file rounded up to 2048 bytes, every subfolder
// its own size plus 2048. 0 when nothing is there. Links are counted as files and not followed.
uint64_t FolderSize(std::u16string_view devicePath);

// Writes the registry file (the registry of every root lives in it) and its folder entry through to
// storage, as the instrument's registry flush does. 0 when done or when there is no registry file yet.
int FlushRegistry();

// Replacements of the host's answers, for tests.
struct TestHooks {
    // An errno that makes the named operation ("mkdir", "rmdir", "unlink", "rename", "write", "fsync", and a
    // save's swap of two names, "exchange") on the host path fail as the disk would; 0 lets it run.
    std::function<int(const char* op, const std::string& hostPath)> failWith;
    // Answers the free-space query in place of the host.
    std::function<std::optional<uint64_t>(const std::string& hostPath)> freeBytes;
    // Answers the volume query in place of the host.
    std::function<std::optional<VolumeSpace>(const std::string& hostPath)> volumeSpace = nullptr;
};
void SetTestHooks(TestHooks hooks);
// The errno the hooks give for `op` on a host path (0 without hooks): writers outside this layer that
// put files on the device's disk ask it too, so a test's read-only or full disk refuses them alike.
int HookedFailure(const char* op, const std::string& hostPath);

} // namespace plat::ce
