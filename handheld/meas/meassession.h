#pragma once
// One measurement run of the handheld program: up to four wavelength slots with their autosave settings,
// the measurement mode and live flag, the run state and the requests of the user interface, the worker
// thread that measures slot by slot, the autosave names, the links between the traces of a run and the
// settings files.
#include "handheld/util/stringutils.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CMeasView;
class CTraceList;
class QThread;
class TSorData;
class TTH;

// What the program hands the run at start-up: the measurement unit sits below the document and the
// application, so it reaches them only through this.
struct TMeasRunContext {
    CTraceList* traceList = nullptr;
    CMeasView* view = nullptr;
    // The document's threshold set of a slot (null when the slot has none).
    std::function<TTH*(int slot)> thresholds;
    const uint8_t* applyAnalysis = nullptr; // the document's automatic-analysis setting
    uint8_t* listChanged = nullptr;         // the document's trace-list-changed flag
    CString deviceType;                     // registry "Device Type"
    CString serialNumber;                   // registry "Serial Number"
    // The link the instrument was started with; kind 0: none. A device error on preparing starts the
    // instrument again on it.
    int linkKind = 0;
    std::string linkText;
    int linkSpeed = 0;
};

// Window messages of a measurement go to the first view, sent (the thread waits for each).
class CMeasSession {
public:
    static constexpr int kSlots = 4;
    static constexpr int kIdle = 4;
    // The longest autosave name (UTF-8 bytes) whose files, numbered up to 999 ("_NNN.sor"), fit the disk's
    // 255-byte names.
    static constexpr int kMaxPrefixBytes = 255 - 8;

    CMeasSession();
    // A run still going is aborted and awaited first.
    virtual ~CMeasSession();
    CMeasSession(const CMeasSession&) = delete;
    CMeasSession& operator=(const CMeasSession&) = delete;

    // Autosave folders (device paths) default to `dataFolder` with a closing backslash.
    void Bind(const TMeasRunContext& context, const CString& dataFolder);
    const TMeasRunContext& Context() const { return m_ctx; }

    virtual bool IsRunning() const { return m_bRunning != 0; }
    // Starts the thread unless one runs; an idle session begins a new run, one ended by an error
    // resumes at the slot that failed.
    virtual void Start();
    // The user's stop: while running the slot ends after its trace, unsaved; otherwise the last run
    // is finished again.
    virtual void Stop();
    virtual void RequestModeSwitch() { m_bSwitchRequested = 1; }
    void RequestStop() {
        if (m_bRunning) m_bStopRequested = 1;
    }
    bool IsIdle() const { return m_nCurrentSlot == kIdle; }
    TSorData* GetTrace() const { return m_pLastTrace; }
    // 1310, 1550, 1383, 1625 for slots 0..3; 0 outside a slot.
    int GetSlotWavelength() const;
    // A new run: slot 0, the next run number, no slot measured.
    void Reset();
    // Waits for the thread (GUI thread only; its synchronised calls keep being served).
    void WaitForThread();
    // Stops a running measurement without saving and waits for the thread.
    void AbortAndWait();

    // prefix_NN for the slot (NN the next free number of the folder; 00 without autosave). The files
    // `taken` (device paths: the listed traces', this run's) count as stored, so a number whose file was
    // deleted is not given again while a trace still carries it.
    CString NextFileNumber(int slot, const std::vector<CString>& taken = {}) const;
    // The folder and NextFileNumber with autosave, NextFileNumber alone without.
    CString MakeAutosaveName(int slot, const std::vector<CString>& taken = {}) const;

    void LoadTempIni();
    void SaveTempIni();
    // Empty: the user settings file in the engine binding's folder; relative: taken in that folder.
    virtual bool LoadSettings(const CString& path);
    bool SaveSettings(const CString& path);

    // The finished message, idle again, and (after a run not stopped by the user, with autosave on two
    // or more slots) the run's autosaved traces naming each other, in the list, in the measurement buffer
    // and in their files.
    void OnFinished();

    std::array<uint8_t, kSlots> m_abAutosave{};
    std::array<uint8_t, kSlots> m_abAutosaveThisRun{};
    std::array<uint8_t, kSlots> m_abHighResolution{};
    std::array<CString, kSlots> m_astrAutosavePath;
    std::array<CString, kSlots> m_astrAutosavePrefix;
    int32_t m_nMeasMode = 0;
    std::atomic<uint8_t> m_bLive{0};
    int32_t m_nMeasuredCount = 0;
    std::array<int32_t, kSlots> m_anMeasured{};
    std::atomic<uint8_t> m_bRunning{0};
    std::atomic<uint8_t> m_bStopRequested{0};
    std::atomic<uint8_t> m_bSwitchRequested{0};
    std::atomic<uint8_t> m_bUserStopped{0};
    std::atomic<int32_t> m_nCurrentSlot{kIdle};
    std::array<CString, kSlots> m_astrLastAutosaveName;
    // The file each slot of the current run was autosaved to (empty: none); kept while a failed run is
    // resumed, so that the resumed run's files and the earlier ones name each other.
    std::array<CString, kSlots> m_astrRunFile;
    std::array<std::string, kSlots> m_astrRunSum; // MD5 (hex) of what the run wrote to each of them
    // Why the run's note of its files could not be written in the system folder (0: it was); said at its end.
    std::atomic<int32_t> m_nRunNoteError{0};
    TSorData* m_pLastTrace = nullptr;
    CString m_strSettingsPath; // the file LoadSettings chose

private:
    void LinkRunFiles();
    friend void MeasThreadProc(CMeasSession* session);
    friend struct TMeasRun;

    TMeasRunContext m_ctx;
    QThread* m_pThread = nullptr;
};

// Numbers the runs: default trace names carry it and the traces of one run share group 5000 + it.
extern uint32_t g_nMeasRunCounter;
extern CMeasSession* g_pMeasSession;

// The measurement thread's routine (runs on the session's worker thread).
void MeasThreadProc(CMeasSession* session);

// Where "\Windows\temp.ini" lies: under the device root.
std::string TempIniHostPath();
