#pragma once
// lumetra_T as a user meets it, eighth round: the common ground of the suite's files, so that every
// file's tests belong to one suite. Each file keeps its own helpers.
#include "desktop/app/tests/main_form_fixture.h"

#include <vector>

class UserEighthRound : public MainFormTest {
protected:
    std::vector<TScriptedUiServices::Call> Boxes() const { return ui.Messages(); }
};
