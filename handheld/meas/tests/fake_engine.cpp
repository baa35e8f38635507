// A stand-in engine library for the binding's tests: the entry points it has are chosen at build time
// (FAKE_NO_INIT, FAKE_NO_STEP, FAKE_MD); the answers tell the entry points apart.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

class TDistanceUnit;
class TLogFile;
class TSorData;

#ifndef FAKE_NO_INIT
FAKE_EXPORT void DllInit(const char*, TLogFile*, TDistanceUnit*) {}
#endif
FAKE_EXPORT int InitOTDR(int kind, const char*, int) { return kind == 109 ? 0 : 7; }
FAKE_EXPORT int ServiceFunction(int code, int*, void**) { return code + 1; }
FAKE_EXPORT int MeasPrepare(int mode) { return mode == 601 ? 0 : 3; }
#ifndef FAKE_NO_STEP
FAKE_EXPORT int MeasStep(TSorData**) { return 10001; }
#endif
FAKE_EXPORT int MeasStop(TSorData**, int abort) { return abort ? 5 : 6; }
FAKE_EXPORT int MeasFull(TSorData**) { return 9; }
#ifdef FAKE_MD
FAKE_EXPORT int MD_AddContext() { return 0; }
FAKE_EXPORT int MD_AddDevice() { return 0; }
FAKE_EXPORT int MD_DeleteContext() { return 0; }
FAKE_EXPORT int MD_DeleteDevice() { return 0; }
FAKE_EXPORT int MD_InitOTDR() { return 0; }
FAKE_EXPORT int MD_MeasFull() { return 0; }
FAKE_EXPORT int MD_ServiceFunction() { return 0; }
FAKE_EXPORT int MD_MeasStep() { return 0; }
FAKE_EXPORT int MD_MeasStop() { return 0; }
FAKE_EXPORT int MD_MeasPrepare() { return 0; }
#endif
