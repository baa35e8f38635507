// libFuzzer target: arbitrary bytes as an ini document, 8-bit and wide, then through the typed readers built
// on it: the unit description with its patch and ATP records, the MEAS record with its flags, the laser
// section and the model file of the parameter tables; then, as the files they read, the desktop's
// preferences record (with its recent files and integer lists), the registry file with every query on
// it, a batch list (.rfl), the desktop's Model.ini, the extended save-as dialog's setup file and a print
// template. What must hold: every reader ends and reads nothing past a buffer; only the selection of a
// model writes a file (Model.ini, as it does in the program); a value out of range ends as the reader's
// default or its clamp; the file names Model.ini and the save-as setup make
// stay inside their folders; a batch list saved and loaded again reads as it was. The first input byte
// picks the suffix of the unit's overlay sections, the registry key that is queried, the model that is
// selected, the save-as dialog's autonumbering and (its top bit) whether the print template is read: a
// report draws its trace pictures first, which costs several times all the other readers together.
#include "common/ini/ini.h"
#include "common/instrument/array_params.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/batch/batch.h"
#include "desktop/filedlg/saveasex.h"
#include "desktop/instrument/otdr.h"
#include "desktop/reports/module_print.h"
#include "desktop/reports/print_form.h"
#include "desktop/shell/preferences.h"
#include "desktop/tracelist/reflist.h"
#include "platform/core/paths.h"
#include "platform/core/registry.h"
#include "platform/report/report.h"
#include "platform/ui/services.h"

#include <QApplication>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The data folder of the files read by path: private to the process, in memory where the system has a
// memory file system (the readers' saves sync to disk). The fuzzer ends without running exit handlers, so
// each start removes the folders of processes that are gone.
const std::string& DataRoot() {
    static const std::string root = [] {
        namespace fs = std::filesystem;
        struct stat st {};
        const std::string base =
            ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                                   : "/tmp";
        const std::string prefix = "fuzz_ini_data.";
        std::error_code ec;
        for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
                name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
                continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            std::error_code removeError;
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                fs::remove_all(it->path(), removeError);
        }
        const std::string r = base + "/" + prefix + std::to_string(getpid());
        fs::remove_all(r, ec);
        if (::mkdir(r.c_str(), 0700) != 0)
            std::abort();
        ::mkdir((r + "/etc_gui").c_str(), 0700);
        ::mkdir((r + "/share").c_str(), 0700);
        for (const char* sub : {"/etc", "/lists", "/save"})
            ::mkdir((r + sub).c_str(), 0700);
        ::setenv("LUMETRA_DATA_ROOT", r.c_str(), 1);
        // The desktop's program folders (etc/ of Model.ini, lib/) lie there too.
        ::setenv("LUMETRA_ROOT", r.c_str(), 1);
        return r;
    }();
    return root;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// The model file reader of the parameter tables takes a path: the input goes to a scratch file.
const std::string& ScratchFile() {
    static const std::string path = DataRoot() + "/model_tables.ini";
    return path;
}

// True when `path` is `folder`/something with no ".." level in the something.
bool InsideFolder(const std::string& path, const std::string& folder) {
    const std::string base = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
    if (path.compare(0, base.size(), base) != 0)
        return false;
    size_t at = base.size();
    while (at <= path.size()) {
        const size_t end = std::min(path.find_first_of("/\\", at), path.size());
        if (path.compare(at, end - at, "..") == 0)
            return false;
        at = end + 1;
    }
    return true;
}

// A trace of the repository's seeds, read once: what batch lists name and reports show.
const char* TraceFile() {
    return FUZZ_INI_TRACE;
}

// Message boxes and choosers are answered as cancelled; the record is cleared per input.
TScriptedUiServices& Ui() {
    static TScriptedUiServices* ui = [] {
        auto* u = new TScriptedUiServices;
        SetUiServices(u);
        return u;
    }();
    return *ui;
}

