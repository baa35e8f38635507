// tonepanel: one settings dialog, started once per user.
#include "handheld_tools/panels/tonepanel.h"

int main(int argc, char** argv) {
    return panels::RunPanel(argc, argv, QString::fromStdU16String(CToneSettingsDlg::kCaption),
                            [] { return std::make_unique<CToneSettingsDlg>(); });
}
