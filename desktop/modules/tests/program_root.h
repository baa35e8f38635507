#pragma once
// A program folder of its own for each test (lib/, lib_gui/, plugins/, etc_gui/, share/), the test
// modules copied into it under the names a test chooses, a log that keeps its lines and scripted
// message boxes.
#include "common/base/logfile.h"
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
    void Error(char s, const char* t, const char* d) override { lines.push_back({'E', s, t ? t : "", d ? d : ""}); }
    void Message(char s, const char* t, const char* d) override { lines.push_back({'M', s, t ? t : "", d ? d : ""}); }
    void Warning(char s, const char* t, const char* d) override { lines.push_back({'W', s, t ? t : "", d ? d : ""}); }

    // Lines with this text.
    std::vector<Line> With(const std::string& text) const {
        std::vector<Line> out;
        for (const Line& l : lines)
            if (l.text == text) out.push_back(l);
        return out;
    }
};

class ProgramRootTest : public ::testing::Test {
protected:
    std::filesystem::path root;
    TRecordingLog log;
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> uiScope;

    void SetUp() override {
        char tmpl[] = "/tmp/lumetra_modules_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* f : {"lib", "lib_gui", "plugins", "etc_gui", "share"})
            std::filesystem::create_directories(root / f);
        saved_ = Env("LUMETRA_ROOT");
        setenv("LUMETRA_ROOT", root.c_str(), 1);
        uiScope = std::make_unique<TUiServicesScope>(ui);
    }
    void TearDown() override {
        uiScope.reset();
        if (saved_.second) setenv("LUMETRA_ROOT", saved_.first.c_str(), 1);
        else unsetenv("LUMETRA_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Copies test module `fixture` into `folder` as `name`.
    std::string Install(const std::string& fixture, const std::string& folder, const std::string& name) const {
        const auto target = root / folder / name;
        std::filesystem::copy_file(std::string(MODULES_FIXTURE_DIR) + "/" + fixture + ".so", target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }
    std::string Folder() const { return root.string() + "/"; }
    std::vector<TScriptedUiServices::Call> Boxes() const {
        std::vector<TScriptedUiServices::Call> out;
        for (const auto& c : ui.calls)
            if (c.kind == "message") out.push_back(c);
        return out;
    }

    static std::pair<std::string, bool> Env(const char* name) {
        const char* v = std::getenv(name);
        return {v ? v : "", v != nullptr};
    }

private:
    std::pair<std::string, bool> saved_;
};
