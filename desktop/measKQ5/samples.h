#pragma once
// The samples of one read of the USB instrument: up to three runs of equally spaced samples (a coarse
// run before a window, the main run, a coarse run after it) and the noise figures computed from them.
#include <cstdint>
#include <vector>

class TLinCode {
public:
    std::vector<uint32_t> values;
    int32_t start = 0; // position of the first value
    int32_t count = 0;
    int32_t step = 1;  // positions between two values

    int64_t End() const { return start + static_cast<int64_t>(count) * step; }
    bool Empty() const { return count <= 0; }
    // The value at a position: 0 before the run, the last value from its end on.
    uint32_t At(int64_t p) const;
    void Clear();
};

class TDimCode {
public:
    TLinCode before, main, after;
    int32_t noiseStart = 0;
    int32_t noiseLength = 0;
    double fullScale = 0; // accumulations per cycle x cycle count x 4095
    int32_t noiseMean = 0; // the first computed figures
    int32_t noiseRms = 0;
    bool meanStored = false;
    bool rmsStored = false;

    // Clears the runs and the stored figures; the noise window stays.
    void Clear();
    int32_t TotalCount() const;
    int32_t Runs() const;
    int64_t FirstPosition() const;
    int64_t End() const;
    uint32_t Sample(int64_t i) const;
    uint32_t ValueAt(int64_t p) const;

    // The noise mean over the noise window (the first half's when it is the larger); -1 when the window
    // does not lie inside the samples. The first one computed is stored, rounded.
    double NoiseMean();
    // The rms about the stored mean over the noise window; 0 when the window does not lie inside.
    double NoiseRms();
    // (full scale - stored mean) / rms, with the rms of a main run of step 1, else the stored one (0.5
    // when there is none).
    double Snr();
};
