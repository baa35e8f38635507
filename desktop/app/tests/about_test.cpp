/*
 * Checks two small dialogs by driving their widgets directly: an about box that shows a link only
 * when the program carries one, and a save question whose answers come back as numbers. The
 * question runs under scripted services, which press a button in the user's place.
 */
#include "desktop/app/about.h"

#include "platform/ui/services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace {

// The test program carries the version strings 2.14.0.3, a copyright, an e-mail and no web site.
TEST(AboutBox, ShowsTheBuildVersionAndOnlyTheLinksItHas) {
    QApplication::setApplicationDisplayName("Lumetra");
    TfrmAbout about;
    EXPECT_EQ(about.Version->text().toStdString(), "Version 2.14");
    EXPECT_EQ(about.windowTitle().toStdString(), "About");
    EXPECT_EQ(about.ProductName->text().toStdString(), "Lumetra");
    EXPECT_EQ(about.Copyright->text().toStdString(), "Copyright test");
    EXPECT_TRUE(about.WebSite->isHidden());
    EXPECT_FALSE(about.Email->isHidden());
    QString opened;
    // Catches the address instead of opening it, so the mailto: that EmailClick puts in front can
    // be checked.
    about.OnOpenUrl = [&opened](const QString& url) { opened = url; };
    about.EmailClick();
    EXPECT_EQ(opened.toStdString(), "mailto:desk@example.org");
    about.reject(); // Escape
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(CloseConfirm, ReturnsTheResultOfEachAnswer) {
    TfrmCloseConfirm form;
    form.SetText("trace.sor", "anything");
    EXPECT_EQ(form.windowTitle().toStdString(), "trace.sor");
    // The label always shows the language's question, whatever the message.
    EXPECT_NE(form.lblText->text().toStdString().find("Data not saved. Save?"), std::string::npos);
    EXPECT_EQ(form.btnNoToAll->text().toStdString(), "No to &All");

    TScriptedUiServices ui;
    TUiServicesScope scope(ui);
    // The empty name stands for closing without a button, which must return the same 2 as
    // btnCancel.
    const std::pair<const char*, int> answers[] = {{"btnYes", 6}, {"btnNo", 7}, {"btnNoToAll", 9}, {"btnCancel", 2}, {"", 2}};
    for (const auto& [button, expected] : answers) {
        // One answer is queued for each ShowModal. The form is reused, so a result left over from
        // the previous pass would fail here.
        ui.dialogAnswers.push_back([button](QDialog& d) {
            if (*button)
                d.findChild<QPushButton*>(button)->click();
            else
                d.reject(); // the close button
            return d.result();
        });
        EXPECT_EQ(form.ShowModal(), expected) << button;
    }
}

} // namespace
