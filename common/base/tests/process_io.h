#pragma once
// The bytes this process has read through read calls so far (/proc/self/io "rchar"); 0 where it is not known.
#include <fstream>
#include <string>

inline unsigned long long ProcessBytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}
