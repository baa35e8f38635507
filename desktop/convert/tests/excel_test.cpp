// The spreadsheet driver and the main form's spreadsheet export: the trace table, the workbook read
// back from its zip container, and failures that keep the old file.
#include "common/base/logfile.h"
#include "desktop/convert/excel.h"
#include "desktop/convert/spreadsheet_export.h"
#include "desktop/convert/tests/convert_fixture.h"
#include "desktop/convert/tests/zip_member.h"
#include "desktop/painters/tests/test_traces.h"

#include <regex>

namespace fs = std::filesystem;

namespace {

// The numbers of a worksheet by cell ("B3" -> 0.5); text cells are left out.
std::map<std::string, double> NumberCells(const std::string& sheet) {
    std::map<std::string, double> out;
    // Only a cell with a bare reference and an optional style number matches. A text cell carries
    // a further type attribute, which breaks the match, so it never reaches std::stod.
    const std::regex cell(R"re(<c r="([A-Z]+[0-9]+)"(?: s="[0-9]+")?><v>([^<]*)</v></c>)re");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), cell); it != std::sregex_iterator(); ++it)
        out[(*it)[1]] = std::stod((*it)[2]);
    return out;
}

// Keeps each error as one line, "severity text detail", so that a test can compare the whole log
// with a list of strings.
class TRecordingLog : public TLogFile {
public:
    std::vector<std::string> lines;
    TRecordingLog() : TLogFile(nullptr, 0, 0) {}
    void Error(char s, const char* t, const char* d) override {
        lines.push_back(std::string(1, s) + " " + t + " " + d);
    }
};

} // namespace

class ExcelTest : public ConvertTest {};

// Walks the driver through its states: before Start, started without a book, with a book, and
// after Quit. The order matters, because the same call fails with a different text depending on
// the state it meets.
TEST_F(ExcelTest, OperationsAndTheirErrorTexts) {
    TExcel excel;
    const std::string table = (root / "t.txt").string();
    EXPECT_FALSE(excel.OpenBook(table));
    EXPECT_EQ(excel.LastError(), "Error while opening Excel book " + table + ": Excel is not running.");
    EXPECT_FALSE(excel.Quit());
    EXPECT_EQ(excel.LastError(), "Error while closing Excel application");
    ASSERT_TRUE(excel.Start(false));
    EXPECT_FALSE(excel.OpenBook(table));
    EXPECT_EQ(excel.LastError(), "Error while opening Excel book " + table);
    EXPECT_TRUE(excel.IsRunning());
    EXPECT_FALSE(excel.SaveBookAs((root / "t.xlsx").string()));
    EXPECT_EQ(excel.LastError(), "Error while saving Excel book");
    EXPECT_FALSE(excel.CloseBook());
    EXPECT_EQ(excel.LastError(), "Error while closing Excel book");
    // A success leaves the last error as it was.
    Write(table, "1\t2\n");
    // The last error still reads as the failed CloseBook left it, so callers must look at the
    // returned value and not at the text to learn whether a call worked.
    EXPECT_TRUE(excel.OpenBook(table));
    EXPECT_EQ(excel.LastError(), "Error while closing Excel book");
    EXPECT_TRUE(excel.CloseBook());
    EXPECT_TRUE(excel.Quit());
    EXPECT_FALSE(excel.IsRunning());
}

TEST_F(ExcelTest, ThreePointTraceBecomesTableAndWorkbook) {
    // The formula gives the levels -0.25, -1.75 and -3.25, which have exact binary values and can
    // be compared without a tolerance in the workbook.
    auto trace = test_traces::MakeTrace(3, 0.5, [](int32_t i) { return -1.5 * i - 0.25; });
    const std::string table = (root / "t.txt").string();
    ASSERT_TRUE(TSpreadsheetExport::WriteTraceTable(trace.get(), table.c_str()));
    // Repeats the distance formula with the six decimals of "%lf", because the table is compared
    // as text, character by character.
    auto km = [&](int32_t i) {
        char b[32];
        std::snprintf(b, sizeof(b), "%lf",
                      299792.5 / (trace->fxdParams->GI * 1e-5) *
                          (trace->fxdParams->PointToTime(i) - trace->genParams->UO) * 1e-10);
        return std::string(b);
    };
    EXPECT_EQ(Read(table), "TNDP\t3\n#\tkm\tdB\n0\t" + km(0) + "\t-0.250000\n1\t" + km(1) +
                               "\t-1.750000\n2\t" + km(2) + "\t-3.250000\n");

    TSpreadsheetExport exporter;
    exporter.ExcelOpen();
    ASSERT_TRUE(exporter.Excel);
    const std::string target = (root / "trace.xls").string();
    ASSERT_TRUE(exporter.ExportToExcel(trace.get(), target.c_str()));
    // The exporter writes the xlsx format and completes the name to match: a request for trace.xls
    // produces trace.xlsx, and nothing appears under the requested name.
    const std::string book = target + "x";
    ASSERT_TRUE(fs::exists(book));
    EXPECT_FALSE(fs::exists(target));
    const auto numbers = NumberCells(ZipMember(book, "xl/worksheets/sheet1.xml"));
    EXPECT_EQ(numbers.at("B1"), 3);
    // Row 1 holds the point count and row 2 the headings, so point i stands in row i + 3: A5 is
    // the index of point 2, B4 the distance of point 1 and C5 the level of point 2.
    EXPECT_EQ(numbers.at("A5"), 2);
    EXPECT_NEAR(numbers.at("B4"), std::stod(km(1)), 1e-6);
    EXPECT_EQ(numbers.at("C5"), -3.25);
    EXPECT_EQ(numbers.count("A1"), 0u); // "TNDP" is text
    // The point count in B1 and three points of three columns each.
    EXPECT_EQ(numbers.size(), 1u + 9u);
    // The table went through a private file of share/, removed afterwards.
    EXPECT_TRUE(ShareTemporaries().empty());
    exporter.ExcelClose();
    EXPECT_FALSE(exporter.Excel);
}

