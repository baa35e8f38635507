// kbdpanel: one settings dialog, started once per user.
#include "handheld_tools/panels/kbdpanel.h"

int main(int argc, char** argv) {
    return panels::RunPanel(argc, argv, QString::fromStdU16String(CKbdSettingsDlg::kCaption),
                            [] { return std::make_unique<CKbdSettingsDlg>(); });
}
