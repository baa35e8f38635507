// Loading and starting the DSP program: raw and scrambled binary words, text records.
#include "engine/measT44/device/device.h"

#include "links/port/port.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace measT44;

namespace {

// Loader results.
constexpr int32_t kLoaded = 0;
constexpr int32_t kCannotOpen = 2;
constexpr int32_t kShortFile = 3;
constexpr int32_t kBadFile = 4;
constexpr int32_t kReadBackDiffers = 5;

// Text records: at most this many words go through the staging area.
constexpr size_t kMaxTextWords = 65536;
constexpr size_t kMaxLine = 39;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a regular file only: a folder, device or pipe is no program file.
File OpenRegular(const char* path, const char* mode) {
    struct stat st {};
    if (!path || !*path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    return File(std::fopen(path, mode));
}

// The next line without its end, cut to the first kMaxLine characters; false at the end of the file.
bool NextLine(FILE* f, std::string& line) {
    line.clear();
    int c = std::fgetc(f);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(f))
        if (c != '\r' && line.size() < kMaxLine)
            line += static_cast<char>(c);
    return true;
}

} // namespace

int32_t TAcqDevice::BootProgram(const char* path, const char* type, uint16_t start) {
    if (error)
        return 0;
    if (!type || !*type)
        return 1;
    if (!(SendByte(0x80) && ReceiveByte(&devInfo.deviceType))) {
        // The board does not answer: nothing is loaded into it.
        error = kErrBoot;
        return 0;
    }
    if (LoadFirmware(path, type, start) != kLoaded) {
        error = kErrFirmware;
        return 0;
    }
    if (QueryVersion(&devInfo.boardVersion) == 0 || error) {
        error = kErrBootVersion;
        return 0;
    }
    SendByte(0x09);
    if (link) {
        link->WriteWordBE(start);
        link->Sleep(5);
    }
    uint8_t typeAgain = 0;
    if (SendByte(0x80))
        ReceiveByte(&typeAgain);
    uint8_t running = 0;
    if (QueryVersion(&running) == 0 || error) {
        error = kErrBoot;
        return 0;
    }
    return 1;
}

int32_t TAcqDevice::LoadFirmware(const char* path, const char* type, uint16_t start) {
    if (type && std::strstr(type, "EXE"))
        return LoadTextRecords(path);
    const bool scrambled = type && std::strstr(type, "BIT");
    File f = OpenRegular(path, "rb");
    if (!f)
        return kCannotOpen;
    struct stat st {};
    if (::fstat(fileno(f.get()), &st) != 0)
        return kCannotOpen;
    const size_t words = static_cast<size_t>(st.st_size) / 3;
    // More words than program memory holds from the start address: not a program of this board.
    if (words > 65536u - start)
        return kBadFile;
    std::vector<uint8_t> file(words * 3);
    if (words && std::fread(file.data(), 3, words, f.get()) != words)
        return kShortFile;

    // Each word in memory order (high, middle, low).
    std::vector<uint8_t> image(words * 3);
    for (size_t i = 0; i < words; ++i) {
        uint8_t* w = image.data() + 3 * i;
        if (scrambled) {
            // Stored last word first, each word's bytes low, middle, high, each masked.
            const uint8_t* s = file.data() + 3 * (words - 1 - i);
            w[0] = s[2] ^ kFirmwareBitMask;
            w[1] = s[1] ^ kFirmwareBitMask;
            w[2] = s[0] ^ kFirmwareBitMask;
        } else {
            std::memcpy(w, file.data() + 3 * i, 3);
        }
    }

    SetMemAddress(kProgramMemory, start);
    if (link)
        link->Sleep(1);
    for (size_t i = 0; i < words && !error; ++i) {
        const uint8_t* w = image.data() + 3 * i;
        // '3', low, high, middle: one byte at a time, as the board's monitor takes them.
        SendByte(0x33);
        SendByte(w[2]);
        SendByte(w[0]);
        SendByte(w[1]);
        if (link)
            link->Sleep(1);
    }
    devInfo.passportWord = static_cast<uint16_t>(start + words);

    // Boards that read blocks back get the loaded words compared, once more on a difference.
    if (protocolLevel >= 1 && words) {
        std::vector<uint8_t> back(image.size());
        bool same = false;
        for (int attempt = 0; attempt < 2 && !same; ++attempt)
            same = TransferMemBlock(back.data(), kProgramMemory, start, 0, static_cast<int32_t>(words)) != 0 &&
                   back == image;
        if (!same)
            return kReadBackDiffers;
    }
    return kLoaded;
}

int32_t TAcqDevice::LoadTextRecords(const char* path) {
    File f = OpenRegular(path, "r");
    if (!f)
        return kCannotOpen;
    int32_t result = kLoaded;
    std::vector<uint8_t> staging;
    char kind[3] = "PM";
    uint16_t current = 0;
    uint16_t sectionAddress = 0;
    size_t words = 0;
    std::string line;
    while (NextLine(f.get(), line)) {
        if (!line.empty() && line[0] == '@') {
            kind[0] = line.size() > 1 ? line[1] : 0;
            kind[1] = 'M';
            if (!NextLine(f.get(), line))
                break;
            unsigned short address = 0;
            if (std::sscanf(line.c_str(), "%hx", &address) != 1) {
                // Not an address: the words that follow go where the last ones would have.
                result = kBadFile;
                continue;
            }
            if (protocolLevel == 0) {
                uint8_t request[3];
                const int32_t n = SetMemAddress(kind, address, request);
                staging.insert(staging.end(), request, request + n);
                staging.push_back(0x00);
            }
            current = address;
            sectionAddress = address;
            continue;
        }
        unsigned long value = 0;
        if (std::sscanf(line.c_str(), "%lx", &value) != 1)
            continue;
        if (words == kMaxTextWords)
            return kBadFile;
        uint8_t encoded[4];
        const int32_t n = WriteMemWord(kind, static_cast<uint32_t>(value), encoded);
        staging.insert(staging.end(), encoded, encoded + n);
        ++current;
        ++words;
    }
    if (kind[0] == 'P')
        devInfo.passportWord = current;

    if (protocolLevel == 0) {
        if (!error && !staging.empty())
            Send(staging.data(), static_cast<int32_t>(staging.size()));
        return result;
    }
    if (words == 0)
        return result;
    const size_t width = kind[0] == 'P' ? 3 : 2;
    if (staging.size() != words * width)
        return kBadFile; // sections of both memories cannot go as one block
    uint8_t version = 0;
    QueryVersion(&version);
    TransferMemBlock(staging.data(), kind, sectionAddress, 1, static_cast<int32_t>(words));
    QueryVersion(&version);
    std::vector<uint8_t> back(staging.size());
    bool same = false;
    for (int attempt = 0; attempt < 2 && !same; ++attempt)
        same = TransferMemBlock(back.data(), kind, sectionAddress, 0, static_cast<int32_t>(words)) != 0 &&
               back == staging;
    return same ? result : kReadBackDiffers;
}
