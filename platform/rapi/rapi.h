#pragma once
// The PC's remote API to the connected handheld: its file, find, folder, process and registry calls and
// calls into the handheld's libraries, by the names the handheld's own API gives them, with wide text as
// char16_t. The handheld is reached over a private local socket (protocol.h): LUMETRA_RAPI_SOCKET, else
// "rapi.sock" in the user's runtime folder; `handheldsim` serves it.
// A process holds one connection, shared by all its threads. CeRapiInitEx starts it and returns at once;
// the event of its record is set when the handheld has answered. After every call CeRapiGetError tells
// whether the connection failed (non-zero) and CeGetLastError gives the handheld's own error code, each
// for the calling thread. Once the connection is broken every later call fails with the transport error.
#include <cstddef>
#include <cstdint>

namespace plat {
class Event;
}

namespace rapi {

using Handle = void*;
using HKey = void*;
inline const Handle kInvalidHandle = reinterpret_cast<Handle>(~uintptr_t(0));

// Results of the connection calls and of CeRapiGetError (0: fine).
constexpr int32_t kOk = 0;
constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057);
constexpr int32_t kNotInitialized = static_cast<int32_t>(0x8007048F); // no CeRapiInitEx, or no answer yet
constexpr int32_t kAlreadyInitialized = static_cast<int32_t>(0x8000FFFF);
constexpr int32_t kConnectionBroken = static_cast<int32_t>(0x8007006D);
constexpr int32_t kBadReply = static_cast<int32_t>(0x8007000D); // the handheld broke the protocol

// The handheld's error codes used here.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BAD_PATHNAME = 161; // e.g. a path whose ".." parts would leave the device's root
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;

constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t CREATE_NEW = 1, CREATE_ALWAYS = 2, OPEN_EXISTING = 3, OPEN_ALWAYS = 4, TRUNCATE_EXISTING = 5;
constexpr uint32_t FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10, FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t kInvalidFileSize = 0xFFFFFFFFu; // also the failed seek's position and attributes

struct RapiInit {
    uint32_t cbSize = sizeof(RapiInit);
    plat::Event* heRapiInit = nullptr; // set by CeRapiInitEx; valid until CeRapiUninit
    int32_t hrRapiInit = kFail;        // 0 once the handheld has answered
};

int32_t CeRapiInitEx(RapiInit* init);
// Ends the connection (also one still being started); kFail when none was started.
int32_t CeRapiUninit();
int32_t CeRapiGetError();
uint32_t CeGetLastError();

struct CeFindData {
    uint32_t dwFileAttributes = 0;
    uint64_t ftCreationTime = 0, ftLastAccessTime = 0, ftLastWriteTime = 0;
    uint32_t nFileSizeHigh = 0, nFileSizeLow = 0;
    uint32_t dwOID = 0;
    char16_t cFileName[260] = {};
};

Handle CeCreateFile(const char16_t* name, uint32_t access, uint32_t share, void* security, uint32_t creation,
                    uint32_t flags, Handle templateFile);
bool CeReadFile(Handle file, void* buffer, uint32_t count, uint32_t* read, void* overlapped);
bool CeWriteFile(Handle file, const void* buffer, uint32_t count, uint32_t* written, void* overlapped);
// The new position's low half; with `high` null the distance is a signed 32-bit number.
uint32_t CeSetFilePointer(Handle file, int32_t distance, int32_t* high, uint32_t method);
uint32_t CeGetFileSize(Handle file, uint32_t* high);
bool CeCloseHandle(Handle object);

Handle CeFindFirstFile(const char16_t* search, CeFindData* data);
bool CeFindNextFile(Handle find, CeFindData* data);
bool CeFindClose(Handle find);

bool CeDeleteFile(const char16_t* name);
bool CeMoveFile(const char16_t* from, const char16_t* to);
bool CeCopyFile(const char16_t* from, const char16_t* to, bool failIfExists);
bool CeCreateDirectory(const char16_t* name, void* security);
bool CeRemoveDirectory(const char16_t* name);
uint32_t CeGetFileAttributes(const char16_t* name);

