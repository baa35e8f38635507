#pragma once
// The payload files the installer host checked before the script's first line ran, by the path the script
// names them with, each with what it was when checked. The host and the bridge (a plug-in it loads) each
// carry their own copy of this code, so the record is one process-wide object reached by name.
#include "platform/core/process.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace rapibridge::checked {

// What a file was: any write, truncation or replacement since changes one of these (the change time cannot
// be set back by a user).
struct Identity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
    bool operator==(const Identity&) const = default;
};

inline Identity IdentityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
            static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

struct Record {
    std::mutex mutex;
    std::map<std::string, Identity> files;
};

inline Record& TheRecord() {
    return plat::ProcessObject<Record>("rapibridge.checked-files");
}

// The host found `path` fit to install, as `identity` says it was.
inline void Remember(const std::string& path, const Identity& identity) {
    Record& r = TheRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.files[path] = identity;
}

// What `path` was when the host checked it; nothing when it was not checked.
inline std::optional<Identity> WhenChecked(const std::string& path) {
    Record& r = TheRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.files.find(path);
    if (it == r.files.end())
        return std::nullopt;
    return it->second;
}

// Forgets every check (tests).
inline void ForgetAll() {
    Record& r = TheRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.files.clear();
}

} // namespace rapibridge::checked
