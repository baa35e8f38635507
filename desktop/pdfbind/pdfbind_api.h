#pragma once
// The entries of the PDF embedding library "pdfbind" (loaded by name from the program folder). Texts
// are narrow strings; paths are local file names. Every entry but the two queries returns 0 on
// success or one of the error codes below.
#include <cstdint>

enum : int {
    PDFBIND_OK = 0,
    PDFBIND_BAD_ARGUMENT = 1,   // null or empty text, negative count
    PDFBIND_NO_DOCUMENT = 2,    // no document is open
    PDFBIND_READ_FAILED = 3,    // the PDF could not be read
    PDFBIND_WRITE_FAILED = 4,   // the PDF could not be written (SaveDocumentAs: errno says why)
    PDFBIND_FOLDER_FAILED = 5,  // the extraction folder could not be used
    PDFBIND_LIMIT_EXCEEDED = 6, // more files or more bytes than an extraction takes
    PDFBIND_EXTRACT_FAILED = 7, // an embedded file could not be decoded or written
};

// Limits of one extraction: embedded files come from documents of unknown origin.
constexpr int kPdfBindMaxFiles = 64;
constexpr int64_t kPdfBindMaxBytes = 64LL * 1024 * 1024;
constexpr int kPdfBindMaxNameBytes = 255;

extern "C" {
// Opens an existing PDF document for changes (replacing one still open).
using TOpenPdfDocument = int (*)(const char* path);
// Attaches the bytes as an embedded file of that name to the open document.
using TEmbedFile = int (*)(const char* name, const void* data, int size);
// Writes the open document with its embedded files to the path (beside it first, then renamed).
using TSaveDocumentAs = int (*)(const char* path);
// Releases the open document.
using TClosePdfDocument = int (*)();
// Writes every embedded file of the PDF into the existing folder under a safe, distinct base name.
using TExtractAllFiles = int (*)(const char* pdfPath, const char* folder);
// Files written by the last extraction.
using TGetEmbeddedFilesCount = int (*)();
// Path of extracted file i (from 0); null outside the range. Valid until the next extraction.
using TGetEmbeddedFileName = const char* (*)(int index);
// Files the document of the last extraction carries, those left out by the limits or broken included.
using TGetDocumentFilesCount = int (*)();
}
