// rdl: the visual fault locator's program: one full-screen dialog.
#include "handheld/kit/screen.h"
#include "handheld_tools/rdl/rdl.h"
#include "platform/core/cli.h"
#include "platform/ui/services.h"

#include <QApplication>

#include <string>

namespace {

const char* const kUsage =
    "usage: rdl [--screen WIDTHxHEIGHT]\n"
    "The visual fault locator: three mode buttons switch the laser through \"ATM1:\" or \"RDL1:\".\n"
    "  --screen WIDTHxHEIGHT  the instrument's screen size (640x480 unless LUMETRA_SCREEN says otherwise)\n";

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (plat::cli::IsHelp(a))
            return plat::cli::Help(kUsage);
        if (a != "--screen")
            return plat::cli::UnknownOption("rdl", a, kUsage);
        // An option at the end of the line has no argv[i + 1] to read, so this check must precede
        // the ++i below.
        if (i + 1 >= argc)
            return plat::cli::MissingValue("rdl", a, kUsage);
        // The increment consumes the value, so the error below prints argv[i], which by then is
        // the bad text and not the option.
        if (!hh::SetScreenSizeText(argv[++i]))
            return plat::cli::BadValue("rdl", a, argv[i], "is not WIDTHxHEIGHT, e.g. 800x480");
    }
    QApplication app(argc, argv);
    TQtUiServices services;
    TUiServicesScope scope(services);
    CRDLDlg dialog;
    // The dialog is a local, so its address is registered only around DoModal and withdrawn before
    // it is destroyed.
    hh::SetMainWindow(&dialog);
    dialog.DoModal();
    hh::SetMainWindow(nullptr);
    return 0;
}
