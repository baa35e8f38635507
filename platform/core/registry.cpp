/*
 * Keeps keys and typed values in a text file, where a key is a [section] and a value a name=text
 * line under it. Nothing is cached: a read loads the whole file, and a change loads it, edits the
 * lines in memory and puts a new file in its place. Encode and Decode turn typed values into line
 * text and back. Key paths nest by backslashes in the section name, so a key can exist merely
 * because a deeper one has a section.
 */
#include "platform/core/registry.h"

#include "platform/core/paths.h"
#include "platform/core/durable.h"
#include "platform/core/write_all.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

// Folds only A to Z; other bytes, Cyrillic letters among them, must match exactly.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// Far more than the keys of any system take: a larger file is none the system wrote, and reading it
// (each value read reads the file) would hold the program.
constexpr off_t kMaxRegistryBytes = 1 << 20;

// The file as lines; false when it exists and cannot be read. A missing file is empty.
bool LoadLines(std::vector<std::string>& lines, bool& exists) {
    const std::string path = RegistryFilePath();
    struct stat st {};
    exists = stat(path.c_str(), &st) == 0;
    // Only a file that isn't there counts as empty. If another failure, such as a refused folder,
    // did so too, the next change would replace all stored keys with a single one.
    if (!exists)
        return errno == ENOENT;
    // Opening a pipe here could block, so only regular files are read. A file of exactly 1048576
    // bytes still passes.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxRegistryBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        // SaveLines ends lines with CR LF; a CR kept here would be doubled at the next save.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // Reaching the end sets only the eof and fail bits; bad means a real read error, and a partly
    // read file must not be saved back.
    return !in.bad();
}

bool IsSection(const std::string& line, std::string& name) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    // "[ Name ]" gives "Name", so blanks inside the brackets don't matter.
    name = Trim(t.substr(1, t.size() - 2));
    return true;
}

