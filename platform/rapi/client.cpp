/*
 * Runs file, registry, process and invoke calls on a handheld by sending numbered frames over a
 * socket and waiting for the replies. CeRapiInitEx starts a thread that keeps trying to connect;
 * once the handheld has answered the hello, the connection is put into the one Global object, and
 * until then calls fail with kNotInitialized. A call packs its arguments with Writer, goes through
 * Do to Connection::Call and unpacks the reply with Reader, while Do records the thread's two
 * error values. CeRapiUninit must follow a successful init, as it breaks the connection and joins
 * the thread.
 */
#include "platform/core/events.h"
#include "platform/rapi/protocol.h"
#include "platform/rapi/rapi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rapi {
namespace {

using wire::Reader;
using wire::Writer;

// Both values are per thread, so a call on one thread cannot overwrite the error another is about
// to read. This one tells of the transport, the next carries the handheld's code for the call.
thread_local int32_t tRapiError = 0;
thread_local uint32_t tLastError = 0;

// Belongs to the calling thread, while the reader thread fills it under the connection's mutex.
// `op` is the request's code, against which the reader checks the answer; the result fields count
// only once `done` is true.
struct Reply {
    uint32_t op = 0;
    bool done = false;
    uint32_t result = 0;
    uint32_t lastError = 0;
    std::vector<uint8_t> data;
};

// One socket to the handheld. Calls from any thread send their frame and wait for the reply with their
// number; one reader thread hands replies out.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {
        // Started in the body, when all other members are initialised, because the thread uses
        // them at once.
        reader_ = std::thread([this] { ReadReplies(); });
    }
    ~Connection() {
        // The order matters: the shutdown ends the reader's blocking receive, the join waits for
        // the thread, and only then is the descriptor closed. Closed earlier, its number could be
        // reused while the reader still receives from it.
        Shutdown();
        if (reader_.joinable())
            reader_.join();
        close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Shutdown() { shutdown(fd_, SHUT_RDWR); }

    // 0, or the transport error.
    int32_t Call(uint32_t op, const std::vector<uint8_t>& args, Reply& reply) {
        reply.op = op;
        uint32_t id = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (broken_)
                return error_;
            id = next_++;
            // Registered before the frame goes out, since the reply may arrive before SendFrame
            // returns and the reader treats an unknown number as a broken stream.
            pending_[id] = &reply;
        }
        Writer w;
        w.U32(id);
        std::vector<uint8_t> payload = w.Data();
        payload.insert(payload.end(), args.begin(), args.end());
        bool sent = false;
        {
            // A mutex of its own keeps the frames of different threads whole, while the reader can
            // still take mutex_ and deliver replies during a long send.
            std::lock_guard<std::mutex> lock(sendMutex_);
            sent = wire::SendFrame(fd_, op, payload);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // A frame sent in part would leave the stream out of step, so the whole connection is
        // given up and not just this call.
        if (!sent)
            Break(kConnectionBroken);
        // Also ends when the connection breaks, so no caller waits for a reply that can no longer
        // come.
        cv_.wait(lock, [&] { return reply.done || broken_; });
        // The map points at the caller's Reply, so the entry must go before this returns.
        pending_.erase(id);
        // A reply that arrived before the break still counts as a success.
        return reply.done ? 0 : error_;
    }

private:
    // The caller must hold mutex_. Only the first error is kept: after kBadReply the socket is
    // shut down, and a send failing because of that must not turn the reason into
    // kConnectionBroken.
    void Break(int32_t error) {
        if (!broken_) {
            broken_ = true;
            error_ = error;
        }
        cv_.notify_all();
    }

    void ReadReplies() {
        for (;;) {
            wire::Frame frame;
            if (!wire::ReceiveFrame(fd_, frame)) {
                std::lock_guard<std::mutex> lock(mutex_);
                Break(kConnectionBroken);
                return;
            }
            Reader r(frame.payload.data(), frame.payload.size());
            // The payload starts with these three numbers. The initialisers run from left to
            // right, which keeps the order of the wire.
            const uint32_t id = r.U32(), result = r.U32(), lastError = r.U32();
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = pending_.find(id);
            // A short header, a number nobody waits for or an operation other than the request's
            // with kReplyBit set means that later frames cannot be relied on either, so the
            // connection ends for every waiting call. The end test must stand before the use of
            // `it`.
            if (!r.Ok() || it == pending_.end() || frame.op != (it->second->op | wire::kReplyBit)) {
                Break(kBadReply);
                Shutdown();
                return;
            }
            Reply& reply = *it->second;
            reply.result = result;
            reply.lastError = lastError;
            // Number, result and last error take 4 bytes each, 12 together. The Ok test above has
            // to come first, as begin() + 12 would lie past the end of a shorter payload.
            const size_t header = 12;
            reply.data.assign(frame.payload.begin() + header, frame.payload.end());
            // Set under the mutex after the other fields: once the waiting thread gets the lock it
            // may return, and the Reply is gone.
            reply.done = true;
            cv_.notify_all();
        }
    }

    int fd_;
    std::mutex sendMutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Calls waiting for an answer, by frame number; the replies belong to their callers.
    std::map<uint32_t, Reply*> pending_;
    uint32_t next_ = 1;
    bool broken_ = false;
    int32_t error_ = 0;
    std::thread reader_;
};

