// Generated shapes against the real traces they stand for: the clipped floor past a fibre's end as an
// instrument writes it, and the correlation of neighbouring points a real receiver leaves.
#include "tools/shapes/shapes.h"

#include "common/sor/sordatapts.h"
#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace sim::fibre;

namespace {

std::filesystem::path CorpusFile(const char* name) {
    return std::filesystem::path(LUMETRA_CORPUS_DIR) / name;
}

// The levels of a real file, dB; empty when the file is not there or does not load.
std::vector<double> RealLevels(const std::filesystem::path& path) {
    std::vector<double> out;
    if (!std::filesystem::is_regular_file(path))
        return out;
    TSorData t;
    if (t.LoadFromFile(path.string().c_str()) != 0 || !t.dataPts)
        return out;
    for (int32_t i = 0; i < t.dataPts->GetPointCount(); ++i)
        out.push_back(t.dataPts->GetPoint(i));
    return out;
}

std::vector<double> StoredLevels(const FibreTrace& ft) {
    std::vector<double> out;
    for (int32_t i = 0; i < ft.PointCount(); ++i)
        out.push_back(ft.StoredLevel(i));
    return out;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return std::nan("");
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

double Lag1(const std::vector<double>& v) {
    const double m = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    double num = 0, den = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        den += (v[i] - m) * (v[i] - m);
        if (i + 1 < v.size())
            num += (v[i] - m) * (v[i + 1] - m);
    }
    return den > 0 ? num / den : 0.0;
}

// What a clipped floor is made of: the share of its points at the trace's lowest value, the runs they come
// in, the spread of the others over that value, and how alike neighbouring points are.
struct Floor {
    double atLowest = 0, medianRun = 0, restOver = 0, restSpread = 0, lag1 = 0;
    double backscatterOver = 0, backscatterScatter = 0; // 5 to 1 km before the floor begins
};

std::ostream& operator<<(std::ostream& o, const Floor& f) {
    return o << "at the lowest value " << f.atLowest << ", runs of a median " << f.medianRun
             << ", the others' mean " << f.restOver << " dB over it, spread (5-95 %) " << f.restSpread
             << " dB, lag-1 correlation " << f.lag1 << "; the backscatter before it " << f.backscatterOver
             << " dB over it, scattered by " << f.backscatterScatter << " dB";
}

// The rms of the points about their least-squares line.
double ScatterAboutALine(const std::vector<double>& w) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = static_cast<double>(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        sx += i, sy += w[i], sxx += double(i) * i, sxy += i * w[i];
    }
    const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx), c = (sy - b * sx) / n;
    double ss = 0;
    for (size_t i = 0; i < w.size(); ++i)
        ss += (w[i] - c - b * i) * (w[i] - c - b * i);
    return std::sqrt(ss / n);
}

// The floor over the last 40 % of the points, well past the end of either fibre, and the backscatter
// before the first point at the lowest value past the first tenth of the trace.
Floor FloorOf(const std::vector<double>& levels, double rasterM) {
    const double lowest = *std::min_element(levels.begin(), levels.end());
    const std::vector<double> floor(levels.begin() + static_cast<std::ptrdiff_t>(levels.size() * 6 / 10),
                                    levels.end());
    Floor f;
    std::vector<double> runs, rest;
    double run = 0;
    for (double v : floor) {
        if (v <= lowest + 1e-9) {
            ++run;
            continue;
        }
        if (run > 0)
            runs.push_back(run);
        run = 0;
        rest.push_back(v - lowest);
    }
    f.atLowest = 1.0 - static_cast<double>(rest.size()) / static_cast<double>(floor.size());
    f.medianRun = Median(runs);
    f.restOver = std::accumulate(rest.begin(), rest.end(), 0.0) / static_cast<double>(rest.size());
    f.restSpread = Quantile(rest, 0.95) - Quantile(rest, 0.05);
    f.lag1 = Lag1(floor);
    const auto begins =
        std::find(levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 10), levels.end(), lowest);
    const auto km = [&](double k) { return static_cast<std::ptrdiff_t>(k * 1000 / rasterM); };
    if (begins - levels.begin() > km(5)) {
        const std::vector<double> before(begins - km(5), begins - km(1));
        f.backscatterOver =
            std::accumulate(before.begin(), before.end(), 0.0) / static_cast<double>(before.size()) - lowest;
        f.backscatterScatter = ScatterAboutALine(before);
    }
    return f;
}

