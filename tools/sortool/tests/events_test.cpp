#include "tools/sortool/events.h"
#include "tools/sortool/sortool.h"

#include "common/base/tests/process_io.h"
#include "common/base/tests/temp_dir.h"
#include "common/trace/sorfigures.h"
#include "common/trace/tests/trace_test_util.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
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

// A valid trace followed by 1.9 GB of zeros (a sparse file): the table is read from the blocks alone, the
// zeros are neither read nor taken for part of the trace, and the summary says what lies past the blocks.
TEST_F(SorToolEvents, WhatLiesPastTheBlocksIsNamedAndNotRead) {
    auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(1));
    const std::string plain = dir + "/plain.sor", padded = dir + "/padded.sor";
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, plain.c_str()), 0);
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, padded.c_str()), 0);
    const auto blocks = std::filesystem::file_size(plain);
    const unsigned long long total = 1900ull * 1000 * 1000;
    std::filesystem::resize_file(padded, total);

    const EventsRun whole = Events({plain.c_str()});
    const unsigned long long before = ProcessBytesRead();
    const EventsRun r = Events({padded.c_str()});
    const unsigned long long read = ProcessBytesRead() - before;
    EXPECT_EQ(r.code, SORTOOL_OK) << r.err;
    EXPECT_NE(r.out.find("Past blocks  " + std::to_string(total - blocks) +
                         " bytes after the last block of its map (" + std::to_string(blocks) + " of " +
                         std::to_string(total) + "), not read"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(whole.out.find("Past blocks"), std::string::npos);
    // The same table as the file without the zeros.
    EXPECT_EQ(r.out.substr(r.out.find("\n\n")), whole.out.substr(whole.out.find("\n\n")));
    if (before > 0) {
        EXPECT_LT(read, 16ull << 20) << "the zeros were read";
    }

    const EventsRun csv = Events({"--csv", padded.c_str()});
    EXPECT_EQ(csv.code, SORTOOL_OK);
    EXPECT_NE(csv.err.find("sortool: " + padded + ": " + std::to_string(total - blocks) +
                           " bytes after the last block"),
              std::string::npos)
        << csv.err;
}

// Figures of real files as the viewer reads them: the averaging time in tenths of a second (whole seconds
// where tenths are too short for the averages), an actual wavelength stored in whole nanometres, a first
// row's stored attenuation, a section stored with none (0: not measured), and the end loss of a file without
// an end threshold.
TEST_F(SorToolEvents, CorpusFiguresReadAsTheViewerReadsThem) {
    const std::filesystem::path corpus(LUMETRA_CORPUS_DIR);
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no corpus folder at " << corpus;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".sor")
            continue;
        TSorData trace;
        if (trace.LoadFromFile(entry.path().c_str()) != 0)
            continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        const std::string text = sortool::AveragingText(trace);
        const int32_t tenths = GetAveragingTime(trace);
        if (tenths > 0) {
            // Tenths, unless the averages cannot have taken so little: then whole seconds they can have taken.
            const double least = trace.fxdParams->NAV * 2.0 * trace.GetEndTime() * 1e-10;
            char shown[32];
            std::snprintf(shown, sizeof shown, " in %.1f s", tenths * 0.1);
            if (text.find(shown) == std::string::npos) {
                std::snprintf(shown, sizeof shown, " in %d s", static_cast<int>(tenths));
                EXPECT_NE(text.find(shown), std::string::npos) << text;
                EXPECT_LT((tenths + 1) * 0.1, least) << text;
                EXPECT_GE(tenths, least) << text;
            }
        } else {
            EXPECT_EQ(text.find(" in "), std::string::npos) << text;
        }
        const auto rows = sortool::EventRows(trace);
        if (!rows.empty()) {
            EXPECT_EQ(rows[0].number, 0) << "numbered as the viewer's events table";
            if (trace.keyEvents->GetEvent(0)->ACI != 0) {
                EXPECT_FALSE(rows[0].attenuation.empty());
            }
        }
    }
    EXPECT_GT(files, 50);

    struct Case {
        const char* file;
        std::string wavelength;   // ActualWavelengthText
        int row;                  // -1: the last row
        const char* loss;         // that row's loss, or nullptr
        const char* attenuation;  // that row's attenuation, or nullptr
    };
    const Case cases[] = {
        {"AFL-Noyes/otdrs-example1-noyes-ofl280.sor", "", -1, ">3.000", nullptr},      // AW 1550 stored in nm
        {"EXFO/otdr-suite-BARTUL002_1550.sor", " (actual 1553.2 nm)", -1, ">5.000", nullptr},
        {"Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1310_G.sor", "", 0, nullptr, "0.326"},
        {"Grandway/Otdr_v2-11.sor", "", -1, "0.000", nullptr},                         // ET 0: the stored loss
        {"Viavi-JDSU/gotdr-3.sor", "", 1, nullptr, "-"}, // a section stored with no attenuation measured
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TSorData trace;
        if (trace.LoadFromFile((corpus / c.file).c_str()) != 0) {
            ADD_FAILURE() << "not loaded";
            continue;
        }
        EXPECT_EQ(sortool::ActualWavelengthText(trace), c.wavelength);
        const auto rows = sortool::EventRows(trace);
        ASSERT_FALSE(rows.empty());
        const sortool::EventRow& row = c.row < 0 ? rows.back() : rows[static_cast<size_t>(c.row)];
        if (c.loss) {
            EXPECT_EQ(row.loss, c.loss);
        }
        if (c.attenuation) {
            EXPECT_EQ(row.attenuation, c.attenuation);
        }
    }
}

