#pragma once
// The main form's spreadsheet export: a trace's points written as a tab-separated table, and that
// table saved as a workbook through the spreadsheet driver, which lives from ExcelOpen to ExcelClose.
#include "desktop/convert/excel.h"

#include <functional>
#include <memory>
#include <string>

class TLogFile;
class TSorData;

class TSpreadsheetExport {
public:
    std::unique_ptr<TExcel> Excel; // created by ExcelOpen, deleted by ExcelClose
    TLogFile* Log = nullptr;       // not owned; nothing is logged when null
    // Shows a text in the main form's status bar.
    std::function<void(const std::string&)> ShowStatus;

    // Creates and starts the driver unless there is one; a failed start shows its error text.
    void ExcelOpen();
    // Quits and deletes the driver.
    void ExcelClose();
    // Writes the trace's table to a private temporary file of share/ and has the driver save it as
    // `target` (an ".xls" name becomes ".xlsx"). A failed step keeps the old target, shows the
    // driver's error text and logs it. True when the workbook was written.
    bool ExportToExcel(TSorData* trace, const char* target);
    // The table: "TNDP\t<points>", "#\t<distance unit>\tdB", then "<i>\t<km>\t<dB>" per point. A file
    // that cannot be written is reported (string 3102 with the path); false then.
    static bool WriteTraceTable(TSorData* trace, const char* path);
    // The workbook name of an export target.
    static std::string WorkbookName(const std::string& target);
};
