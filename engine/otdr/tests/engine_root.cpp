/*
 * Gives a test a throwaway folder tree that the engine can use as its installation, and removes it
 * with the object. The constructor makes a unique temporary folder, fills etc/ from the 620
 * profile, writes a Model.ini naming the given board module, copies the test modules into lib/ and
 * opens the log last. The log readers go back to the file on disk, so they see what was written up
 * to the call.
 */
#include "engine/otdr/tests/engine_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void ResetFixture() { *EngineFixture() = EngineFixtureState(); }

EngineRoot::EngineRoot(const std::string& boardModule) {
    std::string tmpl = (fs::temp_directory_path() / "engine_root_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of a non-const string.
    root = std::string(::mkdtemp(tmpl.data())) + "/";
    etc = root + "etc/";
    lib = root + "lib/";
    fs::create_directories(etc);
    fs::create_directories(lib);
    const fs::path profile = fs::path(LUMETRA_SIM_PROFILES_DIR) / "620";
    for (const char* f : {"model620.ini", "laser620.ini", "meas620.ini", "aumeas620.ini"})
        fs::copy_file(profile / f, etc + f);
    fs::copy_file(profile / "unit620.ini", etc + "unit.ini");
    WriteEtc("Model.ini", "[ACTUAL]\nMODEL=620\n\n[620]\nFDLL=" + boardModule +
                              "\nFDSP=sim620.bin\nFTYP=BIN\nFILE=model620.ini\nFINILAS=laser620.ini\n"
                              "FDEFINILAS=deflas620.ini\nFMEAS=meas620.ini\nFAUTOINI=aumeas620.ini\nCLASS=600\n\n"
                              "[512]\nFDLL=" + boardModule +
                              "\nFDSP=sim512.bin\nFTYP=BINARY\nFILE=model620.ini\nFINILAS=laser512.ini\n"
                              "FMEAS=meas512.ini\nCLASS=500\n\n"
                              "[611]\nFDLL=" + boardModule + "\nFILE=model620.ini\nFINILAS=laser611.ini\nFMEAS=meas611.ini\n");
    for (const char* m : {"fake_link.so", "fake_board.so", "fake_board_bare.so", "fake_auto.so"})
        AddModule(m, ENGINE_FIXTURE_DIR);
    log = std::make_unique<TLogFile>((root + "engine.log").c_str(), 1, 0);
}

EngineRoot::~EngineRoot() {
    // Closes the log before its folder is deleted.
    log.reset();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::string EngineRoot::ReadEtc(const std::string& name) const { return ReadFile(etc + name); }

void EngineRoot::WriteEtc(const std::string& name, const std::string& text) const { WriteFile(etc + name, text); }

void EngineRoot::AddModule(const std::string& file, const std::string& fromFolder) const {
    // Overwriting lets a test add a module the constructor has already copied; without it
    // copy_file would throw.
    fs::copy_file(fs::path(fromFolder) / file, lib + file, fs::copy_options::overwrite_existing);
}

std::string EngineRoot::LogText() const {
    // Lines still in the stdio buffer would be missing from the separate read below.
    if (log && log->file)
        std::fflush(log->file);
    return ReadFile(root + "engine.log");
}

int EngineRoot::LogCount(const std::string& text) const {
    const std::string s = LogText();
    int n = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t p = s.find(text); p != std::string::npos; p = s.find(text, p + 1))
        ++n;
    return n;
}
