// The handheld program: the instrument's screen as a window, started from the registry configuration.
#include "handheld/app/app.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "platform/ce/alerts.h"
#include "platform/core/cli.h"
#include "platform/core/cp1251.h"
#include "platform/ui/services.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace {

// Boxes of code without a window (the engine's warnings, fatal reports) are the program's boxes.
void ProgramBox(int kind, const char16_t* text, const char16_t* caption) {
    uint32_t icon = kind == plat::ce::kAlertError ? MB_ICONERROR
                    : kind == plat::ce::kAlertWarning ? MB_ICONWARNING : MB_ICONINFORMATION;
    UiServices().MessageBox(plat::Utf16ToCp1251(text ? text : u"").c_str(),
                            plat::Utf16ToCp1251(caption ? caption : u"").c_str(), MB_OK | icon);
}

void Echo(const std::string& title, const std::string& body) {
    if (title.empty() || title == "Lumetra" || title == "!")
        std::fprintf(stderr, "Lumetra: %s\n", body.c_str());
    else
        std::fprintf(stderr, "Lumetra: %s: %s\n", title.c_str(), body.c_str());
    std::fflush(stderr);
}

// Boxes also go to the standard error stream, so that a run without a screen shows what it said: the
// program's own message boxes and notices as well as the toolkit's.
class TEchoUiServices : public TQtUiServices {
public:
    int MessageBox(const char* text, const char* caption, uint32_t flags) override {
        const std::string title = plat::Cp1251ToUtf8(caption ? caption : "");
        const std::string body = plat::Cp1251ToUtf8(text ? text : "");
        // A box with only OK is the program's own window, with its caption drawn (there is no window
        // manager to draw one), echoed as it is shown; questions keep the toolkit's box.
        if ((flags & 0x0F) == MB_OK)
            return ShowNotice(QString::fromStdString(body), QString::fromStdString(title), 0, nullptr) == IDOK ? IDOK : IDCANCEL;
        Echo(title, body);
        return TQtUiServices::MessageBox(text, caption, flags);
    }
    int ExecDialog(QDialog& dialog) override {
        if (dialog.property("lumetraEchoed").toBool())
            return TQtUiServices::ExecDialog(dialog);
        if (const auto* box = dynamic_cast<const CMessageDlg*>(&dialog))
            Echo(box->m_strTitle.toStdString(), box->m_strText.toStdString());
        else if (const auto* notice = dynamic_cast<const CNoticeDlg*>(&dialog))
            Echo(notice->m_strTitle.toStdString(), notice->m_strText.toStdString());
        return TQtUiServices::ExecDialog(dialog);
    }
};

constexpr const char* kUsage =
    "usage: Lumetra [--screen WIDTHxHEIGHT] [FILE.sor]\n"
    "  FILE.sor               a trace to open at the start\n"
    "  --screen WIDTHxHEIGHT  the instrument's screen size (640x480 unless LUMETRA_SCREEN says otherwise)\n"
    "  --help                 this text\n"
    "environment:\n"
    "  LUMETRA_ROOT           the program folder (etc/, etc_gui/, lib/)\n"
    "  LUMETRA_DATA_ROOT      the writable data root (settings, registry)\n"
    "  LUMETRA_DEVICE_ROOT    the instrument's file system (traces, \"Hard Disk\")\n"
    "  LUMETRA_OTD1_SOCKET    the socket of a running \"boardsim --socket PATH\" standing in for the board\n";

// The first option that neither this program nor the toolkit takes (the toolkit's own, with one dash or
// two, keep their values). It is looked for before the toolkit starts: without a display the toolkit
// ends the process before the program could name it.
const char* UnknownOption(int argc, char** argv) {
    static const char* const kToolkitWithValue[] = {
        "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
        "-qwindowtitle", "-session", "-display", "-geometry", "-style", "-stylesheet", "-name", "-title"};
    static const char* const kToolkitFlags[] = {"-reverse", "-widgetcount", "-sync", "-nograb", "-dograb",
                                                "-qmljsdebugger"};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--")
            return nullptr;
        if (a.size() < 2 || a[0] != '-')
            continue;
        if (a == "--screen") {
            ++i;
            continue;
        }
        if (a.rfind("--screen=", 0) == 0)
            continue;
        std::string name = a.rfind("--", 0) == 0 ? a.substr(1) : a;
        name = name.substr(0, name.find('='));
        bool known = false;
        for (const char* o : kToolkitWithValue)
            if (name == o) {
                known = true;
                if (a.find('=') == std::string::npos)
                    ++i;
            }
        for (const char* o : kToolkitFlags)
            known = known || name == o;
        if (!known)
            return argv[i];
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (plat::cli::IsHelp(argv[i]))
            return plat::cli::Help(kUsage);
    if (const char* unknown = UnknownOption(argc, argv))
        return plat::cli::UnknownOption("Lumetra", unknown, kUsage);
    QApplication qapp(argc, argv);
    const TCommandLineInfo cmd = TCommandLineInfo::Parse(QApplication::arguments());
    if (!cmd.unknownOption.isEmpty())
        return plat::cli::UnknownOption("Lumetra", cmd.unknownOption.toLocal8Bit().constData(), kUsage);
    if (!cmd.screen.isEmpty() && !hh::SetScreenSizeText(cmd.screen.toLatin1().constData()))
        return plat::cli::BadValue("Lumetra", "--screen", cmd.screen.toLocal8Bit().constData(),
                                   "is not WIDTHxHEIGHT, e.g. 800x480");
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
