#include "desktop/files/module_files.h"

#include "analysis/autoan/autoan_api.h"
#include "analysis/filter/sorfilter.h"
#include "common/base/logfile.h"
#include "common/ref/ref.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "common/trace/sorhead.h"
#include "common/units/lenunit.h"
#include "desktop/filedlg/filedlg.h"
#include "desktop/filedlg/saveasex.h"
#include "desktop/modules/modules.h"
#include "desktop/painters/refoverview.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/user_settings.h"
#include "desktop/tracelist/readouts.h"
#include "desktop/tracelist/reflist.h"
#include "platform/core/paths.h"
#include "platform/core/replace_file.h"
#include "platform/ui/services.h"

#include <QCoreApplication>
#include <QDialog>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <csignal>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

TModuleFiles* g_files = nullptr;

// What a save of an older program wrote down in share/ ("~saving-PID.lst": its temporary file), so that a
// start after a kill finds the files a save of a program that is gone left beside its target.
constexpr const char* kSavingPrefix = "~saving-";

// The folder's device and inode as a record line, "" when the folder cannot be looked at.
std::string FolderIdentity(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// The file's stamp as it stands; an empty path when there is no such file.
TRef::TFileStamp StampOf(const std::string& path) {
    TRef::TFileStamp stamp;
    struct stat st {};
    const bool link = !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return stamp;
    stamp.path = path;
    stamp.link = link;
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.size = static_cast<int64_t>(st.st_size);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    return stamp;
}

bool ProcessAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Splits a path into folder (with its separator), name and extension (with its point). Both '/' and
// '\\' separate, since stored names may come from the instrument's system.
struct TPathParts {
    std::string folder, name, ext;
};

TPathParts SplitPath(const std::string& path) {
    TPathParts p;
    p.folder = plat::FolderPart(path);
    std::string rest = plat::FileNamePart(path);
    const size_t dot = rest.rfind('.');
    if (dot != std::string::npos) {
        p.ext = rest.substr(dot);
        rest.resize(dot);
    }
    p.name = rest;
    return p;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string NwText(const TSorData* data) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%hd", data->genParams->NW);
    return buffer;
}

std::string AppTitle() {
    const QString title = QCoreApplication::applicationName();
    return title.isEmpty() ? std::string("lumetra_T") : title.toStdString();
}

// The extension a save type stands for, lower-cased with its point; empty for a type of several
// patterns or of any file.
std::string TypeExtension(const std::string& extension) {
    if (extension.size() < 2 || extension[0] != '.' || extension.find_first_of(";*?") != std::string::npos)
        return "";
    return Lower(extension);
}

// The chosen name with the chosen type's extension: a name that ends in the extension's first part
// (".sor" of ".sor.pdf") gets only the rest, one that ends in all of it, in whatever letter case, nothing.
std::string WithTypeExtension(const std::string& chosen, const std::string& ext) {
    const std::string lower = Lower(chosen);
    for (size_t whole = ext.size(); whole > 0; whole = ext.rfind('.', whole - 1)) {
        if (EndsWith(lower, ext.substr(0, whole)))
            return chosen + ext.substr(whole);
        if (whole == 0 || ext.rfind('.', whole - 1) == std::string::npos)
            break;
    }
    return chosen + ext;
}

} // namespace

TModuleFiles* ProgramModuleFiles() {
    return g_files;
}
void SetProgramModuleFiles(TModuleFiles* files) {
    g_files = files;
}

TModuleFiles::TModuleFiles() {
    std::string root = plat::ProgramRoot();
    if (!root.empty() && root.back() != '/')
        root += '/';
    ProgramFolder = root.c_str();
    SettingsFolder = (root + "etc_gui/").c_str();
}

TModuleFiles::~TModuleFiles() {
    if (g_files == this)
        g_files = nullptr;
    if (openDialog_) {
        openDialog_->SetOnSelectionChange(nullptr);
        openDialog_->SetOnPaintBoxPaint(nullptr);
        openDialog_->SetOnButtonClick(nullptr);
        openDialog_->SetPreviewRef(nullptr);
    }
}

