/*
 * Cuts and joins paths as plain text, and asks the platform layer only for the file and folder
 * tests. The name and extension functions start from GetFileName, so a dot in a folder's name does
 * not count as an extension. Functions that look at the first or last character check for empty
 * text beforehand, since such a character would not exist. Nothing here keeps state.
 */
#include "handheld/util/pathutils.h"

#include "handheld/util/fatal.h"
#include "platform/ce/device.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

void NeedPath(const CString& path) { Verify(!path.empty(), "path.GetLength() != 0"); }

// Position of the last separator, or npos.
size_t LastSeparator(const CString& path) { return NormalizeSlashes(path).rfind(u'\\'); }

} // namespace

// One character replaces one character, so a position found in the result also fits the original
// path; GetDirectory and GetFileName cut the unchanged path by it.
CString NormalizeSlashes(const CString& path) {
    CString out = path;
    for (char16_t& c : out)
        if (c == u'/') c = u'\\';
    return out;
}

bool IsAbsolutePath(const CString& path) {
    if (path.empty()) return false;
    return path.find(u':') != CString::npos || IsSeparator(path[0]);
}

bool IsRelativePath(const CString& path) {
    NeedPath(path);
    return !IsAbsolutePath(path);
}

bool StartsWithSeparator(const CString& path) {
    Verify(!path.empty(), "path.GetLength() > 0");
    return IsSeparator(path[0]);
}

bool EndsWithSeparator(const CString& path) {
    NeedPath(path);
    return IsSeparator(path.back());
}

bool HasNoForwardSlash(const CString& path) { return path.find(u'/') == CString::npos; }

CString RemoveTrailingSeparator(const CString& path) {
    NeedPath(path);
    return IsSeparator(path.back()) ? path.substr(0, path.size() - 1) : path;
}

CString GetDirectory(const CString& path) {
    NeedPath(path);
    // Only the separator goes: "a\b\" gives "a\b", not "a\". Code that climbs the tree strips it
    // first, as NearestExistingFolder does.
    if (IsSeparator(path.back())) return path.substr(0, path.size() - 1);
    const size_t slash = LastSeparator(path);
    return slash == CString::npos ? CString() : path.substr(0, slash + 1);
}

CString GetRoot(const CString& path) {
    NeedPath(path);
    if (IsAbsolutePath(path)) return IsSeparator(path[0]) ? path.substr(0, 1) : path.substr(0, 2);
    // A relative path's root is its first component with a backslash after it, whichever slash was
    // written; a single name comes back without one.
    const CString normal = NormalizeSlashes(path);
    const size_t slash = normal.find(u'\\');
    return slash == CString::npos ? normal : normal.substr(0, slash + 1);
}

CString GetAbsoluteRoot(const CString& path) {
    if (!IsAbsolutePath(path)) return {};
    return IsSeparator(path[0]) ? path.substr(0, 1) : path.substr(0, 2);
}

CString GetFileName(const CString& path) {
    NeedPath(path);
    if (IsSeparator(path.back())) return {};
    const size_t slash = LastSeparator(path);
    return slash == CString::npos ? path : path.substr(slash + 1);
}

CString GetFileNameNoExtension(const CString& path) {
    const CString name = GetFileName(path);
    const size_t dot = name.rfind(u'.');
    // Only the last dot counts: "x.tar.sor" gives "x.tar", and ".sor" gives the empty text.
    return dot == CString::npos ? name : name.substr(0, dot);
}

CString GetFileNameBeforeFirstDot(const CString& path) {
    const CString name = GetFileName(path);
    // Without a dot, find gives npos and substr takes the whole name.
    return name.substr(0, name.find(u'.'));
}

CString GetExtension(const CString& path) {
    const CString name = GetFileName(path);
    const size_t dot = name.rfind(u'.');
    return dot == CString::npos ? CString() : name.substr(dot + 1);
}

CString GetFullExtension(const CString& path) {
    const CString name = GetFileName(path);
    const size_t dot = name.find(u'.');
    return dot == CString::npos ? CString() : name.substr(dot + 1);
}

CString AddExtension(const CString& path, const CString& extensionWithoutDot) {
    Verify(!extensionWithoutDot.empty(), "extensionWithoutDot.GetLength() > 0");
    Verify(extensionWithoutDot[0] != u'.', "extensionWithoutDot[ 0 ] != _T('.')");
    return path + u"." + extensionWithoutDot;
}

CString CombinePath(const CString& base, const CString& part) {
    NeedPath(base);
    return EndsWithSeparator(base) ? base + part : base + u"\\" + part;
}

CString JoinRelativePath(const CString& base, const CString& relativePath) {
    // An empty relativePath also ends the program, inside IsRelativePath.
    Verify(IsRelativePath(relativePath), "IsRelativePath(relativePath)");
    return CombinePath(base, relativePath);
}

std::vector<CString> SplitPath(const CString& path) {
    const CString normal = NormalizeSlashes(path);
    std::vector<CString> parts;
    size_t start = 0;
    // The root becomes a part of its own and the scan starts after the first separator: "C:\x"
    // gives "C:" and "x".
    if (IsAbsolutePath(normal)) {
        parts.push_back(GetAbsoluteRoot(normal));
        const size_t first = normal.find(u'\\');
        start = first == CString::npos ? 0 : first + 1;
    }
    for (size_t i = start; i < normal.size(); ++i) {
        if (normal[i] != u'\\') continue;
        parts.push_back(normal.substr(start, i - start));
        start = i + 1;
    }
    // After a closing separator start equals the size, so no empty last part is added.
    if (start != normal.size()) parts.push_back(normal.substr(start));
    return parts;
}

CString NearestExistingFolder(const CString& path) {
    Verify(IsAbsolutePath(path), "IsAbsolutePath(path)");
    Verify(!path.empty(), "path.GetLength() > 0");
    CString current = RemoveTrailingSeparator(path);
    while (!IsDirectory(current)) {
        // GetDirectory leaves a closing separator, which has to go before the next round: "\D\New"
        // becomes "\D\", then "\D". Climbing from "\D" leaves the empty text, so the answer is
        // then empty, not the root.
        const CString up = GetDirectory(current);
        if (up.empty()) return {};
        current = RemoveTrailingSeparator(up);
        if (current.empty()) return {};
    }
    return current;
}

// An empty path is answered with false here, while IsFile and IsDirectory end the program on one.
bool Exists(const CString& path) { return !path.empty() && plat::ce::Exists(path); }

bool IsFile(const CString& path) {
    NeedPath(path);
    const auto a = plat::ce::GetAttributes(path);
    return a && !a->directory;
}

bool IsDirectory(const CString& path) {
    NeedPath(path);
    return plat::ce::IsDirectory(path);
}