bool SplitValue(const std::string& line, std::string& name, std::string& value) {
    // The first '=' splits the line, so a value may contain '=' but a name can't. The value keeps
    // its blanks, while the name loses those around it.
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    name = Trim(line.substr(0, eq));
    value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    return !name.empty();
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    return s.size() >= n && SameText(s.substr(0, n), prefix);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text after "name=" as a value; a typed text that does not parse stays a string, as before.
RegistryValue Decode(const std::string& name, const std::string& text) {
    RegistryValue v;
    v.name = name;
    v.text = text;
    // Encode puts this mark before a string that would otherwise read as typed. Exactly one is
    // taken off: "sz:dword:1" gives the string "dword:1".
    if (StartsWithNoCase(text, "sz:")) {
        v.text = text.substr(3);
    } else if (StartsWithNoCase(text, "dword:")) {
        const std::string digits = Trim(text.substr(6));
        uint32_t n = 0;
        // Eight hex digits fill 32 bits, so more are refused; fewer will do, and "dword:1F" gives
        // 31.
        bool ok = !digits.empty() && digits.size() <= 8;
        for (char c : digits) {
            ok = ok && HexDigit(c) >= 0;
            // A bad digit comes in as 15 here, but `ok` is false by then and n is dropped.
            n = (n << 4) | static_cast<uint32_t>(HexDigit(c) & 0xF);
        }
        if (ok) {
            v.type = RegistryType::Dword;
            v.dword = n;
            v.text.clear();
        }
    } else if (StartsWithNoCase(text, "hex:")) {
        const std::string body = Trim(text.substr(4));
        std::vector<uint8_t> bytes;
        // Stays true for an empty body, so "hex:" alone is a binary value of no bytes.
        bool ok = true;
        for (size_t i = 0; ok && i < body.size();) {
            // Takes two digits a time: "0a,ff" gives the bytes 10 and 255.
            ok = i + 2 <= body.size() && HexDigit(body[i]) >= 0 && HexDigit(body[i + 1]) >= 0;
            if (ok)
                bytes.push_back(static_cast<uint8_t>(HexDigit(body[i]) * 16 + HexDigit(body[i + 1])));
            i += 2;
            if (ok && i < body.size()) {
                // Between bytes there must be a comma with something after it, so "0aff" and "0a,"
                // both stay strings.
                ok = body[i] == ',' && i + 1 < body.size();
                ++i;
            }
        }
        if (ok) {
            v.type = RegistryType::Binary;
            v.data = std::move(bytes);
            v.text.clear();
        }
    }
    return v;
}

std::string Encode(const RegistryValue& v) {
    static const char* hex = "0123456789abcdef";
    switch (v.type) {
    case RegistryType::Dword: {
        std::string t = "dword:";
        // Goes from the top digit down and always writes eight: 31 becomes "dword:0000001f".
        for (int shift = 28; shift >= 0; shift -= 4)
            t += hex[(v.dword >> shift) & 0xF];
        return t;
    }
    case RegistryType::Binary: {
        std::string t = "hex:";
        for (size_t i = 0; i < v.data.size(); ++i) {
            if (i)
                t += ',';
            t += hex[v.data[i] >> 4];
            t += hex[v.data[i] & 0xF];
        }
        return t;
    }
    case RegistryType::String:
        break;
    }
    // Without the mark, a string such as "hex:00" would come back from Decode as binary.
    if (StartsWithNoCase(v.text, "dword:") || StartsWithNoCase(v.text, "hex:") || StartsWithNoCase(v.text, "sz:"))
        return "sz:" + v.text;
    return v.text;
}

// True when `path` is `key` or lies below it.
bool AtOrBelow(const std::string& path, const std::string& key) {
    if (SameText(path, key))
        return true;
    // The backslash must stand right after the key: "A\B" lies below "A", but "AB" does not. At
    // least one character must follow it.
    return path.size() > key.size() + 1 && path[key.size()] == '\\' && SameText(path.substr(0, key.size()), key);
}

bool SaveLines(const std::vector<std::string>& lines) {
    const std::string path = RegistryFilePath();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        const std::string dir = path.substr(0, slash);
        struct stat st {};
        // Makes the last folder only; if its parent is missing too, mkdir fails and so does the
        // save.
        if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) != 0)
            return false;
    }
    // Beside the target, so the rename stays on one file system; the process number keeps two
    // processes from sharing a working file.
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::string text;
        for (const auto& l : lines)
            text += l + "\r\n";
        // Made afresh: whatever stood under the working name (a link leading anywhere) is not written through.
        unlink(tmp.c_str());
        // O_EXCL makes the open fail if something took the name since the unlink.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        const bool written = WriteAll(fd, text.data(), text.size()) == 0 && SyncFile(fd, tmp) == 0;
        // close comes first in the test, so the descriptor is released even when writing failed.
        // An error from close also counts as a failed write, and the old file stays as it was.
        if (::close(fd) != 0 || !written) {
            unlink(tmp.c_str());
            return false;
        }
    }
    // A rename lives in the folder: synced with it, the new file survives a power cut.
    if (const int err = RenameSynced(tmp, path); err != 0) {
        if (::access(tmp.c_str(), F_OK) == 0) // a rename that failed; after one, the folder did
            unlink(tmp.c_str());
        // After a failed folder flush the new text already stands in the file, so false does not
        // prove that nothing changed.
        return false;
    }
    return true;
}

// Changes one value: `value` null removes it.
bool Update(const std::string& keyPath, const std::string& name, const std::string* value) {
    std::vector<std::string> lines;
    bool exists = false;
    if (!LoadLines(lines, exists))
        return false;
    bool inKey = false, done = false;
    size_t keyEnd = std::string::npos; // where a new value of the key goes
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string section, n, v;
        if (IsSection(lines[i], section)) {
            // Only the key's first section is edited. A value put there precedes one in a repeated
            // section, and the readers take the first match.
            if (inKey)
                break;
            inKey = SameText(section, keyPath);
            if (inKey)
                keyEnd = i + 1;
            continue;
        }
        if (!inKey)
            continue;
        // Blank lines don't move the mark, so a new value lands right after the key's last filled
        // line and the gap before the next section stays.
        if (!Trim(lines[i]).empty())
            keyEnd = i + 1;
        if (SplitValue(lines[i], n, v) && SameText(n, name)) {
            // Keeps the spelling of the name already in the file, whatever case the caller used.
            if (value)
                lines[i] = n + "=" + *value;
            else
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            done = true;
        }
    }
    if (!done && value) {
        // The key has no section yet: one is added at the end, after a blank line if needed, and
        // the insert below then appends to it.
        if (keyEnd == std::string::npos) {
            if (!lines.empty() && !Trim(lines.back()).empty())
                lines.emplace_back();
            lines.push_back("[" + keyPath + "]");
            keyEnd = lines.size();
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(keyEnd), name + "=" + *value);
    }
    // Removing what isn't there succeeds without rewriting the file.
    if (!done && !value)
        return true;
    return SaveLines(lines);
}

} // namespace

