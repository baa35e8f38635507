// The measurement engine's entry points: unmangled, nothing thrown across them.
// The analysis module's interface declares entry points of the same names, so the engine's state is
// reached through these declarations only.
#include <new>

class TDistanceUnit;
class TLogFile;
class TSorData;

namespace ozm {
constexpr int kInternalError = 814 + 41;
void DllInit(const char* root, TLogFile* log, TDistanceUnit* units);
void EngineTeardown();
void ResetInitialised();
int InitOTDR(int kind, const char* text, int speed);
int MeasPrepare(int mode);
int MeasStep(TSorData** out);
int MeasStop(TSorData** out, int abort);
int MeasFull(TSorData** out);
int ServiceFunction(int code, int* in, void** out);
} // namespace ozm

#define OZM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <class F> int Shielded(F f) {
    try {
        return f();
    } catch (...) {
        return ozm::kInternalError;
    }
}

// The library's own unload: the state goes with it.
__attribute__((destructor)) void Unloaded() {
    try {
        ozm::EngineTeardown();
    } catch (...) {
    }
}

} // namespace

OZM_EXPORT void DllInit(const char* root, TLogFile* log, TDistanceUnit* units) {
    try {
        ozm::DllInit(root, log, units);
    } catch (...) {
        ozm::ResetInitialised();
    }
}

OZM_EXPORT int InitOTDR(int kind, const char* text, int speed) {
    return Shielded([&] { return ozm::InitOTDR(kind, text, speed); });
}

OZM_EXPORT int MeasPrepare(int mode) {
    return Shielded([&] { return ozm::MeasPrepare(mode); });
}

OZM_EXPORT int MeasStep(TSorData** out) {
    return Shielded([&] { return ozm::MeasStep(out); });
}

OZM_EXPORT int MeasStop(TSorData** out, int abort) {
    return Shielded([&] { return ozm::MeasStop(out, abort); });
}

OZM_EXPORT int MeasFull(TSorData** out) {
    return Shielded([&] { return ozm::MeasFull(out); });
}

OZM_EXPORT int ServiceFunction(int code, int* in, void** out) {
    return Shielded([&] { return ozm::ServiceFunction(code, in, out); });
}
