#pragma once
// The connected handheld as the PC's remote API sees it: serves the remote-API socket (see
// platform/rapi/protocol.h) on the handheld's storage and registry as its own programs see them: the
// device root (platform/ce, every path confined to it) and the registry file of the data root. Programs
// the PC asks to start are recorded, never run. Calls into handheld libraries go to a dispatcher by
// (library base name, function); "rapihost" is there from the start: the lib/ folder's rapihost.so.
// Knobs make it misbehave as a real connection can: no answer to the hello, a connection dropped after
// n operations, an operation failing with a chosen error, a delay before each operation.
#include "platform/core/socket_path.h"
#include "sim/handheld/thread_group.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim::handheld {

// The handheld's end of a stream-mode call.
class RapiStream {
public:
    virtual ~RapiStream() = default;
    // Waits for bytes from the PC; 0 read once the PC has closed the stream.
    virtual uint32_t Read(void* buffer, uint32_t count, uint32_t* read) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t count, uint32_t* written) = 0;
};

// A library function the PC can call: input, output (with `hasOutput` when it gave a block), the stream
// in stream mode (else null). Its result goes back to the PC.
using InvokeFn = std::function<uint32_t(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                                        bool& hasOutput, RapiStream* stream)>;

enum class FindOrder { Name, Reverse, FileSystem };

struct Knobs {
    bool silentHello = false; // never answers the hello: the PC's connection never comes up
    int dropAfter = -1;       // closes the connection when operation n+1 (counted from SetKnobs) arrives
    uint32_t failOp = 0;      // this operation fails without being done ...
    uint32_t failError = 0;   // ... with this last error (registry calls: this result)
    bool failAlways = false;  // every time, else once
    int delayMs = 0;          // waited before each operation
    FindOrder order = FindOrder::Name;
};

struct RecordedProcess {
    std::u16string image;
    std::u16string commandLine;
};

class AgentStub;

class HandheldServer {
public:
    // `libFolder`: where "rapihost" is loaded from; empty for the program's lib/.
    explicit HandheldServer(std::string libFolder = {});
    ~HandheldServer();
    HandheldServer(const HandheldServer&) = delete;
    HandheldServer& operator=(const HandheldServer&) = delete;

    bool Listen(const std::string& path, std::string& error);
    // Serves on a thread of its own until Stop.
    void Start();
    // Serves on the calling thread until `stop` reads true (looked at every 100 ms).
    void Run(const std::atomic<bool>& stop);
    // Closes every connection, ends the calls still running and removes the socket.
    void Stop();

    void SetKnobs(const Knobs& knobs);
    Knobs GetKnobs() const;

    // A library of the handheld's: `resolve` gives the function called so, or an empty one;
    // `disconnect` runs when a PC goes away while a call into it still runs.
    void AddLibrary(const std::string& baseName, std::function<InvokeFn(const std::string&)> resolve,
                    std::function<void()> disconnect = {});

    // Names the find operation reports in a folder besides its real entries (names no file system
    // here can hold).
    void AddFindEntry(const std::u16string& folder, const std::u16string& name, bool directory, uint32_t size = 0);

    // Ends every connection and leaves the handheld deaf to new ones for `ms` milliseconds, as when it
    // powers off or restarts.
    void GoOffline(int ms);
    // The same for the library call now running: deaf to new connections from now on, the open ones
    // ended once its reply has gone out.
    void GoOfflineAfterReply(int ms);

    // The install agent "\Temp\Quindrel.dll" (agent_stub.h), there from the start.
    AgentStub& Agent();

    std::vector<RecordedProcess> Processes() const;
    // The search texts of every find the PC started, in order.
    std::vector<std::u16string> Searches() const;
    // Called for every recorded start (handheldsim prints it).
    std::function<void(const RecordedProcess&)> OnProcess;

    struct Session;

private:
    friend struct Session;
    struct Library;
    struct Extra;
    void Serve(int fd);
    void AcceptOne();
    bool Offline() const;
    void StopAnswering(int ms); // hellos refused for `ms` from now
    void EndSessions();

    std::string libFolder_;
    int listen_ = -1;
    std::string path_;
    plat::SocketFile socketFile_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Knobs knobs_;
    bool failDone_ = false;
    int operations_ = 0; // since the knobs were set, the hellos left out
    std::vector<std::shared_ptr<Library>> libraries_;
    std::vector<std::shared_ptr<Extra>> extras_;
    std::vector<RecordedProcess> processes_;
    std::vector<std::u16string> searches_;
    std::vector<std::shared_ptr<Session>> sessions_;
    ThreadGroup sessionThreads_;
    std::atomic<bool> offlineAfterReply_{false};
    int64_t offlineUntilMs_ = 0; // steady clock
    std::unique_ptr<AgentStub> agent_;
};

} // namespace sim::handheld