std::string RegistryFilePath() {
    return JoinPath(FolderPath(Folder::Share), "registry.ini");
}

RegistryRead ReadRegistryString(const std::string& keyPath, const std::string& name, std::string& value) {
    std::vector<std::string> lines;
    bool exists = false;
    if (!LoadLines(lines, exists))
        return RegistryRead::Unreadable;
    bool inKey = false, keyFound = false;
    for (const auto& line : lines) {
        std::string section, n, v;
        if (IsSection(line, section)) {
            inKey = SameText(section, keyPath);
            keyFound = keyFound || inKey;
            continue;
        }
        if (inKey && SplitValue(line, n, v) && SameText(n, name)) {
            RegistryValue decoded = Decode(n, v);
            // The first line of the name decides: a value of another type ends the search, and
            // `value` is left untouched.
            if (decoded.type != RegistryType::String)
                return RegistryRead::NoValue;
            value = decoded.text;
            return RegistryRead::Ok;
        }
    }
    // Only the key's own section counts here. With just [A\B] in the file, reading from "A" gives
    // NoKey, though RegistryKeyExists finds "A".
    return keyFound ? RegistryRead::NoValue : RegistryRead::NoKey;
}

bool WriteRegistryString(const std::string& keyPath, const std::string& name, const std::string& value) {
    RegistryValue v;
    v.name = name;
    v.text = value;
    return WriteRegistryValue(keyPath, v);
}

bool WriteRegistryValue(const std::string& keyPath, const RegistryValue& value) {
    const std::string text = Encode(value);
    // Update matches names without case, so writing "Port" over "port" changes that line rather
    // than adding a second.
    return Update(keyPath, value.name, &text);
}

bool WriteRegistryDword(const std::string& keyPath, const std::string& name, uint32_t value) {
    RegistryValue v;
    v.name = name;
    v.type = RegistryType::Dword;
    v.dword = value;
    return WriteRegistryValue(keyPath, v);
}

bool WriteRegistryBinary(const std::string& keyPath, const std::string& name, const std::vector<uint8_t>& data) {
    RegistryValue v;
    v.name = name;
    v.type = RegistryType::Binary;
    v.data = data;
    return WriteRegistryValue(keyPath, v);
}

RegistryRead ReadRegistryValue(const std::string& keyPath, const std::string& name, RegistryValue& value) {
    std::vector<RegistryValue> values;
    // Goes through the list, so the type is kept for the caller. A key known only by its subkeys
    // gives NoValue here, not NoKey.
    const RegistryRead r = ListRegistryValues(keyPath, values);
    if (r != RegistryRead::Ok)
        return r;
    for (auto& v : values) {
        if (SameText(v.name, name)) {
            value = std::move(v);
            return RegistryRead::Ok;
        }
    }
    return RegistryRead::NoValue;
}

RegistryRead RegistryKeyExists(const std::string& keyPath) {
    std::vector<std::string> lines;
    bool exists = false;
    if (!LoadLines(lines, exists))
        return RegistryRead::Unreadable;
    for (const auto& line : lines) {
        std::string section;
        // A single section [A\B\C] is enough for "A" and "A\B" to exist.
        if (IsSection(line, section) && AtOrBelow(section, keyPath))
            return RegistryRead::Ok;
    }
    return RegistryRead::NoKey;
}

