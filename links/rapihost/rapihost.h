#pragma once
// The remote-API extension: lets a PC drive the instrument over the handheld's own link, byte by byte.
// Every call has the extension form of the remote-API service: input length and bytes, the place of
// the output length and of the output block (allocated with malloc, freed by the caller), and a stream
// that is not used. The result is 0 or one of the codes below.
#include <cstdint>

class TPort;

namespace rapihost {

using RapiFn = uint32_t (*)(uint32_t inputSize, uint8_t* input, uint32_t* outputSize, uint8_t** output,
                            void* stream);

constexpr uint32_t kDone = 0;
constexpr uint32_t kNoLibrary = 0xE0000001;     // the link library is not a plain name or cannot be loaded
constexpr uint32_t kMissingExport = 0xE0000002; // it lacks Connect, GetDevInfo or ServiceFunction
constexpr uint32_t kRefused = 0xE0000003;       // not allowed, no library, or a load is running already
constexpr uint32_t kNoLink = 0xE0000005;        // no RAPI_Connect yet
constexpr uint32_t kBadInput = 0xE0000006;      // input missing, short, or a count above the limit
constexpr uint32_t kNoEvent = 0x80004005;

// The most bytes one RAPI_InArray or RAPI_OutArray call moves.
constexpr int32_t kMaxTransfer = 65536;

// Where the device manager keeps the link's settings.
constexpr const char* kRegistryKey = "HKEY_LOCAL_MACHINE\\Software\\OZM";
constexpr const char* kUnloadEvent = "rapihostUnloadEvent";
constexpr const char* kConnectEvent = "WaitToHVRConnectEvent";

uint32_t LoadCommDll(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t UnloadCommDll(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t Connect(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t Reset(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t LEDManage(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t OutArray(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t OutArrayByBlocks(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t InArray(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t GetSpeed(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t Block(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);
uint32_t CheckDeviceConnection(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);

// The fuzz target's way in: `link` (owned from here on) becomes the connected link, the one held before
// goes; null only drops it.
void SetLinkForTesting(TPort* link);

} // namespace rapihost
