#include "desktop/convert/pdfsor.h"

#include "common/ref/ref.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "desktop/tracelist/reflist.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char* kLibraryName = "pdfbind.dll";

// The program's share/ folder, made when missing.
QString ShareFolder() {
    const QString share = QString::fromLocal8Bit(plat::FolderPath(plat::Folder::Share).c_str());
    QDir().mkpath(share);
    return share;
}

// The library of the program root; a root that lacks it (LUMETRA_ROOT on a folder of settings) uses
// the one beside the program.
void* LoadLibraryOrRaise() {
    std::string error;
    void* module = plat::LoadModule(plat::Folder::Root, kLibraryName, error);
    if (!module && plat::ProgramRoot() != plat::ExecutableFolder()) {
        std::string besideError;
        module = plat::LoadModuleFrom(plat::ExecutableFolder(), kLibraryName, besideError);
        if (!module)
            error += "; " + besideError;
    }
    if (!module)
        throw EPdfSor("Cannot load " + plat::ModuleFileName(kLibraryName) + ": " + error);
    return module;
}

// Binds one entry; a missing one unloads the library and raises.
template <typename T> T Bind(void*& module, const char* name) {
    auto* entry = reinterpret_cast<T>(plat::ModuleSymbol(module, name));
    if (!entry) {
        plat::UnloadModule(module);
        module = nullptr;
        throw EPdfSor(std::string("Entry ") + name + " missing in " + plat::ModuleFileName(kLibraryName));
    }
    return entry;
}

void Check(int code, const char* what, const std::string& detail) {
    if (code != PDFBIND_OK)
        throw EPdfSor(std::string(what) + " failed (" + std::to_string(code) + "): " + detail);
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

TPdfSorInjector::TPdfSorInjector(const std::string& pdfFileName, TRefList* list)
    : pdfFileName_(pdfFileName), list_(list) {
    MakeTempFile();
    try {
        module_ = LoadLibraryOrRaise();
        EmbedFile_ = Bind<TEmbedFile>(module_, "EmbedFile");
        OpenPdfDocument_ = Bind<TOpenPdfDocument>(module_, "OpenPdfDocument");
        SaveDocumentAs_ = Bind<TSaveDocumentAs>(module_, "SaveDocumentAs");
        ClosePdfDocument_ = Bind<TClosePdfDocument>(module_, "ClosePdfDocument");
    } catch (...) {
        if (!tempFileName_.empty())
            ::unlink(tempFileName_.c_str());
        throw;
    }
}

TPdfSorInjector::~TPdfSorInjector() {
    Release();
}

void TPdfSorInjector::MakeTempFile() {
    // A private file of a name no other start of the program can take.
    // The process number in the name lets a later start remove what a killed one left.
    QTemporaryFile file(ShareFolder() + QStringLiteral("/~%1-XXXXXX.pdf").arg(::getpid()));
    file.setAutoRemove(false);
    tempFileName_ = file.open() ? file.fileName().toLocal8Bit().toStdString() : std::string();
}

std::vector<uint8_t> TPdfSorInjector::GetSorBytes(TSorData* data) {
    TSorFile file(nullptr, "m");
    data->Save(file);
    if (file.status != SOR_OK)
        throw EPdfSor("The trace could not be written (" + std::to_string(file.status) + ")");
    const uint8_t* bytes = file.GetMemoryData();
    return std::vector<uint8_t>(bytes, bytes + file.GetMemorySize());
}

void TPdfSorInjector::EmbedTrace(TRef* ref) {
    if (!ref)
        return;
    const std::vector<uint8_t> bytes = GetSorBytes(ref->data);
    // Named as a trace file, so that opening the document again takes it for one.
    std::string name = plat::FileNamePart(ref->FileName.c_str() ? ref->FileName.c_str() : "");
    std::string ext = name.substr(std::min(name.rfind('.'), name.size()));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".sor")
        name += ".sor";
    Check(EmbedFile_(name.c_str(), bytes.data(), static_cast<int>(bytes.size())), "Attaching the trace",
          name);
}