// Files that store the averaging time in whole seconds show the time their averages can have taken (at
// least the averages times the round trip to the trace's end); the viewer's reading stays tenths.
TEST_F(SorToolEvents, AveragingTimeStoredInSecondsIsShownInSeconds) {
    const std::filesystem::path corpus(LUMETRA_CORPUS_DIR);
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no corpus folder at " << corpus;
    const std::pair<const char*, const char*> cases[] = {
        {"OPWILL/j-otdr-6-17.sor", "36720 in 90 s"},                                  // at least 86 s
        {"Viavi-JDSU/otdr-parser-F1_TT07_FO_004_1310_OE-2.sor", "98040 in 20 s"},     // at least 19.4 s
        {"Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1310_G.sor", "73560 in 30 s"},           // at least 3.46 s
        {"Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1550_G.sor", "73560 in 30 s"},
        {"AFL-Noyes/otdrs-example1-noyes-ofl280.sor", nullptr},                       // tenths, as stored
    };
    for (const auto& [file, text] : cases) {
        SCOPED_TRACE(file);
        TSorData trace;
        ASSERT_EQ(trace.LoadFromFile((corpus / file).c_str()), 0);
        const int32_t stored = GetAveragingTime(trace);
        if (text) {
            EXPECT_EQ(sortool::AveragingText(trace), text);
            EXPECT_GE(stored, trace.fxdParams->NAV * 2.0 * trace.GetEndTime() * 1e-10);
        } else if (stored > 0) {
            char tenths[32];
            std::snprintf(tenths, sizeof tenths, " in %.1f s", stored * 0.1);
            EXPECT_NE(sortool::AveragingText(trace).find(tenths), std::string::npos);
        }
    }
}

// AW in whole nanometres is told from AW in tenths by which reading lies near the nominal wavelength.
TEST(SorToolWavelength, ActualWavelengthInEitherUnit) {
    struct Case {
        int16_t nominal;
        int16_t aw;
        std::string text;
    };
    const Case cases[] = {
        {1550, 0, ""}, {1550, 15500, ""}, {1550, 15532, " (actual 1553.2 nm)"}, {1310, 13095, " (actual 1309.5 nm)"},
        {1550, 1550, ""}, {1550, 1553, " (actual 1553 nm)"}, {1310, 1625, " (actual 162.5 nm)"},
    };
    for (const Case& c : cases) {
        TSorData trace;
        trace.genParams->NW = c.nominal;
        trace.fxdParams->AW = c.aw;
        EXPECT_EQ(sortool::ActualWavelengthText(trace), c.text) << c.nominal << " " << c.aw;
    }
}