void TModuleFiles::SetOpenDialog(TFileOpenDlgAllWinOS* openDialog, TFileSaveDlgAllWinOS* saveDialog) {
    openDialog_ = openDialog;
    saveDialog_ = saveDialog;
    if (!openDialog_)
        return;
    if (!previewRef_)
        previewRef_ = std::make_unique<TRef>();
    if (!previewDrawer_)
        previewDrawer_ = std::make_unique<TRefOverview>();
    openDialog_->SetPreviewRef(previewRef_.get());
    openDialog_->SetPreviewLoaded(false);
    openDialog_->SetOnSelectionChange([this](QObject*) { PreviewSelectionChange(); });
    openDialog_->SetOnPaintBoxPaint([this](QObject*) { PreviewPaint(); });
    openDialog_->SetOnButtonClick([this](QObject*) { PreviewInfoClick(); });
}

TfrmSaveAsEx* TModuleFiles::SaveAsExDialog() {
    if (!saveAsEx_)
        saveAsEx_ = std::make_unique<TfrmSaveAsEx>();
    return saveAsEx_.get();
}

void TModuleFiles::SetSaveAsExSetup(const char* name) {
    TfrmSaveAsEx* dialog = SaveAsExDialog();
    dialog->SetupFile = std::string(SettingsFolder.c_str()) + (name ? name : "");
    dialog->DefaultExt = ".sor";
    dialog->LoadSetup();
}

int TModuleFiles::OpenDialogExecute(TString& fileName) {
    if (!openDialog_)
        return 0;
    openDialog_->SetFilterIndex(3);
    if (!openDialog_->Execute())
        return 0;
    fileName = openDialog_->GetFileName().c_str();
    return openDialog_->FilterIndex();
}

namespace {
// The most a preview reads of a file: no trace's blocks come near it.
constexpr uint64_t kPreviewReadLimit = uint64_t{64} << 20;
} // namespace

void TModuleFiles::PreviewSelectionChange() {
    if (!openDialog_ || !previewRef_)
        return;
    const TOpenPreviewDialog* dialog = openDialog_->ClassicDialog();
    const std::string name = dialog->FileName();
    std::error_code ec;
    if (!dialog->FileValid() || !fs::is_regular_file(name, ec)) {
        // A folder or nothing: no trace to show.
        openDialog_->SetPreviewLoaded(false);
        return;
    }
    TRef* ref = previewRef_.get();
    if (!onPrepareFile_ || onPrepareFile_(name, ref) == 0)
        ref->FileName = name.c_str();
    // The preview reads the trace's blocks and no more: a file padded past them shows at once.
    TSorExtent extent;
    bool read = false;
    try {
        read = LoadSorWithin(*ref->data, ref->FileName.c_str(), kPreviewReadLimit, extent) == SOR_OK;
    } catch (...) {
    }
    if (read) {
        TLenUnit kilometres;
        openDialog_->SetFileDescription(
            FormatPreviewDescription(ref->data, LengthUnit ? *LengthUnit : kilometres));
        openDialog_->SetPreviewLoaded(true);
    } else {
        openDialog_->SetPreviewLoaded(false);
    }
    if (onFileDone_)
        onFileDone_();
}

void TModuleFiles::PreviewPaint() {
    if (!openDialog_ || !previewDrawer_)
        return;
    TPaintBox* box = openDialog_->GetPaintBox();
    previewDrawer_->SetCanvas(box->Canvas(), 0, 0, box->width(), box->height());
    if (openDialog_->GetPreviewLoaded() && box->Canvas())
        previewDrawer_->DrawRef(previewRef_.get(), nullptr, true, true, true, 0.0, 1000.0, 100000.0, nullptr);
    previewDrawer_->SetCanvas(nullptr, 0, 0, box->width(), box->height());
}

int TModuleFiles::PreviewInfoClick() {
    if (!openDialog_ || !openDialog_->GetPreviewLoaded() || !Modules)
        return 0;
    // Shown for reading only: the previewed file is not the user's to change from here.
    return Modules->DoInfo(previewRef_.get(), QCoreApplication::instance(), 1);
}