// The state shared by all calls, guarded by its mutex. The connections are shared pointers so that
// a running call keeps its own alive after CeRapiUninit has let go of it. `starting` exists so
// that CeRapiUninit can interrupt a hello that gets no answer.
struct Global {
    std::mutex mutex;
    bool initialised = false;
    std::shared_ptr<Connection> connection; // once the handheld has answered
    std::shared_ptr<Connection> starting;   // while the hello waits for its answer
    std::shared_ptr<plat::Event> event;
    std::thread starter;
    bool stop = false;
    std::condition_variable wake;
};

Global& G() {
    static Global g;
    return g;
}

// Connects until the handheld answers the hello, or until CeRapiUninit.
void Start(RapiInit* init) {
    Global& g = G();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(g.mutex);
            if (g.stop)
                return;
        }
        const std::string path = wire::SocketPath();
        const int fd = path.empty() ? -1 : wire::ConnectSocket(path);
        if (fd >= 0) {
            auto c = std::make_shared<Connection>(fd);
            {
                std::lock_guard<std::mutex> lock(g.mutex);
                // Testing `stop` and storing `starting` under one lock leaves no gap: either
                // CeRapiUninit is noticed here, or it finds this connection and shuts it down.
                if (g.stop)
                    return;
                g.starting = c;
            }
            Reply reply;
            // Runs without the mutex, which CeRapiUninit needs in order to interrupt the hello.
            const int32_t err = c->Call(wire::Hello, Writer().U32(wire::kVersion).Data(), reply);
            std::lock_guard<std::mutex> lock(g.mutex);
            g.starting.reset();
            if (g.stop)
                return;
            // A handheld that answers with another version is dropped and tried again, just like
            // one that does not answer.
            if (err == 0 && reply.result == wire::kVersion) {
                g.connection = c;
                // Connection and result are stored before the event is set, so a thread woken by
                // it finds both. `init` belongs to the caller of CeRapiInitEx and must stay valid
                // until then, or until CeRapiUninit has returned.
                init->hrRapiInit = kOk;
                g.event->Set();
                return;
            }
        }
        // No handheld yet: look again a little later, as a device may be plugged in at any time.
        std::unique_lock<std::mutex> lock(g.mutex);
        // The wait gives up the mutex, and its condition lets CeRapiUninit cut the pause short.
        g.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return g.stop; });
    }
}

// Hands out a shared holder, so the connection stays alive for the whole call even if CeRapiUninit
// runs meanwhile.
std::shared_ptr<Connection> Current() {
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (!g.initialised || !g.connection) {
        tRapiError = kNotInitialized;
        tLastError = ERROR_GEN_FAILURE;
        return nullptr;
    }
    return g.connection;
}

// Runs one call; false when the connection failed (CeRapiGetError then tells how).
bool Do(uint32_t op, const Writer& args, Reply& reply) {
    auto c = Current();
    if (!c)
        return false;
    // The global mutex is not held here, so calls from several threads can wait on the one
    // connection at the same time.
    const int32_t err = c->Call(op, args.Data(), reply);
    if (err) {
        tRapiError = err;
        tLastError = ERROR_GEN_FAILURE;
        return false;
    }
    // Only the transport has succeeded at this point; whether the handheld did what was asked is
    // in reply.result. The last error is replaced after successful calls too.
    tRapiError = 0;
    tLastError = reply.lastError;
    return true;
}

// A reply the handheld got wrong counts as a broken connection for this call.
void BadReply() {
    // Do has already stored a success for this thread, so this must come after it, and after any
    // further Do.
    tRapiError = kBadReply;
    tLastError = ERROR_GEN_FAILURE;
}

