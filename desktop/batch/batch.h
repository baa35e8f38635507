#pragma once
// Batch lists: traces collected for one composite report (a cable's passport or acceptance protocol).
// Each entry holds its own copy of a trace and a few extra texts; the list holds the report's title
// fields, its mode and the protocol name. Lists are kept in ini files with the extension ".rfl".
// Texts are code page 1251; file names UTF-8.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TLogFile;
class TRef;
struct TAutoData;

class TBatchData {
public:
    std::unique_ptr<TRef> Ref;       // the entry's own copy of a trace; never null
    std::vector<std::string> Fields; // module number, module colour, fibre type, fibre colour by convention

    TBatchData();
    ~TBatchData();
    TBatchData(const TBatchData&) = delete;
    TBatchData& operator=(const TBatchData&) = delete;

    // Copies the trace into the entry and, with `analyse`, runs the analysis on the copy.
    void SetRef(const TRef* ref, bool analyse);
    // A full automatic analysis of the entry's trace with the thresholds the trace stores.
    void Analyse();
    // Copies of the texts in their order; without a list four empty texts.
    void SetFields(const std::vector<std::string>* fields);
    // The field at the index; outside the fields an empty text.
    std::string GetField(int index) const;
    void ClearFields() { Fields.clear(); }
    int FieldCount() const { return static_cast<int>(Fields.size()); }
    // The other entry's fields and trace, without analysis.
    void CopyFrom(const TBatchData& other);

    // How entries analyse their traces: the program's module manager (type 0, flag 0) unless replaced.
    // Errors it raises reach the caller.
    static std::function<int(TAutoData&)>& AnalysisHandler();
};

class TBatchDataList {
public:
    static constexpr int kDefaultTitleCount = 8;

    std::vector<std::string> Titles;
    std::vector<std::unique_ptr<TBatchData>> Entries;
    int32_t Mode = 0; // 0 passport, 1 protocol
    std::string ProtocolName;
    // Where the names of entries that could not be loaded are logged ('D'); may be null.
    TLogFile* Log = nullptr;

    TBatchDataList();

    int Count() const { return static_cast<int>(Entries.size()); }
    // Takes the entry over; its index.
    int Add(TBatchData* entry);
    // Null outside the list.
    TBatchData* Get(int index) const;
    void Exchange(int index1, int index2);
    // Outside the list nothing changes.
    void Delete(int index);
    void AddTitle(const std::string& text);
    // Outside the titles an empty text.
    std::string GetTitle(int index) const;
    int TitleCount() const { return static_cast<int>(Titles.size()); }
    void ClearTitles() { Titles.clear(); }
    void ClearEntries() { Entries.clear(); }
    void Clear() {
        ClearTitles();
        ClearEntries();
    }
    // This list's entries become copies of the other's (no analysis); titles, mode and name stay.
    void AssignEntries(const TBatchDataList& other);

    // The name a list is saved under: ".rfl" appended when the path does not contain it.
    static std::string ListFileName(const std::string& path);
    // Writes the list (trace names with their folders when `fullPaths`, else the names alone). The
    // result of the ini file's save (0 saved); `written` receives the file name used.
    int SaveToFile(const std::string& path, bool fullPaths, std::string* written = nullptr);
    // Replaces titles and entries by the file's; every trace is analysed anew. Entries whose trace is
    // missing, unreadable or fails while loading are left out and the others load; the names of those
    // left out are returned (and logged).
    // Readable traces beyond the first kMaxListEntries or past kMaxListTraceBytes in all, and fields past
    // kMaxListFieldTexts in all (shared out among the entries, four at least), are not read; LoadLimits then
    // says so, a line each.
    std::vector<std::string> LoadFromFile(const std::string& path);
    static constexpr int kMaxListEntries = 1000;
    static constexpr int kMaxListFieldTexts = 1000000;
    static constexpr uint64_t kMaxListTraceBytes = uint64_t{256} << 20;
    std::vector<std::string> LoadLimits;
    // Whether the file reads as a batch list: a text with one of a list's sections. Anything else is
    // refused before the list in memory changes.
    static bool IsListFile(const std::string& path);
    // Where an entry's stored name points for a list file: a name without a folder, or with folders below
    // the list's, is beside the list; '\' separates folders like '/'.
    static std::string ResolveEntryName(const std::string& listFile, const std::string& name);
};
