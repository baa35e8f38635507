/*
 * Computes MD5 over data that may arrive in pieces of any length. Update gathers bytes in a
 * 64-byte buffer and hands each complete block to Transform, which folds it into the four state
 * words. Finish sends the padding and length through Update as well, then reads the digest out of
 * the state. The byte counter both gives the message length and tells how full the buffer is.
 */
#include "common/sor/md5.h"

#include <cstring>

namespace {

// c must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined; kShift holds 4 to
// 23.
inline uint32_t Rotl(uint32_t x, int c) {
    return (x << c) | (x >> (32 - c));
}

// Per-round shift amounts and the sine-derived constants T[i] = floor(2^32 * |sin(i + 1)|).
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

} // namespace

void TMd5::Init() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    // A zero count also marks the buffer as empty, so its old bytes need no clearing.
    bytes_ = 0;
}

void TMd5::Transform(const uint8_t block[64]) {
    uint32_t x[16];
    // Words are assembled byte by byte, lowest first, so the result does not depend on the host's
    // byte order.
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The additions rely on unsigned wrap-around modulo 2^32.
        const uint32_t next = b + Rotl(a + f + kT[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void TMd5::Update(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t used = static_cast<size_t>(bytes_ % 64);
    bytes_ += n;
    if (used) {
        // Tops up a partly filled block first: with 60 bytes held and 10 arriving, 4 complete it
        // and 6 go on to the code below.
        const size_t take = n < 64 - used ? n : 64 - used;
        std::memcpy(buffer_ + used, p, take);
        used += take;
        p += take;
        n -= take;
        if (used < 64)
            return;
        Transform(buffer_);
    }
    for (; n >= 64; p += 64, n -= 64)
        Transform(p);
    // The buffer is empty or already consumed here, so the tail starts at its beginning.
    if (n)
        std::memcpy(buffer_, p, n);
}

TMd5::Digest16 TMd5::Finish() {
    // Taken before the padding, because Update adds the padding bytes to bytes_ too.
    const uint64_t bits = bytes_ * 8;
    static const uint8_t kPad[64] = {0x80};
    const size_t used = static_cast<size_t>(bytes_ % 64);
    // Pads to 56 bytes modulo 64, leaving room for the 8-byte length: 3 used bytes take 53, while
    // 60 take another 60 and spill into a second block. The longest case, 56 used, needs all 64
    // bytes of kPad.
    Update(kPad, used < 56 ? 56 - used : 120 - used);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(len, 8);
    Digest16 out{};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            out[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(state_[i] >> (8 * k));
    return out;
}

TMd5::Digest16 TMd5::Of(const void* data, size_t n) {
    // This shortcut differs from Init followed by Finish, which would give the MD5 of an empty
    // message.
    if (!data || n == 0)
        return Digest16{};
    TMd5 md5;
    md5.Update(data, n);
    return md5.Finish();
}