void TPdfSorInjector::Inject() {
    if (!list_)
        throw std::runtime_error("No data to attach.");
    if (released_)
        throw EPdfSor("The PDF library is released");
    Check(OpenPdfDocument_(tempFileName_.c_str()), "Opening the PDF document", tempFileName_);
    try {
        // Every trace the window shows, those pasted in for comparison too.
        for (int i = 0; i < list_->Count(); ++i)
            if (TRef* ref = list_->Get(i); ref && !ref->IsEmpty)
                EmbedTrace(ref);
        errno = 0;
        const int saved = SaveDocumentAs_(pdfFileName_.c_str());
        const int reason = errno;
        // The system's reason ("Permission denied") tells the user what to change; the code does not.
        if (saved == PDFBIND_WRITE_FAILED && reason != 0)
            throw EPdfSor(std::strerror(reason));
        Check(saved, "Saving the PDF document", pdfFileName_);
    } catch (...) {
        ClosePdfDocument_();
        throw;
    }
    Check(ClosePdfDocument_(), "Closing the PDF document", pdfFileName_);
}

int TPdfSorInjector::Release() {
    if (released_)
        return 0;
    released_ = true;
    if (!tempFileName_.empty())
        ::unlink(tempFileName_.c_str());
    const int result = plat::UnloadModule(module_);
    module_ = nullptr;
    return result;
}

TPdfSorExtractor::TPdfSorExtractor(const std::string& pdfFileName) : pdfFileName_(pdfFileName) {
    module_ = LoadLibraryOrRaise();
    ExtractAllFiles_ = Bind<TExtractAllFiles>(module_, "ExtractAllFiles");
    GetEmbeddedFilesCount_ = Bind<TGetEmbeddedFilesCount>(module_, "GetEmbeddedFilesCount");
    GetEmbeddedFileName_ = Bind<TGetEmbeddedFileName>(module_, "GetEmbeddedFileName");
    // A library without the count still extracts: it only cannot say what it left out.
    GetDocumentFilesCount_ =
        reinterpret_cast<TGetDocumentFilesCount>(plat::ModuleSymbol(module_, "GetDocumentFilesCount"));
}

TPdfSorExtractor::~TPdfSorExtractor() {
    Unload();
}

int TPdfSorExtractor::ExtractToFolder() {
    if (unloaded_ || folderMade_)
        return fileNames_.empty() ? 0 : 1;
    QTemporaryDir dir(ShareFolder() + QStringLiteral("/~%1-XXXXXX").arg(::getpid()));
    if (!dir.isValid())
        return 0;
    dir.setAutoRemove(false); // Unload removes what was written, and nothing else
    folderName_ = dir.path().toLocal8Bit().toStdString();
    folderMade_ = true;
    // The files written before a limit or a broken entry was met are kept; the rest is left out.
    extractResult_ = ExtractAllFiles_(pdfFileName_.c_str(), folderName_.c_str());
    const int count = GetEmbeddedFilesCount_();
    documentFiles_ = GetDocumentFilesCount_ ? GetDocumentFilesCount_() : 0;
    for (int i = 0; i < count; ++i) {
        const char* name = GetEmbeddedFileName_(i);
        if (name)
            fileNames_.emplace_back(name);
    }
    return fileNames_.empty() ? 0 : 1;
}

int TPdfSorExtractor::ExtractAll() {
    return ExtractToFolder();
}

std::string TPdfSorExtractor::GetFirstFileName() const {
    return fileNames_.empty() ? std::string() : fileNames_.front();
}

int TPdfSorExtractor::Unload() {
    if (unloaded_)
        return 0;
    unloaded_ = true;
    // Only files directly inside the folder made here are deleted, whatever the library answered.
    for (const std::string& name : fileNames_)
        if (folderMade_ && DirOf(name) == folderName_ && plat::IsPlainFileName(plat::FileNamePart(name)))
            ::unlink(name.c_str());
    fileNames_.clear();
    if (folderMade_)
        ::rmdir(folderName_.c_str());
    const int result = plat::UnloadModule(module_);
    module_ = nullptr;
    return result;
}
