#pragma once
// MD5 message digest, exactly as RFC 1321 defines it.
#include <array>
#include <cstddef>
#include <cstdint>

class TMd5 {
public:
    using Digest16 = std::array<uint8_t, 16>;

    TMd5() { Init(); }
    void Init();
    void Update(const void* data, size_t n);
    // Pads, appends the bit length and gives the digest; Init before reusing the object.
    Digest16 Finish();

    // Digest of a buffer; 16 zero bytes for an empty one (the "no data" fingerprint).
    static Digest16 Of(const void* data, size_t n);

private:
    void Transform(const uint8_t block[64]);

    uint32_t state_[4];
    uint64_t bytes_ = 0; // message length so far
    uint8_t buffer_[64];
};
