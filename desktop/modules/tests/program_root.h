#pragma once
// A program folder of its own for each test with lib/, lib_gui/ and plugins/ as well, the test
// modules copied into it under the names a test chooses, a log that keeps its lines and scripted
// message boxes.
#include "common/base/logfile.h"
#include "common/base/tests/program_root_test.h"
#include "platform/ui/services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class TRecordingLog : public TLogFile {
public:
    struct Line {
        char level;
        char source;
        std::string text;
        std::string detail;
    };
    std::vector<Line> lines;

    TRecordingLog() : TLogFile(nullptr, 0, 0) {}
    void Error(char s, const char* t, const char* d) override {
        lines.push_back({'E', s, t ? t : "", d ? d : ""});
    }
    void Message(char s, const char* t, const char* d) override {
        lines.push_back({'M', s, t ? t : "", d ? d : ""});
    }
    void Warning(char s, const char* t, const char* d) override {
        lines.push_back({'W', s, t ? t : "", d ? d : ""});
    }

    // Lines with this text.
    std::vector<Line> With(const std::string& text) const {
        std::vector<Line> out;
        for (const Line& l : lines)
            if (l.text == text)
                out.push_back(l);
        return out;
    }
};

class ModulesRootTest : public ProgramRootTest {
protected:
    TRecordingLog log;
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> uiScope;

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        MakeFolders({"lib", "lib_gui", "plugins"});
        uiScope = std::make_unique<TUiServicesScope>(ui);
    }
    void TearDown() override {
        uiScope.reset();
        ProgramRootTest::TearDown();
    }

    // Copies test module `fixture` into `folder` as `name`.
    std::string Install(const std::string& fixture, const std::string& folder,
                        const std::string& name) const {
        const auto target = root / folder / name;
        std::filesystem::copy_file(std::string(MODULES_FIXTURE_DIR) + "/" + fixture + ".so", target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }
    std::string Folder() const { return root.string() + "/"; }
    std::vector<TScriptedUiServices::Call> Boxes() const { return ui.Messages(); }
};
