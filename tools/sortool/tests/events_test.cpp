#include "tools/sortool/events.h"
#include "tools/sortool/sortool.h"

#include "common/base/tests/temp_dir.h"
#include "common/trace/tests/trace_test_util.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct EventsRun {
    int code = 0;
    std::string out, err;
};

EventsRun Events(std::vector<const char*> args) {
    args.insert(args.begin(), {"sortool", "events"});
    EventsRun r;
    r.out = tracetest::Capture([&](FILE* out) {
        r.err = tracetest::Capture(
            [&](FILE* err) { r.code = SorToolMain(static_cast<int>(args.size()), args.data(), out, err); });
    });
    return r;
}

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::string cell;
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += c;
            }
        }
        cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

class SorToolEvents : public TempDirTest {};

} // namespace

// The table of a generated trace whose key events are the generator's ground truth: distances, losses
// and reflectances as generated, read back from the CSV form.
TEST_F(SorToolEvents, GeneratedTraceTableMatchesTheGroundTruth) {
    const sim::fibre::FibreTrace fibre = sim::fibre::Span25kmScenario().Generate(3);
    sim::fibre::SorOptions options;
    options.keyEvents = true;
    auto sor = sim::fibre::MakeSorData(fibre, options);
    const std::string path = dir + "/span, 25 km.sor"; // a comma: the CSV quotes the name
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);

    const EventsRun r = Events({"--csv", path.c_str()});
    ASSERT_EQ(r.code, SORTOOL_OK) << r.err;
    const auto rows = ParseCsv(r.out);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "file");
    EXPECT_EQ(rows[0].size(), 8u);
    const int n = sor->keyEvents->TNKE;
    ASSERT_EQ(static_cast<int>(rows.size()), n + 1);

    std::vector<sim::fibre::TruthEvent> truth;
    for (const auto& e : fibre.events)
        if (e.kind != sim::fibre::EventKind::Ghost)
            truth.push_back(e);
    ASSERT_GE(truth.size(), 3u);
    const double spacingKm = sor->fxdParams->GetPointSpacingKm();
    for (int i = 1; i < n; ++i) {
        const auto& row = rows[static_cast<size_t>(i) + 1];
        SCOPED_TRACE(i);
        ASSERT_EQ(row.size(), 8u);
        EXPECT_EQ(row[0], path);
        EXPECT_EQ(row[1], std::to_string(i));
        // The nearest truth event: the table follows the generator's order with the launch first.
        const double km = std::stod(row[3]);
        const sim::fibre::TruthEvent* best = nullptr;
        for (const auto& e : truth)
            if (!best || std::fabs(e.km - km) < std::fabs(best->km - km))
                best = &e;
        EXPECT_NEAR(best->km, km, 2 * spacingKm + 0.001);
        if (row[2] == "splice") {
            EXPECT_NEAR(std::stod(row[4]), best->lossDb, 0.002);
            EXPECT_TRUE(row[5].empty());
        } else if (row[2] == "reflective" && best->reflectanceDb) {
            EXPECT_NEAR(std::stod(row[5].substr(row[5][0] == '>' ? 1 : 0)), *best->reflectanceDb, 0.01);
        }
        EXPECT_FALSE(row[6].empty()) << "attenuation of the section before";
    }
    EXPECT_EQ(rows.back()[2], "end");
    EXPECT_NEAR(std::stod(rows.back()[3]), truth.back().km, 2 * spacingKm + 0.001);
    // The cumulative loss grows along the fibre.
    EXPECT_GT(std::stod(rows.back()[7]), std::stod(rows[2][7]));

    const EventsRun table = Events({path.c_str()});
    ASSERT_EQ(table.code, SORTOOL_OK);
    EXPECT_NE(table.out.find("Wavelength   1550 nm"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Date         2024-01-01 00:00:00 UTC"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Distance km"), std::string::npos);
}

// A file with a user offset: distances count from the user's zero point, where the launch event sits.
TEST_F(SorToolEvents, UserOffsetDistancesCountFromTheZeroPoint) {
    const std::string path = std::string(LUMETRA_CORPUS_DIR) + "/EXFO/otdr-suite-BARTUL002_1550.sor";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no corpus file at " << path;
    TSorData trace;
    ASSERT_EQ(trace.LoadFromFile(path.c_str()), 0);
    ASSERT_NE(trace.genParams->UO, 0) << "the file stores a user offset";
    const auto rows = sortool::EventRows(trace);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NEAR(rows[0].km, 0.0, 1e-9);
    // EPT is measured from the zero point: km = EPT x 1e-10 s x c / n.
    const double expected = trace.keyEvents->GetEvent(1)->EPT * 1e-10 * 299792.458 / (trace.fxdParams->GI * 1e-5);
    EXPECT_NEAR(rows[1].km, expected, 0.001);
}

TEST_F(SorToolEvents, TraceWithoutEventsAndFilesThatDoNotLoad) {
    auto sor = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(1));
    const std::string path = dir + "/plain.sor";
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);
    const std::string missing = dir + "/missing.sor";

    const EventsRun r = Events({path.c_str(), missing.c_str()});
    EXPECT_EQ(r.code, SORTOOL_FAILED) << "one file did not load";
    EXPECT_NE(r.out.find("No events stored"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("File         " + path), std::string::npos);
    EXPECT_NE(r.err.find(missing + ": not loaded"), std::string::npos) << r.err;

    const EventsRun csv = Events({"--csv", path.c_str()});
    EXPECT_EQ(csv.code, SORTOOL_OK);
    EXPECT_EQ(ParseCsv(csv.out).size(), 1u) << "the header row alone";
    EXPECT_EQ(Events({"--csv"}).code, SORTOOL_USAGE);
}
