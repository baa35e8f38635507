/*
 * Builds segments and records from plain lists of counts and reads them back as one list, so that
 * tests can compare whole records in a single expectation.
 */
#pragma once
// Small hand-made records for the tests of the acquired-trace record.
#include "engine/measT44/acq/acqtrace.h"

#include <cstdint>
#include <vector>

inline TAcqSegment Seg(int32_t first, int32_t step, std::vector<uint32_t> data) {
    TAcqSegment s;
    s.First = first;
    s.Step = step;
    // The count has to be taken before the data is moved away on the next line.
    s.Count = static_cast<int32_t>(data.size());
    s.Data = std::move(data);
    return s;
}

inline TAcqTrace Rec(TAcqSegment before, TAcqSegment window, TAcqSegment after = TAcqSegment{}) {
    TAcqTrace t;
    t.Before = std::move(before);
    t.Window = std::move(window);
    t.After = std::move(after);
    return t;
}

// A window of full resolution at position 0.
inline TAcqTrace WindowOnly(std::vector<uint32_t> data) {
    return Rec(TAcqSegment{}, Seg(0, 1, std::move(data)));
}

// Walks the sample index through Before, Window and After in turn, so positions, steps and gaps do
// not show in the result.
inline std::vector<uint32_t> Samples(const TAcqTrace& t) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < t.SampleCount(); ++i)
        out.push_back(t.GetSample(i));
    return out;
}

inline std::vector<uint32_t> Repeat(uint32_t value, int n) {
    return std::vector<uint32_t>(static_cast<size_t>(n), value);
}

inline std::vector<uint32_t> Concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
