#pragma once
// A trace saved as CSV through the conversion library "csvbridge": the trace goes to the library as
// a complete SOR image in memory, and the bytes it returns are written into the file unchanged.
#include "desktop/csvbridge/csvbridge_api.h"

#include <string>

class TSorData;

class TSor2CsvConverter {
public:
    // Largest CSV text taken from the library.
    static constexpr int kMaxCsvBytes = 256 * 1024 * 1024;

    // Loads the library by its full path (an ini-style ".dll" name maps to the system's own). Throws
    // the int 1 when it cannot be loaded, 2 (after unloading it) when the entry is missing.
    explicit TSor2CsvConverter(const char* libraryPath);
    ~TSor2CsvConverter();
    TSor2CsvConverter(const TSor2CsvConverter&) = delete;
    TSor2CsvConverter& operator=(const TSor2CsvConverter&) = delete;

    // True when the file was written. The file is written beside the target and renamed into place,
    // so a failure leaves an existing file as it was.
    bool Convert(TSorData* trace, const char* csvFileName);
    // Why the last conversion failed, as the system says it ("No space left on device"); empty when
    // it did not fail on writing.
    const std::string& LastError() const { return lastError_; }

private:
    std::string lastError_;
    void* module_ = nullptr;
    TConvertSorDataToCsvFull convert_ = nullptr;
};
