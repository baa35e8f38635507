#pragma once
// Steps the user rounds' tests share: the corpus, the event loop run out, a tap, a generated trace.
#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QCoreApplication>
#include <QPoint>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace apptest {

inline std::filesystem::path CorpusFile(const char* name) {
    const char* env = std::getenv("LUMETRA_CORPUS_DIR");
    return std::filesystem::path(env ? env : LUMETRA_CORPUS_DIR) / name;
}

inline void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

inline void Tap(QWidget* w, QPoint at) {
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    Pump();
}

inline std::unique_ptr<TSorData> Generated(int seed = 10) {
    sim::fibre::SorOptions options;
    options.keyEvents = true;
    return sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(seed), options);
}

} // namespace apptest
