#include "handheld/meas/measmodule.h"

#include "common/ini/ini.h"
#include "common/trace/sordata.h"
#include "handheld/filedlg/saverecovery.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/kit/messages.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/strings.h"
#include "handheld/util/pathutils.h"
#include "handheld/view/tracelist.h"
#include "handheld/meas/measview.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/ui/sync.h"

#include <QChar>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

CMeasSession* g_pMeasSession = nullptr;
uint32_t g_nMeasRunCounter = 0;

namespace {

constexpr const char16_t* kCommon = u"common";
constexpr int kSavedTitle = 32967;
constexpr const char16_t* kAutosaveSection = u"tempautosavesect";
constexpr off_t kMaxTempIniBytes = 64 * 1024;
constexpr const char16_t* kHiresSection = u"temphiressect";
constexpr const char16_t* kAutosaveKeys[3] = {u"autosave", u"autosave1", u"autosave2"};
constexpr const char16_t* kHiresKeys[3] = {u"hires", u"hires1", u"hires2"};
constexpr const char16_t* kPathKeys[3] = {u"autosavepath", u"autosavepath1", u"autosavepath2"};
constexpr const char16_t* kPrefixKeys[3] = {u"autosaveprefix", u"autosaveprefix1", u"autosaveprefix2"};

CString BindingFolder() { return g_pMeasModule ? g_pMeasModule->Folder() : ProgramFolder(); }

// The folder without its closing backslash exists on the device.
bool FolderExists(const CString& folder) {
    CString f = folder;
    while (!f.empty() && (f.back() == u'\\' || f.back() == u'/')) f.pop_back();
    return !f.empty() && plat::ce::IsDirectory(f);
}

// Two device paths (or names) alike but for the case of their letters and the kind of separator: the
// device's file system tells no more apart.
bool SamePath(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char16_t c) -> char16_t {
        if (c == u'/') return u'\\';
        return QChar(c).toCaseFolded().unicode();
    };
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool EndsWithSor(const std::u16string& name) {
    if (name.size() < 4) return false;
    std::u16string ext = name.substr(name.size() - 4);
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return ext == u".sor";
}

} // namespace

std::string TempIniHostPath() {
    const plat::ce::HostPath p = plat::ce::ToHostPath(u"\\Windows\\temp.ini");
    return p ? p.path : std::string();
}

CMeasSession::CMeasSession() {
    const CString folder = BindingFolder();
    for (int s = 0; s < kSlots; ++s) {
        m_astrAutosavePath[static_cast<size_t>(s)] = folder;
        m_astrAutosavePrefix[static_cast<size_t>(s)] = u"meas";
    }
}

CMeasSession::~CMeasSession() {
    AbortAndWait();
    delete m_pThread;
}

void CMeasSession::Bind(const TMeasRunContext& context, const CString& dataFolder) {
    m_ctx = context;
    CString folder = dataFolder;
    if (!folder.empty() && folder.front() != u'\\' && folder.front() != u'/') folder = u"\\" + folder;
    if (folder.empty() || (folder.back() != u'\\' && folder.back() != u'/')) folder += u'\\';
    for (CString& path : m_astrAutosavePath) path = folder;
}

int CMeasSession::GetSlotWavelength() const {
    static constexpr int kNominal[kSlots] = {1310, 1550, 1383, 1625};
    const int slot = m_nCurrentSlot;
    return slot >= 0 && slot < kSlots ? kNominal[slot] : 0;
}

void CMeasSession::Reset() {
    m_nCurrentSlot = 0;
    ++g_nMeasRunCounter;
    m_anMeasured.fill(0);
    for (CString& file : m_astrRunFile) file.clear();
    for (std::string& sum : m_astrRunSum) sum.clear();
}

void CMeasSession::Start() {
    if (m_bRunning) return;
    // One measurement thread at a time: one that has not yet ended (it may be showing its last notice)
    // keeps the next start out.
    if (m_pThread && !m_pThread->isFinished()) return;
    delete m_pThread;
    m_pThread = nullptr;
    if (IsIdle()) Reset();
    m_bStopRequested = 0;
    m_bSwitchRequested = 0;
    m_bUserStopped = 0;
    m_nRunNoteError = 0;
    // Running from here on, so a second start before the thread's first step does nothing.
    m_bRunning = 1;
    m_pThread = QThread::create([this] { MeasThreadProc(this); });
    m_pThread->start(QThread::NormalPriority);
}

