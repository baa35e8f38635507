#include "handheld/filedlg/saverecovery.h"

#include "handheld/filedlg/tracefiles.h"

#include "common/sor/sordatapts.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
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
constexpr size_t kMaxEntries = 20000;
constexpr int kMaxDepth = 8;

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

std::string Host(const std::u16string& device) {
    const plat::ce::HostPath p = plat::ce::ToHostPath(device);
    return p ? p.path : std::string();
}

std::string OwnNote(const char* kind, const char* ext) {
    const QString name = QStringLiteral("%1-%2.%3").arg(QLatin1String(kind)).arg(::getpid()).arg(QLatin1String(ext));
    return Host(kSystemFolder + name.toStdU16String());
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::u16string FoldedDevicePath(const std::u16string& path) {
    return QString::fromStdU16String(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toCaseFolded().toStdU16String();
}

// Lines of a note that was written to its end; nothing for one cut short.
std::vector<std::string> NoteLines(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line == kNoteEnd) return lines;
        lines.push_back(line);
    }
    return {};
}

// Written beside and renamed into place, so a note is whole or absent.
void WriteNote(const std::string& host, const std::vector<std::string>& lines) {
    if (host.empty()) return;
    const std::string temp = host + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const std::string& l : lines) out << l << '\n';
        out << kNoteEnd << '\n';
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return;
        }
    }
    std::rename(temp.c_str(), host.c_str());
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

