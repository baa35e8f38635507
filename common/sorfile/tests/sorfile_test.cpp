/*
 * Checks that TSorFile writes and reads the same bytes on three storages: a disk file, a memory
 * buffer, and a counting stream that stores nothing. A table of sample fields drives the central
 * tests: a field is written through the stream, encoded separately by hand, then read back as
 * text, so an error in the stream cannot hide in its own mirror image. The remaining tests pin
 * down the edges: status codes, truncated input, seeking, saves that replace a file at Close,
 * links and permissions, and the backup of stream state. Tests that look at a saved file first
 * call Close or let the stream go out of scope, because the new contents reach their final name at
 * that point.
 */
#include "common/sorfile/sorfile.h"
#include "platform/core/cp1251.h"
#include "platform/core/replace_file.h"

#include "common/base/tests/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- helpers independent of the stream under test

// Little-endian encoder for expected bytes, written straight from the field layout.
struct Encoder {
    Bytes b;
    void U8(uint8_t v) { b.push_back(v); }
    // Low byte first: 0x1234 becomes 34 12. U32 builds on this, so 0x01020304 becomes 04 03 02 01
    // whatever the byte order of the machine.
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Raw(const void* p, size_t n) {
        // Copies the bytes as they are, with no length and no terminator; a caller that expects a
        // closing zero has to count it in n.
        b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
};

// Bit by bit, as the register is defined.
uint16_t ReferenceCrc(uint16_t reg, const Bytes& data) {
    // The byte enters at the top of the 16-bit register and the bits leave from the top, one shift
    // per bit, with 0x1021 mixed in when a set bit falls out. The caller passes the starting
    // value, so the result of one run can start the next.
    for (uint8_t byte : data) {
        reg ^= static_cast<uint16_t>(byte << 8);
        for (int k = 0; k < 8; ++k)
            reg =
                (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ 0x1021) : static_cast<uint16_t>(reg << 1);
    }
    return reg;
}

// Turns 16-bit text into plain ASCII so that it fits Field::value and reads well in a failure
// message: U+0416 followed by x gives "0416 0078 ". One unit takes five characters and the
// terminator, which fits the buffer of 8.
std::string Hex(const TwString& s) {
    std::string out;
    char buf[8];
    for (int32_t i = 0; i < s.length; ++i) {
        std::snprintf(buf, sizeof buf, "%04x ", static_cast<unsigned>(s.text[i]));
        out += buf;
    }
    return out;
}

// A temporary folder per test.
class TempDir : public TempDirTest {
protected:
    // Truncates what was there, so a test can reuse one path for inputs of different lengths;
    // empty data leaves an empty file.
    static void Put(const std::string& path, const Bytes& data) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // A file that cannot be opened gives an empty result, the same as an empty file, so tests that
    // care about existence ask the file system instead.
    static Bytes Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// ---- one field of every kind: how to write it, its bytes, and how to read it back as text

struct Field {
    // Identifies the field in failure messages, usually by kind and by value or length.
    std::string name;
    std::function<void(TSorFile&)> write;
    // Must produce the bytes of the same field without going through TSorFile, otherwise the
    // comparison with what write gives would prove nothing.
    std::function<void(Encoder&)> encode;
    // Passes back what the target variable holds after the call, even if the read failed, so a
    // failed read can be compared between storages too.
    std::function<std::string(TSorFile&)> read;
    std::string value; // what `read` gives on complete data
};

// Builds the table shared by the storage, round-trip and truncation tests. A new kind of field
// added here is covered by all three at once.
std::vector<Field> AllFields() {
    std::vector<Field> f;
    // The value travels as int64_t so that both -32768 and 0xDEADBEEF fit. The expected bytes come
    // from casting to an unsigned type of the given width, which keeps the low bits: -2 in four
    // bytes becomes FE FF FF FF.
    auto integer = [&](std::string name, int64_t v, int width, std::function<void(TSorFile&)> w,
                       std::function<std::string(TSorFile&)> r) {
        // The stored lambdas run after this function has returned, so they capture v and width by
        // value; only the helper itself, used while f is alive, holds a reference.
        f.push_back({name + " " + std::to_string(v), w,
                     [v, width](Encoder& e) {
                         if (width == 1)
                             e.U8(static_cast<uint8_t>(v));
                         else if (width == 2)
                             e.U16(static_cast<uint16_t>(v));
                         else
                             e.U32(static_cast<uint32_t>(v));
                     },
                     r, std::to_string(v)});
    };
    // The variable starts at a marker value, so a read that stores nothing shows.
    for (int16_t v : {int16_t(-32768), int16_t(-1), int16_t(12345)})
        integer(
            "I16", v, 2, [v](TSorFile& s) { s.WriteI16(v); },
            [](TSorFile& s) {
                int16_t x = 77;
                s.ReadI16(x);
                return std::to_string(x);
            });
    for (uint16_t v : {uint16_t(0xFFFF), uint16_t(0x1234)})
        integer(
            "U16", v, 2, [v](TSorFile& s) { s.WriteU16(v); },
            [](TSorFile& s) {
                uint16_t x = 77;
                s.ReadU16(x);
                return std::to_string(x);
            });
    for (int32_t v : {INT32_MIN, -2, 0x7F000001})
        integer(
            "I32", v, 4, [v](TSorFile& s) { s.WriteI32(v); },
            [](TSorFile& s) {
                int32_t x = 77;
                s.ReadI32(x);
                return std::to_string(x);
            });
    // The top bit is set, so a read that treated the value as signed would give a negative number
    // instead of 3735928559.
    integer(
        "U32", 0xDEADBEEFu, 4, [](TSorFile& s) { s.WriteU32(0xDEADBEEFu); },
        [](TSorFile& s) {
            uint32_t x = 77;
            s.ReadU32(x);
            return std::to_string(x);
        });
    integer(
        "Int", -123456789, 4, [](TSorFile& s) { s.WriteInt(-123456789); },
        [](TSorFile& s) {
            int x = 77;
            s.ReadInt(x);
            return std::to_string(x);
        });
    integer(
        "UInt", 4000000000u, 4, [](TSorFile& s) { s.WriteUInt(4000000000u); },
        [](TSorFile& s) {
            unsigned x = 77;
            s.ReadUInt(x);
            return std::to_string(x);
        });
    integer(
        "U8", 0xAB, 1, [](TSorFile& s) { s.WriteU8(0xAB); },
        [](TSorFile& s) {
            uint8_t x = 77;
            s.ReadU8(x);
            return std::to_string(x);
        });

    // Texts, one of them far longer than 1024 bytes: read whole, the stream ends up after it.
    for (std::string t : {std::string(), std::string("Map"), std::string("\xCF\xF0\xE8\xE2\xE5\xF2 \x98"),
                          std::string(1500, 'L')}) {
        // On the stream a text is its bytes and one zero, hence size() + 1 below: "Map" takes 4
        // bytes and the empty text takes 1. The third sample has bytes above 0x7F, which must pass
        // through unchanged.
        f.push_back({"String(" + std::to_string(t.size()) + ")",
                     [t](TSorFile& s) { s.WriteString(TString(t.c_str())); },
                     [t](Encoder& e) { e.Raw(t.c_str(), t.size() + 1); },
                     [](TSorFile& s) {
                         TString x("marker");
                         s.ReadString(x);
                         return std::string(x.text);
                     },
                     t});
    }
    for (std::u16string t :
         {std::u16string(), std::u16string(u"\u0416x\u20AC"), std::u16string(1100, u'\u0401')}) {
        // The terminator is a whole 16-bit zero, so the three-unit sample takes 8 bytes and the
        // 1100-unit one 2202. Values are compared through Hex because the table holds narrow
        // strings.
        f.push_back({"WString(" + std::to_string(t.size()) + ")",
                     [t](TSorFile& s) { s.WriteWString(TwString(t.c_str())); },
                     [t](Encoder& e) {
                         for (char16_t u : t)
                             e.U16(u);
                         e.U16(0);
                     },
                     [](TSorFile& s) {
                         TwString x(u"marker");
                         s.ReadWString(x);
                         return Hex(x);
                     },
                     Hex(TwString(t.c_str()))});
    }

    // Fixed-length texts: (text, n) -> the exact bytes and the text read back.
    struct Fixed {
        // What the caller passes in; it may be longer or shorter than the n bytes that end up on
        // the stream.
        const char* text;
        int n;
        Bytes bytes;
        // Differs from text when the text was cut, and for n = 0, where the variable keeps its
        // marker.
        const char* back;
    } fixed[] = {
        {"km", 2, {'k', 'm'}, "km"},   // exactly n letters: no terminator
        {"k", 2, {'k', 0}, "k"},       // the letter and a zero
        {"abcd", 2, {'a', 'b'}, "ab"}, // cut to n
        {"", 3, {0, 0, 0}, ""},        {"ab", 5, {'a', 'b', 0, 0, 0}, "ab"},
        {"xyz", 0, {}, "marker"}, // n = 0 writes and reads nothing
    };
    // The array is local to this function, so the parts are copied into variables that the lambdas
    // can capture by value and keep.
    for (const auto& c : fixed) {
        std::string text = c.text;
        int n = c.n;
        Bytes bytes = c.bytes;
        f.push_back({"Fixed(" + text + "," + std::to_string(n) + ")",
                     [text, n](TSorFile& s) { s.WriteFixedString(TString(text.c_str()), n); },
                     [bytes](Encoder& e) { e.Raw(bytes.data(), bytes.size()); },
                     [n](TSorFile& s) {
                         TString x("marker");
                         s.ReadFixedString(x, n);
                         return std::string(x.text);
                     },
                     c.back});
    }

    // Raw bytes, zeros included, and none at all.
    const Bytes raw = {0, 1, 0, 0xFF, 0x80};
    // No length is stored beside raw bytes; the reader has to know the count, here 5, from
    // elsewhere.
    f.push_back({"Bytes(5)", [raw](TSorFile& s) { s.WriteBytes(raw.data(), 5); },
                 [raw](Encoder& e) { e.Raw(raw.data(), raw.size()); },
                 [](TSorFile& s) {
                     uint8_t x[5] = {9, 9, 9, 9, 9};
                     s.ReadBytes(x, 5);
                     return std::to_string(x[0]) + "," + std::to_string(x[1]) + "," + std::to_string(x[2]) +
                            "," + std::to_string(x[3]) + "," + std::to_string(x[4]);
                 },
                 "0,1,0,255,128"});
    // Takes no space in the image, so it ends where the previous field ends. The untouched 9 shows
    // that a zero count leaves the target alone.
    f.push_back({"Bytes(0)", [](TSorFile& s) { s.WriteBytes("x", 0); }, [](Encoder&) {},
                 [](TSorFile& s) {
                     uint8_t x = 9;
                     s.ReadBytes(&x, 0);
                     return std::to_string(x);
                 },
                 "9"});
    // The values lie on the edges of the signed and unsigned ranges, with 0x1234 (4660) to catch
    // swapped bytes. The array goes out without a count, as ten plain bytes.
    const std::vector<uint16_t> points = {0, 1, 0x8000, 0xFFFF, 0x1234};
    f.push_back({"U16Array(5)", [points](TSorFile& s) { s.WriteU16Array(points.data(), 5); },
                 [points](Encoder& e) {
                     for (uint16_t p : points)
                         e.U16(p);
                 },
                 [](TSorFile& s) {
                     std::vector<uint16_t> x(5, 7);
                     s.ReadU16Array(x.data(), 5);
                     std::string out;
                     for (uint16_t p : x)
                         out += std::to_string(p) + ",";
                     return out;
                 },
                 "0,1,32768,65535,4660,"});
    return f;
}

// Fields are joined with no gaps or tags, so the image can be read back only in the order of the
// table, and a read that takes too few or too many bytes upsets the ones behind it.
Bytes Encode(const std::vector<Field>& fields) {
    Encoder e;
    for (const auto& f : fields)
        f.encode(e);
    return e.b;
}

// Looks at no status between writes; the caller checks the stream afterwards.
void WriteAll(TSorFile& s, const std::vector<Field>& fields) {
    for (const auto& f : fields)
        f.write(s);
}

// ---- checksum

TEST(Crc, CheckValueAndReference) {
    // 0x29B1 is the published check value of the CRC with polynomial 0x1021 and start value 0xFFFF
    // for these nine digits; it guards against the same mistake in both Update and ReferenceCrc.
    EXPECT_EQ(TCRC::Update(0xFFFF, "123456789", 9), 0x29B1);
    // With no data the register comes back unchanged.
    EXPECT_EQ(TCRC::Update(0xFFFF, "", 0), 0xFFFF);
    // A fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    Bytes data(1000);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    EXPECT_EQ(TCRC::Update(0xFFFF, data.data(), data.size()), ReferenceCrc(0xFFFF, data));
    // A second start value shows that Update continues from the register it is given instead of
    // resetting it.
    EXPECT_EQ(TCRC::Update(0x1D0F, data.data(), data.size()), ReferenceCrc(0x1D0F, data));
    // Running the register over pieces is the same as over the whole.
    uint16_t reg = TCRC::Update(0xFFFF, data.data(), 333);
    reg = TCRC::Update(reg, data.data() + 333, data.size() - 333);
    EXPECT_EQ(reg, ReferenceCrc(0xFFFF, data));
}

// ---- the three storages

using SorStream = TempDir;

TEST(SorStatus, EveryCodeHasItsOwnText) {
    const int32_t codes[] = {SOR_OK,          SOR_OPEN_FAILED, SOR_READ_ERROR,  SOR_END_OF_DATA,
                             SOR_SEEK_FAILED, SOR_TELL_FAILED, SOR_WRITE_FAILED, SOR_NOT_TRACE};
    std::set<std::string> texts;
    for (int32_t c : codes) texts.insert(SorStatusText(c));
    texts.insert(SorStatusText(4));
    // The set drops duplicates, so the eight named codes and the text for 4 must make nine
    // different texts. A code that shares another's wording, or falls back to the text for
    // unlisted codes, lowers the count.
    EXPECT_EQ(texts.size(), std::size(codes) + 1);
    // Codes without a text of their own share one fallback, negative numbers included.
    EXPECT_STREQ(SorStatusText(4), SorStatusText(-1));
    EXPECT_STREQ(SorStatusText(SOR_OPEN_FAILED), "cannot open the file");
}

TEST_F(SorStream, FreshStreams) {
    Put(Path("in.sor"), {1, 2, 3});
    struct Case {
        std::string path;
        const char* mode;
        // The kind is 1 for disk, 2 for memory and 3 for counting. The mode decides it, in either
        // letter case, and a failed open still counts as a disk stream.
        int32_t kind, status;
    } cases[] = {
        {"", "m", 2, 0},
        {"", "M", 2, 0},
        {"", "vw", 3, 0},
        {"", "V", 3, 0},
        {Path("in.sor"), "rb", 1, 0},
        {Path("out.sor"), "wb", 1, 0},
        {Path("missing.sor"), "rb", 1, 1},
        {dir, "rb", 1, 1}, // a folder is not a file
        {Path("in.sor"), "xb", 1, 1},
        {"", "rb", 1, 1},
    };
    for (const auto& c : cases) {
        TSorFile s(c.path.c_str(), c.mode);
        // The register starts at 0xFFFF even when the open failed, so it says nothing about
        // success; status does.
        EXPECT_EQ(s.crc, 0xFFFF) << c.path << " " << c.mode;
        EXPECT_EQ(s.status, c.status) << c.path << " " << c.mode;
        EXPECT_EQ(s.kind, c.kind) << c.path << " " << c.mode;
    }
    // A null mode is reported as a failed open, like an unusable one.
    TSorFile nullMode(Path("in.sor").c_str(), nullptr);
    EXPECT_EQ(nullMode.status, 1);
}

TEST_F(SorStream, HandheldWidePathsOpenAsTheNarrowOnes) {
    const std::string cyrillic = Path("Трасса 1310.sor");
    const std::u16string wide = plat::Utf8ToUtf16(cyrillic);
    {
        TSorFile out(wide.c_str(), u"wb");
        ASSERT_EQ(out.status, SOR_OK);
        EXPECT_EQ(out.kind, 1);
        // The downcast relies on the stream being of kind 1, checked just above.
        const auto* disk = static_cast<DiskSorFileBackend*>(out.backend);
        // A stream opened by a wide path keeps that path as given and leaves the narrow one empty,
        // so code that reports the path has to look at the one that is filled.
        EXPECT_EQ(disk->WidePath(), wide);
        EXPECT_TRUE(disk->NarrowPath().empty());
        out.WriteU32(0x01020304);
        EXPECT_EQ(out.Close(), SOR_OK);
    }
    EXPECT_EQ(Get(cyrillic), (Bytes{4, 3, 2, 1}));
    TSorFile in(wide.c_str(), u"rb");
    uint32_t v = 0;
    in.ReadU32(v);
    EXPECT_EQ(in.status, SOR_OK);
    EXPECT_EQ(v, 0x01020304u);

    TSorFile missing(plat::Utf8ToUtf16(Path("нет.sor")).c_str(), u"rb");
    EXPECT_EQ(missing.status, SOR_OPEN_FAILED);
    EXPECT_EQ(missing.crc, 0xFFFF);
    // The memory and counting modes accept a null path. The cast is needed because a bare nullptr
    // would not tell the wide constructor from the narrow one.
    TSorFile memory(static_cast<const char16_t*>(nullptr), u"M");
    EXPECT_EQ(memory.kind, 2);
    TSorFile counting(static_cast<const char16_t*>(nullptr), u"v");
    EXPECT_EQ(counting.kind, 3);
    TSorFile noMode(wide.c_str(), static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(noMode.status, SOR_OPEN_FAILED);
}

TEST_F(SorStream, ThreeStoragesGiveTheSameBytes) {
    const auto fields = AllFields();
    const Bytes expected = Encode(fields);

    TSorFile memory("", "m");
    // The path is given on purpose: the check further down that no such file exists shows that
    // counting leaves the disk alone.
    TSorFile counting(Path("never-created").c_str(), "vw");
    uint16_t diskCrc = 0;
    {
        TSorFile disk(Path("out.sor").c_str(), "wb");
        WriteAll(disk, fields);
        // Taken while the stream is alive, because it goes out of scope before the checksums are
        // compared.
        diskCrc = disk.crc;
        EXPECT_EQ(disk.Tell(), static_cast<int32_t>(expected.size()));
        // The memory accessors answer 0 and null on a disk stream, so a caller must not take them
        // for the size or contents of the file.
        EXPECT_EQ(disk.GetMemorySize(), 0);
        EXPECT_EQ(disk.GetMemoryData(), nullptr);
        EXPECT_EQ(disk.Close(), 0);
    }
    WriteAll(memory, fields);
    WriteAll(counting, fields);

    ASSERT_EQ(memory.status, 0);
    ASSERT_EQ(memory.GetMemorySize(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Bytes(memory.GetMemoryData(), memory.GetMemoryData() + memory.GetMemorySize()), expected);
    EXPECT_EQ(Get(Path("out.sor")), expected);
    EXPECT_EQ(counting.status, 0);
    // Counting ends at the position where memory has its size, so a run over the counting storage
    // gives the length of the image in advance.
    EXPECT_EQ(counting.Tell(), memory.GetMemorySize());
    EXPECT_FALSE(fs::exists(Path("never-created")));

    // The register runs over every byte written, the same on every storage.
    const uint16_t crc = ReferenceCrc(0xFFFF, expected);
    EXPECT_EQ(memory.crc, crc);
    EXPECT_EQ(counting.crc, crc);
    EXPECT_EQ(diskCrc, crc);
}

TEST_F(SorStream, EveryFieldRoundTripsOnDiskAndInMemory) {
    const auto fields = AllFields();
    const Bytes image = Encode(fields);
    Put(Path("in.sor"), image);
    TSorFile disk(Path("in.sor").c_str(), "rb");
    TSorFile memory(image.data(), image.size());
    // One loop serves both storages, so they are held to the same values, statuses and positions.
    for (TSorFile* s : {&disk, &memory}) {
        ASSERT_EQ(s->status, 0);
        EXPECT_EQ(s->Remaining(), static_cast<int64_t>(image.size()));
        // The status is checked after each field, which names the first one that goes wrong rather
        // than a later victim.
        for (const auto& f : fields) {
            EXPECT_EQ(f.read(*s), f.value) << f.name << " kind " << s->kind;
            EXPECT_EQ(s->status, 0) << f.name << " kind " << s->kind;
        }
        EXPECT_EQ(s->Tell(), static_cast<int32_t>(image.size()));
        EXPECT_EQ(s->Remaining(), 0);
    }
}

TEST_F(SorStream, TruncationFailsAtTheFirstReadPastTheEnd) {
    const auto fields = AllFields();
    const Bytes image = Encode(fields);
    // Where each field ends in the complete image.
    std::vector<int32_t> ends;
    {
        TSorFile s(image.data(), image.size());
        for (const auto& f : fields) {
            // The value is not needed here; the call only moves the stream to the end of the
            // field.
            f.read(s);
            ends.push_back(s.Tell());
        }
    }
    const std::string path = Path("cut.sor");
    // Each cut is shorter than the image, so some field has to fail. With k = 2 the first I16 (end
    // 2) is complete, and the second (end 4) must report the end of data.
    for (size_t k = 0; k < image.size(); ++k) {
        const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(k));
        // The same path is reused; the disk stream of the previous round has been destroyed by
        // now, so it does not hold the file while it is rewritten.
        Put(path, cut);
        TSorFile disk(path.c_str(), "rb");
        TSorFile memory(cut.data(), cut.size());
        ASSERT_EQ(disk.status, 0);
        // Stops the round at the first failure, since the recorded ends describe only fields read
        // from an intact position.
        bool failed = false;
        for (size_t i = 0; i < fields.size() && !failed; ++i) {
            const std::string d = fields[i].read(disk), m = fields[i].read(memory);
            // Both storages behave alike at every point: value, status and position.
            ASSERT_EQ(d, m) << "cut at " << k << ", " << fields[i].name;
            ASSERT_EQ(disk.status, memory.status) << "cut at " << k << ", " << fields[i].name;
            ASSERT_EQ(disk.Tell(), memory.Tell()) << "cut at " << k << ", " << fields[i].name;
            // A field that ends exactly at the cut is complete and must succeed, which also covers
            // the zero-length fields sitting there; hence greater than, not greater or equal.
            if (ends[i] > static_cast<int32_t>(k)) {
                ASSERT_EQ(memory.status, SOR_END_OF_DATA) << "cut at " << k << ", " << fields[i].name;
                failed = true;
            } else {
                ASSERT_EQ(memory.status, 0) << "cut at " << k << ", " << fields[i].name;
                ASSERT_EQ(m, fields[i].value) << "cut at " << k << ", " << fields[i].name;
            }
        }
        ASSERT_TRUE(failed) << "cut at " << k;
    }
}

TEST(SorStreamMemory, OverwriteSeekAndShortReads) {
    TSorFile s("", "m");
    s.WriteU32(0x04030201);
    s.Seek(0);
    // Writing in the middle replaces bytes and does not shorten the buffer: the size stays 4 while
    // the position is 2.
    s.WriteU16(0xBBAA);
    ASSERT_EQ(s.GetMemorySize(), 4);
    EXPECT_EQ(Bytes(s.GetMemoryData(), s.GetMemoryData() + 4), (Bytes{0xAA, 0xBB, 0x03, 0x04}));
    EXPECT_EQ(s.Tell(), 2);
    s.WriteU32(0x08070605); // overwrites two bytes and grows by two
    EXPECT_EQ(Bytes(s.GetMemoryData(), s.GetMemoryData() + s.GetMemorySize()),
              (Bytes{0xAA, 0xBB, 0x05, 0x06, 0x07, 0x08}));

    // The buffer holds 6 bytes, so 7 is out of range; a refused seek leaves the position where it
    // was.
    s.Seek(7);
    EXPECT_EQ(s.status, SOR_SEEK_FAILED);
    EXPECT_EQ(s.Tell(), 6);
    s.Seek(6); // exactly the end is allowed; memory never clears a status
    EXPECT_EQ(s.Tell(), 6);
    EXPECT_EQ(s.status, SOR_SEEK_FAILED);

    const Bytes three = {1, 2, 3};
    TSorFile r(three.data(), three.size());
    int32_t v = 99;
    // A number is read whole or not at all, so on failure the variable and the position both stay.
    // Raw bytes, below, behave differently.
    r.ReadI32(v); // 3 bytes left: nothing is read
    EXPECT_EQ(r.status, SOR_END_OF_DATA);
    EXPECT_EQ(v, 99);
    EXPECT_EQ(r.Tell(), 0);

    TSorFile b(three.data(), three.size());
    uint8_t buf[5] = {9, 9, 9, 9, 9};
    b.ReadBytes(buf, 5); // what is there is copied
    EXPECT_EQ(b.status, SOR_END_OF_DATA);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{1, 2, 3, 9, 9}));
    EXPECT_EQ(b.Tell(), 3);

