// The DSP memory link: version and type requests, memory addresses, words and blocks in the four
// framings, the 40-bit accumulator, the board's re-identification, its description text and the
// link speed test.
#include "engine/measT44/device/device.h"

#include "links/port/port.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace measT44;

namespace {

// Turns requests for the board's DSP memory into link bytes and checks the answers. protocolLevel
// picks the framing: at level 0 the text is read word by word, below level 3 blocks travel plain,
// and from level 3 on they carry 16-bit sums. ReadDeviceCode sets that level from the reported
// version, so it has to run before memory is accessed. TransferMemBlock cuts long reads into
// pieces and hands over to the checked form. The shared error word gates the memory requests: once
// set, they return 0 without using the link.
bool IsProgram(const char* kind) { return kind && kind[0] == 'P'; }
bool IsData(const char* kind) { return kind && kind[0] == 'D'; }
int WordBytes(const char* kind) { return IsProgram(kind) ? 3 : 2; }

// A word's part of the level-3 sum; `w` points at the word in memory order.
uint16_t CheckedSum(const uint8_t* w, bool program) {
    // Adds the two 16-bit halves a checked write sends for a program word, high:middle and 00:low,
    // so the middle byte carries no factor of 256. The bytes 12 34 56 give 0x1234 + 0x0056 =
    // 0x128A.
    return program ? static_cast<uint16_t>(w[0] * 256 + w[2] + w[1]) : static_cast<uint16_t>(w[0] * 256 + w[1]);
}

} // namespace

// Without a link the result is 1 and the version keeps its old value, so callers preset it. After
// an earlier error the version becomes 0 and nothing is sent.
int32_t TAcqDevice::QueryVersion(uint8_t* version) {
    if (error) {
        *version = 0;
        return 0;
    }
    if (!link)
        return 1;
    if (!SendByte(0x08))
        return 0;
    return ReceiveByte(version) ? 1 : 0;
}

// With a buffer it only composes the request and returns 3; without one it sends the request and
// returns 0, so 0 is no sign of a failed send. Program address 0x0240 becomes 11 02 40.
int32_t TAcqDevice::SetMemAddress(const char* kind, uint16_t address, uint8_t* buffer) {
    if (error || (!IsProgram(kind) && !IsData(kind)))
        return 0;
    const uint8_t request[3] = {static_cast<uint8_t>(IsProgram(kind) ? 0x11 : 0x10), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address & 0xFF)};
    if (buffer) {
        std::memcpy(buffer, request, 3);
        return 3;
    }
    if (link) {
        Send(request, 3);
        link->Sleep(1);
    }
    return 0;
}

int32_t TAcqDevice::WriteMemWord(const char* kind, uint32_t value, uint8_t* buffer) {
    if (error || (!IsProgram(kind) && !IsData(kind)))
        return 0;
    const uint8_t high = static_cast<uint8_t>(value >> 16), mid = static_cast<uint8_t>(value >> 8),
                  low = static_cast<uint8_t>(value);
    uint8_t request[4];
    int32_t n = 0;
    // Level 0 wants an opcode before each word and the order low, high, middle: 0x123456 becomes
    // 33 56 12 34. Higher levels get bare memory order, 12 34 56, because LoadTextRecords stages
    // these bytes as the body of one block whose header carries the command.
    if (protocolLevel == 0) {
        if (IsProgram(kind)) {
            request[n++] = 0x33;
            request[n++] = low;
            request[n++] = high;
            request[n++] = mid;
        } else {
            request[n++] = 0x32;
            request[n++] = mid;
            request[n++] = low;
        }
    } else if (IsProgram(kind)) {
        request[n++] = high;
        request[n++] = mid;
        request[n++] = low;
    } else {
        request[n++] = mid;
        request[n++] = low;
    }
    if (buffer) {
        std::memcpy(buffer, request, static_cast<size_t>(n));
        return n;
    }
    Send(request, n);
    return 0;
}

// The request carries no address, so SetMemAddress comes first, as ReadTextBlock does for each
// word. The value is written only when the read succeeds; program bytes 34 12 56 give 0x123456.
int32_t TAcqDevice::ReadMemWord(const char* kind, uint32_t* value) {
    if (error || !link || (!IsProgram(kind) && !IsData(kind)))
        return 0;
    uint8_t b[3] = {};
    int32_t r = 0;
    if (IsProgram(kind)) {
        if (SendByte(0x23))
            r = link->Read(b, 3);
        if (r)
            *value = static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[0]) << 8 | b[2]; // middle, high, low
    } else {
        if (SendByte(0x22))
            r = link->Read(b, 2);
        if (r)
            *value = static_cast<uint32_t>(b[1]) << 8 | b[0]; // low, high
    }
    if (!r)
        error = kErrWordRead;
    return r;
}