// A null pointer travels as an empty text, so the handheld cannot tell the two apart.
std::u16string Text(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

// The wire carries 32 bits. A handle such as 0x100000005 would be cut to 5 and name another
// object, so it is refused; kInvalidHandle is let through. The failure is a local one, hence the
// transport error is cleared.
bool HandleNumber(Handle h, uint32_t& n) {
    const auto v = reinterpret_cast<uintptr_t>(h);
    if (v > 0xFFFFFFFFu && h != kInvalidHandle) {
        tRapiError = 0;
        tLastError = ERROR_INVALID_HANDLE;
        return false;
    }
    n = static_cast<uint32_t>(v);
    return true;
}

// The way back from HandleNumber: 0xFFFFFFFF becomes kInvalidHandle and other numbers are widened
// with zeros, so they pass the range test when the caller returns them.
Handle ToHandle(uint32_t n) {
    return n == 0xFFFFFFFFu ? kInvalidHandle : reinterpret_cast<Handle>(uintptr_t(n));
}

// Fields are read in wire order into a local structure, so the caller's one changes only if the
// whole reply could be read. kMaxName must leave room in cFileName for the terminator written
// after the name.
bool ReadFindData(const Reply& reply, CeFindData* data) {
    Reader r(reply.data.data(), reply.data.size());
    CeFindData d;
    d.dwFileAttributes = r.U32();
    d.ftCreationTime = r.U64();
    d.ftLastAccessTime = r.U64();
    d.ftLastWriteTime = r.U64();
    d.nFileSizeHigh = r.U32();
    d.nFileSizeLow = r.U32();
    d.dwOID = r.U32();
    const std::u16string name = r.Text(wire::kMaxName);
    if (!r.Ok())
        return false;
    std::copy(name.begin(), name.end(), d.cFileName);
    d.cFileName[name.size()] = u'\0';
    if (data)
        *data = d;
    return true;
}

// Copies a wide name into a caller's buffer of `*size` units (terminator included).
int32_t PutName(const std::u16string& name, char16_t* buffer, uint32_t* size) {
    // On success `*size` becomes the length without the terminator, but with too little room it
    // becomes the need including it. "abc" with 4 units is copied and gives 3; with 3 units
    // nothing is copied, and the result is 4 with ERROR_MORE_DATA. A null buffer counts as too
    // little room.
    if (!size)
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<uint32_t>(name.size() + 1);
        return static_cast<int32_t>(ERROR_MORE_DATA);
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = u'\0';
    *size = static_cast<uint32_t>(name.size());
    return 0;
}

// The near end of a stream opened by CeRapiInvoke; it holds only the handheld's number for it.
// Objects are made with new and end in Release, after which the pointer must not be used.
class Stream final : public IRapiStream {
public:
    explicit Stream(uint32_t id) : id_(id) {}
    int32_t Read(void* buffer, uint32_t count, uint32_t* read) override {
        if (read)
            *read = 0;
        Reply reply;
        // Every transport failure is returned as kConnectionBroken here; CeRapiGetError has the
        // precise one.
        if (!Do(wire::StreamRead, Writer().U32(id_).U32(count), reply))
            return kConnectionBroken;
        Reader r(reply.data.data(), reply.data.size());
        // The limit is the caller's count, and the copy below depends on the block being no longer
        // than that.
        const auto bytes = r.Bytes(count);
        if (!r.Ok()) {
            BadReply();
            return kBadReply;
        }
        if (!bytes.empty())
            std::memcpy(buffer, bytes.data(), bytes.size());
        if (read)
            *read = static_cast<uint32_t>(bytes.size());
        // The bytes are handed over before the result is looked at, so a caller may get data
        // together with the handheld's own code.
        return static_cast<int32_t>(reply.result);
    }
    int32_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
        if (written)
            *written = 0;
        // A stream write is one frame and is not split as CeWriteFile does, so larger blocks are
        // refused. The 64 bytes leave room for the numbers around the data.
        if (count > wire::kMaxFrame - 64)
            return kInvalidArgument;
        Reply reply;
        if (!Do(wire::StreamWrite, Writer().U32(id_).Bytes(buffer, count), reply))
            return kConnectionBroken;
        if (written)
            *written = count;
        return static_cast<int32_t>(reply.result);
    }
    void Release() override {
        Reply reply;
        // The outcome is ignored, because the object has to go even when the connection is lost.
        Do(wire::StreamClose, Writer().U32(id_), reply);
        delete this;
    }

private:
    uint32_t id_;
};

} // namespace

