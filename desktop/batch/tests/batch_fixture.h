#pragma once
// Shared by the batch tests: trace files in a folder of their own, entries made from them, and the
// entries' analysis counted (or run through a test analysis module).
#include "analysis/autoan/autoan_api.h"
#include "common/ref/ref.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/batch/batch.h"
#include "desktop/painters/tests/test_traces.h"
#include "sim/fibre/sor/fibresor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace batch_test {

// A trace of `events` key events whose third has the attenuation coefficient `aci` dB/km.
inline std::unique_ptr<TRef> MakeRef(const std::string& name, int wavelengthNm = 1310, int events = 3,
                                     double aci = 0.2) {
    auto ref = test_traces::MakeRef(1000, 0.01, [](int32_t i) { return -0.002 * i; });
    ref->data->fxdParams->AW = static_cast<int16_t>(wavelengthNm * 10);
    for (int e = 0; e < events; ++e)
        test_traces::AddKeyEvent(*ref->data, 1 + 2 * e, "0F9999", 0.1, -40, e == 2 ? aci : 0.25);
    ref->FileName = name.c_str();
    return ref;
}

inline TBatchData* MakeEntry(const std::string& name, std::vector<std::string> fields, int wavelengthNm = 1310,
                             int events = 3, double aci = 0.2) {
    auto entry = std::make_unique<TBatchData>();
    auto ref = MakeRef(name, wavelengthNm, events, aci);
    entry->SetRef(ref.get(), false);
    entry->SetFields(&fields);
    return entry.release();
}

class BatchFolder : public ::testing::Test {
protected:
    QTemporaryDir dir;
    int analyses = 0;
    std::function<int(TAutoData&)> savedHandler;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        savedHandler = TBatchData::AnalysisHandler();
        TBatchData::AnalysisHandler() = [this](TAutoData&) {
            ++analyses;
            return 1;
        };
    }
    void TearDown() override { TBatchData::AnalysisHandler() = savedHandler; }

    std::string Path(const std::string& name) const { return (std::filesystem::path(dir.path().toStdString()) / name).string(); }
    // A trace file `name` (possibly below a subfolder) in the folder; its full path.
    std::string WriteTrace(const std::string& name, int wavelengthNm = 1310) {
        const std::string path = Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        auto ref = MakeRef(path, wavelengthNm);
        EXPECT_EQ(sim::fibre::SaveSorFile(*ref->data, path.c_str()), 0);
        return path;
    }
    std::string WriteText(const std::string& name, const std::string& text) {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace batch_test