// The median lag-1 correlation over windows of 101 points of backscatter: each window's line taken off,
// windows over the floor, with an event (a point 5 rms off the line) or with no scatter left out.
double BackscatterLag1(const std::vector<double>& levels) {
    const double lowest = *std::min_element(levels.begin(), levels.end());
    constexpr size_t kWindow = 101;
    std::vector<double> lags;
    for (size_t a = levels.size() / 20; a + kWindow <= levels.size(); a += kWindow) {
        std::vector<double> w(levels.begin() + static_cast<std::ptrdiff_t>(a),
                              levels.begin() + static_cast<std::ptrdiff_t>(a + kWindow));
        if (*std::min_element(w.begin(), w.end()) <= lowest + 0.5)
            continue;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i = 0; i < kWindow; ++i) {
            sx += i, sy += w[i], sxx += double(i) * i, sxy += i * w[i];
        }
        const double n = kWindow, b = (n * sxy - sx * sy) / (n * sxx - sx * sx), c = (sy - b * sx) / n;
        double ss = 0, worst = 0;
        for (size_t i = 0; i < kWindow; ++i) {
            w[i] -= c + b * i;
            ss += w[i] * w[i];
            worst = std::max(worst, std::fabs(w[i]));
        }
        const double rms = std::sqrt(ss / n);
        if (rms < 0.005 || rms > 1.5 || worst > 5 * rms)
            continue;
        lags.push_back(Lag1(w));
    }
    return Median(lags);
}

} // namespace

// The real floor (1310 nm, 1 us, 2.04 m): 56 % of the points past the end at the lowest value in runs of a
// median 7, the others 12 dB over it on average: the noise's log with its negative half clipped; the
// backscatter before it 5 dB over the noise's mean, scattered by about 0.5 dB. The generated one at the
// same pulse and raster, over seeds, is alike in each figure.
TEST(ShapeRealism, TheGeneratedClippedFloorHasTheRealFloorsStatistics) {
    const std::vector<double> real = RealLevels(CorpusFile("Anritsu/otdrparser-issue15a.sor"));
    if (real.empty())
        GTEST_SKIP() << "no real clipped floor to compare with (Anritsu/otdrparser-issue15a.sor under "
                     << LUMETRA_CORPUS_DIR << ")";
    const Floor r = FloorOf(real, 2.04);
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        const Floor g =
            FloorOf(StoredLevels(shapes::ClippedFloorTrace({shapes::Shape::ClippedFloor, 1000, 2.04, seed,
                                                            0.0, true, 0.0, shapes::Noise::Receiver})),
                    2.04);
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << "\n  real:      " << r << "\n  generated: " << g);
        EXPECT_NEAR(g.atLowest, r.atLowest, 0.06);
        EXPECT_GE(g.medianRun, r.medianRun / 1.5);
        EXPECT_LE(g.medianRun, r.medianRun * 1.5);
        EXPECT_NEAR(g.restOver, r.restOver, 1.0);
        EXPECT_NEAR(g.restSpread, r.restSpread, 1.5);
        EXPECT_NEAR(g.lag1, r.lag1, 0.08);
        EXPECT_NEAR(g.backscatterOver, r.backscatterOver, 1.0);
        EXPECT_GE(g.backscatterScatter, r.backscatterScatter / 1.5);
        EXPECT_LE(g.backscatterScatter, r.backscatterScatter * 1.5);
    }
}

// Neighbouring points of real backscatter are alike (a receiver's filter, 0.86 at 10 ns and 0.32 m, 0.93
// at 1 us and 2 m); the generated shapes' noise is correlated about as much at the same pulse and raster.
TEST(ShapeRealism, NeighbouringPointsAreCorrelatedAsOnRealTraces) {
    struct Case {
        const char* file;
        Wavelength wavelength;
        int32_t pulseNs;
        double rasterM, snrDb; // the backscatter over the noise rms in the middle, as on the real trace
    };
    for (const Case& c : {Case{"EXFO/otdr-suite-WSC_SUIsh_0019.sor", Wavelength::Nm1550, 10, 0.319, 8.0},
                          Case{"Anritsu/otdrparser-issue15a.sor", Wavelength::Nm1310, 1000, 2.04, 8.0}}) {
        const std::vector<double> real = RealLevels(CorpusFile(c.file));
        if (real.empty())
            GTEST_SKIP() << "no real trace " << c.file << " under " << LUMETRA_CORPUS_DIR;
        const double km = c.rasterM * 1e-3 * static_cast<double>(real.size());
        const Link link = LinkBuilder().Fibre(2 * km).End(-14.0);
        Acquisition a;
        a.wavelength = c.wavelength;
        a.segments = {PulseSegment{c.pulseNs, c.rasterM, static_cast<int32_t>(real.size())}};
        a.averages = 4096;
        a.ghostOrder = 0;
        a.noiseFilterPulses = shapes::kNoiseFilterPulses;
        a.singleShotNoiseDb = a.startLevelDb - 0.35 * km / 2 - c.snrDb + 2.5 * std::log10(4096.0);
        const double r = BackscatterLag1(real);
        const double g = BackscatterLag1(StoredLevels(Generate(link, a, 7)));
        EXPECT_NEAR(g, r, 0.15) << c.file << ": real " << r << ", generated " << g;
        a.noiseFilterPulses.reset();
        EXPECT_LT(BackscatterLag1(StoredLevels(Generate(link, a, 7))), r - 0.3)
            << c.file << ": independent points";
    }
}
