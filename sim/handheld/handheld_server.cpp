/*
 * Plays a handheld's remote-API service on a local socket, so that PC code can be run against host
 * files and a host registry. An accept loop gives each connection its own thread, which reads
 * frames one after another and answers them from a table of handles kept for that connection.
 * Calls into libraries and stream reads run on further threads, so their replies may overtake or
 * follow others and are matched by the request id. Knobs inject delays, errors and lost
 * connections. One server-wide mutex guards the knobs, the recordings and the session list; a
 * second one in each session guards its handles.
 */
#include "sim/handheld/handheld_server.h"

#include "sim/handheld/agent_stub.h"

#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"
#include "platform/core/registry.h"
#include "platform/core/socket_path.h"
#include "platform/rapi/protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <system_error>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::handheld {
namespace {

using rapi::wire::Reader;
using rapi::wire::Writer;
namespace wire = rapi::wire;
namespace ce = plat::ce;

// Win32 error codes as the PC expects them; host errno values are translated before they join
// these in a reply.
constexpr uint32_t kNoMoreFiles = 18, kInvalidHandle = 6, kInvalidParameter = 87, kNoMoreItems = 259,
                   kFileNotFound = 2, kAccessDenied = 5, kGenFailure = 31;
// All bits set serves as the failed handle, file size, file position and attribute word alike. A
// size or position may legally have this low half, so the error word beside it tells the two
// apart.
constexpr uint32_t kBadHandle = 0xFFFFFFFFu;

// Folds the letters A to Z and no others: Cyrillic names, for instance, compare with their case
// intact.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// '*' and '?' as the handheld's find matches them, letter case ignored.
bool Matches(const std::u16string& mask, size_t m, const std::u16string& name, size_t n) {
    // Walks mask and name in step; only a star needs recursion. Mask "a*.cab" against "Agent.cab":
    // 'a' meets 'A', then the star tries the tails from index 1 on until the one at index 5,
    // ".cab", fits the rest of the mask.
    while (m < mask.size()) {
        if (mask[m] == u'*') {
            // The bound includes name.size(), so a star may also stand for nothing and a trailing
            // star matches at the end of the name.
            for (size_t k = n; k <= name.size(); ++k)
                if (Matches(mask, m + 1, name, k))
                    return true;
            return false;
        }
        if (n >= name.size() || (mask[m] != u'?' && Lower(mask[m]) != Lower(name[n])))
            return false;
        ++m;
        ++n;
    }
    // The mask is used up; a name with characters left over is no match.
    return n == name.size();
}

// A folder's device path in one form, to compare folders given with either separator.
std::u16string FolderKey(std::u16string p) {
    // "\Temp\", "/temp" and "Temp" all become "/temp". The root and an empty text both become the
    // empty key, so they compare as equal.
    for (auto& c : p)
        c = c == u'\\' ? u'/' : Lower(c);
    while (!p.empty() && p.back() == u'/')
        p.pop_back();
    if (!p.empty() && p.front() != u'/')
        p.insert(p.begin(), u'/');
    return p;
}

// Reduces a library path to the key that Invoke looks up: "\Temp\Setup.DLL" gives "setup". Just
// the last extension goes, and a name whose only dot comes first keeps it.
std::string BaseName(const std::u16string& dll) {
    std::string s = plat::Utf16ToUtf8(dll);
    const size_t sep = s.find_last_of("\\/");
    if (sep != std::string::npos)
        s = s.substr(sep + 1);
    const size_t dot = s.rfind('.');
    if (dot != std::string::npos && dot > 0)
        s = s.substr(0, dot);
    for (auto& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Lays text out as the registry calls carry it: low byte first, with a closing zero unit that is
// counted in the length. "A" gives 41 00 00 00, and an empty text gives two zero bytes.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s) {
    std::vector<uint8_t> v;
    for (char16_t c : s) {
        v.push_back(static_cast<uint8_t>(c));
        v.push_back(static_cast<uint8_t>(c >> 8));
    }
    v.push_back(0);
    v.push_back(0);
    return v;
}

// The reverse of Utf16Bytes. It ends at the first zero unit, so text behind an embedded zero is
// dropped, and it also takes data without a terminator. A single odd byte at the end is ignored.
std::u16string TextFromBytes(const std::vector<uint8_t>& b) {
    std::u16string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        const auto c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (c == 0)
            break;
        s.push_back(c);
    }
    return s;
}

// A two-way pipe between a library function on a call thread and the PC's stream requests. The
// function uses Read and Write, the session uses Give and Take. Close is the PC's end and releases
// both sides; Finish is the function's end and releases Take alone.
class ServerStream final : public RapiStream {
public:
    uint32_t Read(void* buffer, uint32_t count, uint32_t* read) override {
        std::unique_lock<std::mutex> lock(mutex);
        // Bytes still queued are handed out even after Close. Success with a count of zero is what
        // tells the function that the PC has gone, since the wait does not end on an empty queue
        // otherwise.
        cv.wait(lock, [&] { return !toDevice.empty() || closed; });
        const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(toDevice.size()));
        std::copy(toDevice.begin(), toDevice.begin() + n, static_cast<uint8_t*>(buffer));
        toDevice.erase(toDevice.begin(), toDevice.begin() + n);
        if (read)
            *read = n;
        return 0;
    }
    // Does not wait for the PC: the queue grows as needed, so a function can write all its output
    // and return before the first Take.
    uint32_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* p = static_cast<const uint8_t*>(buffer);
        toPc.insert(toPc.end(), p, p + count);
        if (written)
            *written = count;
        // Both directions share one condition variable, so all waiters are woken; waking just one
        // might pick the side that has nothing to do.
        cv.notify_all();
        return 0;
    }
    // The PC's read: what the function wrote, waiting for something or its end.
    std::vector<uint8_t> Take(uint32_t max) {
        std::unique_lock<std::mutex> lock(mutex);
        // Leftover output is still delivered after Finish, in portions of at most max. Once the
        // queue is drained, an empty result marks the end.
        cv.wait(lock, [&] { return !toPc.empty() || finished || closed; });
        const size_t n = std::min<size_t>(max, toPc.size());
        std::vector<uint8_t> out(toPc.begin(), toPc.begin() + static_cast<std::ptrdiff_t>(n));
        toPc.erase(toPc.begin(), toPc.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }
    void Give(const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        toDevice.insert(toDevice.end(), bytes.begin(), bytes.end());
        cv.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        cv.notify_all();
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        cv.notify_all();
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<uint8_t> toDevice, toPc;
    bool closed = false, finished = false;
};

struct FindItem {
    std::u16string name;
    bool directory = false;
    uint64_t size = 0;
};

// What a handle stands for.
struct Object {
    // File is the default kind, which is why CreateFile leaves it unset. Besides that, fd belongs
    // to File, found and next to Find, keyPath to Key and stream to Stream; a Process carries
    // nothing and just makes its handle valid.
    enum Kind { File, Find, Key, Process, Stream } kind = File;
    int fd = -1;
    std::vector<FindItem> found;
    // Index of the entry that the next FindNextFile hands out; it is 1 after FindFirstFile, which
    // has already sent entry 0.
    size_t next = 0;
    std::string keyPath;
    std::shared_ptr<ServerStream> stream;
    // Closes a file whose handle the PC never closed, for example when the session clears its
    // table. CloseHandle sets fd to -1 after its own close so that this does not close the number
    // a second time.
    ~Object() {
        if (fd >= 0)
            close(fd);
    }
};

// The predefined keys are fixed numbers, not entries of the session's table. A null result tells
// KeyPath to look the number up as an opened key.
const char* RootName(uint32_t key) {
    switch (key) {
    case 0x80000000u:
        return "HKEY_CLASSES_ROOT";
    case 0x80000001u:
        return "HKEY_CURRENT_USER";
    case 0x80000002u:
        return "HKEY_LOCAL_MACHINE";
    case 0x80000003u:
        return "HKEY_USERS";
    default:
        return nullptr;
    }
}

// The value failing operations give in place of their result.
uint32_t FailValue(uint32_t op, uint32_t error) {
    switch (op) {
    case wire::CreateFile:
    case wire::FindFirstFile:
    case wire::SetFilePointer:
    case wire::GetFileSize:
    case wire::GetFileAttributes:
        return kBadHandle;
    case wire::RegCreateKeyEx:
    case wire::RegOpenKeyEx:
    case wire::RegCloseKey:
    case wire::RegQueryValueEx:
    case wire::RegSetValueEx:
    case wire::RegDeleteKey:
    case wire::RegDeleteValue:
    case wire::RegEnumKeyEx:
    case wire::RegEnumValue:
    case wire::RegQueryInfoKey:
    case wire::Invoke:
        // Registry calls and Invoke return the error code itself as their result, whereas the
        // calls that fall to the default answer zero as a Win32 BOOL does.
        return error;
    default:
        return 0;
    }
}

} // namespace

