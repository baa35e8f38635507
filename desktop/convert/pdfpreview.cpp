/*
 * Keeps one extractor alive between Prepare and Release, because the file name handed to the
 * preview points into the folder that extractor deletes on unloading.
 */
#include "desktop/convert/pdfpreview.h"

#include "common/ref/ref.h"

#include <exception>

TPdfPreview::~TPdfPreview() {
    Release();
}

int TPdfPreview::Prepare(const std::string& fileName, TRef* preview) {
    // A dot before the last slash belongs to a folder, as in "a.pdf/trace". The comparison is
    // case-sensitive, so ".PDF" gives 0.
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    if (!preview || dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        fileName.compare(dot, std::string::npos, ".pdf") != 0)
        return 0;
    Release();
    try {
        extractor_ = std::make_unique<TPdfSorExtractor>(fileName);
        extractor_->ExtractAll();
        // A document without traces leaves nothing to read, not the previous preview's file.
        preview->FileName = extractor_->GetFirstFileName().c_str();
        return 1;
    } catch (const std::exception&) {
        extractor_.reset();
        return 0;
    }
}

void TPdfPreview::Release() {
    if (extractor_)
        extractor_->Unload();
    extractor_.reset();
}
