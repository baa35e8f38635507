// The remote-API extension library: its eleven exports are all it shows.
#include "links/rapihost/rapihost.h"

// C linkage keeps the name unmangled, so a lookup by the plain text RAPI_Reset finds it; default
// visibility exports it even where the build hides symbols.
#define RAPI_EXPORT extern "C" __attribute__((visibility("default")))
// RAPI_FORWARD(Reset) defines RAPI_Reset, which passes its five arguments on unchanged to
// rapihost::Reset and returns its code.
#define RAPI_FORWARD(name)                                                                                   \
    RAPI_EXPORT uint32_t RAPI_##name(uint32_t inputSize, uint8_t* input, uint32_t* outputSize,               \
                                     uint8_t** output, void* stream) {                                       \
        return rapihost::name(inputSize, input, outputSize, output, stream);                                 \
    }

RAPI_FORWARD(LoadCommDll)
RAPI_FORWARD(UnloadCommDll)
RAPI_FORWARD(Connect)
RAPI_FORWARD(Reset)
RAPI_FORWARD(LEDManage)
RAPI_FORWARD(OutArray)
RAPI_FORWARD(OutArrayByBlocks)
RAPI_FORWARD(InArray)
RAPI_FORWARD(GetSpeed)
RAPI_FORWARD(Block)
RAPI_FORWARD(CheckDeviceConnection)