TEST_F(ExcelTest, FailedSaveKeepsTheOldFile) {
    const std::string target = (root / "trace.xlsx").string();
    Write(target, "old");

    // A table wider than any worksheet fails in the middle of the write.
    TExcel excel;
    excel.Start(false);
    const std::string table = (root / "wide.txt").string();
    // 16384 tabs put the "1" into column 16385, one past the last column an xlsx worksheet can
    // have. Opening the table still works; the limit shows up only on saving.
    Write(table, std::string(16384, '\t') + "1\n");
    ASSERT_TRUE(excel.OpenBook(table));
    EXPECT_FALSE(excel.SaveBookAs(target));
    EXPECT_EQ(excel.LastError(),
              "Error while saving Excel book " + target + ": the table does not fit a worksheet");
    EXPECT_EQ(Read(target), "old");
    // A save that breaks off must also remove its temporary file, which would stand next to the
    // target under a name starting with '~'.
    for (const auto& e : fs::directory_iterator(root)) // nothing left beside it
        EXPECT_NE(e.path().filename().string().front(), '~') << e.path();
}

TEST_F(ExcelTest, ExportToReadOnlyFolderKeepsTheOldFileAndReportsIt) {
    auto trace = test_traces::MakeTrace(3, 0.5, [](int32_t) { return 0.0; });
    TSpreadsheetExport exporter;
    TRecordingLog log;
    std::vector<std::string> status;
    exporter.Log = &log;
    exporter.ShowStatus = [&](const std::string& s) { status.push_back(s); };
    exporter.ExcelOpen();
    fs::create_directory(root / "locked");
    const std::string locked = (root / "locked" / "trace.xlsx").string();
    Write(locked, "old");
    // Without write permission on the folder no new file can be created in it, although the old
    // one can still be read.
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // The super-user passes permission checks whatever the mode bits say, so the export would
    // succeed. The mode is put back before the skip, since the folder's content could not be
    // deleted otherwise.
    if (::access((root / "locked").c_str(), W_OK) == 0) {
        fs::permissions(root / "locked", fs::perms::owner_all);
        GTEST_SKIP() << "running as the super-user: a folder cannot be made read-only";
    }
    EXPECT_FALSE(exporter.ExportToExcel(trace.get(), locked.c_str()));
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_EQ(Read(locked), "old");
    const std::string text = "Error while saving Excel book " + locked + ": Permission denied";
    // One failure gives exactly one status text and one log line; the log line adds the severity
    // letter and the target path.
    EXPECT_EQ(status, std::vector<std::string>{text});
    EXPECT_EQ(log.lines, std::vector<std::string>{"M " + text + " " + locked});
}

TEST_F(ExcelTest, UnwritableTableIsReported) {
    auto trace = test_traces::MakeTrace(3, 0.5, [](int32_t) { return 0.0; });
    const std::string path = (root / "missing" / "t.txt").string();
    // Queues the answer to the message box, which the scripted services record instead of showing
    // it.
    ui.messageAnswers = {IDOK};
    EXPECT_FALSE(TSpreadsheetExport::WriteTraceTable(trace.get(), path.c_str()));
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, path + " - Error writing file.\nNo such file or directory");
    EXPECT_EQ(ui.calls[0].caption, "Error!");
    // The box is modal for the whole task, and its text carries the path and the system's reason.
    EXPECT_EQ(ui.calls[0].flags, MB_ICONERROR | MB_TASKMODAL);
}
