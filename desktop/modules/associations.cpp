// Trace files belong to the program through per-user MIME types and a launcher entry; the program
// keeps no machine-wide registration.
#include "desktop/modules/modules.h"

#include "common/base/logfile.h"
#include "platform/core/replace_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// These names tie three files together: the MIME package defines them, the launcher lists them,
// and mimeapps.list maps them to the launcher. After a rename, lines under the old names would
// stay in the user's mimeapps.list, because only matching keys are rewritten.
constexpr const char kSorType[] = "application/x-lumetra-sor";
constexpr const char kRefType[] = "application/x-lumetra-ref";

// A line break inside a value would start a new line in the launcher, so callers refuse such text.
// The loop variable is unsigned because bytes of UTF-8 letters could be negative as plain char and
// would then count as below 0x20.
bool HasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A launcher's string value: backslashes doubled; nothing else needs escaping in an absolute path.
std::string DesktopString(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// The result keeps its trailing slash because callers append to it directly: "/opt/t/prog" gives
// "/opt/t/", and a bare "prog" gives "./".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Writes beside the target and renames over it, so a failed write leaves the old file.
// 0 written, else a negative error number.
int WriteFileAtomically(const std::string& path, const std::string& text, bool executable) {
    const QString name = QFile::decodeName(path.c_str());
    // Missing parent folders are created first. A failure here is reported as -EACCES whatever its
    // cause.
    if (!QDir().mkpath(QFileInfo(name).absolutePath()))
        return -EACCES;
    plat::TFileReplacement file(path);
    file.Write(text.data(), text.size());
    // The mode is set on the open descriptor before Commit, so the file does not appear under its
    // final name without its execute bits.
    if (executable && file.IsOpen() && ::fchmod(file.Descriptor(), 0755) != 0)
        file.Fail(errno);
    const int failure = file.Commit();
    return failure != 0 ? -failure : 0;
}

// False means the file could not be opened, and text is then unchanged. An existing empty file
// gives true and an empty text.
bool ReadWholeFile(const std::string& path, std::string& text) {
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    text = file.readAll().toStdString();
    return true;
}

// The desktop's caches pick the new files up; where the tools are missing the files still count.
void UpdateDesktopDatabases(const std::string& dataFolder) {
    const std::pair<const char*, const char*> tools[] = {{"update-mime-database", "mime"},
                                                         {"update-desktop-database", "applications"}};
    for (const auto& [tool, sub] : tools) {
        const QString exe = QStandardPaths::findExecutable(tool);
        if (exe.isEmpty())
            continue;
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        // Each tool is given its own subfolder of the data folder; update-mime-database expects
        // "mime" itself, not the "packages" folder inside it.
        p.start(exe, {QFile::decodeName((dataFolder + "/" + sub).c_str())});
        // The call blocks, so each tool gets ten seconds and, once killed, one more to end.
        // Results are not looked at, since the files are already written.
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(1000);
        }
    }
}

// Exec arguments of a launcher from a blank-separated text; a token in double quotes may hold blanks.
bool ExecArguments(const std::string& arguments, std::string& out) {
    // Each token is appended to out with a blank before it, so out may already hold the program:
    // -x "a b" adds "-x" "a b", both quoted. A quote counts only at the start of a token, so a"b
    // c" splits into a"b and c". An unclosed quote takes the rest of the text. On false, out may
    // already hold the earlier tokens.
    size_t i = 0;
    while (i < arguments.size()) {
        if (arguments[i] == ' ') {
            ++i;
            continue;
        }
        std::string token;
        if (arguments[i] == '"') {
            const size_t end = arguments.find('"', i + 1);
            token = arguments.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? arguments.size() : end + 1;
        } else {
            const size_t end = arguments.find(' ', i);
            token = arguments.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? arguments.size() : end;
        }
        std::string quoted;
        if (!QuoteDesktopExecArgument(token, quoted))
            return false;
        out += " " + quoted;
    }
    return true;
}

} // namespace

// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask. Without HOME the
// folder is "./.config", relative to the current directory.
std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config";
}

