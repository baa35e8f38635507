/*
 * Asks a yes/no question that the user can switch off with a check box. MessageBoxCheck looks in
 * the user settings for a stored answer and, if there is one, returns without showing anything.
 * Otherwise it runs the dialog, which ends with a yes, no or cancel code, and stores a yes or no
 * when the box was ticked. The dialog itself reads and writes no settings.
 */
#include "desktop/shell/msgboxcheck.h"

#include "common/ini/ini.h"
#include "common/lang/strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/user_settings.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace {

// Answers are stored under this section name; with another name the stored ones would no longer be
// found.
const char kSection[] = "DontShowMeThisDialogAgain";
constexpr int kClientWidth = 454;
constexpr int kClientHeight = 87;
constexpr int kPanelHeight = 36;
constexpr int kButtonWidth = 71;
constexpr int kButtonHeight = 21;
constexpr int kMessageWidth = 350;

} // namespace

TMsgBoxCheck::TMsgBoxCheck(QWidget* owner, const char* caption, const char* message) : QDialog(owner) {
    setObjectName("TMsgBoxCheck");
    // Leaves a title bar without a system menu or close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(FromCp1251(caption ? caption : ""));
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);

    FIconImage = new QLabel(this);
    FIconImage->setObjectName("FIconImage");
    FIconImage->setGeometry(8, 8, 32, 32);
    FIconImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));

    FMessage = new QLabel(this);
    FMessage->setObjectName("FMessage");
    FMessage->setWordWrap(true);
    FMessage->move(52, 15);
    // The design text is one line: a one-line message keeps the design height.
    FMessage->setText(QStringLiteral("FMessage"));
    // The box grows by what the message needs beyond one line. If a line takes 13 pixels and the
    // message three, the height is 87 + 39 - 13 = 113.
    const int before = FMessage->heightForWidth(kMessageWidth);
    FMessage->setText(FromCp1251(message ? message : ""));
    const int after = std::max(FMessage->heightForWidth(kMessageWidth), FMessage->sizeHint().height());
    FMessage->resize(kMessageWidth, after);
    const int height = kClientHeight + std::max(0, after - before);

    FBevel = new QFrame(this);
    FBevel->setObjectName("FBevel");
    FBevel->setFrameShape(QFrame::HLine);
    FBevel->setFrameShadow(QFrame::Sunken);
    // The line and the button panel are placed from the bottom edge, so they move down with a
    // longer message: at height 87 they start at 49 and 51.
    FBevel->setGeometry(0, height - kPanelHeight - 2, kClientWidth, 2);

    FButtonPanel = new QWidget(this);
    FButtonPanel->setObjectName("FButtonPanel");
    FButtonPanel->setGeometry(0, height - kPanelHeight, kClientWidth, kPanelHeight);
    FDontShowAgain = new QCheckBox(QStringLiteral("Don't show me this dialog again"), FButtonPanel);
    FDontShowAgain->setObjectName("FDontShowAgain");
    FDontShowAgain->setGeometry(8, (kPanelHeight - kButtonHeight) / 2, 260, kButtonHeight);
    btnYes = new QPushButton(QStringLiteral("&Yes"), FButtonPanel);
    btnYes->setObjectName("btnYes");
    // Yes spans 298 to 369 and No 375 to 446, which leaves a gap of 6 and a margin of 8.
    btnYes->setGeometry(kClientWidth - 8 - 2 * kButtonWidth - 6, (kPanelHeight - kButtonHeight) / 2,
                        kButtonWidth, kButtonHeight);
    btnYes->setDefault(true);
    btnNo = new QPushButton(QStringLiteral("&No"), FButtonPanel);
    btnNo->setObjectName("btnNo");
    btnNo->setGeometry(kClientWidth - 8 - kButtonWidth, (kPanelHeight - kButtonHeight) / 2, kButtonWidth,
                       kButtonHeight);
    connect(btnYes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(btnNo, &QPushButton::clicked, this, [this] { done(mrNo); });

    // Without a string table the English captions set above stay.
    if (TStringResource* strings = ProgramStrings()) {
        LocalizeControl(btnYes, strings, 1004);
        LocalizeControl(btnNo, strings, 1006);
        LocalizeControl(FDontShowAgain, strings, 1015);
    }
    setFixedSize(kClientWidth, height);
}

// QDialog calls this for Escape; the code differs from yes and no, so the caller does not store
// it.
void TMsgBoxCheck::reject() {
    done(mrCancel);
}

void TMsgBoxCheck::keyPressEvent(QKeyEvent* event) {
    // As in a system question box, the answer's letter alone answers (the buttons' own letters,
    // whatever the language).
    const QString typed = event->text().toUpper();
    // Shift counts as a modifier, so Shift+Y goes on to QDialog; with Caps Lock the letter still
    // answers.
    if (event->modifiers() == Qt::NoModifier && typed.size() == 1) {
        // The letter after the ampersand is compared: for "&Yes" a typed y clicks Yes. If both
        // captions shared a letter, Yes would win.
        for (QPushButton* b : {btnYes, btnNo}) {
            const QString caption = b->text();
            const qsizetype amp = caption.indexOf('&');
            if (amp >= 0 && amp + 1 < caption.size() && caption[amp + 1].toUpper() == typed[0]) {
                b->click();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event);
}

// Each question needs its own `identifier`, since calls that share one also share the stored
// answer.
int MessageBoxCheck(QWidget* owner, const char* message, const char* caption, int answerWhenNotShown,
                    const char* identifier) {
    TIni ini;
    const TUserSettingsState state = LoadUserSettings(ini);
    // 0 stands for no stored answer, so the question is asked.
    const int stored = ini.ReadInteger(kSection, identifier, 0);
    if (stored != 0)
        return answerWhenNotShown != 0 ? answerWhenNotShown : stored;

    TMsgBoxCheck box(owner ? owner : QApplication::activeWindow(), caption, message);
    const int answer = UiServices().ExecDialog(box);
    // Only a real answer is kept: a box closed without one is asked again next time. A file that is
    // there but could not be read is not written over.
    if (box.FDontShowAgain->isChecked() && (answer == mrYes || answer == mrNo) &&
        state != TUserSettingsState::Unreadable) {
        ini.WriteInteger(kSection, identifier, answer);
        SaveUserSettings(ini);
    }
    return answer;
}
