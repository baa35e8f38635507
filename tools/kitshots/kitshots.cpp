// kitshots OUTDIR [WIDTHxHEIGHT]: pictures of the handheld dialog kit as the device shows it: each
// general-purpose dialog, the keypad, the on-screen keyboard and an action menu over a screen of the
// given size (640x480 unless said), one PNG each.
#include "handheld/controls/actionmenu.h"
#include "handheld/controls/keyboard.h"
#include "handheld/controls/keypad.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "platform/core/cli.h"
#include "platform/core/replace_file.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// The screen under the dialog: the program's window is not part of the kit, so a plain face stands in.
QImage ScreenWith(QWidget& screen, CDialogBase& dialog) {
    QImage image(hh::ScreenWidth(), hh::ScreenHeight(), QImage::Format_RGB32);
    QPainter p(&image);
    screen.render(&p);
    dialog.show();
    const TRect r = dialog.GetWindowRect();
    dialog.render(&p, QPoint(r.Left, r.Top));
    dialog.hide();
    return image;
}

// The picture as PNG under `path`, whole or not at all; a link under the name is refused, never written
// through. False, and the reason on stderr, when it is not written.
bool SavePng(const QImage& image, const QString& path) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    const std::string name = path.toLocal8Bit().toStdString();
    if (!image.save(&buffer, "PNG")) {
        std::fprintf(stderr, "kitshots: cannot write %s: the picture could not be encoded\n", name.c_str());
        return false;
    }
    const int failure = plat::ReplaceFileWith(name, png.constData(), static_cast<size_t>(png.size()));
    if (failure == 0)
        return true;
    std::fprintf(stderr, "kitshots: cannot write %s: %s\n", name.c_str(),
                 failure == ELOOP
                     ? "a link stands under that name, and a picture is never written through one"
                     : plat::ErrorText(failure).c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const char* const usage =
        "usage: kitshots OUTDIR [WIDTHxHEIGHT]\n"
        "Writes pictures of the handheld's general dialogs into OUTDIR (640x480 by default);\n"
        "a link under a picture's name is not written through: that picture is not written.\n";
    for (int i = 1; i < argc; ++i) {
        if (plat::cli::IsHelp(argv[i])) return plat::cli::Help(usage);
        if (plat::cli::IsOption(argv[i])) return plat::cli::UnknownOption("kitshots", argv[i], usage);
    }
    if (argc < 2 || argc > 3) return plat::cli::UsageError("kitshots", argc < 2 ? "no OUTDIR given" : "too many arguments", usage);
    if (argc > 2 && !hh::SetScreenSizeText(argv[2]))
        return plat::cli::BadValue("kitshots", "WIDTHxHEIGHT", argv[2], "is not WIDTHxHEIGHT, e.g. 800x480");
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    plat::SetLinksFollowed(false);
    QApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "kitshots: cannot create %s\n", argv[1]);
        return 1;
    }

    QWidget screen;
    screen.resize(hh::ScreenWidth(), hh::ScreenHeight());
    screen.setAutoFillBackground(true);
    screen.setPalette(QPalette(QColor(0, 128, 128)));
    hh::SetMainWindow(&screen);

    int failed = 0;
    auto save = [&](const char* name, CDialogBase& dialog) {
        dialog.OnInitDialog();
        const QString path = out.filePath(QString::fromLatin1(name) + ".png");
        if (!SavePng(ScreenWith(screen, dialog), path))
            ++failed;
    };

    CNoticeDlg notice(hh::Str(34964), QStringLiteral("!"), 5, nullptr);
    save("notice", notice);
    CQuestionDlg question(nullptr, hh::Str(35141), true);
    save("question", question);
    CQuestionDlg shortQuestion(nullptr, hh::Str(35140), false);
    save("question_short", shortQuestion);
    CDeleteConfirmDlg remove(nullptr, hh::Str(34981) + QStringLiteral("Trace_1550.sor?"));
    save("delete", remove);
    CMessageDlg message(nullptr, hh::Str(35147));
    save("message", message);
    CWaitDlg wait(nullptr);
    save("wait", wait);
    QComboBox source;
    source.addItems({QStringLiteral("1310"), QStringLiteral("1550"), QStringLiteral("1625")});
    CSelectDlg select(nullptr, &source, 200, 150, 1, true);
    save("select", select);
    CKeypadDlg keypad(nullptr);
    keypad.Setup(QStringLiteral("L1 ="), 1.25, 2, 0, 100, 0, 0);
    save("keypad", keypad);
    CKeyboardDlg keyboard(nullptr, true, QStringLiteral("Имя файла"), QStringLiteral("Trace_1550"), true);
    save("keyboard", keyboard);
    CKeyboardDlg latin(nullptr, false, QStringLiteral("Name"), QString(), false);
    save("keyboard_latin", latin);

    // The file menu, bottom edge at a tap near the screen's foot, its third item under the stylus.
    CActionMenu menu;
    hh::LoadMenuResource(342, menu);
    menu.ConvertToOwnerDraw(&menu);
    const QPoint tap(300, 400);
    menu.popup(menu.PopupPosition(hh::TPM_BOTTOMALIGN, tap));
    menu.setActiveAction(menu.actions().at(2));
    QImage image(hh::ScreenWidth(), hh::ScreenHeight(), QImage::Format_RGB32);
    {
        QPainter p(&image);
        screen.render(&p);
        menu.render(&p, menu.pos() - hh::ScreenOrigin());
    }
    menu.hide();
    const QString menuPath = out.filePath(QStringLiteral("actionmenu.png"));
    if (!SavePng(image, menuPath))
        ++failed;
    return failed ? 1 : 0;
}
