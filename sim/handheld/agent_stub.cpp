/*
 * Plays the agent library on a simulated handheld, so that calls to it get scripted or file-based
 * answers. The constructor registers a lookup with the server; the lookup turns a known function
 * name into a handler that logs the call, updates the shared state and, for RunTask, decodes a
 * request block and builds the reply. The script steers the replies, while the accessors return
 * copies of what was recorded. Handlers and accessors meet in one State object under its mutex,
 * which is released before the observer, the file system or the server is used.
 */
#include "sim/handheld/agent_stub.h"

#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/core/crc16.h"
#include "sim/handheld/handheld_server.h"

#include <cstdio>
#include <filesystem>
#include <sys/statvfs.h>

namespace sim::handheld {
namespace {

constexpr char16_t kAgentPath[] = u"\\Temp\\Quindrel.dll";

std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The caller must ensure that four bytes exist at the offset. The top byte is widened to unsigned
// before the shift, because a promoted int would shift 0x80 and above into its sign bit.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// The CRC-16 of a device file; nothing when it cannot be read.
std::optional<uint16_t> DeviceFileCrc(const std::u16string& path) {
    const auto host = plat::ce::ToHostPath(path);
    if (!host)
        return std::nullopt;
    FILE* f = std::fopen(host.path.c_str(), "rb");
    if (!f)
        return std::nullopt;
    // The running value is passed back in for each block, so the result does not depend on the
    // buffer size. An empty file yields the seed, 0xFFFF, which differs from the empty result for
    // a file that cannot be opened.
    uint16_t crc = 0xFFFF;
    uint8_t buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        crc = plat::Crc16CcittFalse(buffer, n, crc);
    std::fclose(f);
    return crc;
}

uint32_t DeleteDeviceFolder(const std::u16string& path) {
    const auto host = plat::ce::ToHostPath(path);
    if (!host)
        return static_cast<uint32_t>(host.error);
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is refused with 3, like a plain
    // file or a missing path, and its target stays untouched.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(host.path, ec)))
        return 3;
    std::filesystem::remove_all(host.path, ec);
    return ec ? 5 : 0;
}

} // namespace

struct AgentStub::State {
    HandheldServer* server = nullptr;
    mutable std::mutex mutex;
    AgentScript script;
    // Counts the busy replies given in the current round of resets; it returns to zero when a
    // reset gets its real result or a new script is set.
    int resetsAnswered = 0;
    std::vector<AgentRequest> requests;
    std::vector<std::string> calls;
    bool installationScreen = false, shutdownScreen = false;
    std::vector<std::vector<uint8_t>> clock;
    std::function<void(const std::string&)> observer;

    // Copies the observer under the lock and calls it after release. The mutex is not recursive,
    // so an observer that calls back into the stub, say to read Requests, would otherwise
    // deadlock.
    void Tell(const std::string& what) {
        std::function<void(const std::string&)> o;
        {
            std::lock_guard<std::mutex> lock(mutex);
            o = observer;
        }
        if (o)
            o(what);
    }

