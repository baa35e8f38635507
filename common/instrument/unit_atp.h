#pragma once
// The temperature-sensing correction record of an optical unit. The same 28 bytes travel inside
// measured traces as the "ATP" item, so the layout is fixed and little-endian.
#include <bit>
#include <cstddef>
#include <cstdint>

class TIni;
class TIniSection;

struct TUnitATP {
    int16_t size = 28;   // record size
    uint16_t R2AS = 0;   // x 1000
    uint16_t ACI0 = 200; // x 10000 (0.02)
    int16_t dEL0 = 0;    // x 10
    int16_t dACI = 0;    // x 100000
    int16_t L0 = 0;      // x 50
    int32_t L1 = 0;      // x 50000
    int32_t LbegT0 = 0;  // x 50000
    int32_t LendT0 = 0;  // x 50000
    int16_t dTdT = 0;    // x 10
    uint8_t reserved[2] = {0, 0};

    // Reads the ATP keys of a section as reals (a missing key keeps its field); values that do not
    // fit a field are clamped and logged.
    void Read(TIniSection& section);
    // Writes the ATP keys into a section as reals: R2AS when set, L0 and dTdT when above 0, dACI
    // always, and the length keys with ACI0 and dEL0 only when L1 is above 0.
    void Write(TIniSection& section) const;
};

static_assert(std::endian::native == std::endian::little, "the ATP record is stored as laid out in memory");
static_assert(sizeof(TUnitATP) == 28);
static_assert(offsetof(TUnitATP, R2AS) == 2 && offsetof(TUnitATP, ACI0) == 4 && offsetof(TUnitATP, dEL0) == 6 &&
              offsetof(TUnitATP, dACI) == 8 && offsetof(TUnitATP, L0) == 10 && offsetof(TUnitATP, L1) == 12 &&
              offsetof(TUnitATP, LbegT0) == 16 && offsetof(TUnitATP, LendT0) == 20 &&
              offsetof(TUnitATP, dTdT) == 24);

// Applies the ATP section of a patch for `serial` when the patch's unit section enables it; 1 when
// applied.
int ReadATPPatch(TUnitATP& record, TIni& ini, const char* serial);
// Loads a patch file and applies it as ReadATPPatch does; 0 when the file cannot be loaded.
int LoadATPPatch(TUnitATP& record, const char* path, const char* serial);
