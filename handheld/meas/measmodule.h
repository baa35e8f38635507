#pragma once
// The program's binding of the measurement engine, and the measurement controller as the frame and the
// document use it.
#include "handheld/util/stringutils.h"

#include <cstdint>

class TDistanceUnit;
class TLogFile;
class TSorData;

class CMeasModule {
public:
    using DllInitFn = void (*)(const char*, TLogFile*, TDistanceUnit*);
    using InitOTDRFn = int (*)(int, const char*, int);
    using MeasPrepareFn = int (*)(int);
    using MeasStepFn = int (*)(TSorData**);
    using MeasStopFn = int (*)(TSorData**, int);
    using MeasFullFn = int (*)(TSorData**);
    using ServiceFunctionFn = int (*)(int, int*, void**);

    // The program folder, ending with a separator; nothing is bound yet.
    explicit CMeasModule(const CString& folder);
    virtual ~CMeasModule();
    CMeasModule(const CMeasModule&) = delete;
    CMeasModule& operator=(const CMeasModule&) = delete;

    const CString& Folder() const { return m_strFolder; }

    // Frees an engine loaded before, loads the named one (a plain name from the folder's lib/), hands it
    // the folder, the program's log and `unit`, and binds the entry points. 1 when it loaded.
    virtual int Load(const CString& moduleName, TDistanceUnit* unit);
    // The engine's InitOTDR; 1 without calling anything when it is not bound.
    virtual int InitOTDR(int kind, const char* text, int speed);
    // The engine's ServiceFunction; 0 without calling anything when it is not bound.
    virtual int ServiceFunction(int code, int* in, void** out);
    int MeasPrepare(int mode);
    int MeasStep(TSorData** out);
    int MeasStop(TSorData** out, int abort);
    int MeasFull(TSorData** out);

    bool IsLoaded() const { return m_hModule != nullptr; }

protected:
    void Free();

    CString m_strFolder;
    void* m_hModule = nullptr;
    InitOTDRFn m_pInitOTDR = nullptr;
    MeasPrepareFn m_pMeasPrepare = nullptr;
    MeasStepFn m_pMeasStep = nullptr;
    MeasStopFn m_pMeasStop = nullptr;
    MeasFullFn m_pMeasFull = nullptr;
    ServiceFunctionFn m_pServiceFunction = nullptr;
};

// The measurement controller. Its measurement thread belongs to the measurement unit; this one keeps its
// settings file and flags and never runs a measurement.
class CMeasSession {
public:
    CMeasSession() = default;
    virtual ~CMeasSession() = default;
    CMeasSession(const CMeasSession&) = delete;
    CMeasSession& operator=(const CMeasSession&) = delete;

    virtual bool IsRunning() const { return m_bRunning != 0; }
    virtual void Start() {}
    virtual void Stop() {}
    virtual void RequestModeSwitch() {}
    // Empty: the user settings file in the engine binding's folder; relative: taken in that folder.
    virtual void LoadSettings(const CString& path);

    uint8_t m_bLive = 0;
    uint8_t m_bRunning = 0;
    CString m_strSettingsPath; // the file LoadSettings chose
};

extern CMeasModule* g_pMeasModule;
extern CMeasSession* g_pMeasSession;

// The user settings file: "etc_gui/ref_user_tavek.ini" in the engine binding's folder (the program
// folder while nothing is bound).
CString UserSettingsPath();
// The program folder with its closing separator.
CString ProgramFolder();