    TSorFile a(three.data(), three.size());
    uint16_t pts[3] = {7, 7, 7};
    // Bytes 1 and 2 form 0x0201; the single byte left over must not turn into half a value, so the
    // other two elements keep their 7.
    a.ReadU16Array(pts, 3); // one whole value, then the end
    EXPECT_EQ(a.status, SOR_END_OF_DATA);
    EXPECT_EQ(pts[0], 0x0201);
    EXPECT_EQ(pts[1], 7);
    EXPECT_EQ(pts[2], 7);
}

TEST(SorStreamMemory, UnterminatedTexts) {
    const Bytes text = {'a', 'b', 'c'};
    TSorFile s(text.data(), text.size());
    TString t;
    // Without a terminator the text up to the end is still handed over. The status alone tells the
    // caller that it is incomplete.
    s.ReadString(t);
    EXPECT_EQ(s.status, SOR_END_OF_DATA);
    EXPECT_STREQ(t.text, "abc");
    EXPECT_EQ(s.Tell(), 3);

    const Bytes wide = {0x16, 0x04, 'x'}; // one unit and half of another
    TSorFile w(wide.data(), wide.size());
    TwString u;
    w.ReadWString(u);
    EXPECT_EQ(w.status, SOR_END_OF_DATA);
    EXPECT_TRUE(u == u"\u0416");

    const Bytes fixed = {'a', 'b', 0, 'c', 'd', 'e'};
    TSorFile f(fixed.data(), fixed.size());
    TString x;
    // The letters c and d lie behind the zero: they are skipped but still count toward the 5
    // bytes, so the next read starts at e.
    f.ReadFixedString(x, 5); // up to the first zero, all 5 bytes consumed
    EXPECT_STREQ(x.text, "ab");
    EXPECT_EQ(f.Tell(), 5);
    f.ReadFixedString(x, 4); // cut short: what was there, and the end
    EXPECT_STREQ(x.text, "e");
    EXPECT_EQ(f.status, SOR_END_OF_DATA);
}

TEST(SorStreamMemory, OversizedOrMissingSource) {
    const uint8_t one = 1;
    // Only one byte really exists, so the size has to be refused before the source is touched. The
    // cast comes before the + 1 because INT32_MAX + 1 would overflow an int; positions are 32-bit,
    // which is why such a size cannot be served.
    TSorFile huge(&one, static_cast<size_t>(INT32_MAX) + 1);
    EXPECT_EQ(huge.status, SOR_OPEN_FAILED);
    EXPECT_EQ(huge.GetMemorySize(), 0);
    TSorFile none(static_cast<const void*>(nullptr), size_t{4});
    EXPECT_EQ(none.status, SOR_OPEN_FAILED);
    // A null source is an error when it claims bytes, but with size zero it is a valid empty
    // stream whose first read reports the end of data.
    TSorFile empty(static_cast<const void*>(nullptr), size_t{0});
    EXPECT_EQ(empty.status, 0);
    uint8_t v = 5;
    empty.ReadU8(v);
    EXPECT_EQ(empty.status, SOR_END_OF_DATA);
    EXPECT_EQ(v, 5);
}

TEST(SorStreamCounting, CountsAndReadsNothing) {
    // The folder does not exist, yet the stream works, because this storage does not open the
    // path.
    TSorFile s("/nonexistent-folder/x.sor", "vw");
    s.WriteU16(1);
    s.WriteI32(2);
    EXPECT_EQ(s.Tell(), 6);
    // Seeking back moves the counter, and the next write counts from there: 2 + 4 gives 6 again,
    // not 10.
    s.Seek(2);
    s.WriteBytes("abcd", 4);
    EXPECT_EQ(s.Tell(), 6);
    EXPECT_EQ(s.GetMemorySize(), 0);
    EXPECT_EQ(s.GetMemoryData(), nullptr);

    int32_t v = 7;
    // Reads on this storage change neither the variables nor the position and leave status at 0,
    // so a caller cannot learn from the status that nothing was read.
    s.ReadI32(v);
    TString t("kept");
    s.ReadString(t);
    TString fixed("kept");
    s.ReadFixedString(fixed, 4);
    TwString w(u"kept");
    s.ReadWString(w);
    uint8_t raw[2] = {7, 7};
    s.ReadBytes(raw, 2);
    uint16_t pts[2] = {7, 7};
    s.ReadU16Array(pts, 2);
    EXPECT_EQ(v, 7);
    EXPECT_STREQ(t.text, "kept");
    EXPECT_STREQ(fixed.text, "kept");
    EXPECT_TRUE(w == u"kept");
    EXPECT_EQ(raw[0], 7);
    EXPECT_EQ(pts[1], 7);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.Tell(), 6);
}

