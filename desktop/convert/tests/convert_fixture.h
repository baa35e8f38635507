#pragma once
// A program root of its own for each conversion test, with the real pdfbind in the program folder and
// csvbridge in lib/, generated traces, and a one-page PDF report made by Qt's PDF writer.
#include "common/base/tests/program_root_test.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class ConvertTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> uiScope;

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        MakeFolders({"lib"});
        std::filesystem::copy_file(PDFBIND_PATH, root / "pdfbind.so");
        std::filesystem::copy_file(CSVBRIDGE_PATH, root / "lib" / "csvbridge.so");
        uiScope = std::make_unique<TUiServicesScope>(ui);
    }
    void TearDown() override {
        uiScope.reset();
        ProgramRootTest::TearDown();
    }

    static std::string Fixture(const char* name) {
        return std::string(CONVERT_FIXTURE_DIR) + "/" + name + ".so";
    }

    // A generated trace of a patch cord (seed picks the noise), held under `fileName`.
    static std::unique_ptr<TRef> MakeRef(const std::string& fileName, int seed = 7, int16_t nw = 1310) {
        auto ref = std::make_unique<TRef>(TString(fileName.c_str()));
        sim::fibre::FillSorData(*ref->data,
                                sim::fibre::PatchCordScenario().Generate(static_cast<uint64_t>(seed)));
        ref->data->genParams->NW = nw;
        return ref;
    }

    // A one-page PDF with a line of text, as the report generator writes them.
    static void WriteReportPdf(const std::string& path) {
        QPdfWriter writer(QString::fromLocal8Bit(path.c_str()));
        QPainter painter(&writer);
        painter.drawText(100, 100, "Trace report");
    }

    // Entries of share/ whose names begin with '~' (temporary files and extraction folders).
    std::vector<std::string> ShareTemporaries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(root / "share"))
            if (e.path().filename().string().rfind('~', 0) == 0)
                out.push_back(e.path().filename().string());
        return out;
    }

    static std::vector<uint8_t> ReadBytes(const std::string& path) {
        const std::string text = Read(path);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
};