int32_t CeRapiInitEx(RapiInit* init) {
    if (!init || init->cbSize != sizeof(RapiInit))
        return kInvalidArgument;
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    // One initialisation serves the process; a second needs CeRapiUninit in between, even if no
    // handheld has answered yet.
    if (g.initialised)
        return kAlreadyInitialized;
    g.initialised = true;
    g.stop = false;
    g.event = plat::CreateEvent(true, false);
    // A plain pointer to an event held by Global, so the caller must not use it after
    // CeRapiUninit.
    init->heRapiInit = g.event.get();
    // Stands until the handheld has answered. It is set before the thread starts, and so cannot
    // overwrite the thread's kOk.
    init->hrRapiInit = kFail;
    // The mutex is still held, and Start takes it first, so the thread begins its work only after
    // this function is done.
    g.starter = std::thread(Start, init);
    return kOk;
}

int32_t CeRapiUninit() {
    Global& g = G();
    std::shared_ptr<Connection> connection;
    std::thread starter;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        if (!g.initialised)
            return kFail;
        g.stop = true;
        g.wake.notify_all();
        // The shutdowns wake threads that are blocked on a reply, the hello's or an ordinary
        // call's. Without the first, the join below could wait for as long as the handheld stays
        // silent.
        if (g.starting)
            g.starting->Shutdown();
        if (g.connection)
            g.connection->Shutdown();
        connection = std::move(g.connection);
        starter = std::move(g.starter);
    }
    // Joined without the mutex, since Start needs it to see `stop` and finish.
    if (starter.joinable())
        starter.join();
    connection.reset(); // the last holder ends its reader
    std::lock_guard<std::mutex> lock(g.mutex);
    // Cleared only now, so that CeRapiInitEx answers kAlreadyInitialized while the old thread is
    // still being ended.
    g.initialised = false;
    g.event.reset();
    return kOk;
}

int32_t CeRapiGetError() {
    return tRapiError;
}

uint32_t CeGetLastError() {
    return tLastError;
}

Handle CeCreateFile(const char16_t* name, uint32_t access, uint32_t share, void*, uint32_t creation,
                    uint32_t flags, Handle) {
    // The unnamed parameters are not sent. A result of 0xFFFFFFFF becomes kInvalidHandle, the same
    // value a lost connection gives; CeRapiGetError tells the two apart.
    Reply reply;
    if (!Do(wire::CreateFile, Writer().Text(Text(name)).U32(access).U32(share).U32(creation).U32(flags), reply))
        return kInvalidHandle;
    return ToHandle(reply.result);
}

// `*read` grows after each part, so a caller still learns how much arrived when a later part
// fails. A count of 0 succeeds without asking the handheld.
bool CeReadFile(Handle file, void* buffer, uint32_t count, uint32_t* read, void*) {
    if (read)
        *read = 0;
    uint32_t h = 0;
    if (!HandleNumber(file, h))
        return false;
    // One reply carries at most the frame's size; a larger read is served in parts.
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        // If the limit were 1000 bytes, a read of 2500 would go out as parts of 1000, 1000 and
        // 500.
        const uint32_t part = std::min<uint32_t>(count - total, wire::kMaxFrame - 64);
        Reply reply;
        if (!Do(wire::ReadFile, Writer().U32(h).U32(part), reply))
            return false;
        if (!reply.result)
            return false;
        Reader r(reply.data.data(), reply.data.size());
        const auto bytes = r.Bytes(part);
        if (!r.Ok()) {
            BadReply();
            return false;
        }
        if (!bytes.empty())
            std::memcpy(out + total, bytes.data(), bytes.size());
        total += static_cast<uint32_t>(bytes.size());
        if (read)
            *read = total;
        // A part shorter than asked for ends the read with success; the caller sees the shortfall
        // in `*read`.
        if (bytes.size() < part)
            break;
    }
    return true;
}

bool CeWriteFile(Handle file, const void* buffer, uint32_t count, uint32_t* written, void*) {
    if (written)
        *written = 0;
    uint32_t h = 0;
    if (!HandleNumber(file, h))
        return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t total = 0;
    // The loop runs at least once, so a write of 0 bytes still reaches the handheld and gets its
    // verdict.
    do {
        const uint32_t part = std::min<uint32_t>(count - total, wire::kMaxFrame - 64);
        Reply reply;
        if (!Do(wire::WriteFile, Writer().U32(h).Bytes(in + total, part), reply))
            return false;
        if (!reply.result)
            return false;
        Reader r(reply.data.data(), reply.data.size());
        const uint32_t n = r.U32();
        // A count above what was sent would take `total` past `count`, and `count - total` would
        // wrap round to a huge part.
        if (!r.Ok() || n > part) {
            BadReply();
            return false;
        }
        total += n;
        if (written)
            *written = total;
        // A partial write ends the loop and still returns true, so callers have to compare
        // `*written` with their count.
        if (n < part)
            break;
    } while (total < count);
    return true;
}

