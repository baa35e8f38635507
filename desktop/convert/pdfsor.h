#pragma once
// SOR traces carried inside PDF documents: the injector attaches a trace window's traces to a PDF
// report, the extractor takes the embedded files of a PDF out into a private temporary folder of
// share/. Both do the PDF work through the "pdfbind" library of the program folder.
#include "desktop/pdfbind/pdfbind_api.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class TRef;
class TRefList;
class TSorData;

// Raised by the injector and the extractor: a missing library or entry, a failed library call.
class EPdfSor : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TPdfSorInjector {
public:
    // Makes the temporary PDF in share/ and loads the library; raises EPdfSor when the library or
    // one of its entries is missing.
    TPdfSorInjector(const std::string& pdfFileName, TRefList* list);
    ~TPdfSorInjector();
    TPdfSorInjector(const TPdfSorInjector&) = delete;
    TPdfSorInjector& operator=(const TPdfSorInjector&) = delete;

    // The file the report is to be exported to; empty when no temporary file could be made.
    std::string GetTempFileName() const { return tempFileName_; }
    // Embeds every trace of the list (named "*.sor") into the temporary PDF and saves it as the target.
    // Raises "No data to attach." without a list, and EPdfSor when a library call fails (the target then
    // stays as it was).
    void Inject();
    // Deletes the temporary file and unloads the library: 1 unloaded, else 0.
    int Release();

    // The SOR image of a trace, as saving it to disk would write it.
    static std::vector<uint8_t> GetSorBytes(TSorData* data);

private:
    void MakeTempFile();
    void EmbedTrace(TRef* ref);

    std::string pdfFileName_;
    std::string tempFileName_ = "temp";
    TRefList* list_;
    void* module_ = nullptr;
    TEmbedFile EmbedFile_ = nullptr;
    TOpenPdfDocument OpenPdfDocument_ = nullptr;
    TSaveDocumentAs SaveDocumentAs_ = nullptr;
    TClosePdfDocument ClosePdfDocument_ = nullptr;
    bool released_ = false;
};

class TPdfSorExtractor {
public:
    // Loads the library; raises EPdfSor when it or one of its entries is missing.
    explicit TPdfSorExtractor(const std::string& pdfFileName);
    ~TPdfSorExtractor();
    TPdfSorExtractor(const TPdfSorExtractor&) = delete;
    TPdfSorExtractor& operator=(const TPdfSorExtractor&) = delete;

    // Extracts every embedded file into a new private folder "~..." of share/: 1 when at least one
    // file was extracted, else 0.
    int ExtractAll();
    // The first extracted file (full path), or the empty string.
    std::string GetFirstFileName() const;
    const std::vector<std::string>& FileNames() const { return fileNames_; }
    // The extraction folder; empty until ExtractAll made it.
    const std::string& FolderName() const { return folderName_; }
    // What the library answered to the extraction (a PDFBIND_ code): a document it could not read
    // answers PDFBIND_READ_FAILED, one that carries no file PDFBIND_OK with no file.
    int ExtractResult() const { return extractResult_; }
    // Embedded files of the document that were not extracted (the limits, or broken): 0 when none or
    // when the library cannot tell.
    int LeftOut() const { return std::max(0, documentFiles_ - static_cast<int>(fileNames_.size())); }
    // Deletes the extracted files and the folder (nothing else) and unloads the library: 1 unloaded.
    int Unload();

private:
    int ExtractToFolder();

    std::string pdfFileName_;
    std::string folderName_;
    std::vector<std::string> fileNames_;
    void* module_ = nullptr;
    TExtractAllFiles ExtractAllFiles_ = nullptr;
    TGetEmbeddedFilesCount GetEmbeddedFilesCount_ = nullptr;
    TGetEmbeddedFileName GetEmbeddedFileName_ = nullptr;
    TGetDocumentFilesCount GetDocumentFilesCount_ = nullptr;
    int extractResult_ = PDFBIND_OK;
    int documentFiles_ = 0;
    bool folderMade_ = false;
    bool unloaded_ = false;
};