// A library the PC can call by name. resolve gives an empty function for a name it does not know,
// and disconnect may be empty; Serve tests for that before it calls it.
struct HandheldServer::Library {
    std::string name;
    std::function<InvokeFn(const std::string&)> resolve;
    std::function<void()> disconnect;
};

// A made-up search result with no file behind it. FindFirstFile mixes it in, while the other file
// calls go to the host's files and do not see it.
struct HandheldServer::Extra {
    std::u16string folder;
    FindItem item;
};

// State of one connection. Serve owns it and joins its call threads before letting go of it, which
// is what allows those threads to hold a plain pointer to it.
struct HandheldServer::Session {
    HandheldServer& server;
    int fd;
    std::mutex sendMutex;
    std::mutex mutex; // objects
    std::map<uint32_t, std::shared_ptr<Object>> objects;
    // Counts upward and does not give a closed handle's number out again, so a late call on a
    // closed handle gets error 6 rather than somebody else's object.
    uint32_t nextHandle = 0x100;
    ThreadGroup calls;
    std::atomic<int> running{0};
    std::vector<std::shared_ptr<Library>> busy; // libraries with a call running

    Session(HandheldServer& s, int f) : server(s), fd(f) {}

    // A reply's payload is the request id, the result and the error, then the operation's own
    // data. Call threads and the session thread answer on the same socket, so the send is done
    // under sendMutex to keep two frames from mingling.
    void Reply(uint32_t op, uint32_t id, uint32_t result, uint32_t error, const Writer& data = Writer()) {
        Writer w;
        w.U32(id).U32(result).U32(error);
        std::vector<uint8_t> payload = w.Data();
        payload.insert(payload.end(), data.Data().begin(), data.Data().end());
        std::lock_guard<std::mutex> lock(sendMutex);
        wire::SendFrame(fd, op | wire::kReplyBit, payload);
    }

    uint32_t Add(std::shared_ptr<Object> o) {
        std::lock_guard<std::mutex> lock(mutex);
        uint32_t h = nextHandle++;
        objects[h] = std::move(o);
        return h;
    }
    // A handle of another kind is treated like an unknown one. The shared pointer returned keeps
    // the object alive for the caller even if its handle is removed meanwhile.
    std::shared_ptr<Object> Get(uint32_t h, Object::Kind kind) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = objects.find(h);
        return it != objects.end() && it->second->kind == kind ? it->second : nullptr;
    }
    bool Remove(uint32_t h) {
        std::lock_guard<std::mutex> lock(mutex);
        return objects.erase(h) != 0;
    }

    // The key path a handle and a subkey name; false for an unknown handle.
    bool KeyPath(uint32_t key, const std::u16string& sub, std::string& path) {
        // The root test comes first, so the predefined numbers work without having been opened.
        if (const char* root = RootName(key)) {
            path = root;
        } else {
            auto o = Get(key, Object::Key);
            if (!o)
                return false;
            path = o->keyPath;
        }
        // Backslashes around the subkey are cut so that one key has one path: "\Software\Test\"
        // under 0x80000002 gives "HKEY_LOCAL_MACHINE\Software\Test". An empty subkey leaves the
        // path of the key itself.
        std::string s = plat::Utf16ToCp1251(sub);
        size_t b = 0, e = s.size();
        while (b < e && s[b] == '\\')
            ++b;
        while (e > b && s[e - 1] == '\\')
            --e;
        if (e > b)
            path += "\\" + s.substr(b, e - b);
        return true;
    }

    void Handle(const wire::Frame& f);
    void File(uint32_t op, uint32_t id, Reader& r);
    void Registry(uint32_t op, uint32_t id, Reader& r);
    void Invoke(uint32_t id, Reader& r);
};