// `high` is read as the upper half of the distance and then receives the upper half of the new
// position, whose lower half is returned. A high of -1 with a distance of -10 joins to
// 0xFFFFFFFFFFFFFFF6, which is -10; a high of 1 with a distance of 0 means 4294967296 bytes.
uint32_t CeSetFilePointer(Handle file, int32_t distance, int32_t* high, uint32_t method) {
    uint32_t h = 0;
    if (!HandleNumber(file, h))
        return kInvalidFileSize;
    // Without a high half the distance is a signed 32-bit number.
    const int64_t d = high ? static_cast<int64_t>((uint64_t(uint32_t(*high)) << 32) | uint32_t(distance))
                           : static_cast<int64_t>(distance);
    Reply reply;
    if (!Do(wire::SetFilePointer, Writer().U32(h).U64(static_cast<uint64_t>(d)).U32(method), reply))
        return kInvalidFileSize;
    Reader r(reply.data.data(), reply.data.size());
    const uint32_t hi = r.U32();
    if (high && r.Ok())
        *high = static_cast<int32_t>(hi);
    return reply.result;
}

// The size comes in two halves: 5368709120 bytes give 1 in `*high` and 1073741824 as the result. A
// caller passing null for `high` gets the lower half alone.
uint32_t CeGetFileSize(Handle file, uint32_t* high) {
    uint32_t h = 0;
    if (!HandleNumber(file, h))
        return kInvalidFileSize;
    Reply reply;
    if (!Do(wire::GetFileSize, Writer().U32(h), reply))
        return kInvalidFileSize;
    Reader r(reply.data.data(), reply.data.size());
    const uint32_t hi = r.U32();
    if (high)
        *high = r.Ok() ? hi : 0;
    return reply.result;
}

bool CeCloseHandle(Handle object) {
    uint32_t h = 0;
    if (!HandleNumber(object, h))
        return false;
    Reply reply;
    // False covers both a lost connection and a refusal by the handheld. After a refusal
    // CeRapiGetError gives 0 and CeGetLastError the handheld's code; the other calls of this form
    // work the same way.
    return Do(wire::CloseHandle, Writer().U32(h), reply) && reply.result;
}

Handle CeFindFirstFile(const char16_t* search, CeFindData* data) {
    Reply reply;
    if (!Do(wire::FindFirstFile, Writer().Text(Text(search)), reply))
        return kInvalidHandle;
    const Handle h = ToHandle(reply.result);
    if (h == kInvalidHandle)
        return h;
    if (!ReadFindData(reply, data)) {
        // The search is open on the handheld, but the caller will not get its handle, so it is
        // closed here. BadReply follows last, because this extra Do stores errors of its own.
        Reply closed;
        Do(wire::FindClose, Writer().U32(reply.result), closed);
        BadReply();
        return kInvalidHandle;
    }
    return h;
}

bool CeFindNextFile(Handle find, CeFindData* data) {
    uint32_t h = 0;
    if (!HandleNumber(find, h))
        return false;
    Reply reply;
    // The end of the list is an ordinary false too; the handheld's last error is what sets it
    // apart from a failure.
    if (!Do(wire::FindNextFile, Writer().U32(h), reply) || !reply.result)
        return false;
    if (!ReadFindData(reply, data)) {
        BadReply();
        return false;
    }
    return true;
}

bool CeFindClose(Handle find) {
    uint32_t h = 0;
    if (!HandleNumber(find, h))
        return false;
    Reply reply;
    return Do(wire::FindClose, Writer().U32(h), reply) && reply.result;
}

bool CeDeleteFile(const char16_t* name) {
    Reply reply;
    return Do(wire::DeleteFile, Writer().Text(Text(name)), reply) && reply.result;
}

bool CeMoveFile(const char16_t* from, const char16_t* to) {
    Reply reply;
    return Do(wire::MoveFile, Writer().Text(Text(from)).Text(Text(to)), reply) && reply.result;
}

// The flag travels as 1 or 0, and whether the target exists is decided on the handheld, without a
// separate query from here.
bool CeCopyFile(const char16_t* from, const char16_t* to, bool failIfExists) {
    Reply reply;
    return Do(wire::CopyFile, Writer().Text(Text(from)).Text(Text(to)).U32(failIfExists ? 1 : 0), reply) &&
           reply.result;
}