// ---- disk storage

using SorStreamDisk = TempDir;

TEST_F(SorStreamDisk, SaveReplacesTheFileOnlyAtClose) {
    const std::string path = Path("trace.sor");
    Put(path, {'o', 'l', 'd'});
    // Permissions that a new file would not normally get, so the check below can tell kept ones
    // from default ones.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    {
        TSorFile s(path.c_str(), "wb");
        s.WriteString(TString("new"));
        EXPECT_EQ(Get(path), (Bytes{'o', 'l', 'd'})); // the old file is whole until the save ends
        EXPECT_EQ(s.Close(), 0);
        EXPECT_EQ(Get(path), (Bytes{'n', 'e', 'w', 0}));
        s.WriteU8(1); // nothing more after Close
        EXPECT_EQ(s.status, SOR_WRITE_FAILED);
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);                      // the permissions of the file it replaced
    EXPECT_EQ(Files(), std::vector<std::string>{"trace.sor"}); // no temporary file left

    {
        TSorFile s(Path("fresh.sor").c_str(), "wb"); // the destructor finishes the save as well
        s.WriteU16(0x0201);
    }
    EXPECT_EQ(Get(Path("fresh.sor")), (Bytes{1, 2}));
    // The mask can be read only by setting it, so it is set to 0 and put back at once. A new file
    // is expected to get 0666 without the masked bits, for example 0644 under a mask of 022.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(Path("fresh.sor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