// Each case reads all its arguments before it checks r.Ok(), and a request cut short breaks out to
// the common reply at the end. That way nothing on the host is touched on half-read arguments, and
// the PC still gets an answer.
void HandheldServer::Session::File(uint32_t op, uint32_t id, Reader& r) {
    switch (op) {
    case wire::CreateFile: {
        const std::u16string name = r.Text();
        const uint32_t access = r.U32(), share = r.U32(), creation = r.U32(), flags = r.U32();
        (void)share;
        (void)flags;
        if (!r.Ok())
            break;
        // Translates the Win32 creation modes: 1 must create a new file, 2 creates or empties, 3
        // opens an existing one, 4 opens or creates, 5 empties an existing one.
        int how = 0;
        switch (creation) {
        case 1: how = O_CREAT | O_EXCL; break;
        case 2: how = O_CREAT | O_TRUNC; break;
        case 3: how = 0; break;
        case 4: how = O_CREAT; break;
        case 5: how = O_TRUNC; break;
        default: return Reply(op, id, kBadHandle, kInvalidParameter);
        }
        const bool reading = access & 0x80000000u, writing = access & 0x40000000u;
        // POSIX leaves O_TRUNC undefined on a file opened for reading alone, so it is dropped when
        // no write access was asked for.
        if ((how & (O_CREAT | O_TRUNC)) && !writing && creation != 3)
            how &= ~O_TRUNC;
        const int mode = writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
        const auto host = ce::ToHostPath(name);
        if (!host)
            return Reply(op, id, kBadHandle, static_cast<uint32_t>(host.error));
        struct stat st {};
        // Opening a folder for reading would succeed on the host, but CreateFile must refuse it,
        // so folders are sorted out before the open.
        if (stat(host.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return Reply(op, id, kBadHandle, kAccessDenied);
        // O_NOFOLLOW refuses a path whose last part is a symbolic link, and O_CLOEXEC keeps the
        // descriptor out of programs this process may start.
        const int fd = open(host.path.c_str(), mode | how | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return Reply(op, id, kBadHandle, static_cast<uint32_t>(ce::ErrorFromErrno(errno)));
        auto o = std::make_shared<Object>();
        o->fd = fd;
        return Reply(op, id, Add(o), 0);
    }
    case wire::ReadFile: {
        const uint32_t h = r.U32(), count = r.U32();
        if (!r.Ok())
            break;
        auto o = Get(h, Object::File);
        if (!o)
            return Reply(op, id, 0, kInvalidHandle);
        // The PC's count is capped so that the data plus the reply's own header words fit in one
        // frame. A larger request gets a short read and the PC must ask again for the rest.
        std::vector<uint8_t> buffer(std::min<uint32_t>(count, wire::kMaxFrame - 64));
        size_t got = 0;
        // A host read may return less than asked, so it is repeated until the buffer is full or
        // the file ends. At the end of the file the answer is success with no bytes.
        while (got < buffer.size()) {
            const ssize_t n = read(o->fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Reply(op, id, 0, static_cast<uint32_t>(ce::ErrorFromErrno(errno)));
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        return Reply(op, id, 1, 0, Writer().Bytes(buffer.data(), got));
    }
    case wire::WriteFile: {
        const uint32_t h = r.U32();
        const auto bytes = r.Bytes();
        if (!r.Ok())
            break;
        auto o = Get(h, Object::File);
        if (!o)
            return Reply(op, id, 0, kInvalidHandle);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(o->fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // A write that makes no progress is reported as a full disk, since errno says nothing
            // in that case. The reply still carries the bytes written before the failure.
            if (n <= 0)
                return Reply(op, id, 0, static_cast<uint32_t>(ce::ErrorFromErrno(n < 0 ? errno : ENOSPC)),
                             Writer().U32(static_cast<uint32_t>(done)));
            done += static_cast<size_t>(n);
        }
        return Reply(op, id, 1, 0, Writer().U32(static_cast<uint32_t>(done)));
    }
    case wire::SetFilePointer: {
        const uint32_t h = r.U32();
        const auto distance = static_cast<int64_t>(r.U64());
        const uint32_t method = r.U32();
        if (!r.Ok())
            break;
        auto o = Get(h, Object::File);
        if (!o)
            return Reply(op, id, kBadHandle, kInvalidHandle);
        if (method > 2)
            return Reply(op, id, kBadHandle, kInvalidParameter);
        const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
        const off_t pos = lseek(o->fd, static_cast<off_t>(distance), whence);
        if (pos < 0)
            return Reply(op, id, kBadHandle, errno == EINVAL ? 131 /* negative seek */ : kGenFailure);
        const auto p = static_cast<uint64_t>(pos);
        // The 64-bit position travels in two halves: 0x100000010 gives 0x10 as the result and 1 in
        // the data. GetFileSize splits its number the same way.
        return Reply(op, id, static_cast<uint32_t>(p), 0, Writer().U32(static_cast<uint32_t>(p >> 32)));
    }
    case wire::GetFileSize: {
        const uint32_t h = r.U32();
        if (!r.Ok())
            break;
        auto o = Get(h, Object::File);
        struct stat st {};
        if (!o || fstat(o->fd, &st) != 0)
            return Reply(op, id, kBadHandle, kInvalidHandle);
        const auto size = static_cast<uint64_t>(st.st_size);
        return Reply(op, id, static_cast<uint32_t>(size), 0, Writer().U32(static_cast<uint32_t>(size >> 32)));
    }
    case wire::CloseHandle: {
        const uint32_t h = r.U32();
        if (!r.Ok())
            break;
        std::shared_ptr<Object> o;
        {
            // Looking up, checking the kind and erasing happen under one lock, so a handle can be
            // closed just once. Searches and registry keys have closing calls of their own and are
            // refused here.
            std::lock_guard<std::mutex> lock(mutex);
            auto it = objects.find(h);
            if (it != objects.end() && it->second->kind != Object::Find && it->second->kind != Object::Key) {
                o = it->second;
                objects.erase(it);
            }
        }
        if (!o)
            return Reply(op, id, 0, kInvalidHandle);
        if (o->fd >= 0) {
            // Closed by hand rather than by the destructor, because a close can fail and the PC
            // must hear of it. The handle is gone in either case.
            const int rc = close(o->fd);
            o->fd = -1;
            if (rc != 0)
                return Reply(op, id, 0, static_cast<uint32_t>(ce::ErrorFromErrno(errno)));
        }
        return Reply(op, id, 1, 0);
    }
    case wire::FindFirstFile: {
        const std::u16string search = r.Text();
        if (!r.Ok())
            break;
        {
            // Searches are recorded before the folder is looked at, so those that fail show up in
            // Searches too.
            std::lock_guard<std::mutex> lock(server.mutex_);
            server.searches_.push_back(search);
        }
        // Cuts at the last separator of either sort: "\Temp\*.cab" gives folder "\Temp" and mask
        // "*.cab". For "\*.cab" the folder is empty, which is listed as the root below.
        const size_t sep = search.find_last_of(u"\\/");
        const std::u16string folder = sep == std::u16string::npos ? u"" : search.substr(0, sep);
        const std::u16string mask = sep == std::u16string::npos ? search : search.substr(sep + 1);
        std::vector<ce::Entry> entries;
        const int err = ce::ListFolder(folder.empty() ? u"/" : folder, 100000, entries);
        if (err != 0) // the folder of a search is a path: a missing one is a path not found
            return Reply(op, id, kBadHandle, static_cast<uint32_t>(err == kFileNotFound ? 3 : err));
        auto o = std::make_shared<Object>();
        o->kind = Object::Find;
        // Names longer than the protocol's limit are left out of the result. All matches are
        // collected now, so files that come or go during the search do not disturb FindNextFile.
        for (const auto& e : entries)
            if (e.name.size() <= wire::kMaxName && Matches(mask, 0, e.name, 0))
                o->found.push_back({e.name, e.directory, e.size});
        FindOrder order;
        {
            std::lock_guard<std::mutex> lock(server.mutex_);
            order = server.knobs_.order;
            // Added entries join before the sort and so mingle with the real ones in name order;
            // in FileSystem order they stay at the end.
            for (const auto& x : server.extras_)
                if (FolderKey(x->folder) == FolderKey(folder) && Matches(mask, 0, x->item.name, 0))
                    o->found.push_back(x->item);
        }
        if (order != FindOrder::FileSystem) {
            // Letter case ignored first, then by the exact text, so the order is the same on every host.
            std::sort(o->found.begin(), o->found.end(), [](const FindItem& a, const FindItem& b) {
                auto lower = [](const FindItem& e) {
                    std::u16string s = e.name;
                    for (auto& c : s)
                        c = Lower(c);
                    return s;
                };
                const std::u16string la = lower(a), lb = lower(b);
                return la != lb ? la < lb : a.name < b.name;
            });
            if (order == FindOrder::Reverse)
                std::reverse(o->found.begin(), o->found.end());
        }
        // A search without a match opens no handle, so the PC has nothing to close after this
        // error.
        if (o->found.empty())
            return Reply(op, id, kBadHandle, kNoMoreFiles);
        const FindItem first = o->found[0];
        o->next = 1;
        const uint32_t h = Add(o);
        Writer w;
        // Attribute 0x10 marks a folder and 0x20 a plain file, and the high half of the size goes
        // before the low half. FindNextFile writes the same record; the two must be changed
        // together.
        w.U32(first.directory ? 0x10 : 0x20).U64(0).U64(0).U64(0);
        w.U32(static_cast<uint32_t>(first.size >> 32)).U32(static_cast<uint32_t>(first.size)).U32(0).Text(first.name);
        return Reply(op, id, h, 0, w);
    }
    case wire::FindNextFile: {
        const uint32_t h = r.U32();
        if (!r.Ok())
            break;
        auto o = Get(h, Object::Find);
        if (!o)
            return Reply(op, id, 0, kInvalidHandle);
        if (o->next >= o->found.size())
            return Reply(op, id, 0, kNoMoreFiles);
        const FindItem item = o->found[o->next++];
        Writer w;
        w.U32(item.directory ? 0x10 : 0x20).U64(0).U64(0).U64(0);
        w.U32(static_cast<uint32_t>(item.size >> 32)).U32(static_cast<uint32_t>(item.size)).U32(0).Text(item.name);
        return Reply(op, id, 1, 0, w);
    }
    case wire::FindClose: {
        const uint32_t h = r.U32();
        if (!r.Ok())
            break;
        auto o = Get(h, Object::Find);
        if (!o)
            return Reply(op, id, 0, kInvalidHandle);
        // Forgets the handle; the list of results goes with the last pointer to the object, here
        // the local one.
        Remove(h);
        return Reply(op, id, 1, 0);
    }
    case wire::DeleteFile:
    case wire::CreateDirectory:
    case wire::RemoveDirectory: {
        const std::u16string name = r.Text();
        if (!r.Ok())
            break;
        const int err = op == wire::DeleteFile        ? ce::DeleteFile(name)
                        : op == wire::CreateDirectory ? ce::CreateDirectory(name)
                                                      : ce::RemoveDirectory(name);
        // The error number also decides the result: 0 means success and turns into a result of 1,
        // any other error into 0.
        return Reply(op, id, err == 0 ? 1 : 0, static_cast<uint32_t>(err));
    }
    case wire::MoveFile:
    case wire::CopyFile: {
        const std::u16string from = r.Text(), to = r.Text();
        // MoveFile has no such argument, so it must not be read for it: reading past the end would
        // make r.Ok() fail a good request.
        const uint32_t failIfExists = op == wire::CopyFile ? r.U32() : 0;
        if (!r.Ok())
            break;
        const int err = op == wire::MoveFile ? ce::MoveFile(from, to) : ce::CopyFile(from, to, failIfExists != 0);
        return Reply(op, id, err == 0 ? 1 : 0, static_cast<uint32_t>(err));
    }
    case wire::GetFileAttributes: {
        const std::u16string name = r.Text();
        if (!r.Ok())
            break;
        const auto a = ce::GetAttributes(name);
        if (!a)
            return Reply(op, id, kBadHandle, static_cast<uint32_t>(ce::GetLastError()));
        return Reply(op, id, a->directory ? 0x10 : 0x20, 0);
    }
    case wire::CreateProcess: {
        RecordedProcess p;
        p.image = r.Text();
        p.commandLine = r.Text();
        if (!r.Ok())
            break;
        // Recorded, never run: nothing of the PC's choosing runs on this host.
        if (!ce::Exists(p.image) && !ce::Exists(p.image + u".exe"))
            return Reply(op, id, 0, kFileNotFound);
        {
            std::lock_guard<std::mutex> lock(server.mutex_);
            server.processes_.push_back(p);
        }
        // Called after the lock is released, so the callback may itself use Processes or other
        // members that take mutex_.
        if (server.OnProcess)
            server.OnProcess(p);
        auto process = std::make_shared<Object>();
        process->kind = Object::Process;
        auto thread = std::make_shared<Object>();
        thread->kind = Object::Process;
        // Process and thread get real table entries, so the PC can close both with CloseHandle.
        // The same two numbers are sent again as the process and thread ids.
        const uint32_t hp = Add(process), ht = Add(thread);
        return Reply(op, id, 1, 0, Writer().U32(hp).U32(ht).U32(hp).U32(ht));
    }
    default:
        break;
    }
    // Reached by an operation not known here and by a request whose arguments were cut short.
    Reply(op, id, FailValue(op, kInvalidParameter), kInvalidParameter);
}

void HandheldServer::Session::Registry(uint32_t op, uint32_t id, Reader& r) {
    const uint32_t key = r.U32();
    // Registry calls return their error as the result, so the code goes into both words of the
    // reply.
    auto fail = [&](uint32_t code) { Reply(op, id, code, code); };
    switch (op) {
    case wire::RegCreateKeyEx:
    case wire::RegOpenKeyEx: {
        const std::u16string sub = r.Text();
        std::string path;
        if (!r.Ok())
            break;
        if (!KeyPath(key, sub, path))
            return fail(kInvalidHandle);
        // A path without a backslash is a predefined root. It counts as existing without asking
        // the registry, so even an empty one can be opened.
        const bool root = path.find('\\') == std::string::npos;
        const bool exists = root || plat::RegistryKeyExists(path) == plat::RegistryRead::Ok;
        // The disposition tells the PC what happened: 1 for a key newly created, 2 for one that
        // was there already.
        uint32_t disposition = 2;
        if (!exists) {
            if (op == wire::RegOpenKeyEx)
                return fail(kFileNotFound);
            if (!plat::CreateRegistryKey(path))
                return fail(kGenFailure);
            disposition = 1;
        }
        auto o = std::make_shared<Object>();
        o->kind = Object::Key;
        o->keyPath = path;
        return Reply(op, id, 0, 0, Writer().U32(Add(o)).U32(disposition));
    }
    case wire::RegCloseKey:
        // Closing a predefined root succeeds and does nothing, as it has no entry in the table.
        if (RootName(key))
            return Reply(op, id, 0, 0);
        return Get(key, Object::Key) && Remove(key) ? Reply(op, id, 0, 0) : fail(kInvalidHandle);
    case wire::RegQueryValueEx: {
        const std::u16string name = r.Text();
        std::string path;
        if (!r.Ok())
            break;
        if (!KeyPath(key, u"", path))
            return fail(kInvalidHandle);
        plat::RegistryValue v;
        if (plat::ReadRegistryValue(path, plat::Utf16ToCp1251(name), v) != plat::RegistryRead::Ok)
            return fail(kFileNotFound);
        std::vector<uint8_t> data;
        // Text is kept in code page 1251 and goes out as UTF-16 with its terminator; a number goes
        // out as four bytes, lowest first. RegEnumValue encodes its data in the same way.
        if (v.type == plat::RegistryType::String)
            data = Utf16Bytes(plat::Cp1251ToUtf16(v.text));
        else if (v.type == plat::RegistryType::Dword)
            data = {uint8_t(v.dword), uint8_t(v.dword >> 8), uint8_t(v.dword >> 16), uint8_t(v.dword >> 24)};
        else
            data = v.data;
        return Reply(op, id, 0, 0, Writer().U32(static_cast<uint32_t>(v.type)).Bytes(data.data(), data.size()));
    }
    case wire::RegSetValueEx: {
        const std::u16string name = r.Text();
        const uint32_t type = r.U32();
        const auto data = r.Bytes();
        std::string path;
        if (!r.Ok())
            break;
        if (!KeyPath(key, u"", path))
            return fail(kInvalidHandle);
        plat::RegistryValue v;
        v.name = plat::Utf16ToCp1251(name);
        // A name that is empty or holds one of these characters is refused before anything is
        // written. Text with a line break is refused below for the same call.
        if (v.name.find_first_of("=[]\r\n") != std::string::npos || v.name.empty())
            return fail(kInvalidParameter);
        if (type == 1) {
            v.text = plat::Utf16ToCp1251(TextFromBytes(data));
            if (v.text.find_first_of("\r\n") != std::string::npos)
                return fail(kInvalidParameter);
        } else if (type == 4 && data.size() == 4) {
            // Type 4 is taken with exactly four bytes; with another length it falls through to the
            // invalid-parameter answer.
            v.type = plat::RegistryType::Dword;
            // Bytes 78 56 34 12 give 0x12345678. The top byte is made unsigned first, because
            // shifting it by 24 as an int could run into the sign bit.
            v.dword = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t(data[3]) << 24);
        } else if (type == 3) {
            v.type = plat::RegistryType::Binary;
            v.data = data;
        } else {
            return fail(kInvalidParameter);
        }
        return plat::WriteRegistryValue(path, v) ? Reply(op, id, 0, 0) : fail(kGenFailure);
    }
    case wire::RegDeleteKey:
    case wire::RegDeleteValue: {
        const std::u16string sub = r.Text();
        std::string path;
        if (!r.Ok())
            break;
        if (!KeyPath(key, op == wire::RegDeleteKey ? sub : u"", path))
            return fail(kInvalidHandle);
        if (op == wire::RegDeleteKey) {
            // Deleting needs a named subkey: an empty name would mean the opened key itself, and a
            // path without a backslash a whole root.
            if (path.find('\\') == std::string::npos || sub.empty())
                return fail(kAccessDenied);
            const auto res = plat::DeleteRegistryKey(path);
            return res == plat::RegistryRead::Ok       ? Reply(op, id, 0, 0)
                   : res == plat::RegistryRead::NoKey ? fail(kFileNotFound)
                                                      : fail(kGenFailure);
        }
        plat::RegistryValue v;
        const std::string name = plat::Utf16ToCp1251(sub);
        // Read first merely to tell a value that is missing (error 2) from one that could not be
        // deleted (error 31).
        if (plat::ReadRegistryValue(path, name, v) != plat::RegistryRead::Ok)
            return fail(kFileNotFound);
        return plat::DeleteRegistryValue(path, name) ? Reply(op, id, 0, 0) : fail(kGenFailure);
    }
    case wire::RegEnumKeyEx:
    case wire::RegEnumValue: {
        const uint32_t index = r.U32();
        std::string path;
        if (!r.Ok())
            break;
        if (!KeyPath(key, u"", path))
            return fail(kInvalidHandle);
        if (op == wire::RegEnumKeyEx) {
            // The names are listed afresh for each index, so a subkey added or removed between two
            // calls can shift the ones that follow. The PC counts up from 0 until it gets error
            // 259.
            std::vector<std::string> names;
            plat::ListRegistrySubkeys(path, names);
            if (index >= names.size())
                return fail(kNoMoreItems);
            return Reply(op, id, 0, 0, Writer().Text(plat::Cp1251ToUtf16(names[index])));
        }
        std::vector<plat::RegistryValue> values;
        plat::ListRegistryValues(path, values);
        if (index >= values.size())
            return fail(kNoMoreItems);
        const auto& v = values[index];
        std::vector<uint8_t> data = v.type == plat::RegistryType::String ? Utf16Bytes(plat::Cp1251ToUtf16(v.text))
                                    : v.type == plat::RegistryType::Dword
                                        ? std::vector<uint8_t>{uint8_t(v.dword), uint8_t(v.dword >> 8),
                                                               uint8_t(v.dword >> 16), uint8_t(v.dword >> 24)}
                                        : v.data;
        return Reply(op, id, 0, 0,
                     Writer().Text(plat::Cp1251ToUtf16(v.name)).U32(static_cast<uint32_t>(v.type)).Bytes(data.data(),
                                                                                                      data.size()));
    }
    case wire::RegQueryInfoKey: {
        std::string path;
        if (!r.Ok())
            break;
        if (!KeyPath(key, u"", path))
            return fail(kInvalidHandle);
        std::vector<std::string> names;
        std::vector<plat::RegistryValue> values;
        plat::ListRegistrySubkeys(path, names);
        plat::ListRegistryValues(path, values);
        // The PC sizes its buffers by these. Name lengths count UTF-16 units without a terminator,
        // while maxValue counts bytes and includes it for text: "abc" needs 2 * (3 + 1) = 8, which
        // is what Utf16Bytes produces.
        uint32_t maxSub = 0, maxName = 0, maxValue = 0;
        for (const auto& n : names)
            maxSub = std::max<uint32_t>(maxSub, static_cast<uint32_t>(plat::Cp1251ToUtf16(n).size()));
        for (const auto& v : values) {
            maxName = std::max<uint32_t>(maxName, static_cast<uint32_t>(plat::Cp1251ToUtf16(v.name).size()));
            const size_t size = v.type == plat::RegistryType::String ? 2 * (v.text.size() + 1)
                                : v.type == plat::RegistryType::Dword ? 4
                                                                      : v.data.size();
            maxValue = std::max<uint32_t>(maxValue, static_cast<uint32_t>(size));
        }
        return Reply(op, id, 0, 0,
                     Writer()
                         .U32(static_cast<uint32_t>(names.size()))
                         .U32(maxSub)
                         .U32(static_cast<uint32_t>(values.size()))
                         .U32(maxName)
                         .U32(maxValue));
    }
    default:
        break;
    }
    fail(kInvalidParameter);
}

// Looks up the function on the session thread, then runs it on a thread of its own so that a long
// call does not stop the session from reading further requests. The results here are HRESULTs with
// the Win32 code in the low half: 0x57 is 87 and 0x7F is 127.
void HandheldServer::Session::Invoke(uint32_t id, Reader& r) {
    const std::u16string dll = r.Text(), function = r.Text();
    const uint32_t streamMode = r.U32();
    auto input = r.Bytes();
    if (!r.Ok())
        return Reply(wire::Invoke, id, static_cast<uint32_t>(0x80070057), kInvalidParameter);
    std::shared_ptr<Library> library;
    {
        std::lock_guard<std::mutex> lock(server.mutex_);
        const std::string base = BaseName(dll);
        // The search goes on after a hit, so of several libraries with one name the one added last
        // is used; a test can replace a built-in library that way.
        for (const auto& l : server.libraries_)
            if (l->name == base)
                library = l;
    }
    InvokeFn fn;
    // resolve runs without the server's lock, because it may load a module and take its time.
    if (library)
        fn = library->resolve(plat::Utf16ToUtf8(function));
    if (!fn) // as the handheld's service answers for a library or function it cannot find
        return Reply(wire::Invoke, id, static_cast<uint32_t>(0x8007007F), 127);

    std::shared_ptr<ServerStream> stream;
    if (streamMode) {
        stream = std::make_shared<ServerStream>();
        auto o = std::make_shared<Object>();
        o->kind = Object::Stream;
        o->stream = stream;
        // A stream call is answered with its handle before the function starts: the PC needs the
        // handle to feed a function that waits for input. The function's result and output block
        // are therefore not sent later.
        Reply(wire::Invoke, id, 0, 0, Writer().U32(Add(o)));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Noted before the thread starts, so that Serve finds the library and can disconnect it if
        // the connection ends during the call.
        busy.push_back(library);
    }
    ++running;
    calls.Start([this, id, fn, stream, library, input = std::move(input)] {
        std::vector<uint8_t> output;
        bool hasOutput = false;
        const uint32_t result = fn(input, output, hasOutput, stream.get());
        if (stream)
            stream->Finish();
        else
            Reply(wire::Invoke, id, result, 0,
                  Writer().U32(hasOutput ? 1 : 0).Bytes(output.data(), output.size()));
        // Comes after the reply, so the PC has its answer before the connection drops. The
        // exchange clears the flag in the same step, so one request to go offline ends the
        // sessions once.
        if (server.offlineAfterReply_.exchange(false))
            server.EndSessions();
        std::lock_guard<std::mutex> l(mutex);
        // A library with two calls running stands in the list twice; just one entry is taken out,
        // and the other call stays listed.
        auto it = std::find(busy.begin(), busy.end(), library);
        if (it != busy.end())
            busy.erase(it);
        --running;
    });
}

// Order matters here: the delay comes first and applies to the greeting too, then the greeting is
// answered, then a scripted disconnect, then a scripted error, and only then the real work. A
// frame too short to hold an id gets no answer, as there is nothing to match it to.
void HandheldServer::Session::Handle(const wire::Frame& f) {
    Reader r(f.payload.data(), f.payload.size());
    const uint32_t id = r.U32();
    const uint32_t op = f.op;
    if (!r.Ok())
        return;
    Knobs k;
    bool fail = false;
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(server.mutex_);
        // Copied under the lock, so one request sees one consistent set of knobs and the lock is
        // not held during the sleep.
        k = server.knobs_;
        if (op != wire::Hello)
            index = server.operations_++;
        // Without failAlways the failure strikes the first matching request and then stays off
        // until SetKnobs arms it again. The mark is shared by all sessions, so a reconnect does
        // not bring the failure back.
        if (op != wire::Hello && k.failOp == op && (k.failAlways || !server.failDone_)) {
            fail = true;
            server.failDone_ = true;
        }
    }
    if (k.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(k.delayMs));
    if (op == wire::Hello) {
        const uint32_t version = r.U32();
        // A handheld that is away still accepts the connection on the socket but hangs up at the
        // greeting, without a reply.
        if (server.Offline()) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
        if (!k.silentHello)
            Reply(op, id, r.Ok() ? std::min(version, wire::kVersion) : 0, 0);
        return;
    }
    // Counting starts at 0 and leaves greetings out: with dropAfter 2 the first two requests are
    // served and the third cuts the connection. A negative value switches this off.
    if (k.dropAfter >= 0 && index >= k.dropAfter) {
        shutdown(fd, SHUT_RDWR);
        return;
    }
    if (fail)
        return Reply(op, id, FailValue(op, k.failError), k.failError);
    switch (op) {
    case wire::Invoke:
        return Invoke(id, r);
    case wire::StreamRead:
    case wire::StreamWrite:
    case wire::StreamClose: {
        const uint32_t h = r.U32();
        auto o = Get(h, Object::Stream);
        if (!r.Ok() || !o)
            return Reply(op, id, static_cast<uint32_t>(0x80070006), kInvalidHandle);
        if (op == wire::StreamWrite) {
            const auto bytes = r.Bytes();
            o->stream->Give(bytes);
            return Reply(op, id, 0, 0);
        }
        if (op == wire::StreamClose) {
            // Wakes a function waiting in Read and any StreamRead still waiting. The function
            // keeps its own pointer to the stream, so removing the handle does not pull it away.
            o->stream->Close();
            Remove(h);
            return Reply(op, id, 0, 0);
        }
        const uint32_t max = std::min<uint32_t>(r.U32(), wire::kMaxFrame - 64);
        // A read waits for the function; it must not hold up the session's other calls.
        ++running;
        // The thread holds its own pointer to the object, so a StreamClose that comes in meanwhile
        // leaves the stream valid until Take returns. An empty block tells the PC that no more
        // will come.
        calls.Start([this, op, id, o, max] {
            const auto bytes = o->stream->Take(max);
            Reply(op, id, 0, 0, Writer().Bytes(bytes.data(), bytes.size()));
            --running;
        });
        return;
    }
    default:
        break;
    }
    // Relies on the registry operations having consecutive numbers in the protocol, from
    // RegCreateKeyEx to RegQueryInfoKey.
    if (op >= wire::RegCreateKeyEx && op <= wire::RegQueryInfoKey)
        return Registry(op, id, r);
    File(op, id, r);
}

namespace {
// A steady clock, so setting the host's time does not shorten or stretch the time away.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

bool HandheldServer::Offline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return SteadyMs() < offlineUntilMs_;
}

void HandheldServer::GoOffline(int ms) {
    StopAnswering(ms);
    EndSessions();
}

// Refuses new greetings until the time is up, but leaves open sessions alone. A second call
// replaces the end time, even with an earlier one.
void HandheldServer::StopAnswering(int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    offlineUntilMs_ = SteadyMs() + ms;
}

// Shuts the sockets down without closing them: that wakes each Serve from its read, and Serve,
// which owns the descriptor, does the cleanup and the close.
void HandheldServer::EndSessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_)
        shutdown(s->fd, SHUT_RDWR);
}

void HandheldServer::GoOfflineAfterReply(int ms) {
    // Deaf at once: a PC that reconnects as soon as it has read the answer must not find the handheld
    // still there, however late the answering thread runs on.
    StopAnswering(ms);
    // Picked up by the call thread in Invoke once its reply is out, which then ends all sessions.
    offlineAfterReply_ = true;
}

AgentStub& HandheldServer::Agent() {
    return *agent_;
}

HandheldServer::HandheldServer(std::string libFolder) : libFolder_(std::move(libFolder)) {
    agent_ = std::make_unique<AgentStub>(*this);
    // The remote-API extension of the handheld's own lib/ folder, loaded at its first call and kept.
    struct Rapihost {
        std::mutex mutex;
        void* module = nullptr;
        std::string error;
    };
    auto host = std::make_shared<Rapihost>();
    const std::string folder = libFolder_;
    // Loads the module under the lock, so two first calls do not load it twice. A failed load
    // leaves the pointer null, and the next call tries again.
    auto symbol = [host, folder](const char* name) -> void* {
        std::lock_guard<std::mutex> lock(host->mutex);
        if (!host->module)
            host->module = folder.empty() ? plat::LoadModule(plat::Folder::Lib, "rapihost.dll", host->error)
                                          : plat::LoadModuleFrom(folder, "rapihost.dll", host->error);
        return host->module ? plat::ModuleSymbol(host->module, name) : nullptr;
    };
    using RapiFn = uint32_t (*)(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
    AddLibrary(
        "rapihost",
        [symbol](const std::string& function) -> InvokeFn {
            // Only exports whose names begin with "RAPI_" can be reached from the PC; other names
            // are answered as not found.
            if (function.rfind("RAPI_", 0) != 0)
                return {};
            auto fn = reinterpret_cast<RapiFn>(symbol(function.c_str()));
            if (!fn)
                return {};
            return [fn](const std::vector<uint8_t>& input, std::vector<uint8_t>& output, bool& hasOutput,
                        RapiStream* stream) {
                // The function takes a writable pointer, so it gets a copy of the caller's
                // constant input.
                std::vector<uint8_t> in = input;
                uint32_t size = 0;
                uint8_t* out = nullptr;
                const uint32_t result = fn(static_cast<uint32_t>(in.size()), in.empty() ? nullptr : in.data(),
                                           &size, &out, stream);
                // Tells no output apart from an empty one: a non-null block of size 0 still counts
                // as output.
                hasOutput = out != nullptr;
                if (out) {
                    output.assign(out, out + size);
                    // The block comes from the library and is released here, so the library must
                    // allocate it with malloc.
                    std::free(out);
                }
                return result;
            };
        },
        // A PC that goes away leaves no call blocked in the link session.
        [symbol] {
            if (auto unload = reinterpret_cast<RapiFn>(symbol("RAPI_UnloadCommDll"))) {
                uint32_t size = 0;
                uint8_t* out = nullptr;
                unload(0, nullptr, &size, &out, nullptr);
                std::free(out);
            }
        });
}

HandheldServer::~HandheldServer() {
    Stop();
}

// Must succeed before Start or Run, which poll listen_. The identity kept in socketFile_ lets Stop
// recognise its own socket file later.
bool HandheldServer::Listen(const std::string& path, std::string& error) {
    listen_ = wire::ListenSocket(path, error, &socketFile_);
    if (listen_ < 0)
        return false;
    path_ = path;
    return true;
}

void HandheldServer::AcceptOne() {
    // Waits at most 100 ms, so the loops around it look at their stop flags about ten times a
    // second even when nobody connects.
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
        return;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Processes of other users are turned away before a frame of theirs is read.
    if (!wire::PeerIsSameUser(fd)) {
        close(fd);
        return;
    }
    // The threads of connections that have ended are joined here, as the next one starts.
    try {
        sessionThreads_.Start([this, fd] { Serve(fd); });
    } catch (const std::system_error&) {
        close(fd); // no thread to be had now: this connection is refused, the server stays
    }
}

// Runs one connection from start to end. The cleanup order counts: release whatever the call
// threads may wait on, join them, and only then drop the handles and close the socket they reply
// on.
void HandheldServer::Serve(int fd) {
    auto s = std::make_shared<Session>(*this, fd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_.push_back(s);
    }
    for (;;) {
        wire::Frame f;
        // A frame above the cap, or one that does not parse, ends the connection.
        if (!wire::ReceiveFrame(fd, f))
            break;
        try {
            s->Handle(f);
        } catch (const std::system_error&) {
            break; // no thread for a call now: this connection ends, the server stays
        }
    }
    shutdown(fd, SHUT_RDWR);
    // Calls still running into a library are ended by the library's own means.
    std::vector<std::shared_ptr<Library>> busy;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // Copied so that disconnect is called without the lock: the calls it ends need this mutex
        // to take themselves off the list, and Join would otherwise wait forever.
        busy = s->busy;
        for (auto& [h, o] : s->objects)
            if (o->stream)
                o->stream->Close();
    }
    // A library with several calls running is told once for each, so its disconnect has to bear
    // being repeated.
    for (const auto& l : busy)
        if (l && l->disconnect)
            l->disconnect();
    s->calls.Join();
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // Destroying the objects closes the files the PC left open.
        s->objects.clear();
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(std::find(sessions_.begin(), sessions_.end(), s));
}

void HandheldServer::Start() {
    stop_ = false;
    thread_ = std::thread([this] {
        while (!stop_)
            AcceptOne();
    });
}

// Does the accepting on the caller's own thread instead of a new one, and ends on either the
// caller's flag or Stop.
void HandheldServer::Run(const std::atomic<bool>& stop) {
    while (!stop && !stop_)
        AcceptOne();
}

// The accept thread is joined first, so that it adds no further connection while the open ones are
// being shut down. Calling this again is harmless, as the thread is no longer joinable and listen_
// is -1; the destructor counts on that.
void HandheldServer::Stop() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& s : sessions_)
            shutdown(s->fd, SHUT_RDWR);
    }
    sessionThreads_.Join();
    if (listen_ >= 0) {
        close(listen_);
        listen_ = -1;
        // Only the socket made here: one that replaced it meanwhile is another server's.
        plat::RemoveOwnSocket(path_, socketFile_);
    }
}

