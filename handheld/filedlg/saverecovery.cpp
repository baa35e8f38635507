#include "handheld/filedlg/saverecovery.h"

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
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace hh {

namespace {

constexpr const char16_t* kLinkJournal = u"\\Windows\\linksave.lst";
// The journal's last line: a journal cut short by a stop while it was written names no job.
constexpr const char* kJournalEnd = ".";
constexpr size_t kMaxEntries = 20000;
constexpr int kMaxDepth = 8;

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

std::string Host(const std::u16string& device) {
    const plat::ce::HostPath p = plat::ce::ToHostPath(device);
    return p ? p.path : std::string();
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::u16string FoldedDevicePath(const std::u16string& path) {
    return QString::fromStdU16String(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toCaseFolded().toStdU16String();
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

int64_t ModTime(const std::string& host) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A save of another program still running may be under way: its temporary is not ours to take.
bool WriterAlive(long pid) {
    if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

struct Temporary {
    std::u16string device, folder, wanted; // the temporary, its folder, the file it was to replace
    std::string host;
    int64_t time = 0;
};

void Walk(const std::u16string& folder, int depth, size_t& seen, std::vector<Temporary>& found) {
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.tmp-(\\d+)-\\d+$"));
    std::vector<plat::ce::Entry> entries;
    if (plat::ce::ListFolder(folder, kMaxEntries, entries) != plat::ce::ERROR_SUCCESS) return;
    for (const plat::ce::Entry& e : entries) {
        if (++seen > kMaxEntries || e.link) return;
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
        t.time = ModTime(t.host);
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

void Restore(const Temporary& t, TRecoveredSaves& done) {
    const std::unique_ptr<TSorData> trace = WholeTrace(t.host);
    if (!trace) return; // cut short while written: it holds no trace to get back
    std::u16string target = t.wanted;
    const std::string wantedHost = Host(t.wanted);
    if (plat::ce::Exists(t.wanted)) {
        const std::unique_ptr<TSorData> there = WholeTrace(wantedHost);
        // A newer save of the trace the file holds finishes; anything else keeps the file as it is.
        if (!there || !SameMeasurement(*there, *trace) || ModTime(wantedHost) > t.time) target = FreeNameBeside(t.wanted);
    }
    if (target.empty()) return;
    const std::string targetHost = Host(target);
    if (targetHost.empty() || std::rename(t.host.c_str(), targetHost.c_str()) != 0) return;
    // A second save of the same trace replaced the first one restored: said once.
    const QString file = Q(target);
    for (const TRecoveredSaves::Restored& r : done.restored)
        if (r.file == file) return;
    done.restored.push_back({file, Q(t.wanted)});
}

std::vector<std::u16string> ReadJournal() {
    const std::string host = Host(kLinkJournal);
    if (host.empty()) return {};
    std::ifstream in(host, std::ios::binary);
    std::vector<std::u16string> files;
    std::string line;
    bool ended = false;
    while (std::getline(in, line)) {
        if (line == kJournalEnd) {
            ended = true;
            break;
        }
        files.push_back(QString::fromUtf8(line).toStdU16String());
    }
    return ended ? files : std::vector<std::u16string>();
}

// Each file of the noted re-save names the others, as the re-save would have left it.
void FinishLinks(const std::vector<std::u16string>& files, TRecoveredSaves& done) {
    bool relinked = false;
    for (const std::u16string& file : files) {
        const std::string host = Host(file);
        if (host.empty() || !plat::ce::Exists(file)) continue;
        const std::unique_ptr<TSorData> trace = WholeTrace(host);
        TSorBlockOZMParameters* ozm = trace ? trace->ozmParams : nullptr;
        if (!ozm) continue;
        std::vector<std::u16string> others;
        for (const std::u16string& other : files)
            if (FoldedDevicePath(other) != FoldedDevicePath(file)) others.push_back(other);
        std::vector<std::u16string> named;
        for (const TwString& n : ozm->WLNamesW) named.emplace_back(n.text, static_cast<size_t>(n.length));
        if (named == others) continue;
        ozm->SetWavelengthNameCount(static_cast<int>(others.size()));
        for (size_t k = 0; k < others.size(); ++k) {
            ozm->WLNamesW[k] = TwString(others[k].c_str());
            ozm->WLNames[k] = TString(plat::Utf16ToCp1251(others[k]).c_str());
        }
        if (trace->SaveToFile(host.c_str(), "wb") == 0) relinked = true;
    }
    // The user is told the run's files, each now naming the others.
    if (relinked)
        for (const std::u16string& file : files)
            if (plat::ce::Exists(file)) done.linked.push_back(Q(file));
}

} // namespace

void BeginLinkSave(const std::vector<std::u16string>& files) {
    const std::string host = Host(kLinkJournal);
    if (host.empty()) return;
    const std::string temp = host + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const std::u16string& f : files) out << QString::fromStdU16String(f).toStdString() << '\n';
        out << kJournalEnd << '\n';
        if (!out) return;
    }
    std::rename(temp.c_str(), host.c_str());
}

void EndLinkSave() {
    const std::string host = Host(kLinkJournal);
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
    // The oldest first: of two saves of one trace, the later one ends up in place.
    std::sort(temporaries.begin(), temporaries.end(), [](const Temporary& a, const Temporary& b) { return a.time < b.time; });
    for (const Temporary& t : temporaries) Restore(t, done);
    const std::vector<std::u16string> journal = ReadJournal();
    if (!journal.empty()) FinishLinks(journal, done);
    EndLinkSave();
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
    return lines.join(QLatin1Char('\n'));
}

} // namespace hh
