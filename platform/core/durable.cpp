/*
 * Syncs, renames and removes files so that the folder entries reach the storage as well. Each step
 * first asks the process-wide observer, and a nonzero answer is returned instead of doing the
 * step; then come the system call and the flush of the folders concerned. Syncing the file's own
 * bytes before a rename is left to the caller, through SyncFile.
 */
#include "platform/core/durable.h"

#include "platform/core/process.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

struct TObserverSlot {
    std::mutex mutex;
    TDurableObserver observer;
};

TObserverSlot& Slot() {
    return ProcessObject<TObserverSlot>("lumetra.durable-observer");
}

int Observe(const char* op, const std::string& path) {
    TObserverSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Called with the mutex held, so an observer must not call back into these functions on its
    // thread.
    return slot.observer ? slot.observer(op, path) : 0;
}

std::string HoldingFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A file directly under the root, such as "/a", needs "/" here, as the cut would leave an
    // empty name.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

int SyncFile(int fd, const std::string& path) {
    if (const int err = Observe("fsync", path))
        return err;
    return ::fsync(fd) == 0 ? 0 : errno;
}

int SyncFolderOf(const std::string& path) {
    const std::string folder = HoldingFolder(path);
    if (const int err = Observe("fsync folder", folder))
        return err;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The error is taken before close, which may overwrite errno.
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems keep no folder to flush; there the rename is as durable as it gets.
    if (err == EINVAL || err == ENOTSUP)
        err = 0;
    return err;
}

int RenameSynced(const std::string& from, const std::string& to) {
    if (const int err = Observe("rename", to))
        return err;
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return errno;
    // From here on an error means the new name is already in place and only its flush failed.
    if (const int err = SyncFolderOf(to))
        return err;
    return HoldingFolder(from) == HoldingFolder(to) ? 0 : SyncFolderOf(from);
}

int MoveSynced(const std::string& from, const std::string& to) {
    if (const int err = Observe("rename", to))
        return err;
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // A file system without the flag: a look just before the plain rename.
        struct stat st {};
        // lstat looks at a link itself, so even a dangling one counts as taken.
        if (::lstat(to.c_str(), &st) == 0)
            return EEXIST;
        rc = std::rename(from.c_str(), to.c_str());
    }
    if (rc != 0)
        return errno;
    if (const int err = SyncFolderOf(to))
        return err;
    return HoldingFolder(from) == HoldingFolder(to) ? 0 : SyncFolderOf(from);
}

int UnlinkSynced(const std::string& path) {
    if (const int err = Observe("unlink", path))
        return err;
    if (::unlink(path.c_str()) != 0)
        return errno;
    return SyncFolderOf(path);
}

void SetDurableObserver(TDurableObserver observer) {
    TObserverSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.observer = std::move(observer);
}

} // namespace plat
