#pragma once
// The handheld's files over the remote API (platform/rapi): one open device file, and folder listings and
// whole-file copies between the handheld and the PC. Every operation returns a small result code (table
// below); none throws and none shows anything. Device paths are wide text with '/' separators; sizes and
// positions are 32-bit, as the handheld's calls give them.
//   0 success
//   1 the connection failed (CeRapiGetError non-zero after the failing call)
//   2 RemoteFile: the device file cannot be opened or created; CopyToDevice: the local file cannot be read
//   3 RemoteFile: not open; CopyFromDevice: the local file cannot be created or written
//   4 RemoteFile: read failed; copies: the device file cannot be opened or created
//   5 RemoteFile: write failed; copies: a block cannot be read from / is not written in full to the device
//   6 RemoteFile: close failed; listings: the handheld's find failed
//   7 RemoteFile: seek failed
#include "platform/rapi/rapi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace remotefilesystem {

class RemoteFile {
public:
    RemoteFile();
    virtual ~RemoteFile();
    RemoteFile(const RemoteFile&) = delete;
    RemoteFile& operator=(const RemoteFile&) = delete;

    // Mode bit 0 (1) reads, bit 1 (2) writes: writing creates the file or replaces its content.
    virtual int Open(const std::u16string& path, int mode);
    // Origin 0 from the beginning, 1 from the end, any other from the current position.
    virtual int Seek(int origin, int32_t offset, uint32_t* position = nullptr);
    virtual int Tell(uint32_t* position);
    // The size; the position stays where it was.
    virtual int GetSize(uint32_t* size);
    // The end of the file is success with 0 bytes read.
    virtual int Read(void* buffer, uint32_t count, uint32_t* read);
    virtual int Write(const void* buffer, uint32_t count, uint32_t* written);
    virtual int Close();

private:
    std::unique_ptr<rapi::Handle> handle_; // 0: not open
};

// Progress of a copy: bytes of the current file moved so far, after each block.
class RemoteFileSystemCallback {
public:
    virtual ~RemoteFileSystemCallback() = default;
    virtual void OnProgress(int bytesSoFar) = 0;
};

// Why the last remote call of this thread failed, as a user reads it: the connection's state or the
// handheld's own error.
std::string DeviceErrorText();

class RemoteFileSystem {
public:
    // The file and the cause of the last copy that failed (empty before any).
    struct Failure {
        std::string Path; // the PC's file when it could not be written, else the handheld's
        std::string Cause;
    };

    struct FileSystemEntry {
        std::u16string Name; // as the handheld reports it, without a folder
        bool IsDirectory = false;
        bool operator==(const FileSystemEntry&) const = default;
    };
    struct EntriesMask {
        std::u16string Mask;                     // appended to the folder for the search, e.g. "*"
        bool IncludeDirectories = false;         // folders are listed only when set
        std::vector<std::u16string> ExcludedNames; // never listed (exact text, letter case included)
    };
    using Entries = std::vector<FileSystemEntry>;

    static constexpr uint32_t kReadBlock = 131072; // per read when copying from the handheld
    static constexpr uint32_t kWriteBlock = 51200; // per write when copying to it

    virtual ~RemoteFileSystem() = default;
    // Does no work: 0.
    virtual int Initialize();
    // Appends the folder's entries in the handheld's order; the list is never cleared. 0, 1 or 6.
    virtual int ListEntries(const std::u16string& directory, Entries& entries, const EntriesMask& mask);
    // Lists with folders included, then keeps only the folders of the whole list.
    virtual int ListDirectories(const std::u16string& directory, Entries& entries, const EntriesMask& mask);
    // The entries the mask gives, then every folder.
    virtual int ListEntriesAndDirectories(const std::u16string& directory, Entries& entries,
                                          const EntriesMask& mask);
    // Source first in both. The local file is written beside its target and put in place at the end, so a
    // failed copy leaves an existing file whole and no partial file behind.
    virtual int CopyFromDevice(const std::u16string& devicePath, const std::u16string& localPath,
                               RemoteFileSystemCallback* progress);
    virtual int CopyToDevice(const std::u16string& localPath, const std::u16string& devicePath,
                             RemoteFileSystemCallback* progress);

    const Failure& LastFailure() const { return lastFailure_; }

protected:
    Failure lastFailure_;
};

} // namespace remotefilesystem
