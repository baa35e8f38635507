#pragma once
// Helpers of the unit description tests: reading from text, the saved text of a unit, captured log.
#include "common/base/logfile.h"
#include "common/base/tests/temp_dir.h"
#include "common/ini/ini.h"
#include "common/instrument/instrument_log.h"
#include "common/instrument/unit.h"

#include <memory>
#include <string>

inline int ReadUnitText(TUnitOTDR& u, const std::string& text) {
    TIni ini;
    ini.LoadText(text.c_str());
    return u.Read(ini);
}

// The description as its file would hold it.
inline std::string UnitText(const TUnitOTDR& u) {
    TIni ini;
    u.Write(ini);
    return ini.FormatText().text;
}

inline std::string DataFile(const char* name) { return std::string(LUMETRA_TEST_DATA_DIR) + "/" + name; }

// A test folder whose log receives the warnings of the instrument records.
class LoggedTempDir : public TempDirTest {
protected:
    std::unique_ptr<TLogFile> log;

    void SetUp() override {
        TempDirTest::SetUp();
        log = std::make_unique<TLogFile>(Path("log.txt").c_str(), 1, 0);
        instrument::SetLog(log.get());
    }
    void TearDown() override {
        instrument::SetLog(nullptr);
        log.reset();
        TempDirTest::TearDown();
    }
    std::string LogText() {
        std::fflush(log->file);
        return Read(Path("log.txt"));
    }
};
