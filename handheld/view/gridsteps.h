#pragma once
// Where the graph's grid lines stand: at the multiples of a round step, for both scales.
#include <vector>

// The round step (1, 2 or 5 x 10^n) of a value span cut into about `divisions` parts: the smallest such
// step that leaves at most divisions + 1 parts. 0 for an empty or broken span.
double GridRoundStep(double span, int divisions);

// One line of a scale: its pixel and its value.
struct CGridTick {
    int pixel = 0;
    double value = 0;
    bool operator==(const CGridTick&) const = default;
};
// The lines of a scale whose values run from `first` at pixel `from` to `last` at pixel `to`: the
// multiples of the round step, in the order of the pixels, from `from` on and short of `to`.
std::vector<CGridTick> GridTicks(int from, int to, double first, double last, int divisions);
