// nsishost: runs an installer script's plug-in calls without the installer. Plug-ins are loaded by name
// from the program's lib/; the page they act on has no window (platform/nsis) and is printed instead.
//
// Script lines (one per line; "#" or ";" starts a comment; arguments may be quoted; a backslash is a
// plain character, $\" a quote, $\n $\r $\t control characters, $$ a dollar; ${NAME} is a define from -D,
// else from !define, else an environment variable; $HWNDPARENT is the main window's handle):
//   !define NAME "value"            a define, unless -D gave one
//   Label HANDLE "text" [hidden]    a label of the page          (controls take the handle as their id)
//   ProgressBar HANDLE [hidden]     a progress bar
//   Button HANDLE "text" [hidden]   a button (the Next button, id 1, is there from the start)
//   plugin::Export arg...           calls the export; the first argument is on top of the stack (only a
//                                   library of lib/ that lists its installer entries is a plug-in, and
//                                   only those entries are called)
//   Pop ["expected"]                pops a result (and checks it)
//   Sleep MS                        pauses
//   Expect text H "text" | visible H 0|1 | enabled H 0|1 | pos H N | posted ID | box "part of the text"
//                                   waits (up to the time-out) until the page shows it; an error box
//                                   it does not wait for ends the wait at once (the run stopped)
//   Timeout MS                      the Expect time-out from here on (10000)
//   Echo text...                    prints the text
// Numbers out of their range are refused like words; no expanded text passes 64 KiB; a UTF-8 byte-order
// mark before the first line is skipped. The page goes to stdout, what did not hold to stderr.
// Exit 0 when every line held; 1 with the line that did not; 2 for a script that cannot be read (only
// a regular file of at most 4 MiB is read). Every payload file the script names (the files the handheld
// install copies) is checked before its first line runs: one that cannot be copied whole ends the run at once.
#include "installer/rapibridge/checked_files.h"
#include "platform/core/cli.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"
#include "platform/nsis/nsis.h"
#include "platform/nsis/page.h"
#include "platform/nsis/plugin_entries.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr nsis::Hwnd kMainWindow = 1000, kNextButton = 1001;

std::mutex gOut;

// What the page shows holds names and values from the script, its defines and the files: shown, never raw.
void Print(const std::string& raw, std::FILE* to = stdout) {
    const std::string line = plat::cli::ShownLines(raw);
    std::lock_guard<std::mutex> lock(gOut);
    std::fwrite(line.data(), 1, line.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// No expanded text may grow past this: a chain of defines that double each other would take all memory.
constexpr size_t kMaxExpansion = 65536;

struct Failure {
    std::string message;
};

// The installer's string size: each text on the plug-in stack holds this many bytes with its terminator.
constexpr int kStringSize = 1024;

// Why `text` cannot go on the plug-in stack whole, or empty when it can.
std::string TooLongForTheStack(const std::string& text) {
    if (text.size() < static_cast<size_t>(kStringSize))
        return {};
    return "is " + std::to_string(text.size()) + " bytes long, more than the " + std::to_string(kStringSize - 1) +
           " a text on the plug-in stack holds";
}

// Splits a line into words; quoted words keep their spaces. Paths keep their backslashes.
std::vector<std::string> Words(const std::string& line) {
    auto escape = [&](size_t& i, std::string& w) {
        // $\" $\n $\r $\t
        if (line.compare(i, 2, "$\\") == 0 && i + 2 < line.size()) {
            const char c = line[i + 2];
            if (c == '"' || c == 'n' || c == 'r' || c == 't') {
                w += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : '"';
                i += 3;
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (escape(i, w))
                    continue;
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                w += c;
            }
            if (!closed)
                throw Failure{"a quote is not closed"};
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                if (!escape(i, w))
                    w += line[i++];
        }
        out.push_back(w);
    }
    return out;
}

std::string Expand(const std::string& word, const std::map<std::string, std::string>& defines) {
    std::string out;
    for (size_t i = 0; i < word.size();) {
        if (word.compare(i, 2, "$$") == 0) {
            out += '$';
            i += 2;
        } else if (word.compare(i, 11, "$HWNDPARENT") == 0) {
            out += std::to_string(kMainWindow);
            i += 11;
        } else if (word.compare(i, 2, "${") == 0) {
            const size_t end = word.find('}', i);
            if (end == std::string::npos)
                throw Failure{"\"${\" without \"}\""};
            const std::string name = word.substr(i + 2, end - i - 2);
            auto it = defines.find(name);
            const char* env = std::getenv(name.c_str());
            if (it == defines.end() && !env)
                throw Failure{"nothing defines ${" + name + "}"};
            const size_t size = it != defines.end() ? it->second.size() : std::strlen(env);
            if (out.size() + size > kMaxExpansion)
                throw Failure{"${" + name + "} makes a text of more than " + std::to_string(kMaxExpansion) + " bytes"};
            out += it != defines.end() ? it->second : std::string(env);
            i = end + 1;
        } else {
            out += word[i++];
        }
    }
    return out;
}

// A whole decimal number from `min` to `max`; anything else is refused with the range.
long long Number(const std::string& text, long long min, long long max) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno == ERANGE || v < min || v > max)
        throw Failure{"\"" + text + "\" is not a number from " + std::to_string(min) + " to " + std::to_string(max)};
    return v;
}