void HandheldServer::SetKnobs(const Knobs& knobs) {
    std::lock_guard<std::mutex> lock(mutex_);
    knobs_ = knobs;
    // Fresh knobs start a fresh count: dropAfter counts from here, and a one-time failure can
    // strike again even if the same knobs are set.
    failDone_ = false;
    operations_ = 0;
}

Knobs HandheldServer::GetKnobs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return knobs_;
}

void HandheldServer::AddLibrary(const std::string& baseName, std::function<InvokeFn(const std::string&)> resolve,
                                std::function<void()> disconnect) {
    auto l = std::make_shared<Library>();
    l->name = baseName;
    // Invoke looks libraries up by the lower-case name without folder and extension, so the name
    // must be given without these; its letter case does not matter.
    for (auto& c : l->name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    l->resolve = std::move(resolve);
    l->disconnect = std::move(disconnect);
    std::lock_guard<std::mutex> lock(mutex_);
    libraries_.push_back(std::move(l));
}

// The folder may be written with either separator and in any ASCII letter case, since the search
// compares folder keys. Searches already begun keep their list and do not show the new entry.
void HandheldServer::AddFindEntry(const std::u16string& folder, const std::u16string& name, bool directory,
                                  uint32_t size) {
    auto x = std::make_shared<Extra>();
    x->folder = folder;
    x->item = {name, directory, size};
    std::lock_guard<std::mutex> lock(mutex_);
    extras_.push_back(std::move(x));
}

// Hands out a copy, so the caller can go through it while sessions record more.
std::vector<std::u16string> HandheldServer::Searches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return searches_;
}

std::vector<RecordedProcess> HandheldServer::Processes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return processes_;
}

} // namespace sim::handheld
