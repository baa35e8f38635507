#pragma once
// A reader of the "KeyEvents" block written here from the format's tables (Map, block ids, the event
// record), sharing nothing with our loader: it reads the times as the unsigned fields other programs take
// them for, so a negative time shows up as the huge value they see.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace keyevents_reader {

// A little-endian reader over the bytes of a file that stops (ok = false) at the end of the data.
struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool ok = true;

    uint64_t Le(int n) {
        if (at + n > b.size()) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
        at += n;
        return v;
    }
    uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    std::string Text() {
        std::string s;
        while (at < b.size() && b[at] != 0) s += static_cast<char>(b[at++]);
        if (at >= b.size()) ok = false;
        ++at;
        return s;
    }
    std::string Fixed(size_t n) {
        if (at + n > b.size()) {
            ok = false;
            return {};
        }
        std::string s(b.begin() + at, b.begin() + at + n);
        at += n;
        return s;
    }
};

struct KeyEvent {
    uint32_t EPT = 0;
    int16_t EL = 0;
    int32_t ER = 0;
    std::string EC;
    std::vector<uint32_t> ML;
};

struct KeyEventsBlock {
    std::vector<KeyEvent> events;
    int32_t EEL = 0;
    uint32_t ELMP1 = 0, ELMP2 = 0, RLMP1 = 0, RLMP2 = 0;
    uint16_t ORL = 0;
};

// The "KeyEvents" block of a SOR file: the Map (with or without its "Map" id) names the blocks with their
// sizes in file order; at revision 200 or more every block and the Map begin with their id, and each key
// event carries its five markers.
inline std::optional<KeyEventsBlock> ReadKeyEvents(const std::vector<uint8_t>& bytes) {
    Reader r{bytes};
    const bool withIds = bytes.size() > 4 && std::string(bytes.begin(), bytes.begin() + 4) == std::string("Map\0", 4);
    if (withIds) r.at = 4;
    const uint16_t revision = r.U16();
    const uint32_t mapSize = r.U32();
    const int16_t nb = r.I16();
    size_t offset = mapSize, blockRevision = 0;
    bool found = false;
    for (int i = 1; i < nb && r.ok; ++i) {
        const std::string id = r.Text();
        const uint16_t rev = r.U16();
        const uint32_t size = r.U32();
        if (id == "KeyEvents") {
            found = true;
            blockRevision = rev;
            break;
        }
        offset += size;
    }
    if (!r.ok || !found) return std::nullopt;
    r.at = offset;
    if (blockRevision >= 200 && r.Text() != "KeyEvents") return std::nullopt;
    const bool markers = revision >= 200 && blockRevision >= 200;
    KeyEventsBlock k;
    const int16_t n = r.I16();
    for (int i = 0; i < n && r.ok; ++i) {
        KeyEvent e;
        r.U16(); // EN
        e.EPT = r.U32();
        r.U16(); // ACI
        e.EL = static_cast<int16_t>(r.U16());
        e.ER = static_cast<int32_t>(r.U32());
        e.EC = r.Fixed(6);
        r.Fixed(2); // LMT
        if (markers)
            for (int m = 0; m < 5; ++m) e.ML.push_back(r.U32());
        r.Text(); // CMT
        k.events.push_back(e);
    }
    k.EEL = static_cast<int32_t>(r.U32());
    k.ELMP1 = r.U32();
    k.ELMP2 = r.U32();
    k.ORL = r.U16();
    k.RLMP1 = r.U32();
    k.RLMP2 = r.U32();
    if (!r.ok) return std::nullopt;
    return k;
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace keyevents_reader