constexpr long long kMaxInt = std::numeric_limits<int32_t>::max();
constexpr long long kMaxHandle = std::numeric_limits<nsis::Hwnd>::max();

std::string Describe(const nsis::PageEvent& e) {
    return "page: " + e.what;
}

class Host {
public:
    ~Host() {
        // Unloading stops what the plug-ins still run.
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
            plat::UnloadModule(it->second);
    }

    void Run(const std::vector<std::string>& words) {
        const std::string& head = words[0];
        const size_t colons = head.find("::");
        if (colons != std::string::npos)
            return Call(head.substr(0, colons), head.substr(colons + 2), {words.begin() + 1, words.end()});
        if (head == "Label" || head == "ProgressBar" || head == "Button")
            return AddControl(words);
        if (head == "Pop") {
            auto v = stack_.Pop();
            if (!v)
                throw Failure{"the stack is empty"};
            Print("pop: " + *v);
            if (words.size() > 1 && *v != words[1])
                throw Failure{"popped \"" + *v + "\", expected \"" + words[1] + "\""};
            return;
        }
        if (head == "Sleep" && words.size() == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(Number(words[1], 0, kMaxInt)));
            return;
        }
        if (head == "Timeout" && words.size() == 2) {
            timeoutMs_ = static_cast<int>(Number(words[1], 0, kMaxInt));
            return;
        }
        if (head == "Echo") {
            std::string text;
            for (size_t i = 1; i < words.size(); ++i)
                text += (i > 1 ? " " : "") + words[i];
            Print(text);
            return;
        }
        if (head == "Expect" && words.size() >= 3)
            return Expect(words);
        throw Failure{"unknown line \"" + head + "\""};
    }

    void PrintPage() const {
        Print("page:");
        for (const auto& c : nsis::ThePage().Controls()) {
            const char* kind = c.kind == nsis::ControlKind::Window        ? "window"
                               : c.kind == nsis::ControlKind::Label       ? "label"
                               : c.kind == nsis::ControlKind::ProgressBar ? "progress"
                                                                          : "button";
            std::string line = "  " + std::to_string(c.handle) + " " + kind + " id " + std::to_string(c.id) + " \"" +
                               c.text + "\"" + ((c.style & nsis::WS_VISIBLE) ? " visible" : " hidden") +
                               ((c.style & nsis::WS_DISABLED) ? " disabled" : " enabled");
            if (c.kind == nsis::ControlKind::ProgressBar)
                line += " pos " + std::to_string(c.position) + ((c.style & nsis::PBS_MARQUEE) ? " marquee" : "") +
                        ((c.style & nsis::PBS_SMOOTH) ? " smooth" : "");
            Print(line);
        }
        for (const auto& p : nsis::ThePage().Posted())
            if (p.message == nsis::WM_COMMAND)
                Print("  posted WM_COMMAND id " + std::to_string(p.wParam & 0xFFFF) + " (control " +
                      std::to_string(p.lParam) + ") to " + std::to_string(p.window));
        for (const auto& b : nsis::ThePage().Boxes())
            Print("  box [" + b.caption + "] " + b.text);
    }