void CMeasSession::Stop() {
    if (m_bRunning) {
        m_bUserStopped = 1;
        RequestStop();
    } else {
        OnFinished();
    }
}

void CMeasSession::WaitForThread() {
    if (m_pThread && !m_pThread->isFinished()) WaitServingGui(*m_pThread);
}

void CMeasSession::AbortAndWait() {
    if (!m_pThread || m_pThread->isFinished()) return;
    m_bUserStopped = 1;
    m_bStopRequested = 1;
    WaitServingGui(*m_pThread);
}

CString CMeasSession::NextFileNumber(int slot, const std::vector<CString>& taken) const {
    const size_t s = static_cast<size_t>(slot);
    const CString& prefix = m_astrAutosavePrefix[s];
    const CString& folder = m_astrAutosavePath[s];
    unsigned n = 0;
    if (m_abAutosave[s]) {
        // The names in the folder: its files and the taken ones that lie there.
        std::vector<std::u16string> names;
        std::vector<plat::ce::Entry> entries;
        if (plat::ce::ListFolder(folder, 100000, entries) == plat::ce::ERROR_SUCCESS)
            for (const plat::ce::Entry& e : entries)
                if (!e.directory) names.push_back(e.name);
        std::vector<std::u16string> takenHere;
        for (const CString& path : taken)
            if (path.size() > folder.size() && SamePath(path.substr(0, folder.size()), folder) &&
                path.find_first_of(u"\\/", folder.size()) == CString::npos) {
                takenHere.push_back(path.substr(folder.size()));
                names.push_back(takenHere.back());
            }
        for (const std::u16string& name : names) {
            if (name.compare(0, prefix.size(), prefix) != 0 || !EndsWithSor(name)) continue;
            std::u16string rest = name.size() > prefix.size() + 1 ? name.substr(prefix.size() + 1) : std::u16string();
            const size_t dot = rest.find(u'.');
            if (dot != std::u16string::npos) rest.erase(dot);
            unsigned v = 0;
            if (std::sscanf(plat::Utf16ToCp1251(rest).c_str(), "%2u", &v) != 1) v = 0;
            if (v > n) n = v;
        }
        ++n;
        // Only two digits of a number are read: past 99 the number read may be taken already, and an
        // autosave never overwrites a stored trace.
        auto isTaken = [&](unsigned v) {
            const CString name = prefix + FormatString("_%02u.sor", v);
            for (const std::u16string& t : takenHere)
                if (SamePath(t, name)) return true;
            return plat::ce::Exists(folder + name);
        };
        while (isTaken(n)) ++n;
    }
    return prefix + FormatString("_%02u", n);
}

CString CMeasSession::MakeAutosaveName(int slot, const std::vector<CString>& taken) const {
    const CString name = NextFileNumber(slot, taken);
    return m_abAutosave[static_cast<size_t>(slot)] ? m_astrAutosavePath[static_cast<size_t>(slot)] + name : name;
}

void CMeasSession::LoadTempIni() {
    // A few lines are all it holds: a folder, a link (also one leading out of the device, which has no
    // path on it) or a large file under its name is set aside unread, and the settings stay as they were.
    const plat::ce::HostPath folder = plat::ce::ToHostPath(u"\\Windows");
    struct stat st {};
    if (folder && ::lstat((folder.path + "/temp.ini").c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > kMaxTempIniBytes)) {
        hh::SetAsideAtStart(u"\\Windows\\temp.ini");
        return;
    }
    const std::string path = TempIniHostPath();
    if (path.empty()) return;
    TwIni ini(plat::Utf8ToUtf16(path).c_str());
    if (ini.Load() != 0) return;
    for (size_t k = 0; k < 3; ++k) {
        m_abAutosave[k] = ini.ReadInteger(kAutosaveSection, kAutosaveKeys[k], 0) != 0;
        m_abHighResolution[k] = ini.ReadInteger(kHiresSection, kHiresKeys[k], 0) != 0;
    }
}