struct ProcessInformation {
    Handle hProcess = nullptr, hThread = nullptr;
    uint32_t dwProcessId = 0, dwThreadId = 0;
};
bool CeCreateProcess(const char16_t* image, const char16_t* commandLine, void* processSecurity,
                     void* threadSecurity, bool inheritHandles, uint32_t flags, void* environment,
                     const char16_t* currentFolder, void* startupInfo, ProcessInformation* info);

// Registry: results are the handheld's error codes (0 done); a failed connection gives ERROR_GEN_FAILURE.
inline const HKey HKEY_CLASSES_ROOT = reinterpret_cast<HKey>(uintptr_t(0x80000000u));
inline const HKey HKEY_CURRENT_USER = reinterpret_cast<HKey>(uintptr_t(0x80000001u));
inline const HKey HKEY_LOCAL_MACHINE = reinterpret_cast<HKey>(uintptr_t(0x80000002u));
inline const HKey HKEY_USERS = reinterpret_cast<HKey>(uintptr_t(0x80000003u));
constexpr uint32_t REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4;
constexpr uint32_t REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2;

int32_t CeRegCreateKeyEx(HKey key, const char16_t* subKey, uint32_t reserved, char16_t* keyClass,
                         uint32_t options, uint32_t access, void* security, HKey* result, uint32_t* disposition);
int32_t CeRegOpenKeyEx(HKey key, const char16_t* subKey, uint32_t options, uint32_t access, HKey* result);
int32_t CeRegCloseKey(HKey key);
int32_t CeRegQueryValueEx(HKey key, const char16_t* name, uint32_t* reserved, uint32_t* type, uint8_t* data,
                          uint32_t* size);
int32_t CeRegSetValueEx(HKey key, const char16_t* name, uint32_t reserved, uint32_t type, const uint8_t* data,
                        uint32_t size);
int32_t CeRegDeleteKey(HKey key, const char16_t* subKey);
int32_t CeRegDeleteValue(HKey key, const char16_t* name);
// `nameSize` in units with the terminator; on return the name's length without it.
int32_t CeRegEnumKeyEx(HKey key, uint32_t index, char16_t* name, uint32_t* nameSize, uint32_t* reserved,
                       char16_t* keyClass, uint32_t* classSize, uint64_t* lastWrite);
int32_t CeRegEnumValue(HKey key, uint32_t index, char16_t* name, uint32_t* nameSize, uint32_t* reserved,
                       uint32_t* type, uint8_t* data, uint32_t* dataSize);
int32_t CeRegQueryInfoKey(HKey key, char16_t* keyClass, uint32_t* classSize, uint32_t* reserved,
                          uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* maxClassLength,
                          uint32_t* values, uint32_t* maxValueNameLength, uint32_t* maxValueLength,
                          uint32_t* securityDescriptor, uint64_t* lastWrite);

// The output blocks of CeRapiInvoke come from this allocator and go back to it.
void* LocalAlloc(uint32_t flags, size_t size);
void* LocalFree(void* block);
constexpr uint32_t LPTR = 0x40; // zero-initialised

// The PC's end of a stream-mode call: bytes to and from the running handheld function.
class IRapiStream {
public:
    // Reads what the handheld function has written, waiting for at least one byte or its end.
    virtual int32_t Read(void* buffer, uint32_t count, uint32_t* read) = 0;
    virtual int32_t Write(const void* buffer, uint32_t count, uint32_t* written) = 0;
    // Closes the stream and frees the object.
    virtual void Release() = 0;

protected:
    virtual ~IRapiStream() = default;
};

// Calls `function` of the handheld library `dll`. Block mode (`stream` null): waits for the function,
// puts its reply block (LocalAlloc, release with LocalFree) and size into `output`/`outputSize` and
// returns the function's result. Stream mode: returns once the function runs, with its stream. The
// input block stays the caller's.
int32_t CeRapiInvoke(const char16_t* dll, const char16_t* function, uint32_t inputSize, uint8_t* input,
                     uint32_t* outputSize, uint8_t** output, IRapiStream** stream, uint32_t reserved);

} // namespace rapi
