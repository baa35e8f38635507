#pragma once
// One member of a zip file (a spreadsheet the export wrote), or "" where the file or the member is missing.
#include <unzip.h>

#include <string>

inline std::string ZipMember(const std::string& zip, const char* member) {
    unzFile file = unzOpen(zip.c_str());
    if (!file)
        return "";
    std::string out;
    if (unzLocateFile(file, member, 1) == UNZ_OK && unzOpenCurrentFile(file) == UNZ_OK) {
        char buffer[4096];
        for (int n; (n = unzReadCurrentFile(file, buffer, sizeof(buffer))) > 0;)
            out.append(buffer, static_cast<size_t>(n));
        unzCloseCurrentFile(file);
    }
    unzClose(file);
    return out;
}
