/*
 * Keeps a list of traces with their text fields and column titles, and stores it as an ini-style
 * list file that names the trace files rather than holding them. Loading resolves each name
 * against the list's folder, reads the trace, runs the analysis handler on it and then attaches
 * the fields. Copies between entries pass through SetRef without analysis, so a result is carried
 * over and not worked out again. Limits on entries, fields and bytes bound a load, and what they
 * cut off is told in LoadLimits, apart from the returned list of failed names.
 */
#include "desktop/batch/batch.h"

#include "analysis/autoan/autoan_api.h"
#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/modules/modules.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

// --- TBatchData ---

TBatchData::TBatchData() : Ref(std::make_unique<TRef>()) {}

// Defined here, where ref.h is included, because destroying the owned TRef needs its complete
// type.
TBatchData::~TBatchData() = default;

// Returned by reference so that a caller can replace the handler for all entries at once. The
// default looks up the program's modules at each call and gives 0 while there are none.
std::function<int(TAutoData&)>& TBatchData::AnalysisHandler() {
    static std::function<int(TAutoData&)> handler = [](TAutoData& request) {
        TModules* modules = ProgramModules();
        return modules ? modules->DoAuto(AUTOAN_ANALYSE, &request, 0) : 0;
    };
    return handler;
}

void TBatchData::SetRef(const TRef* ref, bool analyse) {
    Ref->Assign(ref);
    if (analyse)
        Analyse();
}

// The request points at this entry's own trace data. An empty handler skips the analysis, and the
// handler's result is not passed on.
void TBatchData::Analyse() {
    TAutoData request;
    request.trace = Ref->data;
    if (AnalysisHandler())
        AnalysisHandler()(request);
}

// Null gives four empty fields, while an empty vector gives an entry with no fields at all.
void TBatchData::SetFields(const std::vector<std::string>* fields) {
    if (fields)
        Fields = *fields;
    else
        Fields.assign(4, std::string());
}

std::string TBatchData::GetField(int index) const {
    return index >= 0 && index < FieldCount() ? Fields[static_cast<size_t>(index)] : std::string();
}

void TBatchData::CopyFrom(const TBatchData& other) {
    SetFields(&other.Fields);
    SetRef(other.Ref.get(), false);
}

// --- TBatchDataList ---

TBatchDataList::TBatchDataList() : Titles(kDefaultTitleCount) {}

// Takes ownership, so the entry must come from new and must not be null: saving and copying
// dereference every entry. The returned index holds until entries are exchanged or deleted.
int TBatchDataList::Add(TBatchData* entry) {
    Entries.emplace_back(entry);
    return Count() - 1;
}

TBatchData* TBatchDataList::Get(int index) const {
    return index >= 0 && index < Count() ? Entries[static_cast<size_t>(index)].get() : nullptr;
}

void TBatchDataList::Exchange(int index1, int index2) {
    if (Get(index1) && Get(index2))
        std::swap(Entries[static_cast<size_t>(index1)], Entries[static_cast<size_t>(index2)]);
}

// Destroys the entry, so pointers got from Get for it become invalid, and later entries move down
// by one. An index out of range changes nothing.
void TBatchDataList::Delete(int index) {
    if (Get(index))
        Entries.erase(Entries.begin() + index);
}

void TBatchDataList::AddTitle(const std::string& text) {
    Titles.push_back(text);
}

std::string TBatchDataList::GetTitle(int index) const {
    return index >= 0 && index < TitleCount() ? Titles[static_cast<size_t>(index)] : std::string();
}

// Copies the entries alone; titles, Mode and ProtocolName are not taken from the other list.
void TBatchDataList::AssignEntries(const TBatchDataList& other) {
    ClearEntries();
    for (const auto& entry : other.Entries) {
        auto copy = std::make_unique<TBatchData>();
        copy->CopyFrom(*entry);
        Entries.push_back(std::move(copy));
    }
}

std::string TBatchDataList::ListFileName(const std::string& path) {
    return path.find(".rfl") == std::string::npos ? path + ".rfl" : path;
}