// The longest names a folder takes are saved: the temporary name beside them is shortened to the limit,
// on a character boundary.
TEST_F(SorStreamDisk, LongestNamesSaveThroughATemporaryNameWithinTheLimit) {
    std::string utf8;
    while (utf8.size() < 250) utf8 += "\xD0\xB6"; // a two-byte letter
    // Lengths of 255, 234, 254 and 9 bytes: names at or close to the limit of 255, one of them
    // made of two-byte letters, and a short one for comparison.
    const std::string names[] = {std::string(255, 'n'), std::string(234, 'n'), utf8 + ".sor", "short.sor"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const std::string path = Path(name);
        // The suffix is 12 bytes, so at most 243 bytes of the name can stay. For the two-byte
        // letters a cut at 243 would split one, so it has to fall at an even length, 242 at most.
        const std::string temp = SorTempNameBeside(path, ".tmp-12345-0");
        const std::string tempName = temp.substr(temp.rfind('/') + 1);
        EXPECT_LE(tempName.size(), 255u);
        EXPECT_EQ(temp.substr(0, temp.rfind('/')), path.substr(0, path.rfind('/')));
        EXPECT_EQ(tempName.substr(tempName.size() - 12), ".tmp-12345-0");
        const std::string kept = tempName.substr(0, tempName.size() - 12);
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << "a prefix of the name";
        // In UTF-8 a byte of the form 10xxxxxx continues a character, so the first byte dropped
        // must not be one. If the whole name was kept there is no such byte, and index 0, the
        // start of a character, passes.
        EXPECT_NE(static_cast<unsigned char>(name[kept.size() < name.size() ? kept.size() : 0]) & 0xC0, 0x80u)
            << "cut before a whole character";
        {
            TSorFile s(path.c_str(), "wb");
            s.WriteU8(7);
            EXPECT_EQ(s.Close(), SOR_OK);
        }
        EXPECT_EQ(Get(path), Bytes{7});
        EXPECT_EQ(Files(), std::vector<std::string>{name}) << "no temporary file left";
        // Clears the folder for the next name, because the check above expects exactly one file in
        // it.
        fs::remove(path);
    }
}

