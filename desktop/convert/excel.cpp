/*
 * Turns a tab-separated text file into an .xlsx file in two steps that share the rows held in
 * memory: OpenBook splits the text into cells, SaveBookAs writes them to a single worksheet
 * through libxlsxwriter. Two flags guard the order: opening needs Start first, saving needs both a
 * running driver and an open book. Each refusal or failure goes through Fail, which keeps the
 * message for the caller.
 */
#include "desktop/convert/excel.h"

#include "platform/core/replace_file.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A cell whose whole text is a number becomes a number cell.
bool AsNumber(const std::string& text, double& value) {
    // The parse must use up the whole text, so "12.5" is a number while "12.5 km" and " 12" stay
    // text. from_chars also accepts "inf" and "nan", which the finite test sends back to text.
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

} // namespace

bool TExcel::Fail(const std::string& text) {
    lastError_ = text;
    return false;
}

bool TExcel::Start(bool visible) {
    visible_ = visible;
    running_ = true;
    return true;
}

bool TExcel::OpenBook(const std::string& path) {
    if (!running_)
        return Fail("Error while opening Excel book " + path + ": Excel is not running.");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail("Error while opening Excel book " + path);
    std::vector<std::vector<std::string>> rows;
    // An empty line still gives a row with one empty cell, so row numbers in the sheet match line
    // numbers in the file.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> cells;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(line.substr(start, tab - start));
        // The rest after the last tab is a cell too: "a\tb" gives two cells, and "a\t" gives "a"
        // and an empty one.
        cells.push_back(line.substr(start));
        rows.push_back(std::move(cells));
        if (rows.size() > LXW_ROW_MAX)
            return Fail("Error while opening Excel book " + path);
    }
    if (in.bad())
        return Fail("Error while opening Excel book " + path);
    // Replaced only after the whole file was read, so a failed open leaves the earlier book as it
    // was.
    rows_ = std::move(rows);
    bookOpen_ = true;
    return true;
}

bool TExcel::SaveBookAs(const std::string& path) {
    const std::string failure = "Error while saving Excel book";
    if (!running_ || !bookOpen_ || path.empty())
        return Fail(failure);
    // The book and the system's reason: the user has to know which file failed and what to change.
    auto failed = [&](const std::string& reason) {
        return Fail(failure + " " + path + (reason.empty() ? std::string() : ": " + reason));
    };
    // Written beside the book and put in place when whole: a failed export keeps the old file.
    plat::TFileReplacement file(path);
    if (!file.IsOpen()) {
        file.Commit();
        return failed(file.Reason());
    }
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE; // rows go out in order; a long trace needs no memory for them
    lxw_workbook* book = workbook_new_opt(file.Temporary().c_str(), &options);
    lxw_worksheet* sheet = book ? workbook_add_worksheet(book, nullptr) : nullptr;
    bool ok = sheet != nullptr;
    for (size_t r = 0; ok && r < rows_.size(); ++r) {
        for (size_t c = 0; ok && c < rows_[r].size(); ++c) {
            // Checked before the cast below, since lxw_col_t is narrower than size_t and a large
            // index would wrap to a wrong column.
            if (c >= LXW_COL_MAX) {
                ok = false;
                break;
            }
            const std::string& cell = rows_[r][c];
            const auto row = static_cast<lxw_row_t>(r);
            const auto col = static_cast<lxw_col_t>(c);
            double number = 0;
            if (AsNumber(cell, number))
                ok = worksheet_write_number(sheet, row, col, number, nullptr) == LXW_NO_ERROR;
            else if (!cell.empty())
                ok = worksheet_write_string(sheet, row, col, cell.c_str(), nullptr) == LXW_NO_ERROR;
        }
    }
    std::string reason = !sheet ? "the workbook could not be made"
                         : ok   ? ""
                                : "the table does not fit a worksheet";
    if (book) {
        // Cleared so that a value left by an earlier call is not taken for the reason of this
        // close. The close also runs after a failed cell, because it frees the workbook.
        errno = 0;
        const lxw_error closed = workbook_close(book);
        if (closed != LXW_NO_ERROR && ok) {
            ok = false;
            reason = errno != 0 ? std::strerror(errno) : lxw_strerror(closed);
        }
    }
    // Marks the replacement as failed so that Commit does not put an incomplete workbook in place.
    // EIO is only a marker here; the message uses the reason gathered above.
    if (!ok)
        file.Fail(EIO);
    if (file.Commit() != 0)
        return failed(ok ? file.Reason() : reason);
    return true;
}

bool TExcel::CloseBook() {
    if (!bookOpen_)
        return Fail("Error while closing Excel book");
    rows_.clear();
    bookOpen_ = false;
    return true;
}

bool TExcel::Quit() {
    if (!running_)
        return Fail("Error while closing Excel application");
    running_ = false;
    return true;
}
