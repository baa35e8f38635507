#pragma once
// A file written whole or not at all. Every writer that puts a file where one may stand already writes a
// temporary beside it and renames it over the target only once it is written, flushed and closed; a
// failure on the way removes the temporary and leaves the old file as it was.
//
// A program may keep a record of its temporaries (KeepTemporaryRecords): each is written down with its
// own and its folder's device and inode while it exists, so that a start after a kill removes exactly
// the files that program made and nothing else of a similar name (RemoveLeftoverTemporaries).
#include <cstddef>
#include <functional>
#include <string>

namespace plat {

// The path of a temporary beside `target` (the target's folder with it); called again with the next
// attempt while a name is taken.
using TTempNamer = std::function<std::string(const std::string& target, unsigned attempt)>;

// "~NAME.XXXXXX" beside the target, NAME cut on a character boundary where the folder's name limit needs.
std::string TempNameBeside(const std::string& target, unsigned attempt);

class TFileReplacement {
public:
    // Makes the temporary. A link is followed: the file it points to is replaced and the link kept (in a
    // process that writes nothing through links, SetLinksFollowed(false), a link is refused with ELOOP). A
    // target that is a folder, another kind of file, or a plain file without any write permission (kept
    // so on purpose, even from the super-user) is refused. The temporary takes the permissions (and,
    // where allowed, the owner) of the file it will replace.
    // `linkReplaced`: a link under the target's name is replaced by the new file itself, what it leads to
    // left as it is.
    explicit TFileReplacement(const std::string& target, const TTempNamer& namer = TempNameBeside,
                              bool linkReplaced = false);
    // An unfinished temporary is removed.
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The temporary's descriptor, for writers that write themselves (-1 when none was made).
    int Descriptor() const { return fd_; }
    // The file that will be replaced (a link's target) and the temporary written in its place.
    const std::string& Target() const { return target_; }
    const std::string& Temporary() const { return temp_; }

    // Appends bytes; 0, or the system's error of this or an earlier failure.
    int Write(const void* data, size_t size);
    // A failure the caller met while writing the temporary itself; the first one counts (0 counts as EIO).
    void Fail(int error);
    // Flushes, closes and renames the temporary over the target; 0, or the system's error of the first
    // failure, after which the temporary is gone and the target as it was.
    int Commit();

    int Failure() const { return failure_; }
    // The system's words for the failure ("No space left on device"); empty when there is none.
    std::string Reason() const;

private:
    void Discard();
    // Writes what the temporary now holds into its record; false when the record cannot take it.
    bool UpdateRecord();
    void DropRecord();

    std::string target_;
    std::string temp_;
    std::string record_;
    std::string recordHead_;
    int recordFd_ = -1;
    int fd_ = -1;
    int failure_ = 0;
    bool done_ = false;
};

// Whether writers replace the file a link under the target's name points to (the default) or refuse the
// link. Process-wide, modules loaded later included: a program whose storage may hold links leading
// anywhere turns it off at its start. A link that appears after the look is replaced by the rename
// itself, never written through.
void SetLinksFollowed(bool followed);
bool LinksFollowed();

// Replaces `target` with the bytes given, as above; 0 or the system's error.
int ReplaceFileWith(const std::string& target, const void* data, size_t size);
// The system's words for an error number.
std::string ErrorText(int error);

// From now on every temporary of this process is recorded in `folder` ("~writing-PID-N.lst") while it
// exists; an empty folder stops the records. Process-wide: modules loaded later record theirs there too.
void KeepTemporaryRecords(const std::string& folder);
// A record ("~writing-PID-N.lst") holds the temporary's path, its folder's and its own device and inode, and
// what it holds as its writer last left it (size, modification and change times). Whether `temp` is in that
// state (`state`, the record's fourth line) and was born with the record (where the system keeps birth times).
bool HoldsAsRecorded(const std::string& temp, const std::string& state, const std::string& record);
// Removes what the records in `folder` of writers that are gone name, where the file is still the one the
// writer made there (same folder, same device and inode), and the records; the number of files removed.
int RemoveLeftoverTemporaries(const std::string& folder);

} // namespace plat