// Totals that no measurement can give are fillers some instruments store: they read as not stored, as a 0
// does; a time longer than the field holds reads as at least its largest value.
TEST_F(SorToolEvents, StoredFillersReadAsNotStored) {
    struct Case {
        int32_t eel;
        uint16_t orl;
        const char* eelText;
        const char* orlText;
    };
    const Case cases[] = {
        {0, 0, "not stored", "not stored"},
        {-2030174204, 65535, "not stored", "not stored"},
        {-100001, 65534, "not stored", "65.534 dB"},
        {200001, 1, "not stored", "0.001 dB"},
        {-100000, 40000, "-100.000 dB", "40.000 dB"},
        {4297, 35123, "4.297 dB", "35.123 dB"},
        {200000, 0, "200.000 dB", "not stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eel);
        sim::fibre::SorOptions options;
        options.keyEvents = true;
        auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3), options);
        sor->keyEvents->EEL = c.eel;
        sor->keyEvents->ORL = c.orl;
        sor->fxdParams->AT = 65535;
        const std::string path = dir + "/totals.sor";
        ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);
        const EventsRun r = Events({path.c_str()});
        ASSERT_EQ(r.code, SORTOOL_OK) << r.err;
        EXPECT_NE(r.out.find(std::string("End-to-end loss  ") + c.eelText + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("Optical return loss  ") + c.orlText + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" in 6553.5 s or more"), std::string::npos) << r.out;
    }

    const std::filesystem::path corpus(LUMETRA_CORPUS_DIR);
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no corpus folder at " << corpus;
    for (const char* file : {"EXFO/otdr-suite-DNN1DNN20005.sor", "EXFO/otdr-suite-DNN1DNN20006.sor"}) {
        SCOPED_TRACE(file);
        const std::string path = (corpus / file).string();
        const EventsRun r = Events({path.c_str()});
        ASSERT_EQ(r.code, SORTOOL_OK) << r.err;
        EXPECT_NE(r.out.find("End-to-end loss  not stored\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Optical return loss  not stored\n"), std::string::npos) << r.out;
    }
}

// A trace measured in segments of different pulses shows each segment's pulse and spacing in their order,
// also where one width's digits are part of another's; segments that agree show their value once.
TEST_F(SorToolEvents, EverySegmentsPulseAndResolutionAreShown) {
    struct Case {
        std::vector<int16_t> pulses;
        std::vector<int32_t> spacings;
        const char* pulseText;
        const char* resolutionText;
    };
    const Case cases[] = {
        {{1000, 100, 10000}, {1000000, 2000000, 4000000}, "1000/100/10000 ns", "2.042/4.084/8.169 m"},
        {{10000, 100, 1000}, {4000000, 1000000, 1000000}, "10000/100/1000 ns", "8.169/2.042/2.042 m"},
        {{100, 10, 1}, {1000000, 1000000, 1000000}, "100/10/1 ns", "2.042 m"},
        {{100, 100}, {1000000, 1000000}, "100 ns", "2.042 m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pulseText);
        auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
        TSorBlockFixedParameters& f = *sor->fxdParams;
        const int32_t points = f.GetPointCount();
        const int n = static_cast<int>(c.pulses.size());
        f.SetPulseCount(n);
        for (int k = 0; k < n; ++k) {
            f.PWU[static_cast<size_t>(k)] = c.pulses[static_cast<size_t>(k)];
            f.DS[static_cast<size_t>(k)] = c.spacings[static_cast<size_t>(k)];
            f.NPPW[static_cast<size_t>(k)] = k + 1 < n ? points / n : points - (n - 1) * (points / n);
        }
        f.GI = 146800;
        const std::string path = dir + "/segments.sor";
        ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);
        const EventsRun r = Events({path.c_str()});
        ASSERT_EQ(r.code, SORTOOL_OK) << r.err;
        EXPECT_NE(r.out.find(std::string("Pulse       ") + c.pulseText + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("Resolution  ") + c.resolutionText + "\n"), std::string::npos) << r.out;
    }
}
