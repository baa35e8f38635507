// Batch lists and their ".rfl" files: round trips with full and short names, the file name rule,
// field counts, entries that cannot be loaded, and the index rules of the accessors.
#include "desktop/batch/tests/batch_fixture.h"

#include "common/base/logfile.h"

#include <QLibrary>

#include <chrono>

namespace fs = std::filesystem;
using namespace batch_test;

namespace {

// Exercises TBatchDataList directly, without a dialog: a list is built from trace files in the
// temporary folder, saved, and then checked both as raw text and by loading it into a second list.
// Loading returns the full names of the entries it had to leave out, so an empty result means that
// no entry failed. The analysis is the counter installed by BatchFolder, except in the test that
// puts a library's function in its place.
class BatchList : public BatchFolder {
protected:
    // A list of the three traces a.sor, b.sor, c.sor of the folder, each with four fields.
    TBatchDataList ThreeTraces() {
        TBatchDataList list;
        // Mode, protocol name and titles all differ from a fresh list's 0, "" and eight blanks, so
        // a value lost in a round trip shows.
        list.Mode = 1;
        list.ProtocolName = "P-17";
        for (int i = 0; i < 8; ++i)
            list.Titles[static_cast<size_t>(i)] = "title " + std::to_string(i);
        for (const char* name : {"a.sor", "b.sor", "c.sor"}) {
            const std::string path = WriteTrace(name);
            // The first field carries the trace's name, so fields attached to the wrong entry
            // would be noticed.
            list.Add(MakeEntry(path, {std::string("OM ") + name, "red", "G652", "blue"}));
        }
        return list;
    }
    // Only the last part of each path is kept, as the temporary folder differs from run to run;
    // the list's order is preserved.
    static std::vector<std::string> Names(const TBatchDataList& list) {
        std::vector<std::string> names;
        for (const auto& e : list.Entries)
            names.push_back(fs::path(e->Ref->FileName.c_str()).filename().string());
        return names;
    }
};

TEST_F(BatchList, RoundTripWithFullPathsKeepsEverything) {
    TBatchDataList list = ThreeTraces();
    std::string written;
    // The name is given without an extension, and `written` receives the name really used.
    ASSERT_EQ(list.SaveToFile(Path("list"), true, &written), 0);
    EXPECT_EQ(written, Path("list.rfl"));
    const std::string text = ReadText(written);
    // Sections in order; each entry's name followed by its fields.
    EXPECT_LT(text.find("[REPORT]"), text.find("[TITLE]"));
    EXPECT_LT(text.find("[TITLE]"), text.find("[MAIN]"));
    // One search covers three lines, so it also proves that the fields follow directly after their
    // entry's name.
    EXPECT_NE(text.find("0=" + Path("a.sor") + "\n0_0=OM a.sor\n0_1=red"), std::string::npos) << text;

    TBatchDataList back;
    // The counter is reset so that the check at the end sees only the analyses run by loading.
    analyses = 0;
    EXPECT_TRUE(back.LoadFromFile(written).empty());
    EXPECT_EQ(back.Mode, 1);
    EXPECT_EQ(back.ProtocolName, "P-17");
    EXPECT_EQ(back.Titles, list.Titles);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(Names(back), (std::vector<std::string>{"a.sor", "b.sor", "c.sor"}));
    EXPECT_EQ(back.Get(1)->Fields, (std::vector<std::string>{"OM b.sor", "red", "G652", "blue"}));
    EXPECT_EQ(back.Get(2)->Ref->FileName, Path("c.sor").c_str());
    EXPECT_EQ(analyses, 3); // every loaded trace is analysed anew
}

TEST_F(BatchList, ShortNamesReloadOnlyBesideTheirTraces) {
    TBatchDataList list = ThreeTraces();
    fs::create_directories(Path("elsewhere"));
    // The list goes into another folder than its traces and holds bare names, so where it is
    // loaded from decides which files are looked for.
    ASSERT_EQ(list.SaveToFile(Path("elsewhere/short.rfl"), false), 0);
    EXPECT_NE(ReadText(Path("elsewhere/short.rfl")).find("\n0=a.sor\n"), std::string::npos);

    TBatchDataList away;
    const std::vector<std::string> failed = away.LoadFromFile(Path("elsewhere/short.rfl"));
    EXPECT_EQ(away.Count(), 0);
    // Failures are reported under the resolved names, in list order: a.sor became elsewhere/a.sor,
    // below the list's folder.
    EXPECT_EQ(failed, (std::vector<std::string>{Path("elsewhere/a.sor"), Path("elsewhere/b.sor"),
                                                Path("elsewhere/c.sor")}));

    // The same text now lies beside the traces; nothing but the list's folder has changed, and all
    // three load.
    fs::copy_file(Path("elsewhere/short.rfl"), Path("short.rfl"));
    TBatchDataList beside;
    EXPECT_TRUE(beside.LoadFromFile(Path("short.rfl")).empty());
    EXPECT_EQ(Names(beside), (std::vector<std::string>{"a.sor", "b.sor", "c.sor"}));
}

TEST_F(BatchList, FileNameRuleAndFolderSeparators) {
    EXPECT_EQ(TBatchDataList::ListFileName("/x/list"), "/x/list.rfl");
    // A ".rfl" in the middle of the name is enough to keep it as it is; /x/list has none and gets
    // the extension.
    EXPECT_EQ(TBatchDataList::ListFileName("/x/a.rfl.bak"), "/x/a.rfl.bak");
    EXPECT_EQ(TBatchDataList::ListFileName("/x/a.rfl"), "/x/a.rfl");
    // A name without a leading '/' is beside the list, its folders below the list's; '\' reads as '/'.
    EXPECT_EQ(TBatchDataList::ResolveEntryName("/x/y/l.rfl", "t.sor"), "/x/y/t.sor");
    EXPECT_EQ(TBatchDataList::ResolveEntryName("/x/y/l.rfl", "/d/t.sor"), "/d/t.sor");
    EXPECT_EQ(TBatchDataList::ResolveEntryName("/x/y/l.rfl", "d\\t.sor"), "/x/y/d/t.sor");
    EXPECT_EQ(TBatchDataList::ResolveEntryName("/x/y/l.rfl", "d/t.sor"), "/x/y/d/t.sor");

    TBatchDataList list = ThreeTraces();
    std::string written;
    // The same rule seen on disk: the file appears under the given name and no second extension is
    // added.
    ASSERT_EQ(list.SaveToFile(Path("a.rfl.bak"), true, &written), 0);
    EXPECT_EQ(written, Path("a.rfl.bak"));
    EXPECT_TRUE(fs::exists(Path("a.rfl.bak")));
    EXPECT_FALSE(fs::exists(Path("a.rfl.bak.rfl")));
}

TEST_F(BatchList, EntriesReloadWithTheFirstEntrysFieldCount) {
    TBatchDataList list;
    list.Add(MakeEntry(WriteTrace("a.sor"), {"1", "2"}));
    list.Add(MakeEntry(WriteTrace("b.sor"), {"m", "n", "o", "p"}));
    list.Add(MakeEntry(WriteTrace("c.sor"), {}));
    ASSERT_EQ(list.SaveToFile(Path("fields.rfl"), true), 0);
    const std::string text = ReadText(Path("fields.rfl"));
    // The count in the file is the first entry's 2, although the second entry has four fields and
    // the third has none.
    EXPECT_NE(text.find("AddFieldCount=2"), std::string::npos);
    EXPECT_NE(text.find("1_3=p"), std::string::npos); // each entry writes its own fields

    TBatchDataList back;
    back.LoadFromFile(Path("fields.rfl"));
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.Get(0)->Fields, (std::vector<std::string>{"1", "2"}));
    // The stored count limits every entry on loading: "o" and "p" are in the file but are not read
    // back.
    EXPECT_EQ(back.Get(1)->Fields, (std::vector<std::string>{"m", "n"}));
    // An entry with fewer fields than the count is filled up with blanks.
    EXPECT_EQ(back.Get(2)->Fields, (std::vector<std::string>{"", ""}));
}