private:
    void AddControl(const std::vector<std::string>& w) {
        if (w.size() < 2)
            throw Failure{w[0] + " needs a handle"};
        const auto handle = static_cast<nsis::Hwnd>(Number(w[1], 0, kMaxHandle));
        const auto kind = w[0] == "Label"         ? nsis::ControlKind::Label
                          : w[0] == "ProgressBar" ? nsis::ControlKind::ProgressBar
                                                  : nsis::ControlKind::Button;
        std::string text;
        uint32_t style = nsis::WS_VISIBLE;
        for (size_t i = 2; i < w.size(); ++i) {
            if (w[i] == "hidden")
                style &= ~nsis::WS_VISIBLE;
            else
                text = w[i];
        }
        if (!nsis::ThePage().AddControl(handle, kind, static_cast<int>(handle), text, style))
            throw Failure{"handle " + w[1] + " is taken"};
    }

    void Call(const std::string& plugin, const std::string& name, const std::vector<std::string>& args) {
        if (!plat::IsPlainFileName(plugin))
            throw Failure{"\"" + plugin + "\" is not a plug-in name"};
        // Only what the library lists as its entries is called: a library of lib/ that is no plug-in (the
        // analysis module, a link) has exports of other signatures, and one called as an entry would crash.
        // The list is read from the file before it is loaded: nothing of a library that is no plug-in runs.
        if (!entries_.count(plugin)) {
            const std::string file =
                plat::JoinPath(plat::FolderPath(plat::Folder::Lib), plat::ModuleFileName(plugin + ".dll"));
            std::set<std::string> listed;
            std::string error;
            if (!nsis::ReadPluginEntries(file, listed, error)) {
                struct stat st {};
                if (::stat(file.c_str(), &st) != 0)
                    throw Failure{"cannot load plug-in " + plugin + ": " + file + ": " + std::strerror(errno)};
                throw Failure{plugin + " is not an installer plug-in (" + file + ": " + error + "): " + plugin +
                              "::" + name + " is not called"};
            }
            entries_[plugin] = std::move(listed);
        }
        void*& module = modules_[plugin];
        if (!module) {
            std::string error;
            module = plat::LoadModule(plat::Folder::Lib, plugin + ".dll", error);
            if (!module) {
                modules_.erase(plugin);
                throw Failure{"cannot load plug-in " + plugin + ": " + error};
            }
        }
        auto f = reinterpret_cast<nsis::PluginFunction>(plat::ModuleSymbol(module, name.c_str()));
        if (!f)
            throw Failure{plugin + " has no export " + name};
        if (!entries_[plugin].count(name))
            throw Failure{name + " is not an installer entry of " + plugin + ": " + plugin + "::" + name +
                          " is not called"};
        // A node of the stack holds the installer's string size with its terminator; a longer argument would
        // reach the plug-in cut, a path then naming another file than the one checked.
        for (size_t i = 0; i < args.size(); ++i)
            if (const std::string fault = TooLongForTheStack(args[i]); !fault.empty())
                throw Failure{"argument " + std::to_string(i + 1) + " of " + plugin + "::" + name + " " + fault};
        stack_.PushArguments(args);
        nsis::Call(f, kMainWindow, stack_);
    }

    void Expect(const std::vector<std::string>& w) {
        const std::string& what = w[1];
        std::function<bool(const nsis::Page&)> holds;
        std::string wanted;
        if (what == "box") {
            wanted = "a box with \"" + w[2] + "\"";
            holds = [part = w[2]](const nsis::Page& p) {
                for (const auto& b : p.Boxes())
                    if (b.text.find(part) != std::string::npos)
                        return true;
                return false;
            };
        } else if (what == "posted") {
            const long long id = Number(w[2], 0, 0xFFFF);
            wanted = "WM_COMMAND id " + w[2] + " posted";
            holds = [id](const nsis::Page& p) {
                for (const auto& m : p.Posted())
                    if (m.message == nsis::WM_COMMAND && static_cast<long long>(m.wParam & 0xFFFF) == id)
                        return true;
                return false;
            };
        } else if (w.size() == 4) {
            const auto h = static_cast<nsis::Hwnd>(Number(w[2], 0, kMaxHandle));
            const std::string value = w[3];
            wanted = what + " of " + w[2] + " = \"" + value + "\"";
            if (what == "text") {
                holds = [h, value](const nsis::Page& p) { return p.GetWindowText(h) == value; };
            } else if (what == "visible" || what == "enabled" || what == "pos") {
                const long long v = what == "pos" ? Number(value, -kMaxInt - 1, kMaxInt) : Number(value, 0, 1);
                holds = [h, v, what](const nsis::Page& p) {
                    nsis::Control c;
                    if (!p.Find(h, c))
                        return false;
                    if (what == "pos")
                        return c.position == v;
                    const bool on = what == "visible" ? (c.style & nsis::WS_VISIBLE) : !(c.style & nsis::WS_DISABLED);
                    return on == (v != 0);
                };
            }
        }
        if (!holds)
            throw Failure{"unknown Expect"};
        // An error box the script does not wait for ends the run: nothing it waits for comes after one.
        const size_t seen = seenErrorBoxes_;
        const bool waitsForBox = what == "box";
        std::string stoppedBy;
        const bool held = nsis::ThePage().WaitFor(
            [&](const nsis::Page& p) {
                if (holds(p))
                    return true;
                if (waitsForBox)
                    return false;
                const auto errors = ErrorBoxes(p);
                if (errors.size() <= seen)
                    return false;
                stoppedBy = errors[seen];
                return true;
            },
            timeoutMs_);
        seenErrorBoxes_ = ErrorBoxes(nsis::ThePage()).size();
        if (held && stoppedBy.empty())
            return;
        if (!stoppedBy.empty() && !holds(nsis::ThePage()))
            throw Failure{"expected " + wanted + ", but the run stopped with the error box \"" + stoppedBy + "\""};
        if (!held)
            throw Failure{"expected " + wanted + " within " + std::to_string(timeoutMs_) + " ms"};
    }

    static std::vector<std::string> ErrorBoxes(const nsis::Page& p) {
        std::vector<std::string> texts;
        for (const auto& b : p.Boxes())
            if ((b.flags & 0xF0) == nsis::MB_ICONERROR)
                texts.push_back(b.text);
        return texts;
    }

    nsis::Stack stack_{kStringSize};
    std::map<std::string, void*> modules_;
    std::map<std::string, std::set<std::string>> entries_; // what each plug-in lists as its entries
    int timeoutMs_ = 10000;
    size_t seenErrorBoxes_ = 0; // error boxes an Expect already saw
};