bool CeCreateDirectory(const char16_t* name, void*) {
    Reply reply;
    return Do(wire::CreateDirectory, Writer().Text(Text(name)), reply) && reply.result;
}

bool CeRemoveDirectory(const char16_t* name) {
    Reply reply;
    return Do(wire::RemoveDirectory, Writer().Text(Text(name)), reply) && reply.result;
}

uint32_t CeGetFileAttributes(const char16_t* name) {
    Reply reply;
    // A lost connection gives kInvalidFileSize in place of attributes, so callers must test for it
    // before looking at single bits.
    if (!Do(wire::GetFileAttributes, Writer().Text(Text(name)), reply))
        return kInvalidFileSize;
    return reply.result;
}

// Only the image and the command line are sent; the unnamed parameters have no effect.
bool CeCreateProcess(const char16_t* image, const char16_t* commandLine, void*, void*, bool, uint32_t, void*,
                     const char16_t*, void*, ProcessInformation* info) {
    Reply reply;
    if (!Do(wire::CreateProcess, Writer().Text(Text(image)).Text(Text(commandLine)), reply) || !reply.result)
        return false;
    Reader r(reply.data.data(), reply.data.size());
    // Filled in locally, so `info` stays untouched unless all four numbers could be read. The two
    // handles are the handheld's numbers and go back to it through CeCloseHandle.
    ProcessInformation pi;
    pi.hProcess = ToHandle(r.U32());
    pi.hThread = ToHandle(r.U32());
    pi.dwProcessId = r.U32();
    pi.dwThreadId = r.U32();
    if (!r.Ok()) {
        BadReply();
        return false;
    }
    if (info)
        *info = pi;
    return true;
}

