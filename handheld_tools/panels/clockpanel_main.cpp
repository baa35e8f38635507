// clockpanel: one settings dialog, started once per user.
#include "handheld_tools/panels/clockpanel.h"

int main(int argc, char** argv) {
    return panels::RunPanel(argc, argv, QString::fromStdU16String(CClockSettingsDlg::kCaption),
                            [] { return std::make_unique<CClockSettingsDlg>(); });
}
