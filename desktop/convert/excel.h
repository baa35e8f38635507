#pragma once
// The spreadsheet driver: the operations of a spreadsheet application (start, open a book, save it
// under another name, close it, quit), each reporting success and keeping the text of its last
// failure. No spreadsheet application runs here: a "book" is a tab-separated table, and saving writes
// it as an .xlsx workbook (numbers as numbers) through a temporary file renamed into place.
#include <string>
#include <vector>

class TExcel {
public:
    TExcel() = default;

    bool Start(bool visible);
    // Reads the tab-separated table at `path` as the open book.
    bool OpenBook(const std::string& path);
    // Writes the open book to `path` as a workbook; an existing file stays as it was on failure.
    bool SaveBookAs(const std::string& path);
    bool CloseBook();
    bool Quit();
    bool IsRunning() const { return running_; }
    bool IsBookOpen() const { return bookOpen_; }
    // The message of the last failed operation; a success leaves it as it was.
    const std::string& LastError() const { return lastError_; }

private:
    bool Fail(const std::string& text);

    bool running_ = false;
    bool visible_ = false;
    bool bookOpen_ = false;
    std::string lastError_;
    std::vector<std::vector<std::string>> rows_; // the open book
};
