#pragma once
// The open dialog's preview of a PDF document: before the preview loads the selected file, the traces
// the document carries are extracted and the first becomes the file the preview reads; after every
// preview attempt the extracted files go again.
#include "desktop/convert/pdfsor.h"

#include <memory>
#include <string>

class TRef;

class TPdfPreview {
public:
    TPdfPreview() = default;
    ~TPdfPreview();
    TPdfPreview(const TPdfPreview&) = delete;
    TPdfPreview& operator=(const TPdfPreview&) = delete;

    // 0 unless the name's extension is exactly ".pdf" (the preview then reads the file itself). For a
    // PDF: the preview trace's file name becomes the first extracted trace, or empty when the document
    // carries none, and the result is 1; 0 when the PDF library fails.
    int Prepare(const std::string& fileName, TRef* preview);
    // Removes what Prepare extracted.
    void Release();

private:
    std::unique_ptr<TPdfSorExtractor> extractor_;
};
