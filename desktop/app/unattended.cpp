/*
 * Answers message boxes and choosers when no user is there: Note logs each request if there is a
 * log, a fixed declining answer is returned, and modal dialogs go on to the wrapped service.
 */
#include "desktop/app/unattended.h"

#include "common/base/logfile.h"

#include <string>

void TUnattendedUiServices::Note(const char* what, const char* text) {
    if (log_)
        log_->Error('M', what, text ? text : "");
}

int TUnattendedUiServices::MessageBox(const char* text, const char* caption, uint32_t flags) {
    Note("unattended, not asked:", (std::string(caption ? caption : "") + ": " + (text ? text : "")).c_str());
    // The low four bits hold the button set, the higher ones the icon and default button: 0x24,
    // yes/no with a question icon, masks to 4 and gives IDNO.
    switch (flags & 0x0F) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDNO;
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
        return IDCANCEL;
    case MB_ABORTRETRYIGNORE:
        // This set has neither No nor Cancel; Ignore neither aborts nor asks for another try.
        return IDIGNORE;
    default:
        return IDOK;
    }
}

bool TUnattendedUiServices::ChooseColor(TColor initial, TColor* chosen) {
    (void)initial;
    (void)chosen;
    Note("unattended, no colour chosen", "");
    return false;
}

bool TUnattendedUiServices::ChooseFile(TFileChooser& request) {
    Note("unattended, no file chosen:", request.title.c_str());
    return false;
}

bool TUnattendedUiServices::ChooseFolder(const char* title, const std::string& initial, std::string* chosen) {
    (void)initial;
    (void)chosen;
    Note("unattended, no folder chosen:", title);
    return false;
}

int TUnattendedUiServices::ExecDialog(QDialog& dialog) {
    return shown_.ExecDialog(dialog);
}
