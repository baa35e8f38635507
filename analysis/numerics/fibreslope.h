#pragma once
// The analysis's one definition of the slope a fibre's backscatter falls at, dB/km one way, that its end
// decision and its other rules read: from a gainer's rise (0.5 dB/km) to the steepest fibre of the
// wavelength, 2 dB/km at 1000 nm and longer (single-mode), 5 dB/km under it (multimode).
struct FibreSlopes {
    double least = 0, most = 0;
};
inline FibreSlopes FibreSlopesAt(double wavelengthNm) { return {-0.5, wavelengthNm < 1000 ? 5.0 : 2.0}; }