void CMeasSession::SaveTempIni() {
    const std::string path = TempIniHostPath();
    if (path.empty()) return;
    TwIni ini(plat::Utf8ToUtf16(path).c_str());
    for (size_t k = 0; k < 3; ++k) ini.WriteInteger(kAutosaveSection, kAutosaveKeys[k], m_abAutosave[k] ? 1 : 0);
    for (size_t k = 0; k < 3; ++k) ini.WriteInteger(kHiresSection, kHiresKeys[k], m_abHighResolution[k] ? 1 : 0);
    ini.Save();
}

bool CMeasSession::LoadSettings(const CString& path) {
    if (path.empty())
        m_strSettingsPath = UserSettingsPath();
    else if (IsRelativePath(path))
        m_strSettingsPath = BindingFolder() + path;
    else
        m_strSettingsPath = path;
    LoadTempIni();
    TwIni ini(m_strSettingsPath.c_str());
    if (ini.Load() != 0) return false;
    m_nMeasMode = ini.ReadInteger(kCommon, u"measmode", m_nMeasMode);
    for (size_t k = 0; k < 3; ++k) {
        m_astrAutosavePath[k] = ini.ReadString(kCommon, kPathKeys[k], m_astrAutosavePath[k].c_str());
        m_astrAutosavePrefix[k] = ini.ReadString(kCommon, kPrefixKeys[k], m_astrAutosavePrefix[k].c_str());
    }
    return true;
}

bool CMeasSession::SaveSettings(const CString& path) {
    SaveTempIni();
    const CString file = path.empty() ? UserSettingsPath() : (IsRelativePath(path) ? BindingFolder() + path : path);
    TwIni ini(file.c_str());
    if (ini.Load() != 0) return false;
    ini.WriteInteger(kCommon, u"measmode", m_nMeasMode);
    for (size_t k = 0; k < 3; ++k) {
        ini.WriteString(kCommon, kPathKeys[k], m_astrAutosavePath[k].c_str());
        ini.WriteString(kCommon, kPrefixKeys[k], m_astrAutosavePrefix[k].c_str());
    }
    ini.WriteInteger(kCommon, u"livemode", m_bLive ? 1 : 0);
    return ini.Save() == 0;
}

namespace {

QString RunNoteFailureText(int err) {
    return QStringLiteral("Не удалось записать служебный файл измерения в ") + hh::SaveNotesFolder() + QLatin1Char('\n') +
           hh::WriteFailureText(err);
}

} // namespace

void CMeasSession::OnFinished() {
    if (m_bRunning) return;
    if (m_ctx.view) SendMessage(m_ctx.view->MeasTarget(), WM_MEAS_FINISHED, reinterpret_cast<intptr_t>(this), 0);
    m_nCurrentSlot = kIdle;
    LinkRunFiles();
    // The files were saved, but a stop in between would have left no note to make them name each other.
    if (const int err = m_nRunNoteError.exchange(0); err && m_ctx.view)
        ShowNotice(RunNoteFailureText(err), hh::Str(kSavedTitle), 3, m_ctx.view->MeasWindow());
}