// A list of 30,000 keys with a field count as large: loaded within seconds (a generous guard against a
// hang, not a measurement), every field read.
TEST_F(BatchList, LongListLoadsWithinSeconds) {
    // Each entry has a name and 14998 field keys, so two make 29998; Count and AddFieldCount bring
    // the total to 30000.
    constexpr int kFields = 14998;
    std::string text = "[MAIN]\nCount=2\nAddFieldCount=" + std::to_string(kFields) + "\n";
    for (const char* entry : {"0", "1"}) {
        text += std::string(entry) + "=" + WriteTrace(std::string(entry) + ".sor") + "\n";
        for (int j = 0; j < kFields; ++j)
            text += std::string(entry) + "_" + std::to_string(j) + "=f" + std::to_string(j) + "\n";
    }
    const std::string list = WriteText("long.rfl", text);
    // The clock starts after the traces and the text are written, so only loading is timed.
    const auto start = std::chrono::steady_clock::now();
    TBatchDataList back;
    EXPECT_TRUE(back.LoadFromFile(list).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    ASSERT_EQ(back.Count(), 2);
    ASSERT_EQ(back.Get(1)->Fields.size(), static_cast<size_t>(kFields));
    // The last field of the last entry is f14997, so reading got to the end of the keys.
    EXPECT_EQ(back.Get(1)->Fields.back(), "f" + std::to_string(kFields - 1));
}

TEST_F(BatchList, EntriesThatFailAreLeftOutAndReported) {
    // The analysis runs through a module that fails on 1625 nm traces, as the module manager calls it.
    QLibrary module(FX_AUTO_PICK_PATH);
    auto service = reinterpret_cast<AutoanServiceFunctionFn>(module.resolve("_ServiceFunction"));
    ASSERT_NE(service, nullptr) << module.errorString().toStdString();
    // Replaces the counting handler from SetUp, so `analyses` stays unchanged here. QLibrary's
    // destructor does not unload the library, so the captured pointer stays usable until TearDown
    // restores the saved handler.
    TBatchData::AnalysisHandler() = [service](TAutoData& request) {
        int flag = 0;
        return service(AUTOAN_ANALYSE, &flag, &request);
    };
    const std::string good1 = WriteTrace("good1.sor");
    const std::string good2 = WriteTrace("sub/good2.sor");
    const std::string throwing = WriteTrace("throws.sor", 1625);
    const std::string broken = WriteText("broken.sor", "not a trace");
    // Six entries, of which 0 and 4 are good. Entry 1 has no file, 2 is not a trace, 3 fails in
    // the analysis and 5 names a folder. The names are partly relative and partly full.
    WriteText("batch.rfl", "[REPORT]\nMode=0\n[TITLE]\nTitleCount=2\n0=a\n1=b\n[MAIN]\nCount=6\nAddFieldCount=1\n"
                           "0=good1.sor\n0_0=x\n1=missing.sor\n2=broken.sor\n3=throws.sor\n4=" +
                               good2 + "\n4_0=y\n5=" + dir.path().toStdString() + "\n");
    TLogFile log(Path("batch.log").c_str(), 0, 0);
    TBatchDataList list;
    // The log is attached before loading, since the failures are written to it during the load.
    list.Log = &log;
    const std::vector<std::string> failed = list.LoadFromFile(Path("batch.rfl"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0)->Ref->FileName, good1.c_str());
    EXPECT_EQ(list.Get(1)->Ref->FileName, good2.c_str());
    // Entry 4 of the file is now at index 1, but its field was read from key 4_0: keys follow the
    // file's numbering, not the position in the list.
    EXPECT_EQ(list.Get(1)->Fields, (std::vector<std::string>{"y"}));
    EXPECT_EQ(list.Titles, (std::vector<std::string>{"a", "b"}));
    // All four kinds of failure end up in one result, in file order and with full names.
    EXPECT_EQ(failed, (std::vector<std::string>{Path("missing.sor"), broken, throwing, dir.path().toStdString()}));
    // The log is read while `log` is still open, so its lines must have reached the file by now.
    const std::string logged = ReadText(Path("batch.log"));
    EXPECT_NE(logged.find(Path("missing.sor")), std::string::npos) << logged;
    EXPECT_NE(logged.find(throwing), std::string::npos);
}

TEST_F(BatchList, MissingListGivesAnEmptyListWithEightTitles) {
    TBatchDataList list = ThreeTraces();
    // The list held three entries, a mode and a name, and loading drops them all. The missing list
    // file itself is not among the reported names.
    EXPECT_TRUE(list.LoadFromFile(Path("none.rfl")).empty());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Titles, std::vector<std::string>(8));
    EXPECT_EQ(list.Mode, 0);
    EXPECT_EQ(list.ProtocolName, "");
    // A huge count in a short file stops at the keys there are.
    WriteText("huge.rfl", "[MAIN]\nCount=2000000000\nAddFieldCount=2000000000\n0=x.sor\n");
    // Only key 0 exists and its trace does not, so one failure comes back instead of two thousand
    // million.
    EXPECT_EQ(list.LoadFromFile(Path("huge.rfl")).size(), 1u);
}

