/*
 * Carries out the instrument's file calls on the host's file system. A device path is split into
 * parts, checked against the device root and rebuilt as a host path before a file operation uses
 * it; a refusal there ends the call. Host errnos are translated into the instrument's codes, and a
 * failing code is also kept per thread for GetLastError. The test hooks are shared by all threads
 * under one mutex and can make an operation fail before it touches the disk. Copies and moves
 * order their syncs so that a source goes only after its copy is on storage.
 */
#include "platform/ce/device.h"

#include "platform/core/cp1251.h"
#include "platform/core/durable.h"
#include "platform/core/paths.h"
#include "platform/core/registry.h"
#include "platform/core/write_all.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace plat::ce {

namespace {

// Done stores failures only, so after a successful call this still holds the code of an earlier
// failure.
thread_local int tLastError = ERROR_SUCCESS;

// Guards gHooks. Hook functions run while it is held and the mutex is not recursive, so a hook
// must not call SetTestHooks or a function here that asks the hooks.
std::mutex gHooksMutex;
TestHooks gHooks;

// Gives a host errno, not an instrument code: it still has to go through FromErrno. 0 means the
// real operation goes ahead.
int Fail(const char* op, const std::string& host) {
    std::lock_guard<std::mutex> lock(gHooksMutex);
    return gHooks.failWith ? gHooks.failWith(op, host) : 0;
}

int Done(int code) {
    if (code != ERROR_SUCCESS) tLastError = code;
    return code;
}

int FromErrno(int err) { return Done(ErrorFromErrno(err)); }

// realpath needs the whole path to exist, so a missing target or a loop of links gives an empty
// string, which callers treat as a refusal.
std::string Canonical(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

// The separator test keeps siblings out: with root "/data/device", "/data/device/a" is inside, but
// "/data/device2" has '2' where the '/' must be. Both paths must already be resolved, as this only
// compares text.
bool Inside(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// The existing part of `host` must stay inside the root: every link on the way is resolved and checked.
bool StaysInside(const std::string& root, const std::vector<std::string>& parts) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return true; // no root yet: nothing below it exists either
    // The root may itself be reached through a link, so link targets are compared with its
    // resolved form.
    const std::string canonRoot = Canonical(root);
    if (canonRoot.empty()) return false;
    std::string cur = root;
    for (const std::string& part : parts) {
        cur += "/";
        cur += part;
        // The first missing part ends the walk, since nothing below it can exist. Any other error,
        // such as EACCES, leaves the part unchecked, and the path is refused.
        if (::lstat(cur.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
        // Links in the earlier parts of `cur` have passed this test by now. The last part is
        // tested too, so a link that leads outside cannot even be deleted or moved by its device
        // path.
        if (S_ISLNK(st.st_mode)) {
            const std::string target = Canonical(cur);
            // A dangling link would let a later create land wherever it points.
            if (target.empty() || !Inside(target, canonRoot)) return false;
        }
    }
    return true;
}

// Builds the path from its parts, so leading, doubled and trailing separators and "." vanish:
// "/Hard Disk//./a.txt" gives "Hard Disk" and "a.txt". An empty device path gives the root itself.
HostPath MapUtf8(const std::string& device) {
    HostPath out;
    // System calls stop at a NUL, so they would act on a shorter path than the one checked here.
    if (device.find('\0') != std::string::npos) {
        out.error = Done(ERROR_INVALID_NAME);
        return out;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the end, so that the last part is closed without a separator behind it.
    for (size_t i = 0; i <= device.size(); ++i) {
        if (i < device.size() && device[i] != '/' && device[i] != '\\') continue;
        std::string part = device.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        // Refused even where it would stay inside, as in "a/../b".
        if (part == "..") {
            out.error = Done(ERROR_BAD_PATHNAME);
            return out;
        }
        parts.push_back(std::move(part));
    }
    // Read once, so that the root checked is also the root the result is built on.
    const std::string root = DeviceRoot();
    if (!StaysInside(root, parts)) {
        out.error = Done(ERROR_BAD_PATHNAME);
        return out;
    }
    out.path = root;
    for (const std::string& p : parts) out.path += "/" + p;
    return out;
}

// Host path of a device path, or the error code (also the last error).
bool Map(std::u16string_view device, std::string& host, int& error) {
    // The last error is already recorded by ToHostPath, so callers return `error` as it is.
    HostPath h = ToHostPath(device);
    error = h.error;
    host = std::move(h.path);
    return error == ERROR_SUCCESS;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Copies a regular file through a temporary file beside the target; an errno or 0.
int CopyHostFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    // A folder can be opened for reading without an error, so the type is tested here, on the
    // descriptor that will be read.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        ::close(in);
        return err;
    }
    static std::atomic<unsigned> serial{0};
    const std::string folder = FolderOf(to);
    std::string tmp;
    int out = -1;
    // The process id and the counter keep parallel copies apart. O_EXCL never opens an existing
    // file; a name already taken, perhaps left by an ended process, moves on to the next number,
    // and any other error stops the attempts.
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        tmp = folder + "/.copy-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = Fail("write", to);
    // The umask cuts the mode given to open, so the source's permission bits are set again. The
    // mask 0777 leaves out the set-id and sticky bits.
    if (err == 0 && ::fchmod(out, st.st_mode & 0777) != 0) err = errno;
    char buf[65536];
    while (err == 0) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        // A read interrupted by a signal is repeated. End of file (0) leaves the loop with `err`
        // still 0.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        err = plat::WriteAll(out, buf, static_cast<size_t>(n));
    }
    // Synced before the rename: otherwise a power cut could leave the target's name on contents
    // that never reached storage.
    if (err == 0) err = plat::SyncFile(out, tmp);
    // close can still report a failed write, which must stop the rename. An earlier error is kept,
    // as it is the cause.
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    // The copy is only there once its folder's entry is on the storage: a source removed after that
    // cannot be lost with it.
    if (err == 0) {
        err = plat::RenameSynced(tmp, to);
        // Renamed but its folder not synced: the name stays, the failure is said.
        if (err != 0 && ::access(tmp.c_str(), F_OK) != 0) return err;
    }
    if (err != 0) ::unlink(tmp.c_str());
    return err;
}

} // namespace

// The environment is read on each call, and an empty variable counts as unset. Trailing slashes
// are trimmed, but a lone "/" stays.
std::string DeviceRoot() {
    auto trimmed = [](std::string s) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    if (const char* env = std::getenv("LUMETRA_DEVICE_ROOT"); env && *env) return trimmed(env);
    const char* data = std::getenv("LUMETRA_DATA_ROOT");
    return JoinPath(trimmed((data && *data) ? std::string(data) : ProgramRoot()), "device");
}

HostPath ToHostPath(std::u16string_view devicePath) {
    if (devicePath.find(u'\0') != std::u16string_view::npos) {
        HostPath out;
        out.error = Done(ERROR_INVALID_NAME);
        return out;
    }
    return MapUtf8(Utf16ToUtf8(devicePath));
}

HostPath ToHostPathCp1251(std::string_view devicePath) { return ToHostPath(Cp1251ToUtf16(devicePath)); }

int GetLastError() { return tLastError; }
void SetLastError(int code) { tLastError = code; }

// Several errnos share one code, so the translation cannot be undone: MoveFile has to test for
// EXDEV before it translates.
int ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ENAMETOOLONG:
    case EILSEQ:
        return ERROR_INVALID_NAME;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::optional<Attributes> GetAttributes(std::u16string_view devicePath) {
    std::string host;
    int error = 0;
    if (!Map(devicePath, host, error)) return std::nullopt;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) {
        FromErrno(errno);
        return std::nullopt;
    }
    Attributes a;
    // Taken from lstat before `st` is replaced by the target's data, so a link to a folder reports
    // both `link` and `directory`.
    a.link = S_ISLNK(st.st_mode);
    // A link inside the root answers for what it points to, as the instrument has no links.
    if (a.link) {
        struct stat target {};
        if (::stat(host.c_str(), &target) == 0) st = target;
    }
    a.directory = S_ISDIR(st.st_mode);
    a.size = static_cast<uint64_t>(st.st_size);
    return a;
}

// Any failure reads as false, including a refused path; GetLastError tells the cases apart.
bool Exists(std::u16string_view devicePath) { return GetAttributes(devicePath).has_value(); }

bool IsDirectory(std::u16string_view devicePath) {
    const auto a = GetAttributes(devicePath);
    return a && a->directory;
}

int CreateDirectory(std::u16string_view devicePath) {
    std::string host;
    int error = 0;
    if (!Map(devicePath, host, error)) return error;
    if (const int err = Fail("mkdir", host)) return FromErrno(err);
    // ENOENT from mkdir means a missing parent, so it becomes the path code instead of the table's
    // file code.
    if (::mkdir(host.c_str(), 0777) != 0) return errno == ENOENT ? Done(ERROR_PATH_NOT_FOUND) : FromErrno(errno);
    return ERROR_SUCCESS;
}

int RemoveDirectory(std::u16string_view devicePath) {
    std::string host;
    int error = 0;
    if (!Map(devicePath, host, error)) return error;
    // An empty device path or a lone separator maps to the root, which must stay even when it is
    // empty.
    if (host == DeviceRoot()) return Done(ERROR_ACCESS_DENIED);
    if (const int err = Fail("rmdir", host)) return FromErrno(err);
    if (::rmdir(host.c_str()) != 0) return FromErrno(errno);
    return ERROR_SUCCESS;
}

int DeleteFile(std::u16string_view devicePath) {
    std::string host;
    int error = 0;
    if (!Map(devicePath, host, error)) return error;
    struct stat st {};
    // Looked up before the hook is asked, so a missing file is reported as missing even when a
    // test plays a read-only disk. lstat makes a link to a folder count as a link, which is then
    // removed itself.
    if (::lstat(host.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return Done(ERROR_ACCESS_DENIED);
    if (const int err = Fail("unlink", host)) return FromErrno(err);
    if (::unlink(host.c_str()) != 0) return FromErrno(errno);
    return ERROR_SUCCESS;
}

int MoveFile(std::u16string_view from, std::u16string_view to) {
    std::string src, dst;
    int error = 0;
    if (!Map(from, src, error) || !Map(to, dst, error)) return error;
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return FromErrno(errno);
    struct stat existing {};
    // Moving something onto its own name ends here too, as the target then exists.
    if (::lstat(dst.c_str(), &existing) == 0) return Done(ERROR_ALREADY_EXISTS);
    // A test's hook may answer EXDEV: the target then lies on another volume, as a card does.
    int rc = Fail("rename", dst);
    if (rc != 0 && rc != EXDEV) return FromErrno(rc);
    // The instrument never replaces a target on a move. The renamed name and both folders are synced, so
    // a power cut leaves the entry in one of the two places.
    if (rc == 0) rc = plat::MoveSynced(src, dst);
    if (rc == 0) return ERROR_SUCCESS;
    if (rc != EXDEV) return FromErrno(rc);
    // `st` came from lstat, so a link is turned down here as well as a folder.
    if (!S_ISREG(st.st_mode)) return Done(ERROR_NOT_SAME_DEVICE);
    // Another volume: the copy is synced with its folder before its source goes.
    if (const int err = CopyHostFile(src, dst)) return FromErrno(err);
    // If the source cannot be removed, the finished copy stays at the target and the call reports
    // the failure.
    if (const int err = Fail("unlink", src)) return FromErrno(err);
    if (const int err = plat::UnlinkSynced(src)) return FromErrno(err);
    return ERROR_SUCCESS;
}

int CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists) {
    std::string src, dst;
    int error = 0;
    if (!Map(from, src, error) || !Map(to, dst, error)) return error;
    struct stat st {};
    if (::lstat(dst.c_str(), &st) == 0) {
        if (failIfExists) return Done(ERROR_FILE_EXISTS);
        if (S_ISDIR(st.st_mode)) return Done(ERROR_ACCESS_DENIED);
        // A link inside the root is written through, as the file it names is what the user sees.
        if (S_ISLNK(st.st_mode)) {
            // Without the resolved path, the final rename would replace the link itself and leave
            // the file it names unchanged.
            const std::string target = Canonical(dst);
            if (target.empty()) return Done(ERROR_BAD_PATHNAME);
            dst = target;
        }
    }
    if (const int err = CopyHostFile(src, dst)) return FromErrno(err);
    return ERROR_SUCCESS;
}

int ListFolder(std::u16string_view devicePath, size_t limit, std::vector<Entry>& entries, bool* more) {
    entries.clear();
    if (more) *more = false;
    std::string host;
    int error = 0;
    if (!Map(devicePath, host, error)) return error;
    DIR* dir = ::opendir(host.c_str());
    if (!dir) return FromErrno(errno);
    const int fd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        // Tested only once a further name has been read, so a folder with exactly `limit` entries
        // leaves `more` false.
        if (entries.size() >= limit) {
            if (more) *more = true;
            break;
        }
        Entry e;
        e.name = Utf8ToUtf16(d->d_name);
        struct stat st {};
        // An entry that is gone by now is still listed, with size 0 and both flags false. For a
        // link, the size is its own, not its target's.
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e.link = S_ISLNK(st.st_mode);
            e.directory = S_ISDIR(st.st_mode);
            e.size = static_cast<uint64_t>(st.st_size);
        }
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return ERROR_SUCCESS;
}

namespace {

// The volume of the nearest folder that exists.
std::optional<struct statvfs> VolumeOf(const std::string& host) {
    // Climbing lets the space be asked for a file not yet created: if only "/r" exists, "/r/a/b"
    // is tried, then "/r/a", then "/r".
    std::string probe = host;
    struct stat st {};
    while (::stat(probe.c_str(), &st) != 0 && probe.size() > 1) probe = FolderOf(probe);
    struct statvfs vfs {};
    if (::statvfs(probe.c_str(), &vfs) != 0) {
        FromErrno(errno);
        return std::nullopt;
    }
    return vfs;
}

// The 128-bit product cannot wrap; a result too large for 64 bits becomes UINT64_MAX.
uint64_t Bytes(uint64_t blocks, uint64_t blockSize) {
    const unsigned __int128 bytes = static_cast<unsigned __int128>(blocks) * blockSize;
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

} // namespace

std::optional<uint64_t> FreeBytes(std::u16string_view devicePath) {
    std::string host;
    int error = 0;
    if (!Map(devicePath, host, error)) return std::nullopt;
    {
        std::lock_guard<std::mutex> lock(gHooksMutex);
        if (gHooks.freeBytes) return gHooks.freeBytes(host);
    }
    const auto vfs = VolumeOf(host);
    if (!vfs) return std::nullopt;
    return Bytes(vfs->f_bavail, vfs->f_frsize);
}

std::optional<VolumeSpace> GetVolumeSpace(std::u16string_view devicePath) {
    std::string host;
    int error = 0;
    if (!Map(devicePath, host, error)) return std::nullopt;
    {
        std::lock_guard<std::mutex> lock(gHooksMutex);
        if (gHooks.volumeSpace) return gHooks.volumeSpace(host);
    }
    const auto vfs = VolumeOf(host);
    if (!vfs || vfs->f_blocks == 0) return std::nullopt;
    // Blocks kept back for the system count neither as used nor as available, as the disk report has it.
    const uint64_t freeBlocks = std::min<uint64_t>(vfs->f_bfree, vfs->f_blocks);
    // With 1000 blocks, 200 free and 150 of those available, used is 800 and available 150. The
    // min above keeps the unsigned subtraction from wrapping.
    return VolumeSpace{Bytes(vfs->f_blocks - freeBlocks, vfs->f_frsize), Bytes(vfs->f_bavail, vfs->f_frsize)};
}

uint64_t FolderSize(std::u16string_view devicePath) {
    std::string host;
    int error = 0;
    if (!Map(devicePath, host, error)) return 0;
    uint64_t total = 0;
    // Walked with a list of folders still to read, so a deep tree cannot exhaust the stack.
    std::vector<std::string> pending{host};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        // An unreadable subfolder adds only the 2048 its parent counted for it.
        if (!dir) continue;
        const int fd = ::dirfd(dir);
        while (const dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
            struct stat st {};
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Links are not followed, so a link back up the tree cannot make the walk endless.
            if (S_ISDIR(st.st_mode)) {
                total += 2048;
                pending.push_back(folder + "/" + d->d_name);
            } else {
                const uint64_t size = static_cast<uint64_t>(st.st_size);
                // Rounds up to whole 2048-byte units: 0 stays 0, 1 and 2048 give 2048, 2049 gives
                // 4096.
                total += (size + 2047) / 2048 * 2048;
            }
        }
        ::closedir(dir);
    }
    return total;
}

int FlushRegistry() {
    const std::string path = plat::RegistryFilePath();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? ERROR_SUCCESS : FromErrno(errno);
    if (const int err = Fail("fsync", path)) return FromErrno(err);
    // Syncing a file does not guarantee that its name in the folder is stored, so the folder is
    // synced after it.
    for (const std::string& target : {path, FolderOf(path)}) {
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return FromErrno(errno);
        // errno is saved before close can change it.
        const int err = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        if (err != 0) return FromErrno(err);
    }
    return ERROR_SUCCESS;
}

int HookedFailure(const char* op, const std::string& hostPath) { return Fail(op, hostPath); }

void SetTestHooks(TestHooks hooks) {
    std::lock_guard<std::mutex> lock(gHooksMutex);
    gHooks = std::move(hooks);
}

} // namespace plat::ce