void TModuleFiles::GetExtName(int, TString& name) const {
    name = "";
}

int TModuleFiles::ReadSorFile(TRef* ref) {
    return ReadSorStatus(ref) == SOR_OK ? 1 : 0;
}

int32_t TModuleFiles::ReadSorStatus(TRef* ref) {
    if (!ref)
        return SOR_OPEN_FAILED;
    const char* path = ref->FileName.c_str();
    std::error_code ec;
    if (!path || !*path || !fs::is_regular_file(path, ec))
        return SOR_OPEN_FAILED;
    // Taken before the read: a write that comes while it reads counts as a change.
    const TRef::TFileStamp stamp = StampOf(path);
    // The trace's blocks and no more, as the preview reads them: a file padded far past them opens at once.
    lastPastBlocks_ = 0;
    try {
        TSorExtent extent;
        const int32_t status = LoadSorWithin(*ref->data, path, INT32_MAX, extent);
        ref->FileStamp = status == SOR_OK ? stamp : TRef::TFileStamp{};
        if (status == SOR_OK)
            lastPastBlocks_ = extent.PastBlocks();
        return status;
    } catch (...) {
        return SOR_READ_ERROR;
    }
}

void TModuleFiles::RunStoredFilter(TSorData* data, int mode) {
    TSorFilter filter(data);
    filter.ProcessTrace(mode);
}

int TModuleFiles::RunAnalysis(TAutoData& request) {
    // The full analysis, as Mode > Analysis and `sortool analyse` run it: a trace that stores no events
    // opens with every event found, not its first and last alone, whose figures would span the rest.
    return Modules ? Modules->DoAuto(AUTOAN_ANALYSE, &request, 0) : 0;
}