// A batch list: the input is the list file, beside it a trace ("a.sor") its entries may name. Analysis has
// a target of its own: the entries' traces are not analysed here.
void ReadBatchList(const uint8_t* data, size_t size) {
    static const std::string folder = DataRoot() + "/lists";
    static const bool traceCopied = [] {
        std::error_code ec;
        std::filesystem::copy_file(TraceFile(), folder + "/a.sor", std::filesystem::copy_options::overwrite_existing,
                                   ec);
        TBatchData::AnalysisHandler() = [](TAutoData&) { return 0; };
        return !ec;
    }();
    if (!traceCopied)
        std::abort();
    const std::string path = folder + "/list.rfl";
    WriteFile(path, data, size);
    TBatchDataList list;
    const std::vector<std::string> failed = list.LoadFromFile(path);
    TIni ini;
    ini.Load(path.c_str());
    auto keysOf = [&ini](const char* section) {
        const TIniSection* s = ini.FindSection(section);
        return s ? static_cast<int>(s->keys.count) : 0;
    };
    // Counts are bounded by the keys the file has.
    if (list.TitleCount() > std::max(TBatchDataList::kDefaultTitleCount, keysOf("TITLE")) ||
        list.Count() + static_cast<int>(failed.size()) > std::max(1, keysOf("MAIN")))
        std::abort();
    for (int i = 0; i < list.Count(); ++i)
        if (list.Get(i)->FieldCount() > std::max(1, keysOf("MAIN")))
            std::abort();
    // Saved (the harness's file) and loaded again: the same list, every entry loading.
    const std::string again = folder + "/again.rfl";
    if (list.SaveToFile(again, true) != 0)
        std::abort();
    // A text read up to a zero byte can end in a carriage return, which an ini line then reads as part of
    // its line end: texts compare without trailing carriage returns.
    auto text = [](std::string t) {
        while (!t.empty() && t.back() == '\r')
            t.pop_back();
        return t;
    };
    auto texts = [&text](std::vector<std::string> v) {
        for (std::string& t : v)
            t = text(t);
        return v;
    };
    TBatchDataList reread;
    if (!reread.LoadFromFile(again).empty() || texts(reread.Titles) != texts(list.Titles) || reread.Mode != list.Mode ||
        text(reread.ProtocolName) != text(list.ProtocolName) || reread.Count() != list.Count())
        std::abort();
    for (int i = 0; i < list.Count(); ++i)
        if (texts(reread.Get(i)->Fields) != texts(list.Get(i)->Fields) ||
            std::string(reread.Get(i)->Ref->FileName.c_str()) != list.Get(i)->Ref->FileName.c_str())
            std::abort();
}

// Model.ini through the desktop's model: read, then the model the first byte picks selected (which writes
// the file, the harness's own) and read again. Every file it names lies inside its folder.
void ReadModelFile(const uint8_t* data, size_t size) {
    static TOTDR* otdr = new TOTDR;
    const std::string path = otdr->modelPath.c_str();
    WriteFile(path, data, size);
    static const int32_t kModels[] = {500, 620, 7100, 1};
    const int32_t number = kModels[size > 0 ? (data[0] >> 4) & 3 : 0];
    auto check = [] {
        const std::string etc = plat::FolderPath(plat::Folder::Etc), lib = plat::FolderPath(plat::Folder::Lib);
        if (!InsideFolder(otdr->modulePath.c_str(), lib) || !InsideFolder(otdr->dspPath.c_str(), lib) ||
            !InsideFolder(otdr->filePath.c_str(), etc) || !InsideFolder(otdr->laserFilePath.c_str(), etc) ||
            !InsideFolder(otdr->measFilePath.c_str(), etc) || !InsideFolder(otdr->autoMeasFilePath.c_str(), etc) ||
            std::string(otdr->typeText.c_str()).size() > 3 || otdr->model == 0)
            std::abort();
    };
    if (otdr->ReadModel(path.c_str()) == 1)
        check();
    if (otdr->SetModel(path.c_str(), number) == 1) {
        check();
        if (otdr->model != number)
            std::abort();
    }
}

// The extended save-as dialog's setup: the name it composes lies inside the chosen folder.
void ReadSaveAsSetup(const uint8_t* data, size_t size) {
    static TfrmSaveAsEx* form = [] {
        auto* f = new TfrmSaveAsEx;
        f->SetupFile = DataRoot() + "/etc_gui/saveas.ini";
        f->Folder = DataRoot() + "/save";
        f->DefaultExt = ".sor";
        return f;
    }();
    WriteFile(form->SetupFile, data, size);
    form->Autonumbering = size > 0 && (data[0] & 0x40) != 0;
    form->LoadSetup();
    if (!InsideFolder(form->FileName, form->Folder))
        std::abort();
}

