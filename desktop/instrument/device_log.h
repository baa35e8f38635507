#pragma once
// Lines of the instrument control in the program's log (the module manager's), when there is one.
class TLogFile;

TLogFile* DeviceLog();
void DeviceLogMessage(const char* text, const char* detail);
void DeviceLogWarning(const char* text, const char* detail);