// Mode 0 reads and any other mode writes; 3 also compares by reading back, below level 3. The
// count is in words but the result is not: a plain write returns header plus data bytes, so
// callers compare it with 0. The data is in memory order, high byte first.
int32_t TAcqDevice::TransferMemBlock(uint8_t* data, const char* kind, uint16_t address, int32_t mode, int32_t count) {
    const int width = WordBytes(kind);
    int32_t blockSize = link ? link->GetBlockSize() : 0;
    if (blockSize == 0)
        blockSize = 64;
    const int32_t perBlock = std::max(1, blockSize / width);
    // A negative block size switches splitting off. With 64-byte blocks, 50 program words at
    // 0x0100 go as 21, 21 and 8 words at 0x0100, 0x0115 and 0x012A; each piece fits one block, so
    // the recursive call does not split again.
    if (mode == 0 && blockSize >= 0 && count > perBlock) {
        // Reads are cut to what the link delivers at once; any failed piece fails the whole read.
        int32_t total = 0;
        int32_t done = 0;
        while (done < count) {
            const int32_t n = std::min(perBlock, count - done);
            const int32_t r = TransferMemBlock(data + static_cast<size_t>(done) * width, kind,
                                               static_cast<uint16_t>(address + done), 0, n);
            if (r == 0)
                return 0;
            total += r;
            done += n;
        }
        return total;
    }
    if (error || count <= 0 || !link || (!IsProgram(kind) && !IsData(kind)))
        return 0;
    if (count > 0xFFFF) {
        // The request's count is 16 bits wide.
        error = kErrNoAnswer;
        return 0;
    }
    // The checked form treats mode 3 as an ordinary write, since the board's returned sum takes
    // the place of the read-back.
    if (protocolLevel >= 3)
        return TransferMemBlockChecked(data, kind, address, mode, count);

    const bool write = mode != 0;
    const size_t bytes = static_cast<size_t>(count) * width;
    int32_t result = 0;
    // Command, flags (bit 0 program, bit 7 write), then address and count, high byte first.
    // Writing 2 program words at 0x0240 starts 20 81 02 40 00 02; the data follows in the same
    // message.
    std::vector<uint8_t> message = {0x20,
                                    static_cast<uint8_t>((IsProgram(kind) ? 1 : 0) | (write ? 0x80 : 0)),
                                    static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address & 0xFF),
                                    static_cast<uint8_t>((count >> 8) & 0xFF),
                                    static_cast<uint8_t>(count & 0xFF)};
    if (!write) {
        if (Send(message.data(), static_cast<int32_t>(message.size())))
            result = link->Read(data, static_cast<int32_t>(bytes));
        if (result) {
            // Each word arrives low byte first.
            for (size_t i = 0; i < bytes; i += width)
                std::reverse(data + i, data + i + width);
        }
    } else {
        message.insert(message.end(), data, data + bytes);
        result = Send(message.data(), static_cast<int32_t>(message.size())) ? static_cast<int32_t>(message.size()) : 0;
        if (result && mode == 3) {
            std::vector<uint8_t> back(bytes);
            if (TransferMemBlock(back.data(), kind, address, 0, count) == 0 ||
                std::memcmp(back.data(), data, bytes) != 0)
                result = 0;
        }
    }
    // A failed send, read or comparison ends here; an error the inner read has already set is
    // kept.
    if (result == 0 && error == 0)
        error = kErrNoAnswer;
    return result;
}