// A print template: the report of a trace built after it, without output, and laid out.
void ReadPrintTemplate(const uint8_t* data, size_t size) {
    static TRefList* list = [] {
        auto* l = new TRefList;
        auto* ref = new TRef(TString(TraceFile()));
        if (ref->data->LoadFromFile(TraceFile()) != 0)
            std::abort();
        ref->data->InitLevels();
        l->Add(ref);
        l->RecalcRanges(true);
        return l;
    }();
    static TRefPreferences* preferences = [] {
        auto* p = new TRefPreferences;
        p->PrintColor = 1;
        p->PrintEx = 1;
        p->ShowEventBar = 1;
        p->PrintExSetupFile = "report.ini";
        return p;
    }();
    WriteFile(DataRoot() + "/etc_gui/report.ini", data, size);
    TModulePrint print;
    print.Preferences = preferences;
    print.SettingsFolder = DataRoot() + "/etc_gui/";
    TRect value{list->XMin, list->YMin, list->XMax, list->YMax}, border = value;
    print.Print(list, &value, nullptr, 5, &border);
    if (print.Form) {
        print.Form->PrepareBands();
        (void)print.Form->QuickReport->Prepare();
    }
}

} // namespace

// The system's font library keeps allocations to the end of the process that it no longer points at.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The dialogs and report forms need an application; no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_ini";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    DataRoot();
    Ui();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    static const char* const kSuffixes[] = {"", "1", "620", "SM1310"};
    const char* suffix = size > 0 ? kSuffixes[data[0] & 3] : "";

    TIni ini;
    ini.ParseText(text, size);
    for (int i = 0; i < ini.sections.count; ++i) {
        TIniSection* s = ini.sections.items[i];
        if (!s) continue;
        s->ReadInteger("Model", 0, false);
        s->ReadFloat("GI", 1.468);
        s->ReadString("Unit", "");
    }

    TUnitOTDR unit;
    unit.Read(ini);
    unit.Read(ini, suffix);
    unit.PatchATP(ini, suffix);
    TUnitATP atp;
    ReadATPPatch(atp, ini, unit.OMSN.text);

    TParametersMF record;
    if (TIniSection* meas = ReadMeasSection(record, ini)) {
        TMeasFlags flags;
        ReadMeasFlags(flags, *meas);
    }

    TArrayParameters table(620, nullptr);
    table.ReadLaserSection(ini, "SM1310");
    table.ReadLaserSection(ini, suffix);
    if (FILE* f = std::fopen(ScratchFile().c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        table.LoadModelFile(ScratchFile().c_str());
    }

    // The desktop's preferences from its user settings file.
    WriteFile(DataRoot() + "/etc_gui/ref_user.ini", data, size);
    TRefPreferences preferences;
    preferences.Load();
    (void)TRefPreferences::UnitCode(preferences.DistanceUnit);

    // The registry file: the keys the programs read, and what the file itself names.
    WriteFile(plat::RegistryFilePath(), data, size);
    static const char* const kKeys[] = {"HKEY_LOCAL_MACHINE\\Software\\OZM", "HKEY_CURRENT_USER\\ControlPanel\\Desktop",
                                        "HKEY_LOCAL_MACHINE", "hkey_local_machine\\software\\ozm\\"};
    const std::string key = kKeys[size > 0 ? (data[0] >> 2) & 3 : 0];
    std::string value;
    plat::ReadRegistryString(key, "ID_DLL", value);
    plat::RegistryValue any;
    plat::ReadRegistryValue(key, "Serial Number", any);
    plat::RegistryKeyExists(key);
    std::vector<std::string> subkeys;
    if (plat::ListRegistrySubkeys(key, subkeys) == plat::RegistryRead::Ok)
        for (size_t i = 0; i < subkeys.size() && i < 8; ++i) {
            std::vector<plat::RegistryValue> values;
            plat::ListRegistryValues(key + "\\" + subkeys[i], values);
        }
    std::vector<plat::RegistryValue> values;
    plat::ListRegistryValues(key, values);

    TwIni wide;
    wide.LoadUnits(reinterpret_cast<const char16_t*>(data), size / 2);
    wide.ReadString(u"common", u"autosavepath", u"");
    wide.ReadInteger(u"common", u"measmode", 0);
    wide.ReadInteger(u"tempautosavesect", u"autosave", 0);
    (void)wide.FormatUnits();

    Ui().calls.clear();
    ReadBatchList(data, size);
    ReadModelFile(data, size);
    ReadSaveAsSetup(data, size);
    if (size > 0 && (data[0] & 0x80) != 0)
        ReadPrintTemplate(data, size);
    return 0;
}