TEST_F(SorStreamDisk, WritesThroughASymbolicLink) {
    Put(Path("target.sor"), {1});
    ASSERT_EQ(symlink("target.sor", Path("link.sor").c_str()), 0);
    {
        TSorFile s(Path("link.sor").c_str(), "wb");
        s.WriteU8(2);
    }
    // The save has to replace the file the link leads to; putting the new file under the link's
    // own name would turn the link into a plain file and leave the target with its old byte.
    EXPECT_TRUE(fs::is_symlink(Path("link.sor")));
    EXPECT_EQ(Get(Path("target.sor")), Bytes{2});
}

// In a program that writes nothing through links, a link under the name is refused at the open with the
// system's reason, and one put there between the open and the close is refused at the close; the file it
// leads to keeps its bytes, the link stays, and no temporary is left.
TEST_F(SorStreamDisk, ALinkIsRefusedWhereTheProgramFollowsNone) {
    Put(Path("target.sor"), {1});
    // A setting of the whole program, not of one stream, so it is turned back on below for the
    // tests that follow.
    plat::SetLinksFollowed(false);
    ASSERT_EQ(symlink("target.sor", Path("link.sor").c_str()), 0);
    {
        TSorFile s(Path("link.sor").c_str(), "wb");
        EXPECT_EQ(s.status, SOR_OPEN_FAILED);
        EXPECT_EQ(errno, ELOOP);
        s.WriteU8(2);
        // Close reports the failure of the open, not a later one; the write in between does not
        // change it.
        EXPECT_EQ(s.Close(), SOR_OPEN_FAILED);
    }
    {
        TSorFile s(Path("later.sor").c_str(), "wb");
        ASSERT_EQ(s.status, SOR_OK);
        s.WriteU8(3);
        // This can succeed only because the open has put nothing under the final name yet, so the
        // link has to be checked for again at Close.
        ASSERT_EQ(symlink("target.sor", Path("later.sor").c_str()), 0);
        EXPECT_EQ(s.Close(), SOR_WRITE_FAILED);
        EXPECT_EQ(errno, ELOOP);
    }
    plat::SetLinksFollowed(true);
    EXPECT_EQ(Get(Path("target.sor")), Bytes{1});
    EXPECT_TRUE(fs::is_symlink(Path("link.sor")));
    EXPECT_TRUE(fs::is_symlink(Path("later.sor")));
    EXPECT_EQ(Files(), (std::vector<std::string>{"later.sor", "link.sor", "target.sor"}));
}

