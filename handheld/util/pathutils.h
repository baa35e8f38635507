#pragma once
// Path arithmetic on the instrument's paths ("\Hard Disk\Data\a.sor"): both "\" and "/" separate
// components. Operations that need a path end the program when given an empty one (see Verify). The
// existence tests look at the instrument's storage (the device root).
#include "handheld/util/stringutils.h"

#include <vector>

CString NormalizeSlashes(const CString& path);
// True when the path holds a ":" anywhere or begins with a separator.
bool IsAbsolutePath(const CString& path);
bool IsRelativePath(const CString& path);
bool StartsWithSeparator(const CString& path);
bool EndsWithSeparator(const CString& path);
bool HasNoForwardSlash(const CString& path);
CString RemoveTrailingSeparator(const CString& path);
// Up to and including the last separator; a path ending in one loses it; empty without one.
CString GetDirectory(const CString& path);
CString GetRoot(const CString& path);
CString GetAbsoluteRoot(const CString& path);
CString GetFileName(const CString& path);
CString GetFileNameNoExtension(const CString& path);
CString GetFileNameBeforeFirstDot(const CString& path);
CString GetExtension(const CString& path);
CString GetFullExtension(const CString& path);
CString AddExtension(const CString& path, const CString& extensionWithoutDot);
CString CombinePath(const CString& base, const CString& part);
CString JoinRelativePath(const CString& base, const CString& relativePath);
// The components; joining them from the first with JoinRelativePath gives the path back.
std::vector<CString> SplitPath(const CString& path);
CString NearestExistingFolder(const CString& path);
bool Exists(const CString& path);
bool IsFile(const CString& path);
bool IsDirectory(const CString& path);
