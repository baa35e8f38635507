#include "platform/core/registry.h"

#include "platform/core/paths.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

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

// The file as lines; false when it exists and cannot be read. A missing file is empty.
bool LoadLines(std::vector<std::string>& lines, bool& exists) {
    const std::string path = RegistryFilePath();
    struct stat st {};
    exists = stat(path.c_str(), &st) == 0;
    if (!exists)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return !in.bad();
}

bool IsSection(const std::string& line, std::string& name) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    name = Trim(t.substr(1, t.size() - 2));
    return true;
}

bool SplitValue(const std::string& line, std::string& name, std::string& value) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    name = Trim(line.substr(0, eq));
    value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    return !name.empty();
}

bool SaveLines(const std::vector<std::string>& lines) {
    const std::string path = RegistryFilePath();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        const std::string dir = path.substr(0, slash);
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) != 0)
            return false;
    }
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        for (const auto& l : lines)
            out << l << "\r\n";
        out.flush();
        if (!out) {
            unlink(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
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
            if (inKey)
                break;
            inKey = SameText(section, keyPath);
            if (inKey)
                keyEnd = i + 1;
            continue;
        }
        if (!inKey)
            continue;
        if (!Trim(lines[i]).empty())
            keyEnd = i + 1;
        if (SplitValue(lines[i], n, v) && SameText(n, name)) {
            if (value)
                lines[i] = n + "=" + *value;
            else
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            done = true;
        }
    }
    if (!done && value) {
        if (keyEnd == std::string::npos) {
            if (!lines.empty() && !Trim(lines.back()).empty())
                lines.emplace_back();
            lines.push_back("[" + keyPath + "]");
            keyEnd = lines.size();
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(keyEnd), name + "=" + *value);
    }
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
            value = v;
            return RegistryRead::Ok;
        }
    }
    return keyFound ? RegistryRead::NoValue : RegistryRead::NoKey;
}

bool WriteRegistryString(const std::string& keyPath, const std::string& name, const std::string& value) {
    return Update(keyPath, name, &value);
}

bool DeleteRegistryValue(const std::string& keyPath, const std::string& name) {
    return Update(keyPath, name, nullptr);
}

} // namespace plat
