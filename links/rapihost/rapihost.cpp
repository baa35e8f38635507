/*
 * Serves remote requests on one shared link object that comes from a loadable link library.
 * LoadCommDll loads the library and then blocks its caller until UnloadCommDll signals the unload
 * event; meanwhile Connect opens the link and the other requests use it from other threads. The
 * state mutex serializes use of link and library, so an unload waits for a running transfer.
 * Requests return a status code and, on success, usually a malloc'ed block that starts with the
 * link operation's own result, so a failed operation can still come with kDone.
 */
#include "links/rapihost/rapihost.h"

#include "links/port/link_api.h"
#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"
#include "platform/core/registry.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace rapihost {
namespace {

// The library's state: one link library and one link object for the whole process.
struct State {
    std::mutex mutex; // link and library, across every call
    void* library = nullptr;
    links::ConnectFn connect = nullptr;
    links::GetDevInfoFn getDevInfo = nullptr;
    links::ServiceFunctionFn serviceFunction = nullptr;
    TPort* link = nullptr;
    int32_t speed = 0;
    std::string portName;
    // 1 while LoadCommDll waits for the unload; the watch thread sets it to 0.
    std::atomic<int32_t> running{0};
    // Held from the start of LoadCommDll to its end, so a second load is refused rather than
    // queued.
    std::atomic<bool> loading{false};
    std::mutex eventMutex;
    std::shared_ptr<plat::Event> connectEvent; // stays open once made
};

State& S() {
    // Built on the first call; the language makes that initialization thread-safe.
    static State s;
    return s;
}

// A registry text as the device manager wrote it; the default where there is none to be had.
std::string ReadSetting(const char* name, const char* fallback) {
    std::string v;
    if (plat::ReadRegistryString(kRegistryKey, name, v) != plat::RegistryRead::Ok || v.empty() ||
        v.size() > 63)
        return fallback;
    return v;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// Remote connection is refused unless AllowRemoteConnect holds a non-zero decimal number.
bool RemoteConnectAllowed() {
    std::string v;
    if (plat::ReadRegistryString(kRegistryKey, "AllowRemoteConnect", v) != plat::RegistryRead::Ok)
        return false;
    if (v.size() > 63)
        return false;
    v = Trim(v);
    // At most nine digits, so the number fits a 32-bit long. Signs and other characters refuse as
    // well: " 010 " allows, "-1" and "1x" do not.
    if (v.empty() || v.size() > 9)
        return false;
    long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    return n != 0;
}

// The leading decimal number of a text, as the system's string-to-number call reads it.
int32_t LeadingNumber(const std::string& text) {
    errno = 0;
    // Text without a leading number gives 0, "115200,8" gives 115200, and larger values are
    // clamped to the 32-bit range.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t Le32(const uint8_t* p) {
    // The top byte is widened first, because shifting a value of 0x80 or more by 24 would not fit
    // a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Called at the start of each request, so that a refusal leaves no stale size or pointer with the
// caller.
void ClearOutput(uint32_t* outputSize, uint8_t** output) {
    if (outputSize)
        *outputSize = 0;
    if (output)
        *output = nullptr;
}

// Allocates the answer: the link operation's result, then `extra` bytes.
uint8_t* Answer(uint32_t* outputSize, uint8_t** output, int32_t result, size_t extra) {
    // The caller takes ownership and releases the block with free.
    auto* block = static_cast<uint8_t*>(std::malloc(4 + extra));
    if (!block)
        return nullptr;
    const auto r = static_cast<uint32_t>(result);
    // Lowest byte first, whatever the host's order: 0x1234 is stored as 34 12 00 00.
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<uint8_t>(r >> (8 * i));
    *outputSize = static_cast<uint32_t>(4 + extra);
    *output = block;
    return block;
}

void DropLink(State& s) {
    delete s.link;
    s.link = nullptr;
}

void DropLibrary(State& s) {
    // The link goes first: its code, destructor included, lives in the library about to be
    // unloaded.
    DropLink(s);
    plat::UnloadModule(s.library);
    s.library = nullptr;
    s.connect = nullptr;
    s.getDevInfo = nullptr;
    s.serviceFunction = nullptr;
}

// Runs a link operation that answers with its result alone; the input holds at least `inputNeeded` bytes.
template <class Op>
uint32_t OnLink(uint32_t inputSize, const uint8_t* input, uint32_t inputNeeded, uint32_t* outputSize,
                uint8_t** output, Op op) {
    ClearOutput(outputSize, output);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.link)
        return kNoLink;
    // Requests without input pass 0 for inputNeeded, which lets a null input through.
    if ((inputNeeded && (!input || inputSize < inputNeeded)) || !outputSize || !output)
        return kBadInput;
    // The operation runs while the arguments are evaluated, before the block is allocated.
    if (!Answer(outputSize, output, op(*s.link), 0))
        return kBadInput;
    return kDone;
}

// A count and the bytes it announces, both within the limit.
uint32_t WriteBytes(uint32_t inputSize, uint8_t* input, uint32_t* outputSize, uint8_t** output,
                    bool byBlocks) {
    ClearOutput(outputSize, output);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.link)
        return kNoLink;
    if (!input || inputSize < 4 || !outputSize || !output)
        return kBadInput;
    const uint32_t n = Le32(input);
    // The subtraction cannot wrap, as inputSize is at least 4 here, whereas n + 4 could. With 10
    // input bytes a count of 6 passes and 7 is refused.
    if (n > static_cast<uint32_t>(kMaxTransfer) || inputSize - 4 < n)
        return kBadInput;
    const auto count = static_cast<int32_t>(n);
    const int32_t r = byBlocks ? s.link->WriteByBlocks(input + 4, count) : s.link->Write(input + 4, count);
    return Answer(outputSize, output, r, 0) ? kDone : kBadInput;
}

} // namespace

