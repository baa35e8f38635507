#pragma once
// Loading and saving whole traces from and to byte vectors in tests.
#include "common/trace/sordata.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tracetest {

using Bytes = std::vector<uint8_t>;

// The stream status after loading (SOR_READ_ERROR when the load raised); 0 = loaded.
inline int32_t LoadBytes(TSorData& t, const Bytes& b) {
    TSorFile f(b.data(), b.size());
    return t.LoadGuarded(f);
}

inline Bytes SaveBytes(TSorData& t) {
    TSorFile f(nullptr, "m");
    t.Save(f);
    return Bytes(f.GetMemoryData(), f.GetMemoryData() + f.GetMemorySize());
}

inline Bytes ReadFileBytes(const std::string& path) {
    Bytes b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

template <class Fn>
std::string Capture(Fn fn) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    fn(out);
    std::fclose(out);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

} // namespace tracetest
