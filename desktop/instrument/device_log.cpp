/*
 * Sends the instrument control's lines to the module manager's log, marked 'D'; without a manager
 * or log they are dropped, and a null detail becomes an empty string.
 */
#include "desktop/instrument/device_log.h"

#include "common/base/logfile.h"
#include "desktop/modules/modules.h"

TLogFile* DeviceLog() {
    TModules* modules = ProgramModules();
    return modules && modules->ModuleDll ? modules->ModuleDll->Log : nullptr;
}

void DeviceLogMessage(const char* text, const char* detail) {
    if (TLogFile* log = DeviceLog())
        log->Message('D', text, detail ? detail : "");
}

void DeviceLogWarning(const char* text, const char* detail) {
    if (TLogFile* log = DeviceLog())
        log->Warning('D', text, detail ? detail : "");
}