void TModuleFiles::ShowError(const char* text, const char* caption) {
    UiServices().MessageBox(text, caption, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

int TModuleFiles::LoadFile(TRef* ref) {
    const int32_t status = ReadSorStatus(ref);
    if (status != SOR_OK) {
        const char* name = ref ? ref->FileName.c_str() : "";
        if (Log)
            Log->Error('D', "error loading data from file ", name);
        const std::string text = std::string(ShellString(3101).c_str()) + "\n" + SorStatusText(status);
        ShowError(text.c_str(), name);
        return 0;
    }
    // What lies past the blocks is no part of the trace, and was not read: the user learns that it is there.
    if (lastPastBlocks_ > 0) {
        const std::string past = std::to_string(lastPastBlocks_);
        if (Log)
            Log->Warning('D', ("bytes past the blocks of its map not read: " + past).c_str(), ref->FileName.c_str());
        const std::string text = "The file holds " + past +
                                 " bytes past the last block of its map.\nThey were not read and are no part of the trace.";
        UiServices().MessageBox(text.c_str(), ref->FileName.c_str(), MB_OK | MB_ICONWARNING | MB_TASKMODAL);
    }
    TSorData* data = ref->data;
    if (data->ozmParams->IsFiltered()) {
        const int mode = data->GetDataMode() == 2 ? 6 : 5;
        try {
            RunStoredFilter(data, mode);
        } catch (...) {
            ShowError(ShellString(3118).c_str(), AppTitle().c_str());
        }
    }
    if (data->keyEvents->TNKE < 1) {
        TAutoData request;
        request.trace = data;
        request.thresholds = nullptr;
        const bool filtered = data->ozmParams->IsFiltered();
        try {
            RunAnalysis(request);
        } catch (...) {
            // The analysis reports its own failures; the trace stays loaded without events.
        }
        // The analysis finds the events on points it smooths and marks filtered; the trace opens with
        // the points it was saved with, as the user's filter setting says, not the analysis's.
        if (!filtered && data->ozmParams->IsFiltered())
            RunStoredFilter(data, 0);
    }
    return 1;
}

std::string TModuleFiles::NameForShownType(const std::string& proposal) {
    // The dialog opens on the type chosen last: the proposed name takes that type's extension, and
    // a later change of type (by mouse or keys) renames from it.
    const auto& types = saveDialog_->FileTypes();
    const int shown = saveDialog_->FilterIndex();
    if (shown < 1 || shown > static_cast<int>(types.size()))
        return proposal;
    saveDialog_->PreviousTypeIndex = shown - 1;
    const std::string want = TypeExtension(types[static_cast<size_t>(shown - 1)].Extension);
    std::string have;
    for (const auto& t : types) {
        const std::string e = TypeExtension(t.Extension);
        if (!e.empty() && e.size() > have.size() && EndsWith(Lower(proposal), e))
            have = e;
    }
    if (want.empty() || have == want)
        return proposal;
    return proposal.substr(0, proposal.size() - have.size()) + want;
}

int TModuleFiles::SaveDialogExecute(TString& fileName, bool useExtended, bool autonumbering) {
    if (useExtended) {
        TfrmSaveAsEx* extended = SaveAsExDialog();
        if (extended->VisibleCount > 0) {
            extended->Autonumbering = autonumbering;
            if (extended->ShowModal() != QDialog::Accepted)
                return 0;
            fileName = extended->FileName.c_str();
            return 1;
        }
    }
    if (!saveDialog_)
        return 0;
    const TPathParts parts = SplitPath(fileName.c_str());
    saveDialog_->SetInitialDir(parts.folder);
    saveDialog_->SetFileName(NameForShownType(parts.name + parts.ext));
    TRefPreferences prefs;
    prefs.Load();
    if (parts.folder.empty())
        saveDialog_->SetInitialDir(prefs.WorkDir.c_str());
    if (!saveDialog_->Execute())
        return 0;
    std::string chosen = saveDialog_->GetFileName();
    int index = saveDialog_->FilterIndex();
    const auto& types = saveDialog_->FileTypes();
    std::string ext = index >= 1 && index <= static_cast<int>(types.size())
                          ? TypeExtension(types[index - 1].Extension)
                          : "";
    // A name typed with another type's whole extension ("doc.sor.pdf" while the SOR type is shown) is of
    // that type; only the leading part of the shown type's own (".sor" of ".sor.pdf") is not.
    size_t typedLength = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string e = TypeExtension(types[i].Extension);
        if (e.empty() || e.size() <= typedLength || !EndsWith(Lower(chosen), e))
            continue;
        typedLength = e.size();
        if (e != ext && !(ext.starts_with(e) && ext[e.size()] == '.')) {
            index = static_cast<int>(i) + 1;
            ext = e;
        }
    }
    if (!ext.empty())
        chosen = WithTypeExtension(chosen, ext);
    fileName = chosen.c_str();
    SaveDialogFileName = chosen;
    std::string folder = SplitPath(chosen).folder;
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    if (Lower(folder) != Lower(prefs.WorkDir.c_str())) {
        prefs.WorkDir = folder.c_str();
        // The folder only: the window layout is the running window's, which its close writes.
        prefs.Save(false);
        if (LivePreferences)
            LivePreferences->WorkDir = folder.c_str();
    }
    return index;
}

int TModuleFiles::SaveRef(TRef* ref) {
    if (!ref)
        return 0;
    std::string path = ref->FileName.c_str();
    const TPathParts parts = SplitPath(path);
    // Instrument files often carry ".SOR": that is already a SOR name.
    if (Lower(parts.ext) != ".sor") {
        path += ".sor";
        ref->FileName = path.c_str();
    }
    bool ok = !parts.name.empty() || !parts.ext.empty();
    // Another window or program wrote the file since this trace read it: its save would be lost unseen.
    // A file read under its own name that a link has taken the place of since: the save puts the trace in
    // place of the link and leaves the file it leads to alone, and the question says so.
    bool replaceLink = false;
    if (ok && ref->FileStamp.path == path) {
        const TRef::TFileStamp now = StampOf(path);
        if (!now.path.empty() && !(now == ref->FileStamp)) {
            std::string text = path + "\nhas changed on disk since this window read it.";
            if (now.link && !ref->FileStamp.link) {
                replaceLink = true;
                std::error_code ec;
                const fs::path to = fs::read_symlink(path, ec);
                text += "\nIt is now a link to " + to.string() + ": the save replaces the link, not that file.";
            }
            text += "\nSave over it?";
            if (UiServices().MessageBox(text.c_str(), AppTitle().c_str(),
                                        MB_YESNO | MB_ICONWARNING | MB_TASKMODAL) != IDYES)
                return 0;
        }
    }
    // The system's reason of a failed write, for the box: the user has to know what to change.
    std::string reason;
    if (ok) {
        std::error_code ec;
        const fs::path target(path);
        if (target.has_parent_path())
            fs::create_directories(target.parent_path(), ec);
        // Written beside the target and renamed into place, so a failed save never truncates the old file.
        plat::TFileReplacement file(path, plat::TempNameBeside, replaceLink);
        bool loads = true;
        try {
            TSorFile image(nullptr, "m");
            ref->data->Save(image);
            if (image.status != SOR_OK)
                loads = false;
            else
                file.Write(image.GetMemoryData(), static_cast<size_t>(image.GetMemorySize()));
            // Read back: only a file that loads counts as saved.
            TSorData check;
            loads = loads && (!file.IsOpen() || file.Failure() != 0 ||
                              check.LoadFromFile(file.Temporary().c_str()) == 0);
        } catch (...) {
            loads = false;
        }
        if (!loads)
            file.Fail(EIO);
        const int failure = file.Commit();
        ok = failure == 0;
        if (!ok && loads)
            reason = plat::ErrorText(failure);
        if (ok)
            ref->FileStamp = StampOf(path);
    }
    if (!ok) {
        if (Log)
            Log->Error('D', "error writting data to file ", path.c_str());
        std::string text = std::string(ShellString(3102).c_str()) + "\n" + path;
        if (!reason.empty())
            text += "\n" + reason;
        ShowError(text.c_str(), path.c_str());
        return 0;
    }
    return 1;
}

namespace {

bool AllDigits(const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
}

bool WriterGone(pid_t pid) {
    return pid > 0 && pid != ::getpid() && !ProcessAlive(pid);
}

// What a record of this program's writers ("~writing-PID-N.lst" in share/) says: the temporary, its
// folder's identity and its own. A record is only ever read; anyone may write one into share/.
struct TWritingRecord {
    pid_t pid = 0;
    std::string temp, folderIdentity, fileIdentity, state;
};

bool ReadWritingRecord(const fs::path& path, TWritingRecord& record) {
    const std::string name = path.filename().string();
    constexpr std::string_view prefix = "~writing-", suffix = ".lst";
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
        return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = middle.find('-');
    if (dash == std::string::npos || !AllDigits(middle.substr(0, dash)) || !AllDigits(middle.substr(dash + 1)))
        return false;
    record.pid = static_cast<pid_t>(std::stol(middle.substr(0, dash)));
    struct stat st {};
    // The program writes its records itself, for its own user alone.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > 3 * PATH_MAX)
        return false;
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= 3 * PATH_MAX)
            text.append(buffer, n);
        std::fclose(f);
    }
    std::string* lines[4] = {&record.temp, &record.folderIdentity, &record.fileIdentity, &record.state};
    size_t at = 0;
    for (std::string* line : lines) {
        const size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            return false;
        *line = text.substr(at, eol - at);
        at = eol + 1;
    }
    return at == text.size() && !record.folderIdentity.empty() && !record.fileIdentity.empty() &&
           !record.state.empty();
}