// A script is a page of text; anything larger is no script, and reading it would only cost time and memory.
constexpr off_t kMaxScriptBytes = 4 << 20;

// Reads the script's lines; false, with the reason on stderr, for anything but a readable regular file
// of at most kMaxScriptBytes (a FIFO or a device is not waited on nor read).
bool ReadScript(const std::string& script, std::vector<std::string>& lines) {
    auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "nsishost: %s %s\n", plat::cli::Shown(script).c_str(), why.c_str());
        return false;
    };
    const int fd = open(script.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(std::string("cannot be read: ") + std::strerror(errno));
    struct stat st {};
    const bool statted = fstat(fd, &st) == 0;
    const int statError = errno;
    if (!statted || !S_ISREG(st.st_mode) || st.st_size > kMaxScriptBytes) {
        close(fd);
        if (!statted)
            return refuse(std::string("cannot be read: ") + std::strerror(statError));
        if (S_ISDIR(st.st_mode))
            return refuse("is a folder, not a script");
        if (!S_ISREG(st.st_mode))
            return refuse("is not a regular file, not a script");
        return refuse("is larger than " + std::to_string(kMaxScriptBytes >> 20) + " MiB, the most a script may be");
    }
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            return refuse(std::string("cannot be read: ") + std::strerror(err));
        }
        if (n == 0)
            break;
        text.append(block, static_cast<size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (text.size() > static_cast<size_t>(kMaxScriptBytes)) {
            close(fd);
            return refuse("is larger than " + std::to_string(kMaxScriptBytes >> 20) + " MiB, the most a script may be");
        }
    }
    close(fd);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return true;
}