uint32_t LoadCommDll(uint32_t, uint8_t*, uint32_t* outputSize, uint8_t** output, void*) {
    ClearOutput(outputSize, output);
    State& s = S();
    bool idle = false;
    if (!s.loading.compare_exchange_strong(idle, true))
        return kRefused;
    // Clears the flag on every return path. It is declared before the locks, so it is destroyed
    // after them, and a new load can start only once the mutex is free.
    struct Done {
        State& s;
        ~Done() { s.loading = false; }
    } done{s};

    const std::string idDll = ReadSetting("ID_DLL", "lnk_device.dll");
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The settings are read anew at each load, so changes take effect without restarting the
        // process.
        s.speed = LeadingNumber(ReadSetting("ID_DLL_PARAM", "115200"));
        s.portName = ReadSetting("ID_DLL_PARAM0", "COM1");
        if (s.library)
            DropLibrary(s);
        // Only a plain file name, and only from the program's own lib/.
        if (!plat::IsPlainFileName(idDll) || idDll.find("..") != std::string::npos)
            return kNoLibrary;
        std::string error;
        s.library = plat::LoadModule(plat::Folder::Lib, idDll, error);
        if (!s.library)
            return kNoLibrary;
        s.connect = reinterpret_cast<links::ConnectFn>(plat::ModuleSymbol(s.library, "Connect"));
        s.getDevInfo = reinterpret_cast<links::GetDevInfoFn>(plat::ModuleSymbol(s.library, "GetDevInfo"));
        s.serviceFunction =
            reinterpret_cast<links::ServiceFunctionFn>(plat::ModuleSymbol(s.library, "ServiceFunction"));
        // All three entry points are required; a library lacking one is unloaded again at once.
        if (!s.connect || !s.getDevInfo || !s.serviceFunction) {
            DropLibrary(s);
            return kMissingExport;
        }
    }

    uint32_t result = kDone;
    auto wake = plat::CreateEvent(true, false);
    if (wake) {
        // Made before the watch starts, so an unload that comes at once is not lost.
        auto unload = plat::CreateNamedEvent(kUnloadEvent, true, false);
        // Clears a signal left over from an earlier unload, which would otherwise end this load
        // immediately.
        unload->Reset();
        s.running = 1;
        std::thread watch([&s, unload, wake] {
            unload->Wait();
            if (auto connectEvent = plat::OpenNamedEvent(kConnectEvent))
                connectEvent->Reset();
            int32_t one = 1;
            // running is set to 0 before the wake-up, so the waiting loop finds the new value when
            // it checks again.
            if (s.running.compare_exchange_strong(one, 0))
                wake->Set();
        });
        // The mutex is not held here; otherwise no other request could run while the library is
        // loaded.
        while (s.running.load() == 1)
            wake->Wait();
        // A thread object must be joined before it is destroyed, or the program terminates.
        watch.join();
    } else {
        result = kNoEvent;
    }

    // Waits for a call that is still using the link.
    std::lock_guard<std::mutex> lock(s.mutex);
    DropLibrary(s);
    return result;
}

uint32_t UnloadCommDll(uint32_t, uint8_t*, uint32_t* outputSize, uint8_t** output, void*) {
    ClearOutput(outputSize, output);
    // Only signals: the unloading itself happens in the waiting LoadCommDll, possibly after this
    // call has returned.
    if (auto unload = plat::OpenNamedEvent(kUnloadEvent))
        unload->Set();
    return kDone;
}