// Returns the text of mimeapps.list with desktopFile as the default for the given types. Existing
// keys in the first [Default Applications] section are rewritten in place, missing ones are added
// at its end, and the section is created if there is none. With types a/b and c/d, a section
// holding a/b=x.desktop; ends up with a/b=p.desktop; followed by c/d=p.desktop; when desktopFile
// is p.desktop.
std::string WithDefaultApplications(const std::string& text, const std::vector<std::string>& types,
                                    const std::string& desktopFile) {
    static const std::string kSection = "[Default Applications]";
    std::vector<std::string> lines;
    // A final line break does not produce an extra empty line. The output ends every line with
    // one, so a text that lacked it gains it.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    auto trimmed = [](const std::string& s) {
        const size_t b = s.find_first_not_of(" \t\r");
        const size_t e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    std::vector<bool> done(types.size(), false);
    int section = -1; // index of the section's header line
    // lines.size() also means that the end of the section has not been seen yet. If the section is
    // the last one, the value stays and is already the right place to insert.
    size_t insertAt = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        if (!line.empty() && line.front() == '[') {
            if (section >= 0 && insertAt == lines.size())
                insertAt = i;
            if (line == kSection && section < 0)
                section = static_cast<int>(i);
            continue;
        }
        // Lines before the section or past its end are left alone; the same type may stand as a
        // key in another section, such as [Added Associations], with a different meaning.
        if (section < 0 || insertAt != lines.size())
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        for (size_t t = 0; t < types.size(); ++t)
            if (key == types[t]) {
                // The whole line is replaced, so other programs listed for the type are dropped. A
                // key that occurs twice is rewritten both times.
                lines[i] = types[t] + "=" + desktopFile + ";";
                done[t] = true;
            }
    }
    std::vector<std::string> missing;
    for (size_t t = 0; t < types.size(); ++t)
        if (!done[t])
            missing.push_back(types[t] + "=" + desktopFile + ";");
    if (section < 0) {
        // Without a section no line was matched, so missing holds all the types. A blank line
        // parts the new section from what precedes it, unless the text is empty or already ends
        // with one.
        if (!lines.empty() && !trimmed(lines.back()).empty())
            lines.push_back("");
        lines.push_back(kSection);
        lines.insert(lines.end(), missing.begin(), missing.end());
    } else {
        // After the section's last entry, before the blank lines that part it from the next one.
        while (insertAt > static_cast<size_t>(section) + 1 && trimmed(lines[insertAt - 1]).empty())
            --insertAt;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), missing.begin(), missing.end());
    }
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// Follows the same rules as UserConfigFolder: an absolute XDG_DATA_HOME first, then HOME, then the
// current directory.
std::string UserDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share";
}

// Makes one Exec argument, always in double quotes, so blanks need no further care. On false,
// quoted is left unchanged.
bool QuoteDesktopExecArgument(const std::string& argument, std::string& quoted) {
    if (HasControl(argument))
        return false;
    std::string inner = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner += '\\';
        // A single % would begin a field code such as %f, so 100% is written as "100%%".
        if (c == '%')
            inner += '%';
        inner += c;
    }
    inner += '"';
    // The string-value escapes are undone before the quoting, so every backslash is doubled once more.
    quoted = DesktopString(inner);
    return true;
}

bool TModules::IsIconHandlerRegistered() {
    return false;
}

std::string TModules::MimeAppsPath() const {
    return UserConfigFolder() + "/mimeapps.list";
}

std::string TModules::MimePackagePath() const {
    return UserDataFolder() + "/mime/packages/lumetra_T-traces.xml";
}

// The last part of this path is also the launcher's id in mimeapps.list; RegisterAssociations cuts
// it out from here.
std::string TModules::DesktopEntryPath() const {
    return UserDataFolder() + "/applications/lumetra_T-traces.desktop";
}

// CheckAssociations compares the installed file with this text byte for byte, so any change to it,
// even to a blank, makes existing registrations count as out of date.
std::string TModules::MimePackageText() const {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"") +
           kSorType +
           "\">\n"
           "    <comment>Trace file</comment>\n"
           "    <glob pattern=\"*.sor\"/>\n"
           "  </mime-type>\n"
           "  <mime-type type=\"" +
           kRefType +
           "\">\n"
           "    <comment>Reference trace file</comment>\n"
           "    <glob pattern=\"*.ref\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// An empty result means that no valid launcher can be written, because the program path is empty