// Plug-in calls that name a file of the payload on this computer, with the argument that names it. The
// handheld install changes the device from its first tasks on (the agent copied, the programs ended, the
// font folder moved aside), so a payload file that cannot be copied must be known before the first line.
const std::map<std::string, size_t> kPayloadArguments = {
    {"rapibridge::AddFileToCopyList", 0},
    {"rapibridge::AddFileToFontsList", 0},
    {"rapibridge::CheckFontsForUpdates", 5}, // the install agent, copied again after the restart
};

// The handheld's file sizes count in 32 bits.
constexpr uint64_t kMaxPayloadBytes = std::numeric_limits<uint32_t>::max();

// Why `path` cannot go to the handheld whole, or empty when it can: a readable regular file, not empty, that
// the handheld's sizes can count. Nothing of it is read but its first byte; a FIFO is not waited on.
std::string PayloadFault(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    std::string fault;
    char byte = 0;
    if (fstat(fd, &st) != 0)
        fault = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        fault = "it is a folder, not a file";
    else if (!S_ISREG(st.st_mode))
        fault = "it is not a regular file";
    // A payload is made by a build: an empty file there is a step that failed, never a program or a font.
    else if (st.st_size == 0)
        fault = "it is empty (0 bytes)";
    else if (static_cast<uint64_t>(st.st_size) > kMaxPayloadBytes)
        fault = "it is " + std::to_string(st.st_size) + " bytes, larger than the 4 GiB a file on the handheld can hold";
    else if (pread(fd, &byte, 1, 0) != 1)
        fault = std::string("it cannot be read: ") + std::strerror(errno);
    // The bridge copies the file only while it is still what was checked here.
    if (fault.empty())
        rapibridge::checked::Remember(path, rapibridge::checked::IdentityOf(st));
    close(fd);
    return fault;
}

// Every payload file the script names, checked before any of its lines runs. The first fault gets the
// error box a failed copy would show and is named with its line on stderr; false then.
bool PayloadHolds(const std::string& script, const std::vector<std::string>& lines,
                  std::map<std::string, std::string> defines, const std::set<std::string>& given) {
    for (size_t n = 0; n < lines.size(); ++n) {
        std::vector<std::string> words;
        try {
            words = Words(lines[n]);
            if (words.empty())
                continue;
            if (words[0] == "!define" && words.size() == 3) {
                if (!given.count(words[1]))
                    defines[words[1]] = Expand(words[2], defines);
                continue;
            }
            const auto payload = kPayloadArguments.find(words[0]);
            if (payload == kPayloadArguments.end() || words.size() <= payload->second + 1)
                continue;
            const std::string path = Expand(words[payload->second + 1], defines);
            std::string fault = TooLongForTheStack(path);
            if (!fault.empty())
                fault = "its name " + fault;
            else
                fault = PayloadFault(path);
            if (fault.empty())
                continue;
            nsis::ThePage().MessageBox(0, "Could not open local file " + path + ": " + fault, nullptr,
                                       nsis::MB_ICONERROR);
            Print("nsishost: " + script + ":" + std::to_string(n + 1) + ": the payload file " + path +
                      " cannot be installed (" + fault + "); nothing was run",
                  stderr);
            return false;
        } catch (const Failure&) {
            // The run names a line it cannot read when it comes to it.
        }
    }
    return true;
}

