/*
 * Reads a command line as switches, values and file names, acts on it, and builds or rewrites such
 * lines. WalkTokens is the one place that holds the grammar: it moves the switch states and passes
 * each token with its role to a callback. ProcessCommandLine acts on the roles, AsksAutoStart only
 * looks for one of them, and ResolveFileNames copies the tokens back with file names changed, so
 * all three read a line alike. Port values are checked before they are stored or written to the
 * settings file.
 */
#include "desktop/app/command_line.h"

#include "common/base/cmdline.h"
#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "desktop/shell/builtin_strings.h"
#include "platform/core/paths.h"
#include "platform/ui/services.h"

#include <cstring>
#include <string>

namespace {

// Folds only A to Z, whatever the locale. The loop ends with the shorter text, so the final
// comparison is true only when both have ended: "-" does not match "-n".
bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return *a == *b;
}

// `""` carries no text: it never becomes a switch value.
bool IsEmptyToken(const char* token) {
    return !*token || std::strcmp(token, "\"\"") == 0;
}

void Refuse(const TCommandLineActions& actions, const char* what, const char* value) {
    if (actions.log)
        actions.log->Warning('M', what, value);
    std::string text = std::string(what) + " " + value;
    UiServices().MessageBox(text.c_str(), ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
}

void WritePort(const char* key, const char* value) {
    if (WritePortSetting(key, value) == TIni::kAccessDenied)
        UiServices().MessageBox(ShellString(3103).text, ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
}

} // namespace

void TCommandLineState::ResetSwitches() {
    nState = pState = sState = hState = 0;
    portName = TString();
    portSpeed = TString();
    sValue = TString();
    captionText = TString();
}

// Null, empty and names longer than 64 characters are refused, as is any blank, quote or non-ASCII
// byte. "/dev/ttyUSB0" passes; "../x" fails on the two dots.
bool IsValidPortName(const char* name) {
    if (!name || !*name || std::strlen(name) > 64 || std::strstr(name, ".."))
        return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-' || c == ':' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}

bool IsValidPortSpeed(const char* speed) {
    static const char* const kSpeeds[] = {"1200",  "2400",   "4800",   "9600",   "19200", "38400",
                                          "57600", "115200", "230400", "460800", "921600"};
    if (!speed)
        return false;
    for (const char* s : kSpeeds)
        if (std::strcmp(s, speed) == 0)
            return true;
    return false;
}

int WritePortSetting(const char* key, const char* value) {
    const std::string path = plat::JoinPath(plat::FolderPath(plat::Folder::Etc), "otdr_lumetra.ini");
    TIni ini(path.c_str());
    ini.Load();
    // port_type is written on every call, so setting only the speed selects "TCPS" as well.
    ini.WriteString("hardware", "port_type", "TCPS");
    ini.WriteString("hardware", key, value);
    return ini.Save();
}

namespace {

// Switch also covers "--". Processing ignores that role, but it is still reported because
// ResolveFileNames must put each token back into the line.
enum class TokenRole { Switch, PortName, PortSpeed, SValue, Caption, Auto, File };

// Gives each token after the program path the role the rules assign it, the switch states moving
// with them; the one reading serves processing, the /AUTO question and the resolving of names.
template <class Take> void WalkTokens(TCommandLineState& state, const char* line, Take take) {
    state.ResetSwitches();
    TCommandLine cmd(line ? line : "");
    if (!cmd.NextToken()) // the program path
        return;
    bool filesOnly = false;
    while (char* token = cmd.NextToken()) {
        if (filesOnly) {
            take(TokenRole::File, token);
            continue;
        }
        // The words after "--" are files, whatever they start with.
        if (std::strcmp(token, "--") == 0) {
            filesOnly = true;
            take(TokenRole::Switch, token);
            continue;
        }
        // Switches are tested before values, so a switch is never taken as another one's value.
        // Several can wait at once: "-n -p host 9600" gives host to the port name and 9600 to the
        // speed, because the waiting states below are tried in the order n, p, s, h.
        if (EqualNoCase(token, "-n")) {
            state.nState = 1;
            take(TokenRole::Switch, token);
            continue;
        }
        if (EqualNoCase(token, "-p")) {
            state.pState = 1;
            take(TokenRole::Switch, token);
            continue;
        }
        if (EqualNoCase(token, "-s")) {
            state.sState = 1;
            take(TokenRole::Switch, token);
            continue;
        }
        if (EqualNoCase(token, "-h")) {
            state.hState = 1;
            take(TokenRole::Switch, token);
            continue;
        }
        // An empty token leaves a waiting switch waiting; it goes on as a File token, and the next
        // non-empty one can still become the value.
        const bool empty = IsEmptyToken(token);
        if (state.nState == 1 && !empty) {
            state.nState = 2;
            take(TokenRole::PortName, token);
            continue;
        }
        if (state.pState == 1 && !empty) {
            state.pState = 2;
            take(TokenRole::PortSpeed, token);
            continue;
        }
        if (state.sState == 1 && !empty) {
            state.sState = 2;
            take(TokenRole::SValue, token);
            continue;
        }
        if (state.hState == 1 && !empty) {
            state.hState = 2;
            take(TokenRole::Caption, token);
            continue;
        }
        // Reached only when no switch waits for a value, so in "-h /AUTO" the word is a caption.
        if (EqualNoCase(token, "/AUTO")) {
            take(TokenRole::Auto, token);
            continue;
        }
        take(TokenRole::File, token);
    }
}

} // namespace

void ProcessCommandLine(TCommandLineState& state, const char* line, const TCommandLineActions& actions) {
    WalkTokens(state, line, [&](TokenRole role, const char* token) {
        switch (role) {
        case TokenRole::Switch:
            break;
        case TokenRole::PortName:
            // nState is already 2 here, so after a refusal the next token is not tried as the port
            // name; portName and the settings file keep what they had.
            if (!IsValidPortName(token)) {
                Refuse(actions, "port name refused:", token);
                break;
            }
            state.portName = TString(token);
            WritePort("port_name", token);
            if (actions.SetCheckDevice)
                actions.SetCheckDevice();
            break;
        case TokenRole::PortSpeed:
            if (!IsValidPortSpeed(token)) {
                Refuse(actions, "port speed refused:", token);
                break;
            }
            state.portSpeed = TString(token);
            WritePort("port_speed", token);
            break;
        case TokenRole::SValue:
            state.sValue = TString(token);
            break;
        case TokenRole::Caption:
            state.captionText = TString(token);
            if (actions.SetCaption)
                actions.SetCaption((std::string("OTDR ") + token).c_str());
            break;
        case TokenRole::Auto:
            if (!actions.keepMode)
                state.autoStart = 1;
            break;
        case TokenRole::File:
            // Nothing to open behind an empty pair of quotes.
            if (!IsEmptyToken(token) && actions.OpenTraceFile)
                actions.OpenTraceFile(token);
            break;
        }
    });
}

bool AsksAutoStart(const char* line) {
    TCommandLineState state;
    bool asks = false;
    // Walks with a state of its own and stores nothing, so asking changes neither the form's
    // switches nor the settings.
    WalkTokens(state, line, [&](TokenRole role, const char*) { asks = asks || role == TokenRole::Auto; });
    return asks;
}

std::string ResolveFileNames(const char* line, const std::string& folder) {
    TCommandLine cmd(line ? line : "");
    // Takes only the program path; WalkTokens reads the line again from the start and skips that
    // token itself.
    const char* program = cmd.NextToken();
    if (!program)
        return {};
    std::string out = program;
    TCommandLineState state;
    WalkTokens(state, line, [&](TokenRole role, const char* token) {
        std::string word = token;
        if (role == TokenRole::File && !IsEmptyToken(token)) {
            std::string bare = word;
            if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"')
                bare = bare.substr(1, bare.size() - 2);
            // With folder /data, a.sor becomes /data/a.sor. Absolute names, and every name when
            // folder is empty, keep their original token with its quotes.
            if (!bare.empty() && bare.front() != '/' && !folder.empty()) {
                bare = plat::JoinPath(folder, bare);
                word = bare.find(' ') != std::string::npos ? '"' + bare + '"' : bare;
            }
        }
        out += ' ';
        out += word;
    });
    return out;
}

bool HasCommandLineArguments(const char* line) {
    TCommandLine cmd(line ? line : "");
    // The first call consumes the program path; a switch alone already counts as an argument.
    return cmd.NextToken() && cmd.NextToken();
}

std::string CommandLineFromArgs(int argc, const char* const* argv) {
    std::string line;
    // A null entry is treated as an empty one: otdr, null and a b give otdr "" "a b".
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (i)
            line += ' ';
        if (arg.empty() || arg.find(' ') != std::string::npos)
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}
