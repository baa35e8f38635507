#pragma once
// The program's boxes and choosers while it runs unattended (/AUTO): nobody is there to answer, so each
// question is written to the log and declined without showing; modal windows that close by themselves
// (the connection window) still run through the service that was in force.
#include "platform/ui/services.h"

class TLogFile;

class TUnattendedUiServices : public TUiServices {
public:
    // `log` may be null; `shown` runs the modal windows.
    TUnattendedUiServices(TLogFile* log, TUiServices& shown) : log_(log), shown_(shown) {}
    void SetLog(TLogFile* log) { log_ = log; }

    // IDNO where offered, else IDCANCEL, else IDOK: the answer that changes nothing.
    int MessageBox(const char* text, const char* caption, uint32_t flags) override;
    bool ChooseColor(TColor initial, TColor* chosen) override;
    bool ChooseFile(TFileChooser& request) override;
    bool ChooseFolder(const char* title, const std::string& initial, std::string* chosen) override;
    int ExecDialog(QDialog& dialog) override;

private:
    void Note(const char* what, const char* text);
    TLogFile* log_;
    TUiServices& shown_;
};