int TBatchDataList::SaveToFile(const std::string& path, bool fullPaths, std::string* written) {
    const std::string name = ListFileName(path);
    // Set before the save, so the caller knows the final name even when saving fails.
    if (written)
        *written = name;
    TIni ini;
    ini.WriteInteger("REPORT", "Mode", Mode);
    ini.WriteString("REPORT", "Protocol", ProtocolName.c_str());
    ini.WriteInteger("TITLE", "TitleCount", TitleCount());
    for (int i = 0; i < TitleCount(); ++i)
        ini.WriteString("TITLE", std::to_string(i).c_str(), Titles[static_cast<size_t>(i)].c_str());
    ini.WriteInteger("MAIN", "Count", Count());
    // Taken from the first entry and used by the loader for every entry, so entries are expected
    // to have equally many fields.
    ini.WriteInteger("MAIN", "AddFieldCount", Count() > 0 ? Entries.front()->FieldCount() : 0);
    for (int i = 0; i < Count(); ++i) {
        const TBatchData& entry = *Entries[static_cast<size_t>(i)];
        std::string file = entry.Ref->FileName.c_str();
        // A bare file name is later looked for beside the list file, so list and traces can be
        // moved together.
        if (!fullPaths)
            file = fs::path(file).filename().string();
        ini.WriteString("MAIN", std::to_string(i).c_str(), file.c_str());
        // Field keys join entry and field number: the first field of the third entry is "2_0".
        for (int j = 0; j < entry.FieldCount(); ++j)
            ini.WriteString("MAIN", (std::to_string(i) + "_" + std::to_string(j)).c_str(),
                            entry.Fields[static_cast<size_t>(j)].c_str());
    }
    return ini.Save(name.c_str());
}

// Backslashes become slashes first, so relative names written on Windows resolve too: "sub\t1.sor"
// in /data/a.rfl gives /data/sub/t1.sor. A name starting with a slash is returned without the
// list's folder.
std::string TBatchDataList::ResolveEntryName(const std::string& listFile, const std::string& name) {
    std::string file = name;
    std::replace(file.begin(), file.end(), '\\', '/');
    if (!file.empty() && file[0] == '/')
        return file;
    return (fs::path(listFile).parent_path() / file).string();
}

bool TBatchDataList::IsListFile(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(path), ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A failed open leaves the stream neither good nor at its end.
    if (!in.good() && !in.eof())
        return false;
    // A zero byte marks binary content, which is turned down before the ini parser sees it.
    if (bytes.find('\0') != std::string::npos)
        return false;
    TIni ini;
    ini.Load(path.c_str());
    return ini.FindSection("MAIN") || ini.FindSection("TITLE") || ini.FindSection("REPORT");
}

