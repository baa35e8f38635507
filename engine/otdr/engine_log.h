#pragma once
// Lines of the engine in the host's log; the log may be absent.
#include "common/base/logfile.h"

#include <string>

namespace engine {

inline void LogError(TLogFile* log, char source, const std::string& text, const std::string& detail) {
    if (log)
        log->Error(source, text.c_str(), detail.c_str());
}
inline void LogMessage(TLogFile* log, char source, const std::string& text, const std::string& detail) {
    if (log)
        log->Message(source, text.c_str(), detail.c_str());
}

} // namespace engine
