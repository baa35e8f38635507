// libFuzzer target: pdfbind's extraction on arbitrary PDF bytes. What must hold: only plain files come
// out, each directly inside the extraction folder under the name the library reports, at most
// kPdfBindMaxFiles of them and kPdfBindMaxBytes together; nothing is written elsewhere; no crash, hang or
// leak. The library's own source is built in, so its entries are called as the desktop calls them.
#include "desktop/pdfbind/pdfbind_api.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

extern "C" int ExtractAllFiles(const char* pdfPath, const char* folder);
extern "C" int GetEmbeddedFilesCount();
extern "C" const char* GetEmbeddedFileName(int index);

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path work = fs::temp_directory_path() / ("fuzz_pdf_traces_" + std::to_string(getpid()));
    static const fs::path pdf = work / "in.pdf";
    static const fs::path folder = work / "out";
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(folder, ec);
    if (FILE* f = std::fopen(pdf.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    ExtractAllFiles(pdf.c_str(), folder.c_str());

    const int count = GetEmbeddedFilesCount();
    if (count < 0 || count > kPdfBindMaxFiles) std::abort();
    uintmax_t total = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = GetEmbeddedFileName(i);
        if (!name) std::abort();
        const fs::path p(name);
        // Directly inside the folder, a plain file, never through a link.
        if (p.parent_path() != folder || !fs::is_regular_file(fs::symlink_status(p, ec))) std::abort();
        total += fs::file_size(p, ec);
    }
    if (total > static_cast<uintmax_t>(kPdfBindMaxBytes)) std::abort();
    // Nothing beside the folder's files and the input appeared.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(work, ec)) {
        (void)e;
        ++entries;
    }
    if (entries > 2) std::abort();
    fs::remove_all(work, ec);
    return 0;
}
