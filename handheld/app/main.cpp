// The handheld program: the instrument's screen as a window, started from the registry configuration.
#include "handheld/app/app.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "platform/ce/alerts.h"
#include "platform/core/cp1251.h"
#include "platform/ui/services.h"

#include <QApplication>

#include <cstdio>

namespace {

// Boxes of code without a window (the engine's warnings, fatal reports) are the program's boxes.
void ProgramBox(int kind, const char16_t* text, const char16_t* caption) {
    uint32_t icon = kind == plat::ce::kAlertError ? MB_ICONERROR
                    : kind == plat::ce::kAlertWarning ? MB_ICONWARNING : MB_ICONINFORMATION;
    UiServices().MessageBox(plat::Utf16ToCp1251(text ? text : u"").c_str(),
                            plat::Utf16ToCp1251(caption ? caption : u"").c_str(), MB_OK | icon);
}

// Boxes also go to the standard error stream, so that a run without a screen shows what it said.
class TEchoUiServices : public TQtUiServices {
public:
    int MessageBox(const char* text, const char* caption, uint32_t flags) override {
        std::fprintf(stderr, "Lumetra: %s: %s\n", plat::Cp1251ToUtf8(caption ? caption : "").c_str(),
                     plat::Cp1251ToUtf8(text ? text : "").c_str());
        return TQtUiServices::MessageBox(text, caption, flags);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    const TCommandLineInfo cmd = TCommandLineInfo::Parse(QApplication::arguments());
    if (!cmd.screen.isEmpty() && !hh::SetScreenSizeText(cmd.screen.toLatin1().constData())) {
        std::fprintf(stderr, "Lumetra: --screen takes WIDTHxHEIGHT, e.g. 800x480\n");
        return 2;
    }
    hh::InstallHandheldStrings();
    TEchoUiServices services;
    TUiServicesScope servicesScope(services);
    CLumetraApp theApp;
    plat::ce::SetAlertHook(ProgramBox);
    if (!theApp.InitInstance(QApplication::arguments())) return 1;
    const int rc = qapp.exec();
    plat::ce::SetAlertHook(nullptr);
    return rc;
}
