/*
 * Builds an information dialog from a module's version data, and a close question with four
 * buttons. The information dialog creates its widgets, localizes them and then fills in the
 * version fields, hiding the links that have no data; clicks on the links arrive through an event
 * filter. The close question ends with a number that depends on the button, which ShowModal hands
 * back from the UI services. One close question can be registered in a file-level pointer for
 * other code to fetch.
 */
#include "desktop/app/about.h"

#include "common/base/cmdline.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QLabel* CentredLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Held without ownership, and null until SetCloseConfirmForm stores a form.
TfrmCloseConfirm* g_closeConfirm = nullptr;

} // namespace

TfrmAbout::TfrmAbout(QWidget* owner, void* module) : QDialog(owner) {
    setObjectName("frmAbout");
    setFixedSize(307, 315);
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Both links open through this function object, so replacing it redirects them, and an empty
    // one makes a click do nothing.
    OnOpenUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };

    ProgramIcon = CentredLabel(this, "ProgramIcon");
    ProgramIcon->setFixedSize(32, 32);
    ProductName = CentredLabel(this, "ProductName");
    QFont big = ProductName->font();
    big.setPointSize(18);
    big.setBold(true);
    ProductName->setFont(big);
    ProductName->setStyleSheet("color: navy");
    Version = CentredLabel(this, "Version");
    QFont bold = Version->font();
    bold.setBold(true);
    Version->setFont(bold);
    CompanyLogo = CentredLabel(this, "CompanyLogo");
    Copyright = CentredLabel(this, "Copyright");
    Copyright->setWordWrap(true);
    Copyright->setText("Copyright (c) Lumetra");
    WebSite = CentredLabel(this, "WebSite");
    Email = CentredLabel(this, "Email");
    // A QLabel has no clicked signal, so the dialog watches both labels and turns mouse releases
    // into clicks in eventFilter.
    for (QLabel* link : {WebSite, Email}) {
        link->setStyleSheet("color: blue");
        link->installEventFilter(this);
    }
    Comments = CentredLabel(this, "Comments");
    Comments->setWordWrap(true);
    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ProgramIcon, 0, Qt::AlignHCenter);
    for (QWidget* w :
         {static_cast<QWidget*>(ProductName), static_cast<QWidget*>(Version),
          static_cast<QWidget*>(CompanyLogo), static_cast<QWidget*>(Copyright),
          static_cast<QWidget*>(WebSite), static_cast<QWidget*>(Email), static_cast<QWidget*>(Comments)})
        layout->addWidget(w);
    layout->addWidget(btnOk, 0, Qt::AlignHCenter);

    // The version number is appended to the text of Version further down, so its localized caption
    // has to be in place first.
    TStringResource* strings = &ShellStrings();
    LocalizeControl(this, strings, 23001);
    LocalizeControl(Version, strings, 23002);
    LocalizeControl(btnOk, strings, 1000);

    ProgramIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    // An application without a window icon yields a null pixmap; the style's computer icon takes
    // its place.
    if (ProgramIcon->pixmap().isNull())
        ProgramIcon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));

    TProjectRCVersion version(module);
    const char* text = nullptr;
    if (version.GetFileVersion(&text)) {
        // One number is enough, because minor starts at 0: "7" is shown as 7.0 and "7.12.3" as
        // 7.12. If the text does not start with a number, the caption stays without a version.
        int major = 0, minor = 0;
        if (std::sscanf(text, "%d.%d", &major, &minor) >= 1)
            Version->setText(QStringLiteral("%1 %2.%3").arg(Version->text()).arg(major).arg(minor));
    }
    ProductName->setText(QApplication::applicationDisplayName());
    if (version.GetLegalCopyright(&text))
        Copyright->setText(FromCp1251(text));
    // The hand cursor is set only when there is an address to open. Otherwise the label is hidden,
    // which also takes it out of the layout and out of reach of clicks.
    if (version.GetWebSite(&text)) {
        WebSite->setText(FromCp1251(text));
        WebSite->setCursor(Qt::PointingHandCursor);
    } else {
        WebSite->hide();
    }
    if (version.GetEMail(&text)) {
        Email->setText(FromCp1251(text));
        Email->setCursor(Qt::PointingHandCursor);
    } else {
        Email->hide();
    }
    if (version.GetComments(&text))
        Comments->setText(FromCp1251(text));
}

void TfrmAbout::WebSiteClick() {
    if (OnOpenUrl)
        OnOpenUrl(WebSite->text());
}

// The label holds the bare address, so the scheme is added here for the handler to receive a
// complete URL.
void TfrmAbout::EmailClick() {
    if (OnOpenUrl)
        OnOpenUrl("mailto:" + Email->text());
}

// Escape and the window's close button reach a QDialog through reject, so here they give the same
// result as btnOk.
void TfrmAbout::reject() {
    accept();
}

// The release of any mouse button counts. The event is passed on to the base class and not
// consumed, so the label still handles it.
bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == WebSite)
            WebSiteClick();
        else if (watched == Email)
            EmailClick();
    }
    return QDialog::eventFilter(watched, event);
}

TfrmCloseConfirm::TfrmCloseConfirm(QWidget* owner) : QDialog(owner) {
    setObjectName("frmCloseConfirm");
    setFixedSize(390, 95);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    lblText = CentredLabel(this, "lblText");
    lblText->setWordWrap(true);
    // `result` is captured by value because the click comes long after this helper has returned.
    // done() closes the dialog with that number as its result.
    auto button = [this](const char* name, int result) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        return b;
    };
    btnYes = button("btnYes", 6);
    btnNo = button("btnNo", 7);
    btnNoToAll = button("btnNoToAll", 9);
    btnCancel = button("btnCancel", 2);
    // Pressing Enter therefore normally ends the dialog with 6.
    btnYes->setDefault(true);

    auto* top = new QHBoxLayout;
    top->addWidget(Image1);
    top->addWidget(lblText, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btnYes, btnNo, btnNoToAll, btnCancel})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // SetText localizes the label and the buttons, so it has to run after they are created.
    SetText("", "");
}

// Null arguments count as empty, and both texts are taken as code page 1251. The message is stored
// before lblText is localized, so LocalizeControl meets a label that already holds it.
void TfrmCloseConfirm::SetText(const char* caption, const char* message) {
    setWindowTitle(FromCp1251(caption ? caption : ""));
    lblText->setText(FromCp1251(message ? message : ""));
    TStringResource* strings = &ShellStrings();
    LocalizeControl(lblText, strings, 3502);
    LocalizeControl(btnYes, strings, 1004);
    LocalizeControl(btnCancel, strings, 1001);
    LocalizeControl(btnNo, strings, 1006);
    LocalizeControl(btnNoToAll, strings, 1007);
}

int TfrmCloseConfirm::ShowModal() {
    return UiServices().ExecDialog(*this);
}

// Escape and the window's close button end with 2, the same result as btnCancel, instead of
// QDialog's default of 0.
void TfrmCloseConfirm::reject() {
    done(2);
}

TfrmCloseConfirm* CloseConfirmForm() {
    return g_closeConfirm;
}

// The previous form is neither deleted nor closed, and null clears the registration.
void SetCloseConfirmForm(TfrmCloseConfirm* form) {
    g_closeConfirm = form;
}