// Relies on TransferMemBlock for a valid kind and a count of at most 65535, because the count is
// cut to 16 bits here.
int32_t TAcqDevice::TransferMemBlockChecked(uint8_t* data, const char* kind, uint16_t address, int32_t mode, int32_t count) {
    if (error || count <= 0 || !link)
        return 0;
    const bool program = IsProgram(kind);
    const bool write = mode != 0;
    const int width = WordBytes(kind);
    const uint16_t n = static_cast<uint16_t>(count);
    const uint16_t tagged = static_cast<uint16_t>(address + (program ? 0x4000 : 0) + (write ? 0x8000 : 0));
    // Chosen so that tagged address, count and check add up to 0 modulo 65536. Reading 2 program
    // words at 0x0100 gives 0x4100 + 2 = 0x4102, so the check is 0xBEFE.
    const uint16_t check = static_cast<uint16_t>(-(tagged + n));
    const uint8_t header[7] = {0x23,
                               static_cast<uint8_t>(tagged >> 8),
                               static_cast<uint8_t>(tagged & 0xFF),
                               static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n & 0xFF),
                               static_cast<uint8_t>(check >> 8),
                               static_cast<uint8_t>(check & 0xFF)};
    if (!Send(header, 7)) {
        error = kErrNoAnswer;
        return 0;
    }
    uint16_t sum = 0;
    if (!write) {
        const size_t bytes = static_cast<size_t>(count) * width;
        // The four extra bytes are a status word in front, high byte first, and the board's sum
        // behind the data, low byte first.
        std::vector<uint8_t> answer(bytes + 4);
        const int32_t r = link->Read(answer.data(), static_cast<int32_t>(answer.size()));
        if (r == 0) {
            error = kErrNoAnswer;
            return 0;
        }
        const uint16_t status = static_cast<uint16_t>(answer[0] << 8 | answer[1]);
        for (size_t i = 0; i < bytes; i += width) {
            // Program words arrive low, middle, high; data words low, high.
            uint8_t* w = data + i;
            const uint8_t* a = answer.data() + 2 + i;
            if (program) {
                w[0] = a[2];
                w[1] = a[1];
                w[2] = a[0];
            } else {
                w[0] = a[1];
                w[1] = a[0];
            }
            sum = static_cast<uint16_t>(sum + CheckedSum(w, program));
        }
        const uint16_t boardSum = static_cast<uint16_t>(answer[bytes + 2] | answer[bytes + 3] << 8);
        // The caller's buffer has been filled by now, so its contents count only when the result
        // is not 0.
        if (status != 0 || boardSum != sum) {
            error = kErrBlockCheck;
            return 0;
        }
        return r;
    }
    uint16_t status = 0;
    // The board judges the header before it gets the data: a nonzero status ends the write with no
    // payload sent.
    if (link->ReadWordBE(&status) == 0) {
        error = kErrNoAnswer;
        return 0;
    }
    if (status != 0) {
        error = kErrBlockCheck;
        return 0;
    }
    std::vector<uint8_t> payload;
    payload.reserve(static_cast<size_t>(count) * (program ? 4 : 2));
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* w = data + static_cast<size_t>(i) * width;
        // A program word is padded to two 16-bit halves, so 12 34 56 travels as 12 34 00 56 and
        // the returned length is 4 bytes a word, not 3.
        if (program)
            payload.insert(payload.end(), {w[0], w[1], 0x00, w[2]});
        else
            payload.insert(payload.end(), {w[0], w[1]});
        sum = static_cast<uint16_t>(sum + CheckedSum(w, program));
    }
    uint16_t boardSum = 0;
    if (!Send(payload.data(), static_cast<int32_t>(payload.size())) || link->ReadWordLE(&boardSum) == 0) {
        error = kErrNoAnswer;
        return 0;
    }
    if (boardSum != sum) {
        error = kErrBlockCheck;
        return 0;
    }
    return static_cast<int32_t>(payload.size());
}

// Sends no request, it only collects the bytes. A negative seed reads the 5 value bytes alone;
// otherwise 2 check bytes follow. After a failed check the value is still stored and the result is
// nonzero, so callers must look at the error word too.
int32_t TAcqDevice::ReadAccumulator(uint64_t* value, int32_t seed) {
    if (error || !link)
        return 0;
    uint8_t b[7] = {};
    const int32_t n = seed < 0 ? 5 : 7;
    const int32_t r = link->Read(b, n);
    if (r == 0) {
        error = kErrAccumulator;
        return 0;
    }
    *value = static_cast<uint64_t>(b[0]) | static_cast<uint64_t>(b[1]) << 8 | static_cast<uint64_t>(b[2]) << 16 |
             static_cast<uint64_t>(b[3]) << 24 | static_cast<uint64_t>(b[4]) << 32;
    if (seed >= 0) {
        // At level 3 with seed 0, the bytes 01 02 03 04 05 give 0x0201 + 0x0403 + 5 = 0x0609, so
        // 09 06 must follow. Below level 3 a fixed 0xFFFF stands in for the sum of the first four
        // bytes.
        const uint32_t s = protocolLevel >= 3 ? ((b[0] + 256u * b[1]) + (b[2] + 256u * b[3])) % 65536u : 0xFFFFu;
        const uint32_t expected = (b[4] + s + static_cast<uint32_t>(seed)) % 65536u;
        if (expected != static_cast<uint32_t>(b[5] + 256u * b[6]))
            error = kErrZeroCheck;
    }
    return r;
}

int32_t TAcqDevice::ReadPassport(TOZMDevInfo* record) {
    if (!link || !record)
        return 0;
    return links::ReadPassport(*link, record->protocolVersion, links::FieldsOf(*record), false) == links::kIdentified
               ? 1
               : 0;
}