// or a path holds control characters. Both callers test for it.
std::string TModules::DesktopEntryText() const {
    std::string exec;
    if (ProgramPath.empty() || !QuoteDesktopExecArgument(ProgramPath, exec))
        return {};
    // The icon path is joined without a slash, so ProgramFolder has to end with one, as the result
    // of FolderOf does.
    const std::string icon =
        (ModuleDll ? ModuleDll->ProgramFolder : FolderOf(ProgramPath)) + "etc_gui/sordoc.ico";
    if (HasControl(icon))
        return {};
    // The %f is added after the quoting, which would have doubled its percent sign. The desktop
    // replaces it with the file being opened. Icon is a plain string value, so it gets the
    // backslash doubling but no quotes.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=lumetra_T\n"
           "Exec=" +
           exec +
           " %f\n"
           "Icon=" +
           DesktopString(icon) +
           "\n"
           "MimeType=" +
           kSorType + ";" + kRefType +
           ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

// Writes the MIME package, then the launcher, and mimeapps.list last, because that one refers to
// both the types and the launcher. The first failure ends the chain; files written before it stay.
// Returns 1 on success, and 0 after logging what failed.
int TModules::RegisterAssociations() {
    const std::string entry = DesktopEntryText();
    std::string failure;
    if (entry.empty()) {
        failure = "the program path cannot be written into a launcher";
    } else if (WriteFileAtomically(MimePackagePath(), MimePackageText(), false) != 0) {
        failure = MimePackagePath();
    } else if (WriteFileAtomically(DesktopEntryPath(), entry, false) != 0) {
        failure = DesktopEntryPath();
    } else {
        // The user's own choice of program for trace files becomes this program; the rest stays.
        std::string apps;
        // A missing list is normal and starts from an empty text. One that exists but cannot be
        // read has to stop here, since writing would replace the user's other choices with ours
        // alone.
        const bool exists = QFileInfo::exists(QFile::decodeName(MimeAppsPath().c_str()));
        if (exists && !ReadWholeFile(MimeAppsPath(), apps)) {
            failure = MimeAppsPath();
        } else {
            // mimeapps.list names a launcher by its file name, not by its path:
            // "lumetra_T-traces.desktop".
            const std::string id = DesktopEntryPath().substr(DesktopEntryPath().rfind('/') + 1);
            if (WriteFileAtomically(MimeAppsPath(), WithDefaultApplications(apps, {kSorType, kRefType}, id), false) != 0)
                failure = MimeAppsPath();
        }
    }
    if (!failure.empty()) {
        if (log_)
            log_->Error('M', "error registering extensions.", failure.c_str());
        return 0;
    }
    UpdateDesktopDatabases(UserDataFolder());
    return 1;
}

// True when both installed files match what would be written now. If the program has moved, the
// Exec line differs and the result is false. mimeapps.list is not looked at, so a user who picks
// another program for trace files does not turn the result to false.
bool TModules::CheckAssociations() {
    const std::string entry = DesktopEntryText();
    if (entry.empty())
        return false;
    std::string text;
    if (!ReadWholeFile(MimePackagePath(), text) || text != MimePackageText())
        return false;
    return ReadWholeFile(DesktopEntryPath(), text) && text == entry;
}

void TModules::CreateShortcut(const std::string& linkPath, const std::string& description,
                              const std::string& arguments) {
    const size_t slash = ProgramPath.rfind('/');
    std::string base = slash == std::string::npos ? ProgramPath : ProgramPath.substr(slash + 1);
    // Cuts the last extension only: "prog.bin" gives "prog" and "a.b.c" gives "a.b". A name whose
    // only dot comes first, such as ".prog", stays whole.
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.resize(dot);
    // The program's base name fills the gaps: an empty linkPath becomes a launcher of that name on
    // the user's desktop, and an empty description becomes the name itself.
    std::string link = linkPath;
    if (link.empty()) {
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        link = QFile::encodeName(desktop).toStdString() + "/" + base + ".desktop";
    }
    const std::string folder = ModuleDll ? ModuleDll->ProgramFolder : FolderOf(ProgramPath);
    CreateShellLink(ProgramPath, link, folder, arguments, description.empty() ? base : description);
}

int TModules::CreateShellLink(const std::string& target, const std::string& linkPath,
                              const std::string& workFolder, const std::string& arguments,
                              const std::string& description) {
    std::string exec;
    // The order matters: QuoteDesktopExecArgument assigns exec, and ExecArguments then appends to
    // it. Everything is checked before the file is touched, so -EINVAL leaves an existing launcher
    // as it was.
    if (linkPath.empty() || !QuoteDesktopExecArgument(target, exec) || !ExecArguments(arguments, exec) ||
        HasControl(workFolder) || HasControl(description))
        return -EINVAL;
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=" +
                             DesktopString(description) +
                             "\n"
                             "Comment=" +
                             DesktopString(description) +
                             "\n"
                             "Exec=" +
                             exec +
                             "\n"
                             "Path=" +
                             DesktopString(workFolder) +
                             "\n"
                             "Terminal=false\n";
    // Written with execute bits, unlike the entry in the applications folder, because many
    // desktops start a launcher lying on the desktop only if it has them.
    return WriteFileAtomically(linkPath, text, true);
}
