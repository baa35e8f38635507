// dsppanel: one settings dialog, started once per user.
#include "handheld_tools/panels/dsppanel.h"

int main(int argc, char** argv) {
    return panels::RunPanel(argc, argv, QString::fromStdU16String(CBacklightSettingsDlg::kCaption),
                            [] { return std::make_unique<CBacklightSettingsDlg>(); });
}