int32_t TAcqDevice::ReadDeviceCode() {
    if (error || !link)
        return 0;
    uint8_t type = 0;
    bool typed = SendByte(0x80) && ReceiveByte(&type);
    // A type of 0 is asked for once more; a second 0 is accepted as the answer.
    if (typed && type == 0)
        typed = SendByte(0x80) && ReceiveByte(&type);
    if (!typed) {
        error = kErrNoType;
        return 0;
    }
    devInfo.deviceType = type;
    SendByte(0x08);
    uint8_t version = 0;
    if (!ReceiveByte(&version)) {
        error = kErrNoVersion;
        return 0;
    }
    devInfo.protocolVersion = version;
    // Must precede ReadPassport and later memory transfers, which depend on the version and level
    // stored here.
    protocolLevel = static_cast<int16_t>(links::FramingLevel(version));
    if (!ReadPassport(&devInfo)) {
        devInfo.deviceNumber = 0;
        error = kErrPassport;
        return 0;
    }
    return 1;
}

// The buffer needs room for 513 bytes, 512 of text and the closing zero. The result is the text
// length, 0 if none was found.
int32_t TAcqDevice::ReadTextBlock(char* buffer) {
    constexpr int kMaxText = 512;
    buffer[0] = 0;
    if (error || !link)
        return 0;
    const uint16_t w = devInfo.passportWord;
    uint16_t address = w;
    int32_t perBlock = 21;
    if (w > 256 && w < 592) {
        address = 576;
        perBlock = 256;
    }
    int32_t length = 0;
    if (protocolLevel == 0) {
        bool done = false;
        while (!done && length < kMaxText) {
            SetMemAddress(kProgramMemory, address++);
            uint32_t word = 0;
            if (ReadMemWord(kProgramMemory, &word) == 0) {
                error = kErrWordRead;
                buffer[0] = 0;
                return 0;
            }
            // Characters are packed high byte first: 0x4D4649 holds "MFI".
            for (int k = 2; k >= 0 && length < kMaxText; --k) {
                const char c = static_cast<char>((word >> (8 * k)) & 0xFF);
                // A zero byte ends the text as surely as '$': the buffer holds a C string.
                if (c == '$' || c == 0) {
                    done = true;
                    break;
                }
                buffer[length++] = c;
            }
        }
        buffer[length] = 0;
        return length;
    }
    std::vector<uint8_t> block(static_cast<size_t>(perBlock) * 3);
    bool done = false;
    for (int b = 0; b < 4 && !done; ++b) {
        if (TransferMemBlock(block.data(), kProgramMemory, address, 0, perBlock) == 0)
            break;
        address = static_cast<uint16_t>(address + perBlock);
        for (uint8_t c : block) {
            // Unlike at level 0, a zero byte here discards what was collected, so the text may lie
            // behind other data. It has to start with "MFID", and a '$' before its first 'M' is
            // skipped.
            if (c == 0) {
                length = 0; // the text starts over
                continue;
            }
            if (length == 0 && c != 'M')
                continue;
            if (c == '$') {
                done = true;
                break;
            }
            buffer[length++] = static_cast<char>(c);
            if (length == 4 && std::memcmp(buffer, "MFID", 4) != 0)
                length = 0;
            if (length >= kMaxText) {
                done = true;
                break;
            }
        }
    }
    if (length < 6)
        length = 0;
    buffer[length] = 0;
    return length;
}

// Level 0 returns 1 unmeasured. Mode 0 times block reads and stores the rate in speedOverride;
// other modes time version queries and store it in spareWord. A failed exchange returns 0 and
// leaves the stored rate alone.
int32_t TAcqDevice::MeasureLinkSpeed(int32_t mode) {
    if (protocolLevel == 0)
        return 1;
    if (error || !link)
        return 0;
    int32_t size = link->GetBlockSize();
    if (size < 0)
        size = 32768;
    size = std::max(size, 4096);
    const uint32_t begin = plat::TickMs();
    int64_t rounds = 0;
    uint32_t elapsed = 0;
    if (mode == 0) {
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        do {
            if (TransferMemBlock(buffer.data(), kDataMemory, 0, 0, size / 2) == 0)
                return 0;
            ++rounds;
            elapsed = plat::TickMs() - begin;
        } while (elapsed < 100);
        // Bytes times 8 bits times 1000 ms: 10 rounds of 4096 bytes in 100 ms give 3276800 bits
        // per second. The 64-bit product is capped before it is narrowed.
        const int64_t rate = rounds * size * 8000 / std::max<uint32_t>(elapsed, 1);
        link->speedOverride = static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX));
        return link->speedOverride;
    }
    do {
        for (int i = 0; i < 5; ++i) {
            uint8_t v = 0;
            if (QueryVersion(&v) == 0 || error)
                return 0;
        }
        ++rounds;
        elapsed = plat::TickMs() - begin;
    } while (elapsed < 100);
    // Five queries of one byte out and one back make 80 bits a round, hence 80000 over
    // milliseconds; 20 rounds in 100 ms give 16000.
    const int64_t rate = rounds * 80000 / std::max<uint32_t>(elapsed, 1);
    link->spareWord = static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX));
    return link->spareWord;
}