bool CreateRegistryKey(const std::string& keyPath) {
    std::vector<std::string> lines;
    bool exists = false;
    if (!LoadLines(lines, exists))
        return false;
    for (const auto& line : lines) {
        std::string section;
        // Asks for the exact section, so a key that so far existed only through its subkeys still
        // gets one of its own.
        if (IsSection(line, section) && SameText(section, keyPath))
            return true;
    }
    if (!lines.empty() && !Trim(lines.back()).empty())
        lines.emplace_back();
    lines.push_back("[" + keyPath + "]");
    return SaveLines(lines);
}

RegistryRead DeleteRegistryKey(const std::string& keyPath) {
    std::vector<std::string> lines;
    bool exists = false;
    if (!LoadLines(lines, exists))
        return RegistryRead::Unreadable;
    std::vector<std::string> kept;
    bool dropping = false, found = false;
    for (const auto& line : lines) {
        std::string section;
        if (IsSection(line, section)) {
            // Decided anew at each header, so value lines share the fate of the section above
            // them. Lines before the first header are kept.
            dropping = AtOrBelow(section, keyPath);
            found = found || dropping;
        }
        if (!dropping)
            kept.push_back(line);
    }
    if (!found)
        return RegistryRead::NoKey;
    // Drops the blank lines that a removed last section leaves behind.
    while (!kept.empty() && Trim(kept.back()).empty())
        kept.pop_back();
    // A failed save is reported as Unreadable as well, so that result does not tell which of the
    // two steps failed.
    return SaveLines(kept) ? RegistryRead::Ok : RegistryRead::Unreadable;
}

RegistryRead ListRegistrySubkeys(const std::string& keyPath, std::vector<std::string>& names) {
    std::vector<std::string> lines;
    bool exists = false;
    if (!LoadLines(lines, exists))
        return RegistryRead::Unreadable;
    bool found = false;
    for (const auto& line : lines) {
        std::string section;
        if (!IsSection(line, section) || !AtOrBelow(section, keyPath))
            continue;
        found = true;
        // This is the key's own section, which proves that the key exists but names no child.
        if (section.size() <= keyPath.size())
            continue;
        // For the key "A", the section "A\B\C" leaves "B\C" and then "B", so a child is listed
        // even if it has no section itself.
        std::string child = section.substr(keyPath.size() + 1);
        child = child.substr(0, child.find('\\'));
        // Marking an empty child as seen keeps it off the list, as with a doubled backslash after
        // the key.
        bool seen = child.empty();
        // `names` isn't cleared, so names already in it on entry also count as seen.
        for (const auto& n : names)
            seen = seen || SameText(n, child);
        if (!seen)
            names.push_back(child);
    }
    return found ? RegistryRead::Ok : RegistryRead::NoKey;
}

RegistryRead ListRegistryValues(const std::string& keyPath, std::vector<RegistryValue>& values) {
    std::vector<std::string> lines;
    bool exists = false;
    if (!LoadLines(lines, exists))
        return RegistryRead::Unreadable;
    bool inKey = false, keyFound = false, below = false;
    for (const auto& line : lines) {
        std::string section, n, v;
        if (IsSection(line, section)) {
            inKey = SameText(section, keyPath);
            keyFound = keyFound || inKey;
            below = below || AtOrBelow(section, keyPath);
            continue;
        }
        if (!inKey || !SplitValue(line, n, v))
            continue;
        // Compared with all of `values`, which isn't cleared here: an entry left from an earlier
        // call would hide the file's value of that name, so pass an empty vector.
        bool seen = false;
        for (const auto& e : values)
            seen = seen || SameText(e.name, n);
        if (!seen) // the first line of a name is the one that counts
            values.push_back(Decode(n, v));
    }
    // A key with subkeys but no section of its own gives Ok and adds nothing.
    return keyFound || below ? RegistryRead::Ok : RegistryRead::NoKey;
}

bool DeleteRegistryValue(const std::string& keyPath, const std::string& name) {
    // A null text asks for removal; an empty string would instead store an empty value.
    return Update(keyPath, name, nullptr);
}

} // namespace plat
