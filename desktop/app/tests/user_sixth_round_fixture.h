#pragma once
// lumetra_T as a user meets it, sixth round: the common ground of the suite's files. Each file keeps its
// own helpers; this class is shared so that every file's tests belong to one suite.
#include "desktop/app/tests/main_form_fixture.h"

#include "desktop/child/child.h"

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

class UserSixthRound : public MainFormTest {
protected:
    std::vector<TScriptedUiServices::Call> Boxes() const { return ui.Messages(); }
    // A picture of a window in the build folder, to be looked at.
    static void Picture(QWidget& w, const char* name) {
        EXPECT_TRUE(w.grab().save(QStringLiteral(LUMETRA_APP_OUTPUT_DIR "/") + QString::fromLatin1(name)));
    }
};
