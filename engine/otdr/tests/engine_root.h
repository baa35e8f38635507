#pragma once
// A private program root for the engine's tests: etc/ from the simulated instrument's profile (its
// Model.ini naming the test board module), lib/ with copies of the test modules, a log file.
#include "common/base/logfile.h"
#include "engine/otdr/tests/fixtures/fixture_state.h"

#include <memory>
#include <string>

class EngineRoot {
public:
    explicit EngineRoot(const std::string& boardModule = "fake_board.so");
    ~EngineRoot();

    std::string root, etc, lib; // ending in '/'
    std::unique_ptr<TLogFile> log;

    std::string ReadEtc(const std::string& name) const;
    void WriteEtc(const std::string& name, const std::string& text) const;
    // Copies a module of the build into lib/ (from the test modules' or the product's folder).
    void AddModule(const std::string& file, const std::string& fromFolder) const;
    // The log so far.
    std::string LogText() const;
    // How often `text` occurs in the log.
    int LogCount(const std::string& text) const;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// Clears the knobs and records of the test modules.
void ResetFixture();
