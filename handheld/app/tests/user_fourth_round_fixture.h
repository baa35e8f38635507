#pragma once
// Lumetra as a user meets it, fourth round, at both screen sizes: the earlier rounds' ground under a suite
// name of its own, instantiated once (user_fourth_round_test.cpp).
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_second_round_fixture.h"

#include <QString>

#include <filesystem>

class CMeasParamsDlg;

namespace apptest {

class UserFourthRound : public UserSecondRound {
protected:
    // Item `text` of the settings window's list `id` chosen with the keys (user_fourth_round_meas_test.cpp).
    void ChooseInSettings(CMeasParamsDlg& d, int id, const QString& text);

    // Each case whose corpus file (its `file`) is present opened and handed to `check` with the number of
    // files opened so far; the number opened in all. A fatal failure in `check` ends the walk there.
    template <class Cases, class Check> int OpenEachCorpusFile(const Cases& cases, Check check) {
        int opened = 0;
        for (const auto& c : cases) {
            const std::filesystem::path path = CorpusFile(c.file);
            if (!std::filesystem::exists(path)) continue;
            ++opened;
            OpenFile(path);
            check(c, opened);
            if (HasFatalFailure()) break;
        }
        return opened;
    }
};

} // namespace apptest