TEST_F(SorStreamDisk, RefusesWhatIsNotAWritablePlainFile) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_directory(Path("sub"));
    struct Case {
        std::string path;
        const char* mode;
    } cases[] = {
        {Path("fifo"), "rb"},                                         // refused at once, no wait for a writer
        {Path("fifo"), "wb"},          {Path("sub"), "wb"},           // a folder
        {"/dev/null", "rb"},           {Path("missing/x.sor"), "wb"}, // no such folder
        {Path("missing/x.sor"), "ab"},
    };
    for (const auto& c : cases) {
        TSorFile s(c.path.c_str(), c.mode);
        EXPECT_EQ(s.status, SOR_OPEN_FAILED) << c.path << " " << c.mode;
        s.WriteU32(1); // a stream that did not open stays at status 1 and writes nothing
        uint8_t v = 3;
        s.ReadU8(v);
        EXPECT_EQ(v, 3);
        // The first error stays through the write and the read, so a caller that checks only Close
        // still learns that the open failed.
        EXPECT_EQ(s.Close(), SOR_OPEN_FAILED) << c.path << " " << c.mode;
    }
    EXPECT_FALSE(fs::exists(Path("missing")));
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
    EXPECT_TRUE(fs::is_directory(Path("sub")));
}

TEST_F(SorStreamDisk, ProtectedFileIsNotOverwritten) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const std::pair<mode_t, const char*> cases[] = {
        {0444, "wb"},
        {0444, "r+b"},
        {0200, "ab"}, // appending to a file it cannot read would drop its contents
    };
    // Replacing a file through a temporary one needs rights on the folder, not on the file, so the
    // file's own permissions have to be checked at the open. Opening is where the refusal is
    // expected, before a byte is written.
    for (const auto& [perm, mode] : cases) {
        const std::string path = Path("p.sor");
        Put(path, {1, 2});
        ASSERT_EQ(chmod(path.c_str(), perm), 0);
        {
            TSorFile s(path.c_str(), mode);
            EXPECT_EQ(s.status, SOR_OPEN_FAILED) << mode;
            s.WriteU8(9);
        }
        // Gives the rights back so that Get can read the file in the 0200 case and the next
        // round's Put can rewrite it after 0444.
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        EXPECT_EQ(Get(path), (Bytes{1, 2})) << mode;
    }
}

