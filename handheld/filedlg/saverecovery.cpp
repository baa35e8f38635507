#include "handheld/filedlg/saverecovery.h"

#include "handheld/filedlg/hostfile.h"
#include "handheld/filedlg/tracefiles.h"

#include "common/sor/sordatapts.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/core/durable.h"
#include "platform/core/write_all.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace hh {

namespace {

// A program's notes lie in the device's system folder, one file of each kind per program, so that two
// programs on one device root keep theirs apart: "linksave-PID.lst" (a run's files), "save-PID.rec" (the
// save under way). "linksave.lst" is an older program's.
constexpr const char16_t* kSystemFolder = u"\\Windows\\";
constexpr const char* kLegacyJournal = "linksave.lst";
// A note's last line: a note cut short by a stop while it was written says nothing.
constexpr const char* kNoteEnd = ".";
// A note holds a run's files (one a wavelength) or one save: anything larger is none of the program's.
constexpr size_t kMaxNoteBytes = 64 * 1024;
constexpr size_t kMaxNoteLines = 64;
// Far more than any trace the instrument writes: a larger file is no trace of its saves.
constexpr size_t kMaxTraceBytes = 64 * 1024 * 1024;
// A file naming more others than this is no member of a run.
constexpr size_t kMaxNamed = 16;
constexpr size_t kMaxEntries = 20000;
constexpr int kMaxDepth = 8;
constexpr const char16_t* kSetAsideSuffix = u".unused";

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

std::string Host(const std::u16string& device) {
    const plat::ce::HostPath p = plat::ce::ToHostPath(device);
    return p ? p.path : std::string();
}

// The host path of an entry itself, also of a link that leads elsewhere (the folder is the device's).
std::string EntryHost(const std::u16string& folder, const std::u16string& name) {
    const std::string base = Host(folder);
    return base.empty() ? std::string() : base + "/" + Q(name).toStdString();
}

std::string OwnNote(const char* kind, const char* ext) {
    const QString name = QStringLiteral("%1-%2.%3").arg(QLatin1String(kind)).arg(::getpid()).arg(QLatin1String(ext));
    return Host(kSystemFolder + name.toStdU16String());
}

std::string Md5Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

std::u16string FoldedDevicePath(const std::u16string& path) {
    return QString::fromStdU16String(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toCaseFolded().toStdU16String();
}

// Written beside and renamed into place, so a note is whole or absent; 0 or the system's error. The file
// beside is made afresh, never opened through whatever stands under its name (a link leading anywhere).
int WriteNote(const std::string& host, const std::vector<std::string>& lines) {
    if (host.empty()) return ENOENT;
    const std::string temp = host + ".new";
    // The system folder of a storage that has none yet.
    const std::string folder = host.substr(0, host.rfind('/'));
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    std::string text;
    for (const std::string& l : lines) text += l + '\n';
    text += std::string(kNoteEnd) + '\n';
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = plat::WriteAll(fd, text.data(), text.size());
    if (!err) err = plat::SyncFile(fd, temp);
    if (::close(fd) != 0 && !err) err = errno;
    if (!err) {
        if (const int renamed = plat::RenameSynced(temp, host)) err = renamed;
        else return 0;
    }
    ::unlink(temp.c_str());
    return err;
}

std::vector<std::string> Split(const std::string& line, char by) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = line.find(by); at != std::string::npos; at = line.find(by, start)) {
        parts.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(line.substr(start));
    return parts;
}

bool IsSum(const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A file identity as noted: digits, 0 for "?" (unknown); false for anything else.
bool ParseIdentity(const std::string& s, uint64_t& identity) {
    identity = 0;
    if (s == "?") return true;
    if (s.empty() || s.size() > 20 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    identity = std::stoull(s);
    return true;
}

// A trace file as the program writes it: it reads, and its checksum covers every byte before it.
std::unique_ptr<TSorData> WholeTrace(const std::string& bytes) {
    if (bytes.size() < 16) return nullptr;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    const uint16_t stored = static_cast<uint16_t>(b[n - 2] | (b[n - 1] << 8));
    if (TCRC::Update(0xFFFF, b, n - 2) != stored) return nullptr;
    auto trace = std::make_unique<TSorData>();
    TSorFile image(bytes.data(), bytes.size());
    if (image.status != SOR_OK || trace->LoadGuarded(image) != 0 || !trace->fxdParams || !trace->genParams || !trace->dataPts)
        return nullptr;
    return trace;
}

std::unique_ptr<TSorData> WholeTraceAt(const std::string& host) {
    std::string bytes;
    return ReadRegularFile(host, kMaxTraceBytes, bytes) == THostRead::Read ? WholeTrace(bytes) : nullptr;
}

bool SameMeasurement(const TSorData& a, const TSorData& b) {
    return a.genParams->NW == b.genParams->NW && a.fxdParams->DTS == b.fxdParams->DTS &&
           a.dataPts->GetPointCount() == b.dataPts->GetPointCount() &&
           a.dataPts->GetFirstSet()->GetFingerprint() == b.dataPts->GetFirstSet()->GetFingerprint();
}

// A save of another program still running may be under way: its temporary and notes are not ours to take.
bool WriterAlive(long pid) {
    if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Moves without replacing what stands at `to` (a file system without the flag: a look just before). A
// folder or a link moves as itself.
bool MoveToFree(const std::string& from, const std::string& to) {
    bool moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved) {
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
        struct stat st {};
        moved = ::lstat(to.c_str(), &st) != 0 && std::rename(from.c_str(), to.c_str()) == 0;
    }
    // Kept across a power cut as the save's own renames are.
    if (moved) plat::SyncFolderOf(to);
    return moved;
}

// What the start cannot use is renamed "NAME.unused" (or "NAME.unused-2"...) beside itself: kept for the
// user, never read again.
TRecoveredSaves::SetAside Aside(const std::u16string& folder, const std::u16string& name) {
    const std::string from = EntryHost(folder, name);
    QString now;
    for (int k = 1; k < 100 && !from.empty() && now.isEmpty(); ++k) {
        const std::u16string moved = name + kSetAsideSuffix + (k == 1 ? std::u16string() : u"-" + QString::number(k).toStdU16String());
        if (plat::ce::Exists(folder + moved)) continue;
        if (MoveToFree(from, EntryHost(folder, moved))) now = Q(folder + moved);
        else if (errno != EEXIST) break;
    }
    return {Q(folder + name), now};
}

void SetAside(const std::u16string& folder, const std::u16string& name, TRecoveredSaves& done) {
    done.setAside.push_back(Aside(folder, name));
}

struct Temporary {
    std::u16string device, folder, name, wanted; // the temporary, its folder and name, the file it was to replace
    std::string host;
    long pid = 0; // the program that wrote it
};

void Walk(const std::u16string& folder, int depth, size_t& seen, std::vector<Temporary>& found) {
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.tmp-(\\d+)-\\d+$"));
    std::vector<plat::ce::Entry> entries;
    if (plat::ce::ListFolder(folder, kMaxEntries, entries) != plat::ce::ERROR_SUCCESS) return;
    for (const plat::ce::Entry& e : entries) {
        if (++seen > kMaxEntries) return;
        // A link is never followed nor taken: the folder's other entries still are.
        if (e.link) continue;
        if (e.directory) {
            if (depth < kMaxDepth) Walk(folder + e.name + u"\\", depth + 1, seen, found);
            continue;
        }
        // An empty temporary set aside by an earlier start holds nothing of anyone's: it goes.
        static const QRegularExpression emptyAside(QStringLiteral("^.+\\.tmp-(\\d+)-\\d+\\.unused(-\\d+)?$"));
        if (e.size == 0 && emptyAside.match(Q(e.name)).hasMatch()) {
            const std::string host = EntryHost(folder, e.name);
            if (!host.empty()) std::remove(host.c_str());
            continue;
        }
        const QRegularExpressionMatch m = pattern.match(Q(e.name));
        if (!m.hasMatch() || WriterAlive(m.captured(2).toLong())) continue;
        QString wanted = m.captured(1);
        // A name too long for its suffix was shortened: it keeps the extension the dialogs show.
        if (!wanted.endsWith(QStringLiteral(".sor"), Qt::CaseInsensitive)) wanted += QStringLiteral(".sor");
        Temporary t;
        t.device = folder + e.name;
        t.folder = folder;
        t.name = e.name;
        t.wanted = folder + wanted.toStdU16String();
        t.host = EntryHost(folder, e.name);
        t.pid = m.captured(2).toLong();
        if (!t.host.empty()) found.push_back(std::move(t));
    }
}

// "name_1.sor", "name_2.sor"... beside `wanted`, the first that is free.
std::u16string FreeNameBeside(const std::u16string& wanted) {
    const std::u16string stem = wanted.substr(0, wanted.size() - 4);
    const std::u16string ext = wanted.substr(wanted.size() - 4);
    for (int k = 1; k < 1000; ++k) {
        const std::u16string name = stem + u"_" + QString::number(k).toStdU16String() + ext;
        if (!plat::ce::Exists(name)) return name;
    }
    return std::u16string();
}

struct SaveNote {
    long pid = 0;
    std::string temp, wanted, newSum, oldSum; // file names; sums
    uint64_t identity = 0;                    // the temporary's, 0 where not noted
    std::u16string target;                    // the file's device path; empty in an older program's note
    size_t group = 0;                         // the note it came from: one save, one file or a group
    bool pending = false;                     // its temporary was not begun
};

struct RunFile {
    std::u16string path;
    std::string sum;       // what the run wrote, empty while its autosave was under way
    uint64_t identity = 0; // the file the run wrote, 0 where not noted
    bool write = true;
};

struct RunNote {
    long pid = 0; // the program that noted it; 0 for an older program's
    std::vector<RunFile> files;
};

struct Notes {
    std::vector<SaveNote> saves;
    std::vector<RunNote> runs;
    std::vector<std::string> hosts; // the notes of stopped programs, forgotten once recovered
};

// The folders a run saves into, each as "\folder\" folded: a run's files lie directly in one of them.
using Folders = std::vector<std::u16string>;

bool InSaveFolder(const std::u16string& path, const Folders& folders) {
    const std::u16string folded = FoldedDevicePath(path);
    const size_t slash = folded.find_last_of(u'\\');
    if (slash == std::u16string::npos) return false;
    const std::u16string folder = folded.substr(0, slash + 1);
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

// A path a note of a run may name: a trace file (or none yet) directly in a folder the program saves into.
bool RunPath(const std::string& text, const Folders& folders, std::u16string& path) {
    const QString p = QString::fromUtf8(text);
    if (p.isEmpty() || p.size() > 1024 || !p.startsWith(QLatin1Char('\\')) || !p.endsWith(QStringLiteral(".sor"), Qt::CaseInsensitive) ||
        p.contains(QChar(0)) || p.split(QRegularExpression(QStringLiteral("[\\\\/]"))).contains(QStringLiteral("..")))
        return false;
    path = p.toStdU16String();
    if (!InSaveFolder(path, folders) || Host(path).empty()) return false;
    const auto there = plat::ce::GetAttributes(path);
    return !there || (!there->directory && !there->link);
}

// The note's lines, where it is whole and within bounds.
bool NoteLines(const std::string& bytes, std::vector<std::string>& lines) {
    lines = Split(bytes, '\n');
    // "...\n.\n": the end line, then nothing.
    if (lines.size() < 2 || !lines.back().empty() || lines[lines.size() - 2] != kNoteEnd) return false;
    lines.resize(lines.size() - 2);
    return lines.size() <= kMaxNoteLines;
}

// A device path a save's note may name: a trace file (or none yet), never through "..".
bool SavePath(const std::string& text, const std::string& wanted, std::u16string& path) {
    const QString p = QString::fromUtf8(text);
    if (p.isEmpty() || p.size() > 1024 || !p.startsWith(QLatin1Char('\\')) || p.contains(QChar(0)) ||
        !p.endsWith(QLatin1Char('\\') + QString::fromUtf8(wanted)) ||
        p.split(QRegularExpression(QStringLiteral("[\\\\/]"))).contains(QStringLiteral("..")))
        return false;
    path = p.toStdU16String();
    return !Host(path).empty();
}

// "temp <tab> name <tab> newSum <tab> oldSum <tab> identity|? <tab> path", one line a file of the save, a
// file not begun yet "- <tab> name <tab> - <tab> <tab> ? <tab> path"; an older program's note has the
// first four or five fields of one file.
bool ParseSave(const std::vector<std::string>& lines, long pid, size_t group, std::vector<SaveNote>& saves) {
    static const QRegularExpression temporary(QStringLiteral("^[^\\\\/]+\\.tmp-\\d+-\\d+$"));
    std::vector<SaveNote> parsed;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = Split(line, '\t');
        if (f.size() < 4 || f.size() > 6) return false;
        SaveNote n{pid, f[0], f[1], f[2], f[3], 0, {}, group, f[0] == "-"};
        if (n.pending) {
            if (f.size() != 6 || n.newSum != "-" || !n.oldSum.empty()) return false;
            n.temp.clear();
            n.newSum.clear();
        } else if (!temporary.match(QString::fromUtf8(n.temp)).hasMatch() || !IsSum(n.newSum)) {
            return false;
        }
        if (n.wanted.empty() || n.wanted.find_first_of("\\/") != std::string::npos || (!n.oldSum.empty() && !IsSum(n.oldSum)) ||
            (f.size() >= 5 && !ParseIdentity(f[4], n.identity)) || (f.size() == 6 && !SavePath(f[5], n.wanted, n.target)))
            return false;
        // The program notes the identity of every file it has begun: a begun file without one is not its own.
        if (f.size() == 6 && !n.pending && n.identity == 0) return false;
        parsed.push_back(std::move(n));
    }
    saves.insert(saves.end(), parsed.begin(), parsed.end());
    return true;
}

// "w|n <tab> sum|? <tab> identity|? <tab> path"; an older program's "w|n <tab> sum|? <tab> path" (a path
// begins with "\"); the oldest program's note names the files alone.
bool ParseRun(const std::vector<std::string>& lines, long pid, bool legacy, const Folders& folders, RunNote& run) {
    run.pid = pid;
    for (const std::string& line : lines) {
        RunFile file;
        if (legacy) {
            if (!RunPath(line, folders, file.path)) return false;
            run.files.push_back(std::move(file));
            continue;
        }
        const std::vector<std::string> f = Split(line, '\t');
        if (f.size() < 3 || (f[0] != "w" && f[0] != "n") || (f[1] != "?" && !IsSum(f[1]))) return false;
        file.write = f[0] == "w";
        file.sum = f[1] == "?" ? std::string() : f[1];
        size_t rest = 2;
        if (f.size() >= 4 && !f[2].starts_with('\\')) {
            if (!ParseIdentity(f[2], file.identity)) return false;
            rest = 3;
        }
        // A tab is no separator inside the path.
        std::string path = f[rest];
        for (size_t k = rest + 1; k < f.size(); ++k) path += '\t' + f[k];
        if (!RunPath(path, folders, file.path)) return false;
        run.files.push_back(std::move(file));
    }
    return true;
}

Notes ReadNotes(const Folders& folders, TRecoveredSaves& done) {
    Notes notes;
    static const QRegularExpression pattern(QStringLiteral("^(linksave|save)-(\\d+)\\.(lst|rec)(\\.new)?$"));
    std::vector<plat::ce::Entry> entries;
    if (plat::ce::ListFolder(kSystemFolder, 1000, entries) != plat::ce::ERROR_SUCCESS) return notes;
    // A whole newer note (".new") of a program that is gone was written in full and only not yet renamed
    // over its note: it is the note. One cut short says nothing and goes; the note it was to replace holds.
    std::vector<QString> superseded;
    for (const plat::ce::Entry& e : entries) {
        const QString name = Q(e.name);
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch() || m.captured(4).isEmpty() || e.link || e.directory) continue;
        if (WriterAlive(m.captured(2).toLong())) continue;
        std::string bytes;
        std::vector<std::string> lines;
        if (ReadRegularFile(EntryHost(kSystemFolder, e.name), kMaxNoteBytes, bytes) != THostRead::Read || !NoteLines(bytes, lines))
            continue;
        std::vector<SaveNote> saves;
        RunNote run;
        const long pid = m.captured(2).toLong();
        if (m.captured(1) == QLatin1String("save") ? ParseSave(lines, pid, 0, saves) : ParseRun(lines, pid, false, folders, run))
            superseded.push_back(name.chopped(4));
    }
    for (const plat::ce::Entry& e : entries) {
        const QString name = Q(e.name);
        const QRegularExpressionMatch m = pattern.match(name);
        const bool legacy = name == QLatin1String(kLegacyJournal);
        const bool save = m.hasMatch() && m.captured(1) == QLatin1String("save");
        if (!legacy && (!m.hasMatch() || save != (m.captured(3) == QLatin1String("rec")))) continue;
        const long pid = legacy ? 0 : m.captured(2).toLong();
        if (WriterAlive(pid)) continue;
        const bool newer = m.hasMatch() && !m.captured(4).isEmpty();
        const std::string host = EntryHost(kSystemFolder, e.name);
        std::string bytes;
        const THostRead read = e.link || e.directory ? THostRead::NotAFile : ReadRegularFile(host, kMaxNoteBytes, bytes);
        if (read == THostRead::Missing) continue;
        std::vector<std::string> lines;
        bool usable = read == THostRead::Read && NoteLines(bytes, lines);
        if (newer && read == THostRead::Read && !usable) {
            std::remove(host.c_str());
            continue;
        }
        // The older note a whole newer one replaces is forgotten with it, unread.
        if (!newer && std::find(superseded.begin(), superseded.end(), name) != superseded.end()) {
            if (read == THostRead::Read) notes.hosts.push_back(host);
            else SetAside(kSystemFolder, e.name, done);
            continue;
        }
        if (usable && save) {
            usable = ParseSave(lines, pid, notes.hosts.size(), notes.saves);
        } else if (usable) {
            RunNote run;
            usable = ParseRun(lines, pid, legacy, folders, run);
            if (usable && !run.files.empty()) notes.runs.push_back(std::move(run));
        }
        if (usable)
            notes.hosts.push_back(host);
        else
            SetAside(kSystemFolder, e.name, done);
    }
    return notes;
}

std::string FileName(const std::u16string& device) {
    const size_t slash = device.find_last_of(u"\\/");
    return Q(slash == std::u16string::npos ? device : device.substr(slash + 1)).toStdString();
}

// The save of the temporary had decided to replace the file standing at its name, holding `there`.
bool DecidedToReplace(const Temporary& t, const std::string& tempSum, const std::string& there, const TSorData& trace,
                      const Notes& notes) {
    const std::string name = Q(t.name).toStdString();
    for (const SaveNote& n : notes.saves)
        if (n.temp == name && n.newSum == tempSum)
            return !n.oldSum.empty() && n.oldSum == there && (n.identity == 0 || n.identity == FileIdentity(t.host));
    // A noted link re-save writes a run's file again, the same measurement naming the others.
    const std::u16string wanted = FoldedDevicePath(t.wanted);
    for (const RunNote& run : notes.runs)
        for (const RunFile& f : run.files)
            if (f.write && !f.sum.empty() && f.sum == there && FoldedDevicePath(f.path) == wanted) {
                const std::unique_ptr<TSorData> file = WholeTraceAt(Host(t.wanted));
                return file && SameMeasurement(*file, trace);
            }
    return false;
}

// The temporary put in place; where it went (empty: left as it is, or set aside as holding no trace).
std::u16string Restore(const Temporary& t, const Notes& notes, TRecoveredSaves& done) {
    std::string bytes;
    const THostRead read = ReadRegularFile(t.host, kMaxTraceBytes, bytes);
    if (read == THostRead::Missing) return {};
    // Stopped before a byte was written: nothing to get back, nothing to keep.
    if (read == THostRead::Read && bytes.empty()) {
        std::remove(t.host.c_str());
        return {};
    }
    const std::unique_ptr<TSorData> trace = read == THostRead::Read ? WholeTrace(bytes) : nullptr;
    if (!trace) {
        // Cut short while written, or no trace at all: nothing to get back.
        SetAside(t.folder, t.name, done);
        return {};
    }
    const std::string tempSum = Md5Hex(bytes);
    std::u16string target = t.wanted;
    const std::string wantedHost = Host(t.wanted);
    bool replace = false;
    if (plat::ce::Exists(t.wanted)) {
        // A folder or a link stands there: no file to replace, the trace is kept beside it.
        const std::string there = FileSum(wantedHost);
        // The same bytes stand there: the save had ended but for its temporary.
        if (!there.empty() && there == tempSum) {
            std::remove(t.host.c_str());
            return t.wanted;
        }
        const auto attributes = plat::ce::GetAttributes(t.wanted);
        replace = attributes && !attributes->directory && !attributes->link && !there.empty() &&
                  DecidedToReplace(t, tempSum, there, *trace, notes);
        // In doubt both are kept: the temporary beside the file.
        if (!replace) target = FreeNameBeside(t.wanted);
    }
    if (target.empty()) return {};
    const std::string targetHost = Host(target);
    if (targetHost.empty()) return {};
    if (replace ? plat::RenameSynced(t.host, targetHost) != 0 : !MoveToFree(t.host, targetHost)) return {};
    // A second save of the same trace replaced the first one restored: said once.
    const QString file = Q(target);
    for (const TRecoveredSaves::Restored& r : done.restored)
        if (r.file == file) return target;
    done.restored.push_back({file, Q(t.wanted)});
    return target;
}

std::vector<std::u16string> NamedBy(const TSorData& trace) {
    std::vector<std::u16string> named;
    if (trace.ozmParams)
        for (const TwString& n : trace.ozmParams->WLNamesW) named.emplace_back(n.text, static_cast<size_t>(n.length));
    return named;
}

bool SamePaths(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (FoldedDevicePath(a[k]) != FoldedDevicePath(b[k])) return false;
    return true;
}

// The file at `path`, holding `trace`, names other files that each name it back: they are measured
// together, whatever a note says.
bool NamedBack(const std::u16string& path, const TSorData& trace) {
    const std::vector<std::u16string> named = NamedBy(trace);
    if (named.empty() || named.size() > kMaxNamed) return false;
    const std::u16string self = FoldedDevicePath(path);
    for (const std::u16string& other : named) {
        if (FoldedDevicePath(other) == self) return false;
        const std::unique_ptr<TSorData> partner = WholeTraceAt(Host(other));
        if (!partner) return false;
        const std::vector<std::u16string> back = NamedBy(*partner);
        if (std::none_of(back.begin(), back.end(), [&](const std::u16string& p) { return FoldedDevicePath(p) == self; }))
            return false;
    }
    return true;
}

// Each file of a noted run names the others, as the run's re-save would have left it; only files that
// are still the very files the run wrote are written, the others are named as the live re-save names
// them, and the user is told which could not be made to. A file whose partners outside the run name it
// back belongs to them: it is neither written nor named.
void FinishLinks(const RunNote& run, const std::map<std::u16string, std::u16string>& restoredTo, const Notes& notes,
                 TRecoveredSaves& done) {
    struct File {
        std::u16string path;
        std::string host, sum;
        std::unique_ptr<TSorData> trace;
        bool write = false, ours = false;
        bool partner = false; // the run's own measurement: its other files may name it
        bool changed = false; // not what the run noted, nor a save of the run this start finished
    };
    std::vector<File> files;
    for (const RunFile& f : run.files) {
        File file;
        file.path = f.path;
        file.write = f.write;
        const auto moved = restoredTo.find(FoldedDevicePath(f.path));
        if (moved != restoredTo.end()) file.path = moved->second;
        file.host = Host(file.path);
        std::string bytes;
        const THostRead read = file.host.empty() ? THostRead::Missing : ReadRegularFile(file.host, kMaxTraceBytes, bytes);
        if (read == THostRead::Missing) continue; // never written: named by none
        if (read == THostRead::Read) {
            file.sum = Md5Hex(bytes);
            file.trace = WholeTrace(bytes);
        }
        const uint64_t identity = FileIdentity(file.host);
        if (!f.sum.empty()) {
            // What the run wrote, in the file its save put there: a copy of the same bytes is not it.
            file.ours = file.sum == f.sum && f.identity != 0 && identity == f.identity;
            file.changed = file.sum != f.sum && moved == restoredTo.end();
            file.partner = f.write;
        } else {
            // Its autosave was under way: that save's own note tells what it wrote and which temporary
            // became the file; without one, a temporary that took the file's own name is taken for the
            // run's (one kept beside another file is not).
            bool noted = false;
            for (const SaveNote& n : notes.saves) {
                if (n.pid != run.pid || n.wanted != FileName(f.path)) continue;
                noted = true;
                // A note without the temporary's identity is an older program's: its sum alone tells.
                file.ours = file.ours || (n.newSum == file.sum && (n.identity == 0 || n.identity == identity));
            }
            if (!noted && moved != restoredTo.end())
                file.ours = FoldedDevicePath(moved->second) == FoldedDevicePath(f.path);
            // A file the run found changed behind it is noted as one not to write: it is not the run's trace.
            file.partner = f.write;
        }
        files.push_back(std::move(file));
    }
    if (run.files.size() < 2) return;
    // A file changed since the note is still the run's where the run's own re-save wrote it (it names just
    // the run's other files); else it is another trace put under its name.
    for (File& file : files) {
        if (!file.changed) continue;
        std::vector<std::u16string> rest;
        for (const File& other : files)
            if (FoldedDevicePath(other.path) != FoldedDevicePath(file.path)) rest.push_back(other.path);
        file.partner = file.partner && file.trace && !rest.empty() && SamePaths(NamedBy(*file.trace), rest);
    }
    // A file that names files outside the run, which name it back, was measured with them: the run's
    // files neither rewrite nor name it, whatever the note says.
    std::vector<std::u16string> runPaths;
    for (const File& file : files) runPaths.push_back(FoldedDevicePath(file.path));
    const auto measuredWithOthers = [&](const File& file) {
        if (!file.trace) return false;
        const std::vector<std::u16string> named = NamedBy(*file.trace);
        const bool outside = std::any_of(named.begin(), named.end(), [&](const std::u16string& p) {
            return std::find(runPaths.begin(), runPaths.end(), FoldedDevicePath(p)) == runPaths.end();
        });
        return outside && NamedBack(file.path, *file.trace);
    };
    files.erase(std::remove_if(files.begin(), files.end(), measuredWithOthers), files.end());
    bool relinked = false;
    std::vector<QString> unlinked;
    for (File& file : files) {
        // A file changed behind the run is named by none of its files.
        std::vector<std::u16string> others;
        for (const File& other : files)
            if (other.partner && FoldedDevicePath(other.path) != FoldedDevicePath(file.path)) others.push_back(other.path);
        TSorBlockOZMParameters* ozm = file.trace ? file.trace->ozmParams : nullptr;
        if (ozm && !others.empty() && SamePaths(NamedBy(*file.trace), others)) continue;
        if (!ozm || !file.write || !file.ours || others.empty()) {
            unlinked.push_back(Q(file.path));
            continue;
        }
        ozm->SetWavelengthNameCount(static_cast<int>(others.size()));
        for (size_t k = 0; k < others.size(); ++k) {
            ozm->WLNamesW[k] = TwString(others[k].c_str());
            ozm->WLNames[k] = TString(plat::Utf16ToCp1251(others[k]).c_str());
        }
        // Written through a temporary renamed over it, and only while it still holds what was read.
        if (FileSum(file.host) == file.sum && file.trace->SaveToFile(file.host.c_str(), "wb") == 0)
            relinked = true;
        else
            unlinked.push_back(Q(file.path));
    }
    // The user is told the run's files that now name each other, and those that do not.
    if (relinked)
        for (const File& file : files)
            if (std::find(unlinked.begin(), unlinked.end(), Q(file.path)) == unlinked.end())
                done.linked.push_back(Q(file.path));
    done.unlinked.insert(done.unlinked.end(), unlinked.begin(), unlinked.end());
}

// The identity of the file a run noted, where it still holds what the run wrote to it.
uint64_t NotedIdentity(const std::string& host, const std::string& sum) {
    if (host.empty() || sum.empty()) return 0;
    const uint64_t identity = FileIdentity(host);
    return identity && FileSum(host) == sum ? identity : 0;
}

// What stands under the name of a file a stopped save noted: nothing, what the save wrote (the very file),
// the file it decided to replace, or anything else.
enum class TStands { Nothing, Written, Replaced, Other };

TStands StandsAt(const SaveNote& n, const std::string& host) {
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT ? TStands::Nothing : TStands::Other;
    if (!S_ISREG(st.st_mode)) return TStands::Other;
    const std::string sum = FileSum(host);
    // Only the very file the save wrote: its identity known and equal, never a file of the same bytes.
    if (!n.newSum.empty() && sum == n.newSum && n.identity != 0 && FileIdentity(host) == n.identity) return TStands::Written;
    return !n.oldSum.empty() && sum == n.oldSum ? TStands::Replaced : TStands::Other;
}

// One file of a noted save as the stop left it.
struct SavedFile {
    const SaveNote* note = nullptr;
    std::u16string folder, name; // of its own path
    std::string host;
    TStands stands = TStands::Other;
    const Temporary* written = nullptr;     // a temporary holding all the save wrote to it
    std::vector<const Temporary*> replaced; // the file it replaced, swapped out under a temporary's name
    std::vector<const Temporary*> rest;     // the save's other temporaries of it: cut short, or not its own
};

// The saves noted, each put in place whole or, for a group, not at all. The temporaries judged here are
// added to `handled`; the others are put in place one by one afterwards.
void FinishNotedSaves(const std::vector<Temporary>& temporaries, const Notes& notes, const Folders& walked,
                      std::vector<std::string>& handled, std::map<std::u16string, std::u16string>& restoredTo,
                      TRecoveredSaves& done) {
    std::map<size_t, std::vector<const SaveNote*>> groups;
    for (const SaveNote& n : notes.saves)
        if (!n.target.empty()) groups[n.group].push_back(&n);
    for (const auto& [id, members] : groups) {
        std::vector<SavedFile> files;
        bool judged = true;
        for (const SaveNote* n : members) {
            SavedFile f;
            f.note = n;
            const std::u16string folded = FoldedDevicePath(n->target);
            const size_t slash = n->target.find_last_of(u"\\/");
            f.folder = n->target.substr(0, slash + 1);
            f.name = n->target.substr(slash + 1);
            f.host = Host(n->target);
            // Only within the folders looked through: elsewhere no temporary of it was found.
            judged = judged && !f.host.empty() &&
                     std::any_of(walked.begin(), walked.end(), [&](const std::u16string& w) { return folded.starts_with(w); });
            if (!judged) break;
            f.stands = StandsAt(*n, f.host);
            const std::u16string folder = FoldedDevicePath(f.folder);
            for (const Temporary& t : temporaries) {
                if (t.pid != n->pid || FoldedDevicePath(t.folder) != folder ||
                    (Q(t.name).toStdString() != n->temp && FoldedDevicePath(t.wanted) != folded))
                    continue;
                const std::string sum = FileSum(t.host);
                if (!f.written && !n->newSum.empty() && sum == n->newSum && (n->identity == 0 || FileIdentity(t.host) == n->identity))
                    f.written = &t;
                else if (!n->oldSum.empty() && sum == n->oldSum)
                    f.replaced.push_back(&t);
                else
                    f.rest.push_back(&t);
            }
            files.push_back(std::move(f));
        }
        if (!judged) continue;
        const bool whole = std::all_of(files.begin(), files.end(), [](const SavedFile& f) { return f.stands == TStands::Written || f.written; });
        const bool placeable = std::all_of(files.begin(), files.end(), [](const SavedFile& f) { return f.stands != TStands::Other; });
        if (whole && placeable) {
            // As the save would have ended: each file in place, what they replaced gone.
            for (SavedFile& f : files) {
                if (f.stands != TStands::Written) {
                    const bool moved = f.stands == TStands::Replaced ? plat::RenameSynced(f.written->host, f.host) == 0
                                                                     : MoveToFree(f.written->host, f.host);
                    if (!moved) continue; // left for the next start
                    handled.push_back(f.written->host);
                    const QString file = Q(f.note->target);
                    if (std::none_of(done.restored.begin(), done.restored.end(), [&](const auto& r) { return r.file == file; }))
                        done.restored.push_back({file, file});
                } else if (f.written) {
                    // A second copy of what stands there.
                    ::unlink(f.written->host.c_str());
                    handled.push_back(f.written->host);
                }
                restoredTo[FoldedDevicePath(f.note->target)] = f.note->target;
                for (const Temporary* r : f.replaced)
                    if (FileSum(r->host) == f.note->oldSum) {
                        ::unlink(r->host.c_str());
                        handled.push_back(r->host);
                    }
            }
            continue;
        }
        // One file alone is put in place as any temporary is, beside a file it may not replace.
        if (files.size() < 2) continue;
        // A group not whole, or one file of which cannot take its name: no file of it stays in place, the
        // files it replaced return, and what it wrote is set aside.
        TRecoveredSaves::Group group;
        for (SavedFile& f : files) {
            group.files.push_back(Q(f.note->target));
            if (f.stands == TStands::Written) group.written.push_back(Aside(f.folder, f.name));
            std::vector<const Temporary*> written = f.rest;
            if (f.written) written.push_back(f.written);
            for (const Temporary* t : written) {
                group.written.push_back(Aside(t->folder, t->name));
                handled.push_back(t->host);
            }
            for (const Temporary* r : f.replaced)
                if (StandsAt(*f.note, f.host) == TStands::Nothing && MoveToFree(r->host, f.host)) handled.push_back(r->host);
        }
        if (!group.written.empty()) done.groupsNotWritten.push_back(std::move(group));
    }
}

// What was set aside before the recovery ran, told with it.
std::mutex g_setAsideLock;
std::vector<TRecoveredSaves::SetAside> g_setAside;

TRecoveredSaves Recover(const std::vector<std::u16string>& given) {
    TRecoveredSaves done;
    {
        std::lock_guard<std::mutex> lock(g_setAsideLock);
        done.setAside = std::exchange(g_setAside, {});
    }
    Folders folders;
    std::vector<Temporary> temporaries;
    size_t seen = 0;
    for (std::u16string folder : given) {
        if (folder.empty()) continue;
        if (folder.front() != u'\\' && folder.front() != u'/') folder = u"\\" + folder;
        if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
        const std::u16string key = FoldedDevicePath(folder);
        if (std::find(folders.begin(), folders.end(), key) != folders.end()) continue;
        // A folder inside one already walked was seen with it.
        const bool walked = std::any_of(folders.begin(), folders.end(), [&](const std::u16string& f) { return key.starts_with(f); });
        folders.push_back(key);
        if (!walked) Walk(folder, 0, seen, temporaries);
    }
    const Notes notes = ReadNotes(folders, done);
    // In the order they were written by each program (its serial numbers), never by their times.
    std::sort(temporaries.begin(), temporaries.end(), [](const Temporary& a, const Temporary& b) {
        auto serial = [](const Temporary& t) { return Q(t.name).section(QLatin1Char('-'), -1).toLongLong(); };
        if (a.folder != b.folder) return a.folder < b.folder;
        return a.wanted != b.wanted ? a.wanted < b.wanted : serial(a) < serial(b);
    });
    // A folder given and the disk's folder above it walk it twice: each temporary is judged once.
    std::vector<std::string> seenHosts;
    temporaries.erase(std::remove_if(temporaries.begin(), temporaries.end(),
                                     [&](const Temporary& t) {
                                         if (std::find(seenHosts.begin(), seenHosts.end(), t.host) != seenHosts.end()) return true;
                                         seenHosts.push_back(t.host);
                                         return false;
                                     }),
                      temporaries.end());
    std::map<std::u16string, std::u16string> restoredTo;
    std::vector<std::string> handled;
    FinishNotedSaves(temporaries, notes, folders, handled, restoredTo, done);
    for (const Temporary& t : temporaries) {
        if (std::find(handled.begin(), handled.end(), t.host) != handled.end()) continue;
        const std::u16string to = Restore(t, notes, done);
        if (!to.empty()) restoredTo[FoldedDevicePath(t.wanted)] = to;
    }
    for (const RunNote& run : notes.runs) FinishLinks(run, restoredTo, notes, done);
    for (const std::string& host : notes.hosts) std::remove(host.c_str());
    return done;
}

} // namespace

int BeginLinkSave(const std::vector<TLinkSaveFile>& files) {
    std::vector<std::string> lines;
    for (const TLinkSaveFile& f : files) {
        const uint64_t identity = NotedIdentity(Host(f.path), f.sum);
        lines.push_back(std::string(f.write ? "w" : "n") + "\t" + (f.sum.empty() ? "?" : f.sum) + "\t" +
                        (identity ? std::to_string(identity) : std::string("?")) + "\t" + Q(f.path).toStdString());
    }
    return WriteNote(OwnNote("linksave", "lst"), lines);
}

int BeginLinkSave(const std::vector<std::u16string>& files) {
    std::vector<TLinkSaveFile> noted;
    for (const std::u16string& f : files) noted.push_back({f, FileSum(Host(f)), true});
    return BeginLinkSave(noted);
}

void EndLinkSave() {
    const std::string host = OwnNote("linksave", "lst");
    if (!host.empty()) std::remove(host.c_str());
}

int NoteSave(const std::vector<TSaveNoteFile>& files) {
    std::vector<std::string> lines;
    for (const TSaveNoteFile& f : files) {
        const bool begun = !f.tempName.empty();
        QString target = Q(f.target).replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (!target.startsWith(QLatin1Char('\\'))) target.prepend(QLatin1Char('\\'));
        lines.push_back((begun ? f.tempName : std::string("-")) + "\t" + FileName(f.target) + "\t" + (begun ? f.newSum : std::string("-")) +
                        "\t" + (begun ? f.oldSum : std::string()) + "\t" +
                        (begun && f.identity ? std::to_string(f.identity) : std::string("?")) + "\t" + target.toStdString());
    }
    return WriteNote(OwnNote("save", "rec"), lines);
}

void ForgetSave() {
    const std::string host = OwnNote("save", "rec");
    if (!host.empty()) std::remove(host.c_str());
}

void SetAsideAtStart(const std::u16string& devicePath) {
    const size_t slash = devicePath.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return;
    TRecoveredSaves done;
    SetAside(devicePath.substr(0, slash + 1), devicePath.substr(slash + 1), done);
    std::lock_guard<std::mutex> lock(g_setAsideLock);
    g_setAside.insert(g_setAside.end(), done.setAside.begin(), done.setAside.end());
}

TRecoveredSaves RecoverStoppedSaves(const std::vector<std::u16string>& folders) {
    try {
        return Recover(folders);
    } catch (const std::exception&) {
        // Out of memory or the like: the start goes on, the notes stay for the next one.
        return {};
    }
}

QString RecoveredSavesText(const TRecoveredSaves& done) {
    if (done.Empty()) return QString();
    QStringList lines;
    // Only a save found stopped says so: a file set aside alone may have come from anywhere (a file under
    // the data folder's name, settings that are no settings).
    if (!done.restored.empty() || !done.linked.empty() || !done.unlinked.empty() || !done.groupsNotWritten.empty())
        lines << QStringLiteral("Программа была остановлена во время сохранения.");
    for (const TRecoveredSaves::Restored& r : done.restored) {
        if (r.file.compare(r.wanted, Qt::CaseInsensitive) == 0)
            lines << QStringLiteral("Файл восстановлен: ") + r.file;
        else
            lines << QStringLiteral("Файл восстановлен под именем ") + r.file + QStringLiteral(" (имя ") +
                         r.wanted.mid(r.wanted.lastIndexOf(QLatin1Char('\\')) + 1) + QStringLiteral(" занято)");
    }
    if (!done.linked.empty()) {
        lines << QStringLiteral("Файлы измерения снова ссылаются друг на друга:");
        for (const QString& f : done.linked) lines << f;
    }
    if (!done.unlinked.empty()) {
        lines << QStringLiteral("Файлы измерения больше не ссылаются друг на друга:");
        for (const QString& f : done.unlinked) lines << f;
    }
    for (const TRecoveredSaves::Group& g : done.groupsNotWritten) {
        lines << QStringLiteral("Группа файлов записана не целиком: ни один её файл не поставлен на место, прежние файлы не изменены:");
        for (const QString& f : g.files) lines << f;
        for (const TRecoveredSaves::SetAside& s : g.written)
            lines << (s.now.isEmpty() ? QStringLiteral("Записанный файл группы не удалось отложить: ") + s.file
                                      : QStringLiteral("Записанный файл группы отложен под именем ") + s.now);
    }
    // A card full of such files is not listed whole: the box stays readable.
    constexpr size_t kListed = 8;
    for (size_t k = 0; k < done.setAside.size() && k < kListed; ++k) {
        const TRecoveredSaves::SetAside& s = done.setAside[k];
        lines << (s.now.isEmpty() ? QStringLiteral("Файл нельзя использовать: ") + s.file
                                  : QStringLiteral("Файл нельзя использовать, он отложен под именем ") + s.now);
    }
    if (done.setAside.size() > kListed)
        lines << QStringLiteral("и ещё %1 таких файлов").arg(done.setAside.size() - kListed);
    return lines.join(QLatin1Char('\n'));
}

} // namespace hh