namespace {

// Only regular files are read: a list may name anything, and a device or a pipe would block.
bool IsReadableTraceFile(const std::string& name) {
    // With an error code, a missing or unreachable path gives false instead of an exception.
    std::error_code ec;
    return !name.empty() && fs::is_regular_file(fs::path(name), ec);
}

// What a file is on the storage: entries naming one file share its reading and analysis.
std::string FileIdentity(const std::string& name) {
    // stat follows links, so different names for one file match. Size and modification time are
    // part of the identity, so a file rewritten during the load is read anew. An empty result
    // means unknown and must not be used for sharing.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The shift divides by 1048576 and rounds down: 3670016 bytes, or 3.5 MiB, reads "3 MiB".
std::string Mebibytes(uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

} // namespace

std::vector<std::string> TBatchDataList::LoadFromFile(const std::string& path) {
    Clear();
    LoadLimits.clear();
    TIni ini;
    ini.Load(path.c_str());
    Mode = ini.ReadInteger("REPORT", "Mode", 0);
    ProtocolName = ini.ReadString("REPORT", "Protocol", "").c_str();
    // Counts are bounded by the keys the file has: a count alone cannot make the loading run on.
    auto keysOf = [&ini](const char* section) {
        const TIniSection* s = ini.FindSection(section);
        return s ? static_cast<int>(s->keys.count) : 0;
    };
    const int titles =
        std::min(ini.ReadInteger("TITLE", "TitleCount", kDefaultTitleCount), std::max(kDefaultTitleCount, keysOf("TITLE")));
    for (int i = 0; i < titles; ++i)
        AddTitle(ini.ReadString("TITLE", std::to_string(i).c_str(), "").c_str());
    // A Count of 1000000 in a section with 12 keys gives 12 rounds at most. A missing Count reads
    // as 1, and the empty name found then is skipped.
    const int named = std::min(ini.ReadInteger("MAIN", "Count", 1), std::max(1, keysOf("MAIN")));
    const int32_t askedFields = ini.ReadInteger("MAIN", "AddFieldCount", 1);
    const int asked = std::min(askedFields, std::max(1, keysOf("MAIN")));
    // Bounded so that a list holds what a window can: every entry keeps a trace and its fields.
    const int count = named;
    // The budget of field texts is divided among the entries, but each may have at least four.
    // Were the budget 1000, 100 entries would get up to 10 fields each, and 500 entries would get
    // 4 rather than 2.
    const int fieldCount =
        std::min(asked, std::max(4, kMaxListFieldTexts / std::max(1, std::min(named, kMaxListEntries))));
    // Compares the number already bounded by the keys, so a count that is merely larger than the
    // section gives no message.
    if (asked > fieldCount)
        LoadLimits.push_back("The list asks for " + std::to_string(askedFields) + " fields a trace: the first " +
                             std::to_string(fieldCount) + " were read.");
    const TIniSection* main = ini.FindSection("MAIN");
    // Read only: a key the list lacks is an empty field, not a key made for it.
    auto field = [main](const std::string& key) {
        const TIniKey* k = main ? main->FindKey(key.c_str()) : nullptr;
        return k ? std::string(k->GetString("").c_str()) : std::string();
    };
    // Holds one analysed copy per file identity for the length of this load, so a file listed
    // twice is read and analysed once.
    std::map<std::string, std::unique_ptr<TBatchData>> analysed;
    uint64_t held = 0;
    int overCount = 0, overBudget = 0;
    std::vector<std::string> failed;
    for (int i = 0; i < count; ++i) {
        const std::string stored = field(std::to_string(i));
        const std::string name = ResolveEntryName(path, stored);
        // An empty name is what a missing list reads as: nothing to report.
        if (stored.empty())
            continue;
        bool loaded = false;
        try {
            if (IsReadableTraceFile(name)) {
                const std::string identity = FileIdentity(name);
                std::error_code ec;
                // On error the size is the largest possible value, so it is used below only when
                // ec is clear.
                const uint64_t size = fs::file_size(fs::path(name), ec);
                // Readable, but past what the list may hold: counted and said, never called unreadable.
                if (Count() >= kMaxListEntries) {
                    ++overCount;
                    continue;
                }
                // Skips just this file: with 90 of 100 units held, one of 15 is left out and a
                // later one of 8 still fits. Repeated files count each time, as each entry keeps a
                // trace.
                if (!ec && held + size > kMaxListTraceBytes) {
                    ++overBudget;
                    continue;
                }
                auto entry = std::make_unique<TBatchData>();
                const auto same = identity.empty() ? analysed.end() : analysed.find(identity);
                if (same != analysed.end()) {
                    entry->SetRef(same->second->Ref.get(), false);
                    loaded = true;
                } else {
                    TRef trace{TString(name.c_str())};
                    if (trace.data->LoadFromFile(name.c_str()) == 0) {
                        entry->SetRef(&trace, true);
                        loaded = true;
                        if (!identity.empty()) {
                            // Copied after the analysis, so later entries for the same file
                            // receive the analysed trace.
                            auto copy = std::make_unique<TBatchData>();
                            copy->SetRef(entry->Ref.get(), false);
                            analysed.emplace(identity, std::move(copy));
                        }
                    }
                }
                if (loaded) {
                    held += ec ? 0 : size;
                    std::vector<std::string> fields;
                    fields.reserve(static_cast<size_t>(fieldCount));
                    // Keys use the number in the file, not the position in Entries, which falls
                    // behind once an entry is skipped.
                    for (int j = 0; j < fieldCount; ++j)
                        fields.push_back(field(std::to_string(i) + "_" + std::to_string(j)));
                    entry->SetFields(&fields);
                    Entries.push_back(std::move(entry));
                }
            }
        } catch (...) {
            // loaded may already be true when a later step throws. Resetting it reports this entry
            // as failed, and the loop goes on with the next.
            loaded = false;
        }
        if (!loaded) {
            failed.push_back(name);
            if (Log)
                Log->Message('D', "batch list entry not loaded", name.c_str());
        }
    }
    // Told once as totals after the loop, not once for each trace.
    if (overCount > 0)
        LoadLimits.push_back(std::to_string(overCount) + " more traces were left out: a list holds at most " +
                             std::to_string(kMaxListEntries) + " traces.");
    if (overBudget > 0)
        LoadLimits.push_back(std::to_string(overBudget) + " readable traces were left out: the list holds at most " +
                             Mebibytes(kMaxListTraceBytes) + " of traces.");
    if (Log)
        for (const std::string& limit : LoadLimits)
            Log->Message('D', "batch list bounded:", limit.c_str());
    return failed;
}
