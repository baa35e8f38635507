#pragma once
// Reading files of the device's storage that anything may stand under: a folder, a link, a pipe or a file
// far larger than the program ever writes. Only a regular file is read, never past a bound, and nothing
// here throws.
#include <cstddef>
#include <cstdint>
#include <string>

namespace hh {

enum class THostRead { Read, Missing, NotAFile, TooLarge, Failed };

// The content of the regular file at `hostPath` (links followed) when it holds at most `limit` bytes.
THostRead ReadRegularFile(const std::string& hostPath, size_t limit, std::string& bytes);

// The MD5 of a regular file's content, read in pieces, with its size; false for anything else.
bool Md5OfRegularFile(const std::string& hostPath, std::string& digest, uint64_t& size);

// The identity of the regular file at `hostPath`: its inode, which a rename keeps, so a file a save
// renamed into place is still the one its temporary was. 0 where there is no such file.
uint64_t FileIdentity(const std::string& hostPath);

} // namespace hh
