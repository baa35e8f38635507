/*
 * Replaces a file by writing a temporary beside it and renaming that over the target. The
 * constructor settles the target, makes the temporary and, where a record folder is set, notes it
 * in a record; writes append to it, and Commit syncs, closes, renames and syncs the folder. The
 * first failure stays in `failure_` and turns the later steps into clean-up. Record folder and
 * link policy are shared by the whole process. A later process reads the records of dead writers
 * and removes a temporary only if it still matches what was noted.
 */
#include "platform/core/replace_file.h"

#include "platform/core/durable.h"
#include "platform/core/process.h"
#include "platform/core/write_all.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Process 4711's first record is "~writing-4711-0.lst". RemoveLeftoverTemporaries takes the name
// apart by these same pieces, so the two must change together.
constexpr const char* kRecordPrefix = "~writing-";
constexpr const char* kRecordSuffix = ".lst";

// Where this process records its temporaries: one place for the program and every module it loaded.
struct TTempRecords {
    // Guards both fields below; hold it only to copy or set them, not during file work.
    std::mutex mutex;
    std::string folder;
    // Keeps the record names of one process apart; it advances even while no folder is set.
    unsigned long serial = 0;
};

TTempRecords& Records() {
    return ProcessObject<TTempRecords>("lumetra.temporary-records");
}

struct TLinkPolicy {
    // Kept as a refusal so that the initial false means links are followed.
    std::atomic<bool> refused{false};
};

TLinkPolicy& LinkPolicy() {
    return ProcessObject<TLinkPolicy>("lumetra.link-policy");
}

// The slash stays on, so folder plus name gives the path again: "a/b.txt" gives "a/", and "b.txt"
// gives "", which callers read as the current folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string IdentityText(const struct stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// Good for comparing equal only: the nanoseconds are not padded, so 5 ns after second 10 reads
// "10.5".
std::string StateText(const struct stat& st) {
    return std::to_string(static_cast<long long>(st.st_size)) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

// The folder's device and inode, "" when it is no folder one can look at.
std::string FolderIdentity(const std::string& folder) {
    // Follows links, so a folder reached through a link yields the identity of the real one.
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    return IdentityText(st);
}

// A record needs a full path because the process that cleans up may run in another folder. An
// empty result makes the constructor go without a record.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) ? std::string(here) + "/" + path : std::string();
}

bool AllDigits(const std::string& s) {
    // Eighteen digits fit a long long, so std::stoll on such text cannot throw.
    return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
}

