#pragma once
// The temperature thresholds of etc_gui/Thermo.ini, section [THRESHOLDS]: up to three values in
// thousandths of a degree ("TH1".."TH3"), whether each is enabled ("isTH1"..) and whether its line is
// drawn on temperature traces ("isVisible1"..). The excess check reads "THCount" numbered thresholds.
#include <string>
#include <vector>

class TIni;

struct TThermoThresholds {
    static constexpr int kCount = 3;

    double Value[kCount] = {0, 0, 0}; // degrees Celsius
    bool Enabled[kCount] = {false, false, false};
    bool Visible[kCount] = {false, false, false};

    // The keys of the document; an absent or unreadable key reads as 0.
    void Read(TIni& ini);
    // TH1..TH3 (the value in thousandths, rounded to the nearest), isTH1..isTH3, isVisible1..isVisible3,
    // in this order; keys the document lacks are appended in it.
    void Write(TIni& ini) const;
};

// etc_gui/Thermo.ini of the program folder.
std::string ThermoIniPath();

// The threshold lines of temperature windows: threshold i where it is both enabled and visible, else
// -999.99 (no line).
void ReadThresholdLines(const char* path, double lines[TThermoThresholds::kCount]);

// The enabled numbered thresholds (degrees, file order) of the excess check: "THCount" of them; without
// that key the three the threshold dialog writes. Empty without a [THRESHOLDS] section.
std::vector<double> LoadEnabledThresholds(const char* path);
