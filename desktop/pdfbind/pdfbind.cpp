// The PDF embedding library: attaches files to a PDF document as standard document-level embedded
// files (the EmbeddedFiles name tree, which ordinary readers list) and extracts them again. Documents
// to extract from are of unknown origin: their file names become safe base names inside the
// extraction folder, and the number and size of the files are bounded.
#include "desktop/pdfbind/pdfbind_api.h"
#include "platform/core/replace_file.h"
#include "platform/core/write_all.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define PDFBIND_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

std::unique_ptr<QPDF> g_document;
std::vector<std::string> g_extracted;
int g_documentFiles = 0;

bool IsText(const char* s) {
    return s && *s;
}

// Splits a name into stem and extension (with its point; a leading point is part of the stem).
void SplitName(const std::string& name, std::string& stem, std::string& ext) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        ext.clear();
    } else {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
std::string CutUtf8(const std::string& s, size_t n) {
    if (s.size() <= n)
        return s;
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

// The name with the number appended to its stem (number 1: the name itself), within the name limit.
std::string NumberedName(const std::string& name, int number) {
    std::string stem, ext;
    SplitName(name, stem, ext);
    const std::string suffix = number > 1 ? "_" + std::to_string(number) : std::string();
    if (ext.size() > 32) { // an "extension" that long is part of the name
        stem = name;
        ext.clear();
    }
    const size_t room = static_cast<size_t>(kPdfBindMaxNameBytes) - ext.size() - suffix.size();
    return CutUtf8(stem, room) + suffix + ext;
}

// A base name that stays inside the extraction folder: the part after the last separator of either
// system, control characters and ".." replaced, never empty.
std::string SafeBaseName(const std::string& raw) {
    const size_t slash = raw.find_last_of("/\\");
    std::string name = slash == std::string::npos ? raw : raw.substr(slash + 1);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    for (size_t p; (p = name.find("..")) != std::string::npos;)
        name.replace(p, 2, "_");
    if (name.empty() || name == ".")
        name = "embedded";
    return NumberedName(name, 1);
}

// Writes the decoded bytes of one embedded file to a descriptor, counting them against the budget of
// the whole extraction; stops the decoding once the budget is spent.
class TBoundedFileSink : public Pipeline {
public:
    TBoundedFileSink(int fd, int64_t budget) : Pipeline("pdfbind file", nullptr), fd_(fd), budget_(budget) {}

    void write(unsigned char const* data, size_t len) override {
        if (failed_ || exceeded_)
            return;
        if (static_cast<int64_t>(len) > budget_ - written_) {
            exceeded_ = true;
            throw std::length_error("embedded files too large");
        }
        if (plat::WriteAll(fd_, data, len) != 0) {
            failed_ = true;
            throw std::runtime_error("cannot write an extracted file");
        }
        written_ += static_cast<int64_t>(len);
    }
    void finish() override {}

    int64_t Written() const { return written_; }
    bool Exceeded() const { return exceeded_; }
    bool Failed() const { return failed_; }

private:
    int fd_;
    int64_t budget_;
    int64_t written_ = 0;
    bool exceeded_ = false;
    bool failed_ = false;
};

// Creates a new file of that name (or a numbered variant) in the folder, never through a link.
int CreateExclusive(int dirFd, const std::string& name, std::string& created) {
    for (int number = 1; number <= 1000; ++number) {
        const std::string candidate = NumberedName(name, number);
        const int fd =
            ::openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            created = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The document's bytes written to a descriptor in large pieces; the first failure stops the writing and
// is kept.
class TDescriptorSink : public Pipeline {
public:
    explicit TDescriptorSink(int fd) : Pipeline("pdfbind output", nullptr), fd_(fd) {}

    void write(unsigned char const* data, size_t len) override {
        buffer_.append(reinterpret_cast<const char*>(data), len);
        if (buffer_.size() >= kChunk && !Flush())
            throw std::runtime_error("cannot write the document");
    }
    // Also called while the writer is taken down: it raises nothing.
    void finish() override { Flush(); }
    // Writes what is kept; false after a failure.
    bool Flush() {
        if (failure_ == 0)
            failure_ = plat::WriteAll(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
        return failure_ == 0;
    }
    int Failure() const { return failure_; }

private:
    static constexpr size_t kChunk = 64 * 1024;
    int fd_;
    int failure_ = 0;
    std::string buffer_;
};

} // namespace

PDFBIND_ENTRY int OpenPdfDocument(const char* path) {
    g_document.reset();
    if (!IsText(path))
        return PDFBIND_BAD_ARGUMENT;
    try {
        auto doc = std::make_unique<QPDF>();
        doc->setSuppressWarnings(true);
        // The document is the report just written: a damaged one is refused, never patched up and saved.
        doc->setAttemptRecovery(false);
        doc->processFile(path);
        g_document = std::move(doc);
        return PDFBIND_OK;
    } catch (const std::exception&) {
        return PDFBIND_READ_FAILED;
    }
}

PDFBIND_ENTRY int EmbedFile(const char* name, const void* data, int size) {
    if (!g_document)
        return PDFBIND_NO_DOCUMENT;
    if (!IsText(name) || size < 0 || (!data && size > 0))
        return PDFBIND_BAD_ARGUMENT;
    try {
        QPDF& doc = *g_document;
        QPDFEmbeddedFileDocumentHelper files(doc);
        // Two traces of the same name from different folders both stay in the document.
        std::string key;
        for (int number = 1;; ++number) {
            key = NumberedName(name, number);
            if (!files.getEmbeddedFile(key))
                break;
        }
        auto stream = QPDFEFStreamObjectHelper::createEFStream(
            doc, std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
        stream.setSubtype("application/octet-stream");
        auto spec = QPDFFileSpecObjectHelper::createFileSpec(doc, name, stream);
        files.replaceEmbeddedFile(key, spec);
        return PDFBIND_OK;
    } catch (const std::exception&) {
        return PDFBIND_WRITE_FAILED;
    }
}

PDFBIND_ENTRY int SaveDocumentAs(const char* path) {
    if (!g_document)
        return PDFBIND_NO_DOCUMENT;
    if (!IsText(path))
        return PDFBIND_BAD_ARGUMENT;
    // Written beside the target and renamed into place: a failed save leaves the old file as it was.
    plat::TFileReplacement file(path);
    if (file.IsOpen()) {
        // Written straight to the descriptor: a buffered stream drops its failed writes and reports none.
        TDescriptorSink sink(file.Descriptor());
        bool ok = false;
        try {
            QPDFWriter writer(*g_document);
            writer.setOutputPipeline(&sink);
            writer.write();
            ok = sink.Flush();
        } catch (const std::exception&) {
            ok = false;
        }
        if (sink.Failure() != 0 || !ok)
            file.Fail(sink.Failure());
    }
    // The caller names the system's reason of a failure.
    if (const int failure = file.Commit(); failure != 0) {
        errno = failure;
        return PDFBIND_WRITE_FAILED;
    }
    return PDFBIND_OK;
}

PDFBIND_ENTRY int ClosePdfDocument() {
    g_document.reset();
    return PDFBIND_OK;
}

PDFBIND_ENTRY int ExtractAllFiles(const char* pdfPath, const char* folder) {
    g_extracted.clear();
    g_documentFiles = 0;
    if (!IsText(pdfPath) || !IsText(folder))
        return PDFBIND_BAD_ARGUMENT;
    const int dirFd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return PDFBIND_FOLDER_FAILED;
    std::string folderPrefix = folder;
    if (folderPrefix.back() != '/')
        folderPrefix += '/';

    int result = PDFBIND_OK;
    try {
        QPDF doc;
        doc.setSuppressWarnings(true);
        doc.processFile(pdfPath);
        QPDFEmbeddedFileDocumentHelper files(doc);
        int64_t budget = kPdfBindMaxBytes;
        const auto embedded = files.getEmbeddedFiles();
        g_documentFiles = static_cast<int>(std::min<size_t>(embedded.size(), INT32_MAX));
        for (const auto& [key, spec] : embedded) {
            if (static_cast<int>(g_extracted.size()) >= kPdfBindMaxFiles) {
                result = PDFBIND_LIMIT_EXCEEDED;
                break;
            }
            QPDFObjectHandle stream = spec->getEmbeddedFileStream();
            if (!stream.isStream()) {
                result = PDFBIND_EXTRACT_FAILED;
                continue;
            }
            std::string name = spec->getFilename();
            if (name.empty())
                name = key;
            std::string created;
            const int fd = CreateExclusive(dirFd, SafeBaseName(name), created);
            if (fd < 0) {
                result = PDFBIND_EXTRACT_FAILED;
                continue;
            }
            TBoundedFileSink sink(fd, budget);
            bool ok = false;
            try {
                bool filtered = false;
                ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
            } catch (const std::exception&) {
                ok = false;
            }
            ok = (::close(fd) == 0) && ok && !sink.Exceeded() && !sink.Failed();
            if (!ok) {
                ::unlinkat(dirFd, created.c_str(), 0);
                if (sink.Exceeded()) {
                    result = PDFBIND_LIMIT_EXCEEDED;
                    break;
                }
                result = PDFBIND_EXTRACT_FAILED;
                continue;
            }
            budget -= sink.Written();
            g_extracted.push_back(folderPrefix + created);
        }
    } catch (const std::exception&) {
        result = g_extracted.empty() ? PDFBIND_READ_FAILED : PDFBIND_EXTRACT_FAILED;
    }
    ::close(dirFd);
    return result;
}

PDFBIND_ENTRY int GetDocumentFilesCount() {
    return g_documentFiles;
}

PDFBIND_ENTRY int GetEmbeddedFilesCount() {
    return static_cast<int>(g_extracted.size());
}

PDFBIND_ENTRY const char* GetEmbeddedFileName(int index) {
    if (index < 0 || index >= static_cast<int>(g_extracted.size()))
        return nullptr;
    return g_extracted[static_cast<size_t>(index)].c_str();
}