TEST_F(SorStreamDisk, FailedSaveReportsAndKeepsNothing) {
    fs::create_directory(Path("sub"));
    const std::string path = Path("sub/trace.sor");
    TSorFile s(path.c_str(), "wb");
    ASSERT_EQ(s.status, 0);
    s.WriteU32(1);
    // This call removes a folder only if it is empty, so the test also relies on the stream
    // keeping no temporary file there before Close.
    fs::remove(Path("sub")); // the folder disappears before the save ends
    EXPECT_EQ(s.Close(), SOR_WRITE_FAILED);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SorStreamDisk, ReadStreamRefusesWritesAndAppendExtends) {
    Put(Path("a.sor"), {1, 2});
    {
        TSorFile r(Path("a.sor").c_str(), "rb");
        // The refusal comes with the first write and not at the open, which is valid for reading.
        r.WriteU8(3);
        EXPECT_EQ(r.status, SOR_WRITE_FAILED);
    }
    EXPECT_EQ(Get(Path("a.sor")), (Bytes{1, 2}));
    {
        TSorFile a(Path("a.sor").c_str(), "ab");
        // Appending starts behind the existing bytes, and Tell counts them.
        EXPECT_EQ(a.Tell(), 2);
        a.WriteU8(3);
    }
    EXPECT_EQ(Get(Path("a.sor")), (Bytes{1, 2, 3}));
    {
        TSorFile u(Path("a.sor").c_str(), "r+b");
        uint8_t v = 0;
        u.ReadU8(v);
        EXPECT_EQ(v, 1);
        // Reading and writing share one position: the read moved it to 1, so the 9 replaces the
        // second byte and the third stays.
        u.WriteU8(9);
    }
    EXPECT_EQ(Get(Path("a.sor")), (Bytes{1, 9, 3}));
}

