/*
 * Exports a trace in two stages: WriteTraceTable writes its points as text to a temporary file,
 * then the driver reads that file back and saves it as a workbook. ExcelOpen must come before
 * ExportToExcel, which returns false without a driver. Errors in writing the table appear in a
 * message box, errors from the driver in the status bar and the log.
 */
#include "desktop/convert/spreadsheet_export.h"

#include "common/base/logfile.h"
#include "common/trace/sordata.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/tracelist/reflist.h"
#include "platform/core/paths.h"
#include "platform/core/replace_file.h"
#include "platform/ui/services.h"

#include <QDir>
#include <QTemporaryFile>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <unistd.h>

namespace {

// to_chars ignores the locale, so the decimal mark is a point and AsNumber can read the value
// back: 1.5 becomes "1.500000". A value too long for the buffer adds nothing, leaving an empty
// cell.
void AppendFixed(std::string& out, double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, 6);
    out.append(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

void ReportWriteError(const std::string& path, const std::string& reason = "") {
    std::string text = path + " - " + ShellString(3102).c_str();
    if (!reason.empty())
        text += "\n" + reason;
    UiServices().MessageBox(text.c_str(), ShellString(3001).c_str(), MB_ICONERROR | MB_TASKMODAL);
}

// The distance unit a trace names (its UD) and how many of it make a kilometre; a name no unit goes
// by gives kilometres, headed so.
struct TDistanceColumn {
    std::string heading;
    double perKm = 1.0;
};

TDistanceColumn DistanceColumn(const TSorData* trace) {
    std::string code = trace->fxdParams->UD.c_str() ? trace->fxdParams->UD.c_str() : "";
    // Trailing blanks are dropped before the exact, case-sensitive match, so "mt " finds "mt". A
    // location of 2 km then becomes 2000 in the table, or about 6561.68 for "ft".
    while (!code.empty() && code.back() == ' ')
        code.pop_back();
    static const struct {
        const char* code;
        double perKm;
    } kUnits[] = {{"km", 1.0}, {"mt", 1000.0}, {"ft", 1000.0 / 0.3048}, {"kf", 1.0 / 0.3048}, {"mi", 1.0 / 1.609344}};
    for (const auto& u : kUnits)
        if (code == u.code)
            return {code, u.perKm};
    return {"km", 1.0};
}

} // namespace

void TSpreadsheetExport::ExcelOpen() {
    if (Excel)
        return;
    Excel = std::make_unique<TExcel>();
    if (!Excel->Start(false) && ShowStatus)
        ShowStatus(Excel->LastError());
}

void TSpreadsheetExport::ExcelClose() {
    if (!Excel)
        return;
    Excel->Quit();
    Excel.reset();
}

std::string TSpreadsheetExport::WorkbookName(const std::string& target) {
    std::string ext = target.size() >= 4 ? target.substr(target.size() - 4) : std::string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "a.xls" becomes "a.xlsx", and "A.XLS" becomes "A.XLSx". A name already ending in ".xlsx" is
    // kept, since its last four characters are "xlsx".
    return ext == ".xls" ? target + "x" : target;
}

bool TSpreadsheetExport::WriteTraceTable(TSorData* trace, const char* path) {
    if (!trace)
        return false;
    const std::string name = path ? path : "";
    plat::TFileReplacement file(name);
    bool ok = file.IsOpen();
    if (ok) {
        const int32_t count = trace->dataPts->GetPointCount();
        // The distances in the unit the heading names.
        const TDistanceColumn distance = DistanceColumn(trace);
        std::string text = "TNDP\t" + std::to_string(count) + "\n#\t" + distance.heading + "\tdB\n";
        // After a failed write, ok stays false, which ends the point loop and skips later writes.
        // Text goes out in pieces of about 1 MiB, so memory use does not grow with the trace.
        auto flush = [&] {
            ok = ok && file.Write(text.data(), text.size()) == 0;
            text.clear();
        };
        for (int32_t i = 0; i < count && ok; ++i) {
            text += std::to_string(i);
            text += '\t';
            AppendFixed(text, trace->LocationKm(trace->fxdParams->PointToTime(i)) * distance.perKm);
            text += '\t';
            AppendFixed(text, trace->dataPts->GetPoint(i));
            text += '\n';
            if (text.size() >= (1u << 20))
                flush();
        }
        flush();
    }
    // A write that failed on the way is reported like a file that could not be made.
    ok = file.Commit() == 0;
    if (!ok)
        ReportWriteError(name, file.Reason());
    return ok;
}

bool TSpreadsheetExport::ExportToExcel(TSorData* trace, const char* target) {
    const QString share = QString::fromLocal8Bit(plat::FolderPath(plat::Folder::Share).c_str());
    QDir().mkpath(share);
    // A private table of a name no other start of the program can take; removed when done.
    QTemporaryFile table(share + QStringLiteral("/~%1-XXXXXX.txt").arg(::getpid()));
    if (!table.open()) {
        ReportWriteError(table.fileTemplate().toLocal8Bit().toStdString());
        return false;
    }
    const std::string tablePath = table.fileName().toLocal8Bit().toStdString();
    if (!WriteTraceTable(trace, tablePath.c_str()) || !Excel)
        return false;
    const std::string book = WorkbookName(target ? target : "");
    // The table has two heading lines before the points, so the worksheet's row limit is reached
    // two points earlier. A null target gives an empty name, which SaveBookAs refuses.
    const bool ok = Excel->OpenBook(tablePath) && Excel->SaveBookAs(book);
    // Closed after a failed save too. Without the test, CloseBook would fail when no book was
    // opened and overwrite the error text reported below.
    if (Excel->IsBookOpen())
        Excel->CloseBook();
    if (!ok) {
        if (Log)
            Log->Error('M', Excel->LastError().c_str(), book.c_str());
        if (ShowStatus)
            ShowStatus(Excel->LastError());
    }
    return ok;
}
