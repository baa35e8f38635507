#include "handheld/meas/measmodule.h"

#include "common/ini/ini.h"
#include "common/trace/sordata.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/kit/messages.h"
#include "handheld/util/pathutils.h"
#include "handheld/view/tracelist.h"
#include "handheld/meas/measview.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/ui/sync.h"

#include <QThread>

#include <cstdio>

CMeasSession* g_pMeasSession = nullptr;
uint32_t g_nMeasRunCounter = 0;

namespace {

constexpr const char16_t* kCommon = u"common";
constexpr const char16_t* kAutosaveSection = u"tempautosavesect";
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

CString CMeasSession::NextFileNumber(int slot) const {
    const size_t s = static_cast<size_t>(slot);
    const CString& prefix = m_astrAutosavePrefix[s];
    const CString& folder = m_astrAutosavePath[s];
    unsigned n = 0;
    if (m_abAutosave[s]) {
        std::vector<plat::ce::Entry> entries;
        if (plat::ce::ListFolder(folder, 100000, entries) == plat::ce::ERROR_SUCCESS) {
            for (const plat::ce::Entry& e : entries) {
                if (e.directory || e.name.compare(0, prefix.size(), prefix) != 0 || !EndsWithSor(e.name)) continue;
                std::u16string rest = e.name.size() > prefix.size() + 1 ? e.name.substr(prefix.size() + 1) : std::u16string();
                const size_t dot = rest.find(u'.');
                if (dot != std::u16string::npos) rest.erase(dot);
                unsigned v = 0;
                if (std::sscanf(plat::Utf16ToCp1251(rest).c_str(), "%2u", &v) != 1) v = 0;
                if (v > n) n = v;
            }
        }
        ++n;
        // Only two digits of a number are read: past 99 the number read may be taken already, and an
        // autosave never overwrites a stored trace.
        while (plat::ce::Exists(folder + prefix + FormatString("_%02u.sor", n))) ++n;
    }
    return prefix + FormatString("_%02u", n);
}

CString CMeasSession::MakeAutosaveName(int slot) const {
    const CString name = NextFileNumber(slot);
    return m_abAutosave[static_cast<size_t>(slot)] ? m_astrAutosavePath[static_cast<size_t>(slot)] + name : name;
}

void CMeasSession::LoadTempIni() {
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

void CMeasSession::OnFinished() {
    if (m_bRunning) return;
    if (m_ctx.view) SendMessage(m_ctx.view->MeasTarget(), WM_MEAS_FINISHED, reinterpret_cast<intptr_t>(this), 0);
    m_nCurrentSlot = kIdle;
    if (m_bUserStopped) return;
    int a = 0;
    for (uint8_t on : m_abAutosave) a += on ? 1 : 0;
    if (a < 2 || !m_ctx.traceList) return;
    // The run's traces are found by their group and file, not by their places in the list: a run resumed
    // after an error has its earlier slots' traces further down, and a failed save leaves a trace without
    // a file of the run.
    std::vector<size_t> saved;
    for (size_t s = 0; s < static_cast<size_t>(kSlots); ++s)
        if (m_anMeasured[s] && !m_astrRunFile[s].empty()) saved.push_back(s);
    if (saved.size() < 2) return;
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
    auto link = [&](CTraceItem* item, size_t slot) {
        TSorBlockOZMParameters* ozm = item ? item->m_pSorData->ozmParams : nullptr;
        if (!ozm) return false;
        ozm->SetWavelengthNameCount(static_cast<int>(saved.size()) - 1);
        size_t k = 0;
        for (size_t other : saved) {
            if (other == slot) continue;
            const CString& path = m_astrRunFile[other];
            ozm->WLNamesW[k] = TwString(path.c_str());
            ozm->WLNames[k] = TString(plat::Utf16ToCp1251(path).c_str());
            ++k;
        }
        return true;
    };
    for (size_t s : saved) {
        const CString& file = m_astrRunFile[s];
        // The buffer's copy was taken before the run ended: it gets the names too, so that a trace taken
        // back from the buffer and saved again keeps them.
        if (m_ctx.view) link(m_ctx.view->MeasBufferCopy(file, group), s);
        CTraceItem* item = named(file);
        if (link(item, s) && FolderExists(m_astrAutosavePath[s])) hh::SaveTraceItem(*item);
    }
}
