/*
 * Converts a trace to CSV by passing its SOR image to a library function loaded at run time, then
 * replacing the target file with the returned bytes. The constructor either binds that function or
 * throws, so Convert can call it unchecked.
 */
#include "desktop/convert/sor2csv.h"

#include "desktop/convert/pdfsor.h"
#include "platform/core/modules.h"
#include "platform/core/replace_file.h"

#include <exception>
#include <string>
#include <vector>

TSor2CsvConverter::TSor2CsvConverter(const char* libraryPath) {
    const std::string path = libraryPath ? libraryPath : "";
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        throw 1; // a full path only: a bare name would be looked up along the search path
    std::string error;
    module_ = plat::LoadModuleFrom(path.substr(0, slash), path.substr(slash + 1), error);
    if (!module_)
        throw 1;
    convert_ =
        reinterpret_cast<TConvertSorDataToCsvFull>(plat::ModuleSymbol(module_, "_ConvertSorDataToCsvFull"));
    if (!convert_) {
        // Unloaded by hand, because the destructor does not run for an object whose constructor
        // throws.
        plat::UnloadModule(module_);
        module_ = nullptr;
        throw 2;
    }
}

TSor2CsvConverter::~TSor2CsvConverter() {
    plat::UnloadModule(module_);
}

bool TSor2CsvConverter::Convert(TSorData* trace, const char* csvFileName) {
    if (!trace || !csvFileName || !*csvFileName)
        return false;
    std::vector<uint8_t> image;
    try {
        image = TPdfSorInjector::GetSorBytes(trace);
    } catch (const std::exception&) {
        return false;
    }
    const int size = static_cast<int>(image.size());
    // The first call passes no buffer and only asks for the size; the second fills a buffer of
    // that size. The range check comes between them, before anything is allocated.
    const int needed = convert_(image.data(), size, nullptr, 0);
    if (needed <= 0 || needed > kMaxCsvBytes)
        return false;
    std::vector<char> buffer(static_cast<size_t>(needed), '\0');
    if (convert_(image.data(), size, buffer.data(), needed) == 0)
        return false;
    lastError_.clear();
    // The system's own words ("No space left on device"): the user has to know what to change.
    if (const int failure = plat::ReplaceFileWith(csvFileName, buffer.data(), static_cast<size_t>(needed));
        failure != 0) {
        lastError_ = plat::ErrorText(failure);
        return false;
    }
    return true;
}