TEST_F(SorStreamDisk, SeekClearsTheStatusOnDiskOnly) {
    Put(Path("a.sor"), {1, 2, 3, 4});
    TSorFile s(Path("a.sor").c_str(), "rb");
    int32_t v = 0;
    s.ReadI32(v);
    // The first read took all four bytes, so this one meets the end and sets the status that the
    // seek is to clear.
    s.ReadI32(v);
    EXPECT_EQ(s.status, SOR_END_OF_DATA);
    s.Seek(0);
    EXPECT_EQ(s.status, 0);
    // One past the end of four bytes would be 5, while 4 itself is the end. The position stays at
    // 0 from the seek before.
    s.Seek(5);
    EXPECT_EQ(s.status, SOR_SEEK_FAILED);
    EXPECT_EQ(s.Tell(), 0);

    TSorFile empty(static_cast<const void*>(nullptr), size_t{0});
    Put(Path("empty.sor"), {});
    TSorFile e(Path("empty.sor").c_str(), "rb");
    ASSERT_EQ(e.status, 0);
    uint16_t u = 5;
    e.ReadU16(u);
    EXPECT_EQ(e.status, SOR_END_OF_DATA);
    EXPECT_EQ(u, 5);
}

// ---- state backup

TEST_F(SorStream, StateBackupRestoresPositionCrcAndStatus) {
    Encoder e;
    e.U32(0x11223344);
    Put(Path("a.sor"), e.b);
    TSorFile disk(Path("a.sor").c_str(), "rb");
    TSorFile memory(e.b.data(), e.b.size());
    for (TSorFile* s : {&disk, &memory}) {
        uint16_t half = 0;
        s->ReadU16(half);
        // A value set by hand, so the check after the restore does not depend on what reading did
        // to the register.
        s->crc = 0x1234;
        {
            TSorFileStateBackup backup(*s);
            int32_t v = 0;
            // Two of the four bytes are left, so this fails and gives the backup a changed status
            // to undo.
            s->ReadI32(v); // past the end
            EXPECT_EQ(s->status, SOR_END_OF_DATA);
            s->crc = 0x5678;
            s->ReadU8(*reinterpret_cast<uint8_t*>(&half));
        }
        EXPECT_EQ(s->Tell(), 2) << "kind " << s->kind;
        EXPECT_EQ(s->crc, 0x1234) << "kind " << s->kind;
        EXPECT_EQ(s->status, 0) << "kind " << s->kind;
        {
            TSorFileStateBackup backup(*s);
            s->ReadU16(half);
            // Commit keeps the progress: without it the position would go back to 2 at the closing
            // brace, and the read of 0x1122 would be undone.
            backup.Commit();
        }
        EXPECT_EQ(s->Tell(), 4) << "kind " << s->kind;
        EXPECT_EQ(half, 0x1122);
        // A status from before the backup survives the seek of the restore (which clears it on disk).
        s->ReadU8(*reinterpret_cast<uint8_t*>(&half));
        // Makes sure the error is there before the backup is taken; otherwise the next check could
        // not tell a kept status from a fresh one.
        ASSERT_EQ(s->status, SOR_END_OF_DATA);
        { TSorFileStateBackup backup(*s); }
        EXPECT_EQ(s->status, SOR_END_OF_DATA) << "kind " << s->kind;
    }

    TSorFile m("", "m"); // writes inside a backup: the bytes stay, position and register go back
    m.WriteU16(1);
    const uint16_t crc = m.crc;
    {
        TSorFileStateBackup backup(m);
        // Restoring does not shorten the buffer: 4 bytes stay while the position returns to 2, so
        // a further write would replace this value instead of following it.
        m.WriteU16(2);
    }
    EXPECT_EQ(m.crc, crc);
    EXPECT_EQ(m.Tell(), 2);
    EXPECT_EQ(m.GetMemorySize(), 4);
}

} // namespace
