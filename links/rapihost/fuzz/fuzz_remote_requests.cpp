// libFuzzer target: the requests rapihost takes from a PC, with the bytes of the input as the request's
// input block. The first byte picks the request, the rest is its input; a link held in memory stands in
// for the instrument and checks every transfer it is handed. What must hold: no request reads its input
// past the length it was given, a count never drives a transfer beyond the bytes that came with it or
// beyond the limit, every answer block is as long as its length says, and nothing crashes or leaks.
#include "links/port/port.h"
#include "links/rapihost/rapihost.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Every transfer must fit the buffer it names: the bytes are touched, so a sanitizer sees any overrun.
class CheckedLink : public TPort {
public:
    int32_t Write(const void* buffer, int32_t count) override { return Touch(buffer, count); }
    int32_t WriteByBlocks(const void* buffer, int32_t count) override { return Touch(buffer, count); }
    int32_t Read(void* buffer, int32_t count) override {
        const int32_t n = count < 0 ? -count : count;
        if (n > rapihost::kMaxTransfer) std::abort();
        std::memset(buffer, 0x5A, static_cast<size_t>(n));
        return n;
    }
    int32_t Reset() override { return 0; }
    int32_t Control(uint32_t code) override { return static_cast<int32_t>(code & 0xFF); }
    int32_t GetSpeed() override { return 230400; }

private:
    static int32_t Touch(const void* buffer, int32_t count) {
        if (count < 0 || count > rapihost::kMaxTransfer) std::abort();
        uint32_t sum = 0;
        for (int32_t i = 0; i < count; ++i) sum += static_cast<const uint8_t*>(buffer)[i];
        return static_cast<int32_t>(sum & 0x7FFF);
    }
};

const rapihost::RapiFn kRequests[] = {
    rapihost::Reset,    rapihost::LEDManage, rapihost::OutArray, rapihost::OutArrayByBlocks,
    rapihost::InArray,  rapihost::GetSpeed,  rapihost::Block,    rapihost::CheckDeviceConnection,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    rapihost::SetLinkForTesting(new CheckedLink);
    const rapihost::RapiFn request = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
    // The input in a block of exactly its own length, as the remote-API service hands it over.
    std::vector<uint8_t> input(data + 1, data + size);
    uint32_t outputSize = 0xFFFFFFFF;
    uint8_t* output = reinterpret_cast<uint8_t*>(1);
    const uint32_t r = request(static_cast<uint32_t>(input.size()), input.empty() ? nullptr : input.data(), &outputSize,
                               &output, nullptr);
    if (r == rapihost::kDone && output) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < outputSize; ++i) sum += output[i];
        (void)sum;
    } else if (output || outputSize != 0) {
        std::abort(); // a refused request hands back no block
    }
    std::free(output);
    rapihost::SetLinkForTesting(nullptr);
    return 0;
}