bool AllOf(const std::string& s, size_t from, size_t count, bool (*ok)(unsigned char)) {
    if (s.size() != from + count)
        return false;
    for (size_t i = from; i < s.size(); ++i)
        if (!ok(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

bool Alnum(unsigned char c) {
    return std::isalnum(c) != 0;
}

bool LowerOrDigit(unsigned char c) {
    return std::islower(c) != 0 || std::isdigit(c) != 0;
}

// Whether a temporary's name is of the form a writer of this program makes beside its target, in the
// folder that writer writes to: a trace "NAME.tmp-PID-N", the settings ".NAME.PID-xxxxxxxx" in the
// settings' folder, every other file "~NAME.XXXXXX".
bool NamedAsOurTemporary(const fs::path& temp, pid_t pid, const fs::path& settingsFolder) {
    const std::string name = temp.filename().string(), number = std::to_string(pid);
    const std::string trace = ".tmp-" + number + "-";
    if (const size_t at = name.rfind(trace); at != std::string::npos && at > 0 &&
                                             AllDigits(name.substr(at + trace.size())))
        return true;
    const std::string settings = "." + number + "-";
    if (const size_t at = name.rfind(settings); name.size() > 1 && name[0] == '.' && at != std::string::npos &&
                                                at > 1 && AllOf(name, at + settings.size(), 8, LowerOrDigit)) {
        std::error_code ec;
        return fs::equivalent(temp.parent_path(), settingsFolder, ec);
    }
    return name.size() > 8 && name[0] == '~' && name[name.size() - 7] == '.' &&
           AllOf(name, name.size() - 6, 6, Alnum);
}

std::string IdentityOf(const struct stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

} // namespace

int TModuleFiles::RemoveLeftoverSaves() {
    std::error_code ec;
    const fs::path share = plat::FolderPath(plat::Folder::Share);
    const fs::path settings = fs::path(UserSettingsPath()).parent_path();
    std::vector<std::string> gone;
    // The temporaries of every writer (traces, text, CSV, spreadsheets, documents, reports, settings) as
    // their records name them; nothing is taken on its name alone, and never a folder.
    for (fs::directory_iterator it(share, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("~writing-")) {
            TWritingRecord record;
            const bool read = ReadWritingRecord(it->path(), record);
            if (record.pid <= 0 || !WriterGone(record.pid))
                continue;
            const fs::path temp(record.temp);
            struct stat st {};
            // Only the very file the writer made, where and as it named it: one name of it, in the folder
            // recorded, under the writer's form of name, holding what the writer last wrote in it.
            if (read && temp.is_absolute() && temp.lexically_normal() == temp &&
                NamedAsOurTemporary(temp, record.pid, settings) &&
                FolderIdentity(temp.parent_path().string()) == record.folderIdentity &&
                ::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                st.st_uid == ::geteuid() && IdentityOf(st) == record.fileIdentity &&
                plat::HoldsAsRecorded(record.temp, record.state, it->path().string()) && ::unlink(temp.c_str()) == 0)
                gone.push_back(record.temp);
            std::error_code ignored;
            if (fs::is_regular_file(fs::symlink_status(it->path(), ignored)))
                fs::remove(it->path(), ignored);
            continue;
        }
        // Records of an earlier form name a temporary by its name and folder alone, which cannot tell it
        // from a user's file named alike: the record goes, what it names stays.
        if (!name.starts_with(kSavingPrefix) || !name.ends_with(".lst"))
            continue;
        const std::string number =
            name.substr(std::strlen(kSavingPrefix), name.size() - std::strlen(kSavingPrefix) - 4);
        if (!AllDigits(number) || !WriterGone(static_cast<pid_t>(std::stol(number))))
            continue;
        std::error_code ignored;
        if (fs::is_regular_file(fs::symlink_status(it->path(), ignored)))
            fs::remove(it->path(), ignored);
    }
    if (Log)
        for (const std::string& path : gone)
            Log->Message('D', "leftover of an unfinished save removed:", path.c_str());
    return static_cast<int>(gone.size());
}

int TModuleFiles::SaveList(TRefList* list, bool fileRefsOnly) {
    if (!list)
        return 0;
    bool all = true;
    const int n = fileRefsOnly ? list->GetFileRefCount() : list->Count();
    for (int i = 0; i < n; ++i) {
        TRef* ref = fileRefsOnly ? list->GetFileRef(i) : list->Get(i);
        if (SaveRef(ref))
            ref->IsNew = 0;
        else
            all = false;
    }
    return all ? 1 : 0;
}

int TModuleFiles::SaveListAs(TRefList* list, const TString& baseName, int mode) {
    if (!list || list->Count() == 0)
        return 0;
    std::vector<TRef*> refs;
    const int n = mode ? list->GetFileRefCount() : list->Count();
    for (int i = 0; i < n; ++i)
        refs.push_back(mode ? list->GetFileRef(i) : list->Get(i));

    TPathParts parts = SplitPath(baseName.c_str());
    const std::string base = parts.folder + parts.name;
    const uint16_t revision = list->Get(0)->data->revision;

    // Names first, so that every sibling link below names the new files.
    std::vector<std::string> oldNames;
    for (TRef* ref : refs)
        oldNames.push_back(ref->FileName.c_str());
    bool all = true;
    for (size_t i = 0; i < refs.size(); ++i) {
        TRef* ref = refs[i];
        TSorData* data = ref->data;
        const std::string suffix = data->GetDataMode() == 2 ? "" : "_" + NwText(data);
        ref->FileName = (base + suffix).c_str();
        data->revision = revision;
        TSorBlockOZMParameters& ozm = *data->ozmParams;
        ozm.SetWavelengthNameCount(static_cast<int>(refs.size()) - 1);
        size_t k = 0;
        for (size_t j = 0; j < refs.size(); ++j) {
            if (j == i)
                continue;
            const std::string link = base.empty() ? oldNames[j] : base + "_" + NwText(refs[j]->data) + ".sor";
            if (k < ozm.WLNames.size())
                ozm.WLNames[k] = link.c_str();
            if (k < ozm.WLNamesW.size())
                ozm.WLNamesW[k] = TString(link.c_str()).ToWide();
            ++k;
        }
        if (mode == 2) {
            ref->IsNew = 0;
        } else if (SaveRef(ref)) {
            ref->IsNew = 0;
        } else {
            all = false;
        }
    }
    return all ? 1 : 0;
}

int TModuleFiles::SetWavelengthNames(TRefList* list) {
    if (!list || list->Count() == 0)
        return 1;
    const TPathParts first = SplitPath(list->Get(0)->FileName.c_str());
    const std::string base = first.folder + first.name;
    for (int i = 0; i < list->GetFileRefCount(); ++i) {
        TRef* ref = list->GetFileRef(i);
        ref->FileName = (base + "_" + NwText(ref->data) + first.ext).c_str();
    }
    return 1;
}

int TModuleFiles::StripWavelengthSuffix(TString& fileName, int) {
    TPathParts p = SplitPath(fileName.c_str());
    const size_t bar = p.name.rfind('_');
    if (bar != std::string::npos)
        p.name.resize(bar);
    fileName = (p.folder + p.name + p.ext).c_str();
    return 1;
}

std::string TModuleFiles::MakeNextNumberedName(const std::string& name) {
    if (name.empty())
        return "";
    TPathParts p = SplitPath(name);
    long long number = 0;
    const size_t bar = p.name.rfind('_');
    if (bar != std::string::npos) {
        const std::string digits = p.name.substr(bar + 1);
        if (std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
            // Very long digit runs stop growing rather than overflow.
            number = digits.empty() ? 0 : std::min(std::stoll("0" + digits.substr(0, 15)), 999999999999999LL);
            p.name.resize(bar);
        }
    }
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.2lld", number + 1);
    return p.folder + p.name + "_" + buffer + p.ext;
}

int TModuleFiles::NextFileName(TString& fileName, int mode) {
    if (mode == -1) {
        SaveDialogFileName = fileName.c_str();
        if (saveDialog_)
            saveDialog_->SetFileName(SaveDialogFileName);
        return 0;
    }
    if (mode == -2) {
        fileName = SaveDialogFileName.c_str();
        return 0;
    }
    const std::string next = MakeNextNumberedName(SaveDialogFileName);
    if (next.empty())
        return 0;
    fileName = next.c_str();
    return 1;
}