// The registry calls return an error code directly, with 0 for success: ERROR_INVALID_PARAMETER
// for arguments refused here, ERROR_GEN_FAILURE when the connection fails, otherwise the
// handheld's own code. The unnamed parameters are not sent.
int32_t CeRegCreateKeyEx(HKey key, const char16_t* subKey, uint32_t, char16_t*, uint32_t, uint32_t, void*,
                         HKey* result, uint32_t* disposition) {
    uint32_t k = 0;
    if (!result || !HandleNumber(key, k))
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    Reply reply;
    if (!Do(wire::RegCreateKeyEx, Writer().U32(k).Text(Text(subKey)), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    Reader r(reply.data.data(), reply.data.size());
    const uint32_t created = r.U32(), how = r.U32();
    if (reply.result == 0 && r.Ok()) {
        *result = reinterpret_cast<HKey>(uintptr_t(created));
        // `*disposition` is written only together with a key, so after an error it keeps the
        // caller's value.
        if (disposition)
            *disposition = how;
    }
    return static_cast<int32_t>(reply.result);
}

// The opened key is a number of the handheld's, widened to a pointer; it must be given back with
// CeRegCloseKey and never followed as an address.
int32_t CeRegOpenKeyEx(HKey key, const char16_t* subKey, uint32_t, uint32_t, HKey* result) {
    uint32_t k = 0;
    if (!result || !HandleNumber(key, k))
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    Reply reply;
    if (!Do(wire::RegOpenKeyEx, Writer().U32(k).Text(Text(subKey)), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    Reader r(reply.data.data(), reply.data.size());
    const uint32_t opened = r.U32();
    if (reply.result == 0 && r.Ok())
        *result = reinterpret_cast<HKey>(uintptr_t(opened));
    return static_cast<int32_t>(reply.result);
}

int32_t CeRegCloseKey(HKey key) {
    uint32_t k = 0;
    // An unusable key gives ERROR_INVALID_HANDLE here, where the other registry calls give
    // ERROR_INVALID_PARAMETER.
    if (!HandleNumber(key, k))
        return static_cast<int32_t>(ERROR_INVALID_HANDLE);
    Reply reply;
    if (!Do(wire::RegCloseKey, Writer().U32(k), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    return static_cast<int32_t>(reply.result);
}

// The whole value is fetched whatever room the caller has, and the size is settled here. For a
// value of 10 bytes, null data gives 0 with `*size` 10; room for 4 gives ERROR_MORE_DATA, also
// with `*size` 10, and leaves the buffer alone.
int32_t CeRegQueryValueEx(HKey key, const char16_t* name, uint32_t*, uint32_t* type, uint8_t* data,
                          uint32_t* size) {
    uint32_t k = 0;
    if (!HandleNumber(key, k) || (data && !size))
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    Reply reply;
    if (!Do(wire::RegQueryValueEx, Writer().U32(k).Text(Text(name)), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    if (reply.result != 0)
        return static_cast<int32_t>(reply.result);
    Reader r(reply.data.data(), reply.data.size());
    const uint32_t t = r.U32();
    const auto bytes = r.Bytes();
    if (!r.Ok()) {
        BadReply();
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    }
    if (type)
        *type = t;
    if (!size)
        return 0;
    // Saved first, because `*size` is both the room on entry and the value's length on return.
    const uint32_t room = *size;
    *size = static_cast<uint32_t>(bytes.size());
    if (!data)
        return 0;
    if (room < bytes.size())
        return static_cast<int32_t>(ERROR_MORE_DATA);
    std::memcpy(data, bytes.data(), bytes.size());
    return 0;
}

int32_t CeRegSetValueEx(HKey key, const char16_t* name, uint32_t, uint32_t type, const uint8_t* data,
                        uint32_t size) {
    uint32_t k = 0;
    // The value must fit one frame, as it is not split; 4096 bytes are kept back for its name and
    // the numbers.
    if (!HandleNumber(key, k) || (size && !data) || size > wire::kMaxFrame - 4096)
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    Reply reply;
    if (!Do(wire::RegSetValueEx, Writer().U32(k).Text(Text(name)).U32(type).Bytes(data, size), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    return static_cast<int32_t>(reply.result);
}

// A null sub-key is sent as an empty text, and what that deletes is for the handheld to decide.
int32_t CeRegDeleteKey(HKey key, const char16_t* subKey) {
    uint32_t k = 0;
    if (!HandleNumber(key, k))
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    Reply reply;
    if (!Do(wire::RegDeleteKey, Writer().U32(k).Text(Text(subKey)), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    return static_cast<int32_t>(reply.result);
}

int32_t CeRegDeleteValue(HKey key, const char16_t* name) {
    uint32_t k = 0;
    if (!HandleNumber(key, k))
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    Reply reply;
    if (!Do(wire::RegDeleteValue, Writer().U32(k).Text(Text(name)), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    return static_cast<int32_t>(reply.result);
}

// Callers raise `index` from 0 until an error code comes back. `*nameSize` must be set to the
// buffer's size before each call, as the previous one left the name's length there.
int32_t CeRegEnumKeyEx(HKey key, uint32_t index, char16_t* name, uint32_t* nameSize, uint32_t*, char16_t*,
                       uint32_t* classSize, uint64_t* lastWrite) {
    uint32_t k = 0;
    if (!HandleNumber(key, k))
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    Reply reply;
    if (!Do(wire::RegEnumKeyEx, Writer().U32(k).U32(index), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    if (reply.result != 0)
        return static_cast<int32_t>(reply.result);
    Reader r(reply.data.data(), reply.data.size());
    const std::u16string n = r.Text();
    if (!r.Ok()) {
        BadReply();
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    }
    // The reply carries neither a class nor a write time, so both are reported as 0 instead of
    // being left unset.
    if (classSize)
        *classSize = 0;
    if (lastWrite)
        *lastWrite = 0;
    return PutName(n, name, nameSize);
}

int32_t CeRegEnumValue(HKey key, uint32_t index, char16_t* name, uint32_t* nameSize, uint32_t*, uint32_t* type,
                       uint8_t* data, uint32_t* dataSize) {
    uint32_t k = 0;
    if (!HandleNumber(key, k))
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    Reply reply;
    if (!Do(wire::RegEnumValue, Writer().U32(k).U32(index), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    if (reply.result != 0)
        return static_cast<int32_t>(reply.result);
    Reader r(reply.data.data(), reply.data.size());
    const std::u16string n = r.Text();
    const uint32_t t = r.U32();
    const auto bytes = r.Bytes();
    if (!r.Ok()) {
        BadReply();
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    }
    if (type)
        *type = t;
    // The name is settled before the data. If it does not fit, `*dataSize` and the data stay
    // untouched, though `*type` is already written.
    const int32_t named = PutName(n, name, nameSize);
    if (named != 0)
        return named;
    if (dataSize) {
        const uint32_t room = *dataSize;
        *dataSize = static_cast<uint32_t>(bytes.size());
        // By now the name has been stored and `*nameSize` holds its length without the terminator,
        // so a retry with a larger data buffer must set both sizes again. Null data asks only for
        // the length.
        if (data && room < bytes.size())
            return static_cast<int32_t>(ERROR_MORE_DATA);
        if (data && !bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size());
    }
    return 0;
}

int32_t CeRegQueryInfoKey(HKey key, char16_t*, uint32_t* classSize, uint32_t*, uint32_t* subKeys,
                          uint32_t* maxSubKeyLength, uint32_t* maxClassLength, uint32_t* values,
                          uint32_t* maxValueNameLength, uint32_t* maxValueLength, uint32_t* securityDescriptor,
                          uint64_t* lastWrite) {
    uint32_t k = 0;
    if (!HandleNumber(key, k))
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    Reply reply;
    if (!Do(wire::RegQueryInfoKey, Writer().U32(k), reply))
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    if (reply.result != 0)
        return static_cast<int32_t>(reply.result);
    Reader r(reply.data.data(), reply.data.size());
    // The order of the wire; each initialiser is complete before the next one starts.
    const uint32_t nSub = r.U32(), maxSub = r.U32(), nValues = r.U32(), maxName = r.U32(), maxValue = r.U32();
    if (!r.Ok()) {
        BadReply();
        return static_cast<int32_t>(ERROR_GEN_FAILURE);
    }
    // The reply has no values for these, so they are set to 0 for callers who size buffers by
    // them.
    for (auto* p : {classSize, maxClassLength, securityDescriptor})
        if (p)
            *p = 0;
    if (lastWrite)
        *lastWrite = 0;
    if (subKeys)
        *subKeys = nSub;
    if (maxSubKeyLength)
        *maxSubKeyLength = maxSub;
    if (values)
        *values = nValues;
    if (maxValueNameLength)
        *maxValueNameLength = maxName;
    if (maxValueLength)
        *maxValueLength = maxValue;
    return 0;
}

void* LocalAlloc(uint32_t flags, size_t size) {
    // A request for 0 bytes takes 1, because malloc may return null for 0 and callers would read
    // that as a failure.
    const size_t n = size ? size : 1;
    return (flags & LPTR) ? std::calloc(1, n) : std::malloc(n);
}

// Returns null so that a caller can clear its pointer in the same statement. It is the counterpart
// of LocalAlloc, and so also frees the output block of CeRapiInvoke.
void* LocalFree(void* block) {
    std::free(block);
    return nullptr;
}

int32_t CeRapiInvoke(const char16_t* dll, const char16_t* function, uint32_t inputSize, uint8_t* input,
                     uint32_t* outputSize, uint8_t** output, IRapiStream** stream, uint32_t) {
    // The outputs are cleared before anything is checked, so each failure path leaves them empty.
    if (outputSize)
        *outputSize = 0;
    if (output)
        *output = nullptr;
    if (stream)
        *stream = nullptr;
    // The names share the frame with the input, for which the 4096 bytes are kept back.
    if (!dll || !function || (inputSize && !input) || inputSize > wire::kMaxFrame - 4096)
        return kInvalidArgument;
    Reply reply;
    if (!Do(wire::Invoke,
            Writer().Text(Text(dll)).Text(Text(function)).U32(stream ? 1 : 0).Bytes(input, inputSize), reply))
        return kConnectionBroken;
    Reader r(reply.data.data(), reply.data.size());
    // The caller's choice of a stream also decides the reply's form: a stream number here, a flag
    // and a block of bytes below.
    if (stream) {
        const uint32_t id = r.U32();
        if (!r.Ok()) {
            BadReply();
            return kBadReply;
        }
        // A negative result is a failure, and `*stream` then stays null. Otherwise the caller owns
        // the object and ends it with Release.
        if (static_cast<int32_t>(reply.result) >= 0)
            *stream = new Stream(id);
        return static_cast<int32_t>(reply.result);
    }
    const uint32_t hasOutput = r.U32();
    const auto bytes = r.Bytes();
    if (!r.Ok()) {
        BadReply();
        return kBadReply;
    }
    // Without the flag `*output` stays null, which differs from an output of 0 bytes: that one
    // gives a block which is not null and a size of 0.
    if (hasOutput && output) {
        // The block passes to the caller, who frees it with LocalFree.
        auto* block = static_cast<uint8_t*>(LocalAlloc(0, bytes.size()));
        if (!block)
            return kFail;
        if (!bytes.empty())
            std::memcpy(block, bytes.data(), bytes.size());
        *output = block;
        if (outputSize)
            *outputSize = static_cast<uint32_t>(bytes.size());
    }
    return static_cast<int32_t>(reply.result);
}

} // namespace rapi