TEST_F(BatchList, AccessorsAtTheCountActAsOutsideTheList) {
    TBatchDataList list = ThreeTraces();
    const int n = list.Count();
    // The count is the first index past the end and -1 the last before the start, the two places
    // where an off-by-one would show.
    for (int index : {n, -1}) {
        EXPECT_EQ(list.Get(index), nullptr);
        list.Delete(index);
        EXPECT_EQ(list.Count(), n);
    }
    EXPECT_EQ(list.GetTitle(list.TitleCount()), "");
    EXPECT_EQ(list.GetTitle(-1), "");
    EXPECT_EQ(list.Get(0)->GetField(list.Get(0)->FieldCount()), "");
    EXPECT_EQ(list.Get(0)->GetField(-1), "");
    list.Exchange(0, 2);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"c.sor", "b.sor", "a.sor"}));
    // After the exchange index 1 still holds b.sor, so c and a remain.
    list.Delete(1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"c.sor", "a.sor"}));

    // Copies are deep and leave titles, mode and name alone.
    TBatchDataList copy;
    copy.AssignEntries(list);
    // The source is changed after copying, in a field and inside the trace data; had the copy
    // shared either one, it would change too.
    list.Get(0)->Fields[0] = "changed";
    list.Get(0)->Ref->data->fxdParams->AW = 1;
    EXPECT_EQ(copy.Get(0)->GetField(0), "OM c.sor");
    // MakeRef stores the wavelength times ten: 1310 nm gives 13100.
    EXPECT_EQ(copy.Get(0)->Ref->data->fxdParams->AW, 13100);
    EXPECT_EQ(copy.Mode, 0);
    EXPECT_EQ(copy.Titles, std::vector<std::string>(8));
    TBatchData empty;
    // A null pointer stands for no texts given and yields four blank fields.
    empty.SetFields(nullptr);
    EXPECT_EQ(empty.Fields, std::vector<std::string>(4));
}

} // namespace