bool ProcessAlive(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does but
    // belongs to someone else. A reused number counts as alive, which merely leaves the record for
    // a later run.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::string TempNameBeside(const std::string& target, unsigned) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no lock. Each call draws new letters, so the attempt number
    // is not needed.
    thread_local std::mt19937 random{std::random_device{}()};
    const std::string folder = FolderOf(target);
    std::string base = target.substr(folder.size());
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    // With a limit of 255 bytes, 247 remain for the target's own name.
    const size_t room = static_cast<size_t>(limit) > 8 ? static_cast<size_t>(limit) - 8 : 0; // "~", ".XXXXXX"
    if (base.size() > room) {
        size_t cut = room;
        // Steps back over UTF-8 continuation bytes. If a two-byte character sits at 246 and 247
        // and the cut is at 247, it moves to 246 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    std::string name = folder + "~" + base + ".";
    for (int i = 0; i < 6; ++i)
        name += kChars[random() % (sizeof kChars - 1)];
    return name;
}

// Nothing is reported by exception for a refused target: the error waits in `failure_`, and Write
// and Commit return it.
TFileReplacement::TFileReplacement(const std::string& target, const TTempNamer& namer, bool linkReplaced)
    : target_(target) {
    if (target_.empty()) {
        failure_ = ENOENT;
        return;
    }
    struct stat st {};
    const bool isLink = ::lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    // The link itself gives way to the new file: nothing is written where it leads.
    const bool ownLink = isLink && linkReplaced;
    if (isLink && !ownLink) {
        if (!LinksFollowed()) {
            failure_ = ELOOP;
            return;
        }
        // The resolved path puts the temporary in the real file's folder, so the rename stays
        // within one folder and the link is untouched.
        if (char* real = ::realpath(target_.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    // Refills `st` with the file itself, whose mode and owner are copied further down. A link that
    // gives way passes on neither.
    const bool exists = !ownLink && ::stat(target_.c_str(), &st) == 0;
    if (ownLink) {
    } else if (exists) {
        if (S_ISDIR(st.st_mode))
            failure_ = EISDIR;
        else if (!S_ISREG(st.st_mode))
            failure_ = EINVAL;
        // Renaming over a file needs no write access to it: a protected file is refused here.
        else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            failure_ = EACCES;
        else if (::access(target_.c_str(), W_OK) != 0)
            failure_ = errno;
    } else if (errno != ENOENT) {
        // A missing target is simply a new file; any other error means the path cannot be judged.
        failure_ = errno;
    }
    if (failure_ != 0)
        return;
    // O_EXCL makes open fail on a taken name, so the file is certain to be this writer's. Only
    // that clash earns another name, up to 100 times.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_ = namer(target_, attempt);
        // Mode 0666 lets the umask and the folder's default ACL decide for a new file.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        failure_ = errno != 0 ? errno : EEXIST;
        // Without a file of its own the object must forget the name, or Discard would unlink a
        // file somebody else made.
        temp_.clear();
        return;
    }
    if (exists) {
        if (::fchmod(fd_, st.st_mode & 07777) != 0)
            failure_ = errno;
        // Only the super-user may give a file away; others keep their own ownership.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
        }
    }

    TTempRecords& records = Records();
    std::string folder;
    unsigned long serial = 0;
    {
        std::lock_guard<std::mutex> lock(records.mutex);
        folder = records.folder;
        serial = records.serial++;
    }
    struct stat self {};
    const std::string temp = Absolute(temp_);
    const std::string where = FolderIdentity(FolderOf(temp));
    // The record is optional: leaving here keeps `record_` empty and the replacement works as
    // usual.
    if (folder.empty() || temp.empty() || where.empty() || ::fstat(fd_, &self) != 0)
        return;
    record_ = folder + "/" + kRecordPrefix + std::to_string(::getpid()) + "-" + std::to_string(serial) +
              kRecordSuffix;
    // These three lines stay fixed; UpdateRecord adds the fourth, the state, anew each time.
    recordHead_ = temp + "\n" + where + "\n" + IdentityText(self) + "\n";
    // Truncation clears a record left under this name by an earlier process with the same number.
    recordFd_ = ::open(record_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A record that cannot be written costs only the clean-up after a kill; the save goes on.
    if (recordFd_ < 0 || !UpdateRecord()) {
        DropRecord();
    }
}

bool TFileReplacement::UpdateRecord() {
    struct stat self {};
    if (recordFd_ < 0 || fd_ < 0 || ::fstat(fd_, &self) != 0)
        return false;
    // What the temporary holds as this writer last left it: a file put under its name since (its inode
    // reused) or a record naming some other file does not match it.
    const std::string text = recordHead_ + StateText(self) + "\n";
    size_t done = 0;
    while (done < text.size()) {
        // Rewrites from offset 0 instead of appending. The new text can be shorter, as when the
        // nanoseconds lose digits, so the final truncation removes the old tail.
        const ssize_t n = ::pwrite(recordFd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::ftruncate(recordFd_, static_cast<off_t>(text.size())) == 0;
}

// Resets both descriptor and name, so calling it again does nothing.
void TFileReplacement::DropRecord() {
    if (recordFd_ >= 0)
        ::close(recordFd_);
    recordFd_ = -1;
    if (!record_.empty())
        ::unlink(record_.c_str());
    record_.clear();
}

// After Commit the temporary has been renamed or removed already, and its name may belong to
// another file.
TFileReplacement::~TFileReplacement() {
    if (!done_)
        Discard();
}

// Each write changes size and times, so the record is refreshed after it. A record that fails is
// dropped without failing the write. After Commit the descriptor is gone and the result is EBADF,
// unless an earlier error stands.
int TFileReplacement::Write(const void* data, size_t size) {
    if (failure_ == 0 && fd_ < 0)
        failure_ = EBADF;
    if (failure_ == 0)
        failure_ = WriteAll(fd_, data, size);
    if (failure_ == 0 && recordFd_ >= 0 && !UpdateRecord())
        DropRecord();
    return failure_;
}

void TFileReplacement::Fail(int error) {
    if (failure_ == 0)
        failure_ = error != 0 ? error : EIO;
}

int TFileReplacement::Commit() {
    if (done_)
        return failure_;
    // Set first, so a second call returns the same result and the destructor leaves the names
    // alone.
    done_ = true;
    if (fd_ >= 0) {
        // The bytes must reach the storage before the rename; otherwise a power loss could leave
        // the new name on incomplete contents.
        if (failure_ == 0)
            failure_ = SyncFile(fd_, temp_);
        // Writers that wrote through the descriptor themselves: the record learns the finished state.
        if (failure_ == 0 && recordFd_ >= 0 && !UpdateRecord())
            DropRecord();
        if (::close(fd_) != 0 && failure_ == 0)
            failure_ = errno;
        // Cleared even when close failed, so Discard does not close the number again.
        fd_ = -1;
    }
    if (failure_ == 0 && temp_.empty())
        failure_ = EIO;
    if (failure_ == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0)
        failure_ = errno;
    if (failure_ != 0) {
        Discard();
        return failure_;
    }
    // Dropped only after the rename. A kill in between leaves a record whose path no longer
    // exists, and the clean-up then removes just the record.
    DropRecord();
    // The new name is on the storage only once its folder is.
    failure_ = SyncFolderOf(target_);
    return failure_;
}

std::string TFileReplacement::Reason() const {
    return failure_ != 0 ? ErrorText(failure_) : std::string();
}

void TFileReplacement::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    DropRecord();
}

void SetLinksFollowed(bool followed) {
    // Affects replacements constructed from now on; existing ones have already settled their
    // target.
    LinkPolicy().refused = !followed;
}

bool LinksFollowed() {
    return !LinkPolicy().refused;
}

int ReplaceFileWith(const std::string& target, const void* data, size_t size) {
    TFileReplacement file(target);
    // The result can be ignored because Commit returns the same stored failure.
    file.Write(data, size);
    return file.Commit();
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

void KeepTemporaryRecords(const std::string& folder) {
    TTempRecords& records = Records();
    std::lock_guard<std::mutex> lock(records.mutex);
    // Replacements already under way keep the record they opened in the former folder.
    records.folder = folder;
}

bool HoldsAsRecorded(const std::string& temp, const std::string& state, const std::string& record) {
    struct stat st {};
    // An empty state comes from a record cut short and matches nothing.
    if (state.empty() || ::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || StateText(st) != state)
        return false;
    // The record is made just after its temporary: a file born well before its record (one the record
    // was written about later) or after it is not the writer's.
    struct statx file {}, list {};
    // Birth times count only when the file system gives both; otherwise the matching state
    // decides.
    if (::statx(AT_FDCWD, temp.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &file) == 0 &&
        ::statx(AT_FDCWD, record.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &list) == 0 &&
        (file.stx_mask & STATX_BTIME) && (list.stx_mask & STATX_BTIME)) {
        const auto ns = [](const struct statx_timestamp& t) {
            return static_cast<long double>(t.tv_sec) * 1e9L + static_cast<long double>(t.tv_nsec);
        };
        const long double after = ns(list.stx_btime) - ns(file.stx_btime);
        // A record born 2 ms after its file passes; one born 61 seconds after it, or before it,
        // does not.
        if (after < 0 || after > 60e9L)
            return false;
    }
    return true;
}

// Goes through the records of processes that no longer run. Each such record is deleted whether or
// not its temporary matched, but only deleted temporaries are counted.
int RemoveLeftoverTemporaries(const std::string& folder) {
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t prefix = std::strlen(kRecordPrefix), suffix = std::strlen(kRecordSuffix);
        if (!name.starts_with(kRecordPrefix) || !name.ends_with(kRecordSuffix) || name.size() <= prefix + suffix)
            continue;
        const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
        const size_t dash = middle.find('-');
        // "~writing-4711-3.lst" leaves "4711-3": process 4711, serial 3. Other names are left
        // alone.
        if (dash == std::string::npos || !AllDigits(middle.substr(0, dash)) || !AllDigits(middle.substr(dash + 1)))
            continue;
        const long long number = std::stoll(middle.substr(0, dash));
        // Checked before the cast to pid_t; a 0 would make kill ask about this process's own
        // group.
        if (number <= 0 || number > INT_MAX)
            continue;
        const pid_t pid = static_cast<pid_t>(number);
        // This process's own records may belong to replacements still in progress.
        if (pid == ::getpid() || ProcessAlive(pid))
            continue;
        struct stat rst {};
        if (::lstat(it->path().c_str(), &rst) != 0 || !S_ISREG(rst.st_mode))
            continue;
        std::string text;
        if (const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
            char buffer[3 * PATH_MAX];
            ssize_t n = 0;
            while (text.size() < sizeof buffer && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<size_t>(n));
            ::close(fd);
        }
        // A line without its newline stays empty, so a half-written record fails the checks below
        // and its temporary is kept.
        std::string lines[4];
        size_t at = 0;
        for (std::string& line : lines) {
            const size_t end = text.find('\n', at);
            if (end == std::string::npos)
                break;
            line = text.substr(at, end - at);
            at = end + 1;
        }
        const std::string& temp = lines[0];
        struct stat st {};
        // Only the very file the writer made, where it made it: never a file of the same name put there since.
        if (!temp.empty() && temp[0] == '/' && !lines[1].empty() && !lines[2].empty() &&
            FolderIdentity(FolderOf(temp)) == lines[1] && ::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            IdentityText(st) == lines[2] && HoldsAsRecorded(temp, lines[3], it->path().string()) &&
            ::unlink(temp.c_str()) == 0)
            ++removed;
        ::unlink(it->path().c_str());
    }
    return removed;
}

} // namespace plat