uint32_t Connect(uint32_t inputSize, uint8_t* input, uint32_t* outputSize, uint8_t** output, void*) {
    ClearOutput(outputSize, output);
    State& s = S();
    if (!RemoteConnectAllowed())
        return kRefused;
    {
        std::lock_guard<std::mutex> lock(s.eventMutex);
        s.connectEvent = plat::CreateNamedEvent(kConnectEvent, true, false);
        s.connectEvent->Set();
    }
    // Neither mutex is held during the pause, so other requests go on.
    plat::SleepMs(1000);

    std::lock_guard<std::mutex> lock(s.mutex);
    // Checked after the pause, as the library may have been unloaded meanwhile.
    if (!s.library)
        return kRefused;
    // A zero-terminated name within the input, then the (unused) speed and the time-out.
    const void* nul = input ? std::memchr(input, 0, inputSize) : nullptr;
    if (!nul)
        return kBadInput;
    const size_t after = static_cast<const uint8_t*>(nul) - input + 1;
    // "COM1" with its zero byte and two 32-bit numbers makes 13 bytes: after is 5, 8 remain, and
    // the time-out starts at offset 9. The name only has to be present; the port opened is the one
    // from the settings.
    if (inputSize - after < 8 || !outputSize || !output)
        return kBadInput;
    const auto timeout = static_cast<int32_t>(Le32(input + after + 4));
    // One link at a time: the device opens only once.
    DropLink(s);
    // Allocated before connecting, so that a lack of memory cannot leave a link open behind a
    // failure status. The result is filled in afterwards.
    uint8_t* block = Answer(outputSize, output, 0, 0);
    if (!block)
        return kBadInput;
    const int32_t r = s.connect(&s.link, s.portName.c_str(), s.speed, timeout);
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<uint8_t>(static_cast<uint32_t>(r) >> (8 * i));
    return kDone;
}

uint32_t Reset(uint32_t, uint8_t*, uint32_t* outputSize, uint8_t** output, void*) {
    return OnLink(0, nullptr, 0, outputSize, output, [](TPort& p) { return p.Reset(); });
}

uint32_t LEDManage(uint32_t inputSize, uint8_t* input, uint32_t* outputSize, uint8_t** output, void*) {
    // The input is read inside the operation, after OnLink has made sure that four bytes are
    // there.
    return OnLink(inputSize, input, 4, outputSize, output, [&](TPort& p) { return p.Control(Le32(input)); });
}

uint32_t OutArray(uint32_t inputSize, uint8_t* input, uint32_t* outputSize, uint8_t** output, void*) {
    return WriteBytes(inputSize, input, outputSize, output, false);
}

uint32_t OutArrayByBlocks(uint32_t inputSize, uint8_t* input, uint32_t* outputSize, uint8_t** output, void*) {
    return WriteBytes(inputSize, input, outputSize, output, true);
}

uint32_t InArray(uint32_t inputSize, uint8_t* input, uint32_t* outputSize, uint8_t** output, void*) {
    ClearOutput(outputSize, output);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.link)
        return kNoLink;
    if (!input || inputSize < 4 || !outputSize || !output)
        return kBadInput;
    const auto n = static_cast<int32_t>(Le32(input));
    // Both bounds are checked before the sign is dropped, since INT32_MIN has no positive
    // counterpart.
    if (n == INT32_MIN || n > kMaxTransfer || n < -kMaxTransfer)
        return kBadInput;
    const size_t size = static_cast<size_t>(n < 0 ? -n : n);
    uint8_t* block = Answer(outputSize, output, 0, size);
    if (!block)
        return kBadInput;
    // The block keeps its full size when fewer bytes arrive, so the part not filled must read as
    // zero. A count of -10 gives 14 bytes: 4 for the result and 10 for data.
    std::memset(block + 4, 0, size);
    const int32_t r = s.link->Read(block + 4, n);
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<uint8_t>(static_cast<uint32_t>(r) >> (8 * i));
    return kDone;
}

uint32_t GetSpeed(uint32_t, uint8_t*, uint32_t* outputSize, uint8_t** output, void*) {
    return OnLink(0, nullptr, 0, outputSize, output, [](TPort& p) { return p.GetSpeed(); });
}

uint32_t Block(uint32_t, uint8_t*, uint32_t* outputSize, uint8_t** output, void*) {
    return OnLink(0, nullptr, 0, outputSize, output, [](TPort& p) { return p.GetBlockSize(); });
}

uint32_t CheckDeviceConnection(uint32_t, uint8_t*, uint32_t* outputSize, uint8_t** output, void*) {
    // Answers kDone with no block, whether or not a link is open.
    ClearOutput(outputSize, output);
    return kDone;
}

void SetLinkForTesting(TPort* link) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Takes ownership of the new link and deletes the previous one; null leaves no link.
    DropLink(s);
    s.link = link;
}

} // namespace rapihost
