#pragma once
// The program's binding of the measurement engine: the library loaded at run time, its entry points kept
// and reached through forwarders that tolerate a missing one; the trace's SOR image in memory.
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

    // The answer of MeasStep, MeasStop, MeasPrepare and MeasFull when the engine lacks them: an error, so
    // a run never takes a missing step for a delivered trace.
    static constexpr int kMissingEntry = 1;

    // The program folder, ending with a separator; nothing is bound yet.
    explicit CMeasModule(const CString& folder);
    virtual ~CMeasModule();
    CMeasModule(const CMeasModule&) = delete;
    CMeasModule& operator=(const CMeasModule&) = delete;

    const CString& Folder() const { return m_strFolder; }

    // Bound flag 0, no library, every entry point null (the library itself is not freed).
    void Reset();
    // Frees an engine loaded before, loads the named one (a plain name from the folder's lib/), hands it
    // the folder, the program's log and `unit`, and binds the entry points. 1 when it loaded.
    virtual int Load(const CString& moduleName, TDistanceUnit* unit);
    // The engine's InitOTDR; 1 without calling anything when it is not bound.
    virtual int InitOTDR(int kind, const char* text, int speed);
    // The engine's ServiceFunction; 0 without calling anything when it is not bound.
    virtual int ServiceFunction(int code, int* in, void** out);
    virtual int MeasPrepare(int mode);
    virtual int MeasStep(TSorData** out);
    virtual int MeasStop(TSorData** out, int abort);
    int MeasFull(TSorData** out);

    bool IsLoaded() const { return m_hModule != nullptr; }
    bool IsBound() const { return m_bBound != 0; }
    // A measurement can run on this binding (the step and stop entry points are there).
    virtual bool CanMeasure() const { return m_pMeasStep && m_pMeasStop; }

    // The optional multi-device entry points: looked up and kept, never called.
    struct TMultiDevice {
        void* AddContext = nullptr;
        void* AddDevice = nullptr;
        void* DeleteContext = nullptr;
        void* DeleteDevice = nullptr;
        void* InitOTDR = nullptr;
        void* MeasFull = nullptr;
        void* ServiceFunction = nullptr;
        void* MeasStep = nullptr;
        void* MeasStop = nullptr;
        void* MeasPrepare = nullptr;
    };
    const TMultiDevice& MultiDevice() const { return m_md; }

protected:
    // Frees the library in `slot` when one is there, loads `name` from the folder's lib/ and initialises
    // it. 1 when loaded; a library without its initialisation entry is freed again.
    int LoadAndInit(void*& slot, const CString& name, TDistanceUnit* unit);
    void Free();

    uint32_t m_bBound = 0;
    void* m_hModule = nullptr;
    InitOTDRFn m_pInitOTDR = nullptr;
    MeasFullFn m_pMeasFull = nullptr;
    ServiceFunctionFn m_pServiceFunction = nullptr;
    MeasStepFn m_pMeasStep = nullptr;
    MeasStopFn m_pMeasStop = nullptr;
    MeasPrepareFn m_pMeasPrepare = nullptr;
    TMultiDevice m_md;
    CString m_strFolder;
};

// A trace as a SOR byte image in memory.
struct SorMemoryImage {
    uint32_t valid = 0;
    uint32_t size = 0;
    uint8_t* data = nullptr; // owned, an array
};

SorMemoryImage& InitSorMemoryImage(SorMemoryImage& image, uint32_t size, uint8_t* data);
void FreeSorMemoryImage(SorMemoryImage& image);
// 1 when the whole trace was written into the image; 0 when nothing was written.
int SaveSorToMemoryImage(TSorData& trace, SorMemoryImage& image);
// 1 when the image read back as a trace; the image is freed in every case.
int LoadSorFromMemoryImage(SorMemoryImage& image, TSorData& trace);

extern CMeasModule* g_pMeasModule;

// The user settings file: "etc_gui/ref_user_tavek.ini" in the engine binding's folder (the program
// folder while nothing is bound).
CString UserSettingsPath();
// The program folder with its closing separator.
CString ProgramFolder();

#include "handheld/meas/meassession.h"
