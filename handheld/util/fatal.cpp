/*
 * Joins the condition, file and line into one report and passes it to the platform's fatal exit;
 * null texts read as empty.
 */
#include "handheld/util/fatal.h"

#include "platform/ce/alerts.h"
#include "platform/core/cp1251.h"

#include <string>

void ReportFatalError(const char* condition, const char* file, int line) {
    std::string text = condition ? condition : "";
    text += "\nFile: ";
    text += file ? file : "";
    text += "\nLine: " + std::to_string(line) + "\nApplication will be closed";
    plat::ce::FatalExit(plat::Cp1251ToUtf16(text), u"Unrecoverable error");
}
