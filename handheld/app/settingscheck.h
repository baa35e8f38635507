#pragma once
// The settings files the start reads, looked at before anything reads them. One the start could not read
// (far larger than any settings file the programs write, or one that cannot be opened) is set aside under
// a name of its own and kept byte for byte, so that no default written at the start takes its place; the
// user is told which file it was, where it went and what the program uses instead. Whether a file is
// read depends on its size only, never on how fast the medium is that day.
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace hh {

// Larger than this, a settings file is none the programs wrote (theirs are a few kilobytes).
constexpr uint64_t kMaxSettingsBytes = uint64_t{1} << 20;

struct TSettingsFileState {
    QString file;   // as the box names it, from the program's root: "etc\laser620.ini"
    QString keptAs; // the name it was set aside under; empty for a file that was missing
    uint64_t bytes = 0;
    QString values; // what the program uses in its place
};

// Sets aside every unreadable settings file of the program's folders etc/ and etc_gui/ and the registry
// file `registryFile`, and names the laser file and user settings an instrument's root (one with
// etc/Model.ini) misses.
std::vector<TSettingsFileState> CheckSettingsFiles(const std::string& root, const std::string& registryFile);

// The box's text; empty when there is nothing to tell.
QString SettingsFilesText(const std::vector<TSettingsFileState>& states);

} // namespace hh