    uint32_t RunTask(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool& hasOutput) {
        // A block of the wrong size is turned away before it reaches the request list or the
        // observer; the handler has already logged the call name by then.
        if (in.size() != kRunTaskSize)
            return 87;
        AgentRequest r;
        r.code = U32At(in, 0);
        r.raw = in;
        // The text is UTF-16, low byte first, and ends at a zero unit or at the end of the block:
        // bytes 41 04 give 0x0441.
        for (size_t i = 524; i + 1 < in.size(); i += 2) {
            const auto c = static_cast<char16_t>(in[i] | (in[i + 1] << 8));
            if (!c)
                break;
            r.text.push_back(c);
        }
        bool silent = false, goOffline = false, scripted = false;
        uint32_t result = 0;
        int offlineMs = 0;
        std::optional<uint64_t> freeSpace;
        {
            // Everything needed from the script is copied in one locked step, so a SetScript from
            // another thread cannot mix two scripts within one reply.
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(r);
            silent = script.noReply.count(r.code) != 0;
            auto it = script.results.find(r.code);
            result = it != script.results.end() ? it->second : 0;
            scripted = it != script.results.end();
            freeSpace = script.freeSpace;
            offlineMs = script.offlineMs;
            if (r.code == kAgentReset && !silent) {
                // With resetBusy at 2, the first two resets answer 32 and the third gives the
                // scripted result, or 0 without one. The count then restarts, so a fourth reset is
                // busy again. Silent resets do not use up the count.
                if (resetsAnswered < script.resetBusy) {
                    ++resetsAnswered;
                    result = 32;
                } else {
                    resetsAnswered = 0;
                    goOffline = result == 0;
                }
            }
            if (r.code == kAgentPowerOff && !silent)
                goOffline = result == 0;
        }
        char line[96];
        std::snprintf(line, sizeof line, "RunTask 0x%X ", r.code);
        Tell(line + plat::Utf16ToUtf8(r.text));
        // A silent request is still recorded and observed, but has no effect: no folder is deleted
        // and the server stays online.
        if (silent) {
            hasOutput = false;
            return 0;
        }
        switch (r.code) {
        case kAgentFreeSpace: {
            uint64_t free = 0;
            if (freeSpace) {
                free = *freeSpace;
            } else {
                struct statvfs st {};
                if (statvfs(plat::ce::DeviceRoot().c_str(), &st) == 0)
                    free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            }
            // The 64-bit count goes out as two words, low word first: 0x100000002 becomes 02 00 00
            // 00 01 00 00 00. If statvfs fails, the count is zero.
            out = Le32(static_cast<uint32_t>(free));
            const auto high = Le32(static_cast<uint32_t>(free >> 32));
            out.insert(out.end(), high.begin(), high.end());
            hasOutput = true;
            return 0;
        }
        case kAgentChecksum: {
            // A scripted word stands for the whole reply; else the file's CRC-16.
            const auto crc = scripted ? std::optional<uint32_t>(result) : std::optional<uint32_t>(DeviceFileCrc(r.text));
            // An unreadable file gives no output at all, whereas a scripted 0 is sent as a real
            // word; that is why the script entry's presence is tracked apart from its value.
            if (!crc) {
                hasOutput = false;
                return 0;
            }
            out = Le32(*crc);
            hasOutput = true;
            return 0;
        }
        case kAgentDeleteFolder:
            // A scripted non-zero result skips the deletion, so a failure can be played with the
            // folder left in place.
            if (result == 0)
                result = DeleteDeviceFolder(r.text);
            break;
        default:
            break;
        }
        out = Le32(result);
        hasOutput = true;
        // Reached only by a reset or power-off whose result is 0, after the reply has been filled
        // in.
        if (goOffline)
            server->GoOfflineAfterReply(offlineMs);
        return 0;
    }
};

AgentStub::AgentStub(HandheldServer& server) : state_(std::make_shared<State>()) {
    state_->server = &server;
    // The server keeps the lookup and its handlers, so they hold only weak references. Once the
    // stub is gone, lookups find nothing and a handler obtained earlier returns 31.
    std::weak_ptr<State> weak = state_;
    server.AddLibrary("quindrel", [weak](const std::string& function) -> InvokeFn {
        auto state = weak.lock();
        // Without its file in "\Temp" the handheld has no such library to call.
        if (!state || !plat::ce::Exists(kAgentPath))
            return {};
        static const std::set<std::string> known = {"RunTask",
                                                    "ShowInstallationScreen",
                                                    "HideInstallationScreen",
                                                    "ShowShutdownScreen",
                                                    "HideShutdownScreen",
                                                    "SynchronizeTimeZone",
                                                    "SynchronizeLocalTime",
                                                    "GetDeviceErrorDesc"};
        if (!known.count(function))
            return {};
        return [weak, function](const std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool& hasOutput,
                                RapiStream*) -> uint32_t {
            auto s = weak.lock();
            if (!s)
                return 31;
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->calls.push_back(function);
                if (function == "ShowInstallationScreen")
                    s->installationScreen = true;
                else if (function == "HideInstallationScreen")
                    s->installationScreen = false;
                else if (function == "ShowShutdownScreen")
                    s->shutdownScreen = true;
                else if (function == "HideShutdownScreen")
                    s->shutdownScreen = false;
                else if (function == "SynchronizeTimeZone" || function == "SynchronizeLocalTime")
                    s->clock.push_back(in);
            }
            // RunTask takes the mutex itself, so it must be called after the block above has
            // released it. It also notifies the observer with its own, fuller line.
            if (function == "RunTask")
                return s->RunTask(in, out, hasOutput);
            s->Tell(function);
            if (function == "GetDeviceErrorDesc") {
                std::u16string text;
                {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    text = s->script.errorText;
                }
                for (char16_t c : text) {
                    out.push_back(static_cast<uint8_t>(c));
                    out.push_back(static_cast<uint8_t>(c >> 8));
                }
                // Two zero bytes form the UTF-16 terminator, so an empty error text still produces
                // output.
                out.push_back(0);
                out.push_back(0);
                hasOutput = true;
            }
            return 0;
        };
    });
}

AgentStub::~AgentStub() = default;

// Restarts the busy round, so the new script's resetBusy counts from its first reset. Recorded
// requests and calls are kept.
void AgentStub::SetScript(const AgentScript& script) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->script = script;
    state_->resetsAnswered = 0;
}

AgentScript AgentStub::Script() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->script;
}

std::vector<AgentRequest> AgentStub::Requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

std::vector<std::string> AgentStub::Calls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->calls;
}

bool AgentStub::InstallationScreen() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->installationScreen;
}

bool AgentStub::ShutdownScreen() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->shutdownScreen;
}

std::vector<std::vector<uint8_t>> AgentStub::ClockBlocks() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->clock;
}

// Empties only the recordings. The script, the busy count, the screen flags and the observer carry
// over.
void AgentStub::Clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->requests.clear();
    state_->calls.clear();
    state_->clock.clear();
}

void AgentStub::SetObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->observer = std::move(observer);
}

} // namespace sim::handheld
