#pragma once
// The measurement figures of a trace as the information dialogs show them: while a measurement fills the
// trace (work record state not 0) its own figures, else those the blocks record.
#include <cstdint>

class TSorData;

// Km per data point: the work record's spacing, else that of the first pulse-width segment.
double GetResolution(const TSorData& trace);
// Number of averages: the work record's, else FxdParams NAV / OZMParams NASF (a NASF of 0 reads as 1).
int32_t GetAveragingCount(const TSorData& trace);
// Averaging time in 0.1 s: the work record's, else FxdParams AT.
int32_t GetAveragingTime(const TSorData& trace);

// Backscatter coefficient (dB for a 1 ns pulse) of standard single-mode fibre at a wavelength in nm: the
// figure of the nearest of 1310, 1550 and 1625 nm.
double TypicalBackscatterCoefficient(int32_t nm);
// The same for graded-index multimode fibre: the figure of the nearer of 850 and 1300 nm. Its larger core
// captures some 10 dB more of the scattered light at 850 nm than single-mode fibre does.
double TypicalMultimodeBackscatterCoefficient(int32_t nm);
// Backscatter coefficient (dB) the trace's reflectances and return loss are measured with: FxdParams BC
// (-BC x 0.1), or, where the file stores none (0), the typical figure for the trace's fibre (GenParams FT
// 651 multimode, else single-mode) and wavelength (GenParams NW, else FxdParams AW). A coefficient of 0 dB
// would read every reflection some 80 dB too strong.
double GetBackscatterCoefficient(const TSorData& trace);
// The laser's actual wavelength in nm: FxdParams AW in 0.1 nm, except where an instrument stored whole
// nanometres (AW read in 0.1 nm lands a tenth of the way to the nominal GenParams NW, AW itself near it);
// the nominal wavelength where AW is not stored.
double GetActualWavelength(const TSorData& trace);