void CMeasSession::LinkRunFiles() {    // Files the run will not make name each other are no longer noted as the run's.
    if (m_bUserStopped) {
        hh::EndLinkSave();
        return;
    }
    int a = 0;
    for (uint8_t on : m_abAutosave) a += on ? 1 : 0;
    if (a < 2 || !m_ctx.traceList) {
        hh::EndLinkSave();
        return;
    }
    // The run's traces are found by their group and file, not by their places in the list: a run resumed
    // after an error has its earlier slots' traces further down, and a failed save leaves a trace without
    // a file of the run.
    std::vector<size_t> saved;
    for (size_t s = 0; s < static_cast<size_t>(kSlots); ++s)
        if (m_anMeasured[s] && !m_astrRunFile[s].empty()) saved.push_back(s);
    if (saved.size() < 2) {
        hh::EndLinkSave();
        return;
    }
    const int group = static_cast<int>(5000 + g_nMeasRunCounter);
    CTraceList& list = *m_ctx.traceList;
    auto named = [&](const CString& file) -> CTraceItem* {
        for (int i = 0; i < list.GetCount(); ++i) {
            CTraceItem* item = list.GetItem(i);
            if (item->m_nGroup == group && CString(item->m_strPath.text, static_cast<size_t>(item->m_strPath.length)) == file)
                return item;
        }
        return nullptr;
    };
    // Which of the run's files still hold what the run wrote: a file changed behind it is no longer this
    // run's trace, and no file of the run names it.
    std::vector<size_t> written;
    for (size_t s : saved) {
        const CTraceItem* item = named(m_astrRunFile[s]);
        if (item && hh::FileIsItemsOwn(*item)) written.push_back(s);
    }
    auto link = [&](CTraceItem* item, size_t slot) {
        TSorBlockOZMParameters* ozm = item ? item->m_pSorData->ozmParams : nullptr;
        if (!ozm) return false;
        // A slot whose file is this one's is no other wavelength: a file never names itself.
        std::vector<size_t> others;
        for (size_t other : written)
            if (other != slot && !SamePath(m_astrRunFile[other], m_astrRunFile[slot])) others.push_back(other);
        ozm->SetWavelengthNameCount(static_cast<int>(others.size()));
        size_t k = 0;
        for (size_t other : others) {
            const CString& path = m_astrRunFile[other];
            ozm->WLNamesW[k] = TwString(path.c_str());
            ozm->WLNames[k] = TString(plat::Utf16ToCp1251(path).c_str());
            ++k;
        }
        return true;
    };
    // The files to be written are noted first, with what they hold: a stop of the program in between leaves
    // the next start what it needs to finish them, and a file changed from outside is only named.
    std::vector<hh::TLinkSaveFile> files;
    for (size_t s : saved) {
        const bool own = std::find(written.begin(), written.end(), s) != written.end();
        const plat::ce::HostPath host = plat::ce::ToHostPath(m_astrRunFile[s]);
        files.push_back({m_astrRunFile[s], own && host ? hh::FileSum(host.path) : std::string(), own});
    }
    if (const int err = hh::BeginLinkSave(files)) m_nRunNoteError = err;
    QStringList failed;
    int reason = 0;
    for (size_t s : saved) {
        const CString& file = m_astrRunFile[s];
        // The buffer's copy was taken before the run ended: it gets the names too, so that a trace taken
        // back from the buffer and saved again keeps them.
        CTraceItem* copy = m_ctx.view ? m_ctx.view->MeasBufferCopy(file, group) : nullptr;
        link(copy, s);
        CTraceItem* item = named(file);
        if (!link(item, s)) continue;
        int why = 0;
        // Its file changed from outside since the autosave is not written over.
        const bool own = std::find(written.begin(), written.end(), s) != written.end() && hh::FileIsItemsOwn(*item);
        if (own && FolderExists(m_astrAutosavePath[s]) && hh::SaveTraceItem(*item, &why)) {
            if (copy) copy->m_fileStamp = item->m_fileStamp;
            continue;
        }
        failed << QString::fromStdU16String(file);
        if (!reason) reason = own ? (why ? why : ENOENT) : EEXIST;
    }
    hh::EndLinkSave();
    // Saved but not naming each other: said as a failed save is, with the reason (and a note that could
    // not be written, in the same notice).
    if (!failed.isEmpty() && m_ctx.view) {
        const int noteError = m_nRunNoteError.exchange(0);
        ShowNotice(QStringLiteral("ФАЙЛЫ ИЗМЕРЕНИЯ НЕ СВЯЗАНЫ ДРУГ С ДРУГОМ!\n") + failed.join(QLatin1Char('\n')) + QLatin1Char('\n') +
                       (reason == EEXIST ? QStringLiteral("Файл изменён другой программой") : hh::WriteFailureText(reason)) +
                       (noteError ? QLatin1Char('\n') + RunNoteFailureText(noteError) : QString()),
                   hh::Str(kSavedTitle), 3, m_ctx.view->MeasWindow());
    }
}
