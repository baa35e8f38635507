#pragma once
// The program's command line: switches for the instrument port (-n name, -p speed), -s, -h caption,
// /AUTO, and file names to open. The same rules serve the program's own command line and every
// command line that a later start hands over.
#include "common/base/tstring.h"

#include <cstdint>
#include <functional>
#include <string>

class TLogFile;

class TCommandLineState {
public:
    // Per value switch: 0 no value expected, 1 the next argument is the value, 2 the value was taken.
    int32_t nState = 0;
    int32_t pState = 0;
    int32_t sState = 0;
    int32_t hState = 0;
    TString portName;
    TString portSpeed;
    TString sValue;
    TString captionText;
    int32_t autoStart = 0; // set by /AUTO; kept for the life of the form

    // Forgets the switch states and their texts; the automatic-start flag stays.
    void ResetSwitches();
};

struct TCommandLineActions {
    std::function<void(const char* fileName)> OpenTraceFile;
    std::function<void(const char* caption)> SetCaption; // the whole caption, "OTDR <text>"
    std::function<void()> SetCheckDevice;                // -n was taken: connect at the next start
    TLogFile* log = nullptr;
    // A command line handed over by a later start: it opens files and sets texts, but /AUTO leaves
    // the running program's mode as it is.
    bool keepMode = false;
};

// Port names are short runs of letters, digits and ". _ - : /", without "..".
bool IsValidPortName(const char* name);
// One of the serial speeds the port dialog offers.
bool IsValidPortSpeed(const char* speed);

// Writes [hardware] port_type "TCPS" and `key` = `value` into etc/otdr_lumetra.ini. The result of
// TIni::Save (0 written, 4 write-protected, 1 other failure).
int WritePortSetting(const char* key, const char* value);

// Interprets one command line whose first token is the program path. Switch states start afresh
// on every call, so a switch left open by one command line takes nothing from the next.
void ProcessCommandLine(TCommandLineState& state, const char* line, const TCommandLineActions& actions);

// True when the rules read an /AUTO switch in the line.
bool AsksAutoStart(const char* line);

// The line with each relative file name made absolute below `folder` (quoted where it holds a
// blank); switches, their values and absolute names stay as they are.
std::string ResolveFileNames(const char* line, const std::string& folder);

// True when the line holds a token after the program path.
bool HasCommandLineArguments(const char* line);

// Joins the arguments into one line the tokenizer splits back the same way: an argument with a
// blank, or an empty one, goes in double quotes.
std::string CommandLineFromArgs(int argc, const char* const* argv);