// A trace file as the program writes it: it reads, and its checksum covers every byte before it.
std::unique_ptr<TSorData> WholeTrace(const std::string& host) {
    const std::string bytes = Slurp(host);
    if (bytes.size() < 16) return nullptr;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    const uint16_t stored = static_cast<uint16_t>(b[n - 2] | (b[n - 1] << 8));
    if (TCRC::Update(0xFFFF, b, n - 2) != stored) return nullptr;
    auto trace = std::make_unique<TSorData>();
    if (trace->LoadFromFile(host.c_str()) != 0 || !trace->fxdParams || !trace->genParams || !trace->dataPts) return nullptr;
    return trace;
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

struct Temporary {
    std::u16string device, folder, wanted; // the temporary, its folder, the file it was to replace
    std::string host, name;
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
        const QRegularExpressionMatch m = pattern.match(Q(e.name));
        if (!m.hasMatch() || WriterAlive(m.captured(2).toLong())) continue;
        QString wanted = m.captured(1);
        // A name too long for its suffix was shortened: it keeps the extension the dialogs show.
        if (!wanted.endsWith(QStringLiteral(".sor"), Qt::CaseInsensitive)) wanted += QStringLiteral(".sor");
        Temporary t;
        t.device = folder + e.name;
        t.folder = folder;
        t.wanted = folder + wanted.toStdU16String();
        t.host = Host(t.device);
        t.name = Q(e.name).toStdString();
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

// Moves without replacing what stands at `to` (a file system without the flag: a look just before).
bool MoveToFree(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    struct stat st {};
    return ::lstat(to.c_str(), &st) != 0 && std::rename(from.c_str(), to.c_str()) == 0;
}

struct SaveNote {
    std::string temp, wanted, newSum, oldSum; // file names; sums
};

struct RunNote {
    std::vector<TLinkSaveFile> files;
};

struct Notes {
    std::vector<SaveNote> saves;
    std::vector<RunNote> runs;
    std::vector<std::string> hosts; // the notes of stopped programs, forgotten once recovered
};

Notes ReadNotes() {
    Notes notes;
    static const QRegularExpression pattern(QStringLiteral("^(linksave|save)-(\\d+)\\.(lst|rec)$"));
    std::vector<plat::ce::Entry> entries;
    if (plat::ce::ListFolder(kSystemFolder, 1000, entries) != plat::ce::ERROR_SUCCESS) return notes;
    for (const plat::ce::Entry& e : entries) {
        if (e.directory || e.link) continue;
        const QString name = Q(e.name);
        const QRegularExpressionMatch m = pattern.match(name);
        const bool legacy = name == QLatin1String(kLegacyJournal);
        if (!legacy && (!m.hasMatch() || WriterAlive(m.captured(2).toLong()))) continue;
        const std::string host = Host(kSystemFolder + e.name);
        if (host.empty()) continue;
        notes.hosts.push_back(host);
        const std::vector<std::string> lines = NoteLines(host);
        if (!legacy && m.captured(1) == QLatin1String("save")) {
            for (const std::string& line : lines) {
                const std::vector<std::string> f = Split(line, '\t');
                if (f.size() == 4) notes.saves.push_back({f[0], f[1], f[2], f[3]});
            }
            continue;
        }
        RunNote run;
        for (const std::string& line : lines) {
            const std::vector<std::string> f = Split(line, '\t');
            // An older program's note names the files alone: each to be written, what it held unknown.
            if (legacy || f.size() != 3)
                run.files.push_back({QString::fromUtf8(line).toStdU16String(), std::string(), true});
            else
                run.files.push_back({QString::fromUtf8(f[2]).toStdU16String(), f[1] == "?" ? std::string() : f[1], f[0] == "w"});
        }
        if (!run.files.empty()) notes.runs.push_back(std::move(run));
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
    for (const SaveNote& n : notes.saves)
        if (n.temp == t.name && n.newSum == tempSum) return !n.oldSum.empty() && n.oldSum == there;
    // A noted link re-save writes a run's file again, the same measurement naming the others.
    const std::u16string wanted = FoldedDevicePath(t.wanted);
    for (const RunNote& run : notes.runs)
        for (const TLinkSaveFile& f : run.files)
            if (f.write && !f.sum.empty() && f.sum == there && FoldedDevicePath(f.path) == wanted) {
                const std::unique_ptr<TSorData> file = WholeTrace(Host(t.wanted));
                return file && SameMeasurement(*file, trace);
            }
    return false;
}

// The temporary put in place; where it went (empty: left as it is).
std::u16string Restore(const Temporary& t, const Notes& notes, TRecoveredSaves& done) {
    const std::unique_ptr<TSorData> trace = WholeTrace(t.host);
    if (!trace) return {}; // cut short while written: it holds no trace to get back
    const std::string tempSum = FileSum(t.host);
    std::u16string target = t.wanted;
    const std::string wantedHost = Host(t.wanted);
    bool replace = false;
    if (plat::ce::Exists(t.wanted)) {
        const std::string there = FileSum(wantedHost);
        // The same bytes stand there: the save had ended but for its temporary.
        if (!there.empty() && there == tempSum) {
            std::remove(t.host.c_str());
            return t.wanted;
        }
        replace = DecidedToReplace(t, tempSum, there, *trace, notes);
        // In doubt both are kept: the temporary beside the file.
        if (!replace) target = FreeNameBeside(t.wanted);
    }
    if (target.empty()) return {};
    const std::string targetHost = Host(target);
    if (targetHost.empty()) return {};
    if (replace ? std::rename(t.host.c_str(), targetHost.c_str()) != 0 : !MoveToFree(t.host, targetHost)) return {};
    // A second save of the same trace replaced the first one restored: said once.
    const QString file = Q(target);
    for (const TRecoveredSaves::Restored& r : done.restored)
        if (r.file == file) return target;
    done.restored.push_back({file, Q(t.wanted)});
    return target;
}

std::vector<std::u16string> NamedBy(TSorData& trace) {
    std::vector<std::u16string> named;
    if (trace.ozmParams)
        for (const TwString& n : trace.ozmParams->WLNamesW) named.emplace_back(n.text, static_cast<size_t>(n.length));
    return named;
}

// Each file of a noted run names the others, as the run's re-save would have left it; only files that
// still hold what the run wrote are written, the others are named as the live re-save names them, and
// the user is told which could not be made to.
void FinishLinks(const RunNote& run, const std::map<std::u16string, std::u16string>& restoredTo, const Notes& notes,
                 TRecoveredSaves& done) {
    struct File {
        std::u16string path;
        bool write = false, ours = false;
    };
    std::vector<File> files;
    for (const TLinkSaveFile& f : run.files) {
        File file{f.path, f.write, false};
        const auto moved = restoredTo.find(FoldedDevicePath(f.path));
        if (moved != restoredTo.end()) file.path = moved->second;
        if (!plat::ce::Exists(file.path)) continue; // never written: named by none
        const std::string sum = FileSum(Host(file.path));
        if (!f.sum.empty()) {
            file.ours = sum == f.sum;
        } else {
            // Its autosave was under way: the save's own note tells what it wrote; without one, a temporary
            // that took the file's own name is taken for the run's (one kept beside another file is not).
            bool noted = false;
            for (const SaveNote& n : notes.saves) {
                if (n.wanted != FileName(f.path)) continue;
                noted = true;
                file.ours = file.ours || n.newSum == sum;
            }
            if (!noted && moved != restoredTo.end())
                file.ours = FoldedDevicePath(moved->second) == FoldedDevicePath(f.path);
        }
        files.push_back(file);
    }
    if (run.files.size() < 2) return;
    bool relinked = false;
    std::vector<QString> unlinked;
    for (const File& file : files) {
        std::vector<std::u16string> others;
        for (const File& other : files)
            if (FoldedDevicePath(other.path) != FoldedDevicePath(file.path)) others.push_back(other.path);
        const std::string host = Host(file.path);
        const std::unique_ptr<TSorData> trace = WholeTrace(host);
        TSorBlockOZMParameters* ozm = trace ? trace->ozmParams : nullptr;
        if (ozm && NamedBy(*trace) == others && !others.empty()) continue;
        if (!ozm || !file.write || !file.ours || others.empty()) {
            unlinked.push_back(Q(file.path));
            continue;
        }
        ozm->SetWavelengthNameCount(static_cast<int>(others.size()));
        for (size_t k = 0; k < others.size(); ++k) {
            ozm->WLNamesW[k] = TwString(others[k].c_str());
            ozm->WLNames[k] = TString(plat::Utf16ToCp1251(others[k]).c_str());
        }
        if (trace->SaveToFile(host.c_str(), "wb") == 0)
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

} // namespace

void BeginLinkSave(const std::vector<TLinkSaveFile>& files) {
    std::vector<std::string> lines;
    for (const TLinkSaveFile& f : files)
        lines.push_back(std::string(f.write ? "w" : "n") + "\t" + (f.sum.empty() ? "?" : f.sum) + "\t" +
                        Q(f.path).toStdString());
    WriteNote(OwnNote("linksave", "lst"), lines);
}

void BeginLinkSave(const std::vector<std::u16string>& files) {
    std::vector<TLinkSaveFile> noted;
    for (const std::u16string& f : files) noted.push_back({f, FileSum(Host(f)), true});
    BeginLinkSave(noted);
}

void EndLinkSave() {
    const std::string host = OwnNote("linksave", "lst");
    if (!host.empty()) std::remove(host.c_str());
}

void NoteSave(const std::string& tempName, const std::string& newSum, const std::string& oldSum) {
    const size_t cut = tempName.rfind(".tmp-");
    const std::string wanted = cut == std::string::npos ? tempName : tempName.substr(0, cut);
    WriteNote(OwnNote("save", "rec"), {tempName + "\t" + wanted + "\t" + newSum + "\t" + oldSum});
}

void ForgetSave() {
    const std::string host = OwnNote("save", "rec");
    if (!host.empty()) std::remove(host.c_str());
}

TRecoveredSaves RecoverStoppedSaves(const std::vector<std::u16string>& folders) {
    TRecoveredSaves done;
    std::vector<std::u16string> seenFolders;
    std::vector<Temporary> temporaries;
    size_t seen = 0;
    for (std::u16string folder : folders) {
        if (folder.empty()) continue;
        if (folder.front() != u'\\') folder = u"\\" + folder;
        if (folder.back() != u'\\') folder += u'\\';
        const std::u16string key = FoldedDevicePath(folder);
        // A folder inside one already walked was seen with it.
        if (std::any_of(seenFolders.begin(), seenFolders.end(), [&](const std::u16string& f) { return key.starts_with(f); }))
            continue;
        seenFolders.push_back(key);
        Walk(folder, 0, seen, temporaries);
    }
    const Notes notes = ReadNotes();
    // In the order they were written by each program (its serial numbers), never by their times.
    std::sort(temporaries.begin(), temporaries.end(), [](const Temporary& a, const Temporary& b) {
        auto serial = [](const Temporary& t) {
            return QString::fromStdString(t.name).section(QLatin1Char('-'), -1).toLongLong();
        };
        if (a.folder != b.folder) return a.folder < b.folder;
        return a.wanted != b.wanted ? a.wanted < b.wanted : serial(a) < serial(b);
    });
    std::map<std::u16string, std::u16string> restoredTo;
    for (const Temporary& t : temporaries) {
        const std::u16string to = Restore(t, notes, done);
        if (!to.empty()) restoredTo[FoldedDevicePath(t.wanted)] = to;
    }
    for (const RunNote& run : notes.runs) FinishLinks(run, restoredTo, notes, done);
    for (const std::string& host : notes.hosts) std::remove(host.c_str());
    return done;
}

QString RecoveredSavesText(const TRecoveredSaves& done) {
    if (done.Empty()) return QString();
    QStringList lines;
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
    return lines.join(QLatin1Char('\n'));
}

} // namespace hh