const char* const kUsage =
    "usage: nsishost [-DNAME=VALUE]... [--] SCRIPT\n"
    "Runs the plug-in calls of an installer script on a page without a window and prints\n"
    "what happens to the page. Plug-ins are loaded from the program's lib/.\n"
    "Exit codes: 0 every line held; 1 a line did not (it is named); 2 usage or a script that cannot be read.\n";

} // namespace

int main(int argc, char** argv) {
    const char* const tool = "nsishost";
    std::map<std::string, std::string> defines;
    std::string script;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && plat::cli::EndsOptions(a)) {
            options = false;
            continue;
        }
        if (options && plat::cli::IsHelp(a))
            return plat::cli::Help(kUsage);
        if (options && a.rfind("-D", 0) == 0) {
            const size_t eq = a.find('=');
            if (eq == std::string::npos || eq == 2)
                return plat::cli::UsageError(tool, a + ": -D wants NAME=VALUE", kUsage);
            defines[a.substr(2, eq - 2)] = a.substr(eq + 1);
        } else if (options && plat::cli::IsOption(a)) {
            return plat::cli::UnknownOption(tool, a, kUsage);
        } else if (script.empty() && !a.empty()) {
            script = a;
        } else {
            return plat::cli::UsageError(tool, "one SCRIPT only: " + a, kUsage);
        }
    }
    if (script.empty())
        return plat::cli::UsageError(tool, "no SCRIPT given", kUsage);
    std::set<std::string> given; // defines of the command line win over the script's
    for (const auto& [name, value] : defines)
        given.insert(name);
    std::vector<std::string> lines;
    if (!ReadScript(script, lines))
        return 2;
    // An editor's UTF-8 byte-order mark is no part of the first line.
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0)
        lines[0].erase(0, 3);

    nsis::ThePage().Reset(kMainWindow, kNextButton);
    nsis::ThePage().SetObserver([](const nsis::PageEvent& e) { Print(Describe(e)); });
    int held = 0, status = 0;
    if (!PayloadHolds(script, lines, defines, given)) {
        Host().PrintPage();
        nsis::ThePage().SetObserver(nullptr);
        return 1;
    }
    {
        Host host;
        for (size_t n = 0; n < lines.size(); ++n) {
            try {
                auto words = Words(lines[n]);
                if (words.empty() || words[0][0] == '#' || words[0][0] == ';')
                    continue;
                if (words[0] == "!define") {
                    if (words.size() != 3)
                        throw Failure{"!define wants a name and a value"};
                    if (!given.count(words[1]))
                        defines[words[1]] = Expand(words[2], defines);
                    ++held;
                    continue;
                }
                for (auto& w : words)
                    w = Expand(w, defines);
                host.Run(words);
                ++held;
            } catch (const Failure& f) {
                Print("nsishost: " + script + ":" + std::to_string(n + 1) + ": " + f.message, stderr);
                status = 1;
                break;
            }
        }
        host.PrintPage();
    }
    nsis::ThePage().SetObserver(nullptr);
    if (status == 0)
        Print("nsishost: " + std::to_string(held) + " lines held");
    // What the script did is known only from stdout: a run whose report was lost is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Print(std::string("nsishost: the run's report could not be written to stdout: ") +
                  std::strerror(errno ? errno : EIO),
              stderr);
        return 1;
    }
    return status;
}
