#pragma once
// Lumetra as a user meets it, seventh round, at both screen sizes: the earlier rounds' ground under a suite
// name of its own, instantiated once (user_seventh_round_test.cpp).
#include "handheld/app/tests/user_sixth_round_fixture.h"
#include "handheld/kit/msgdialogs.h"
#include "platform/ui/services.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace apptest {

class UserSeventhRound : public UserSixthRound {};

// What the user is shown while it lives: the start's box and other boxes, the notices, each OK'd.
struct Told {
    TScriptedUiServices& scripted;
    std::vector<QString> boxes, notices, all; // all: both, in the order shown
    explicit Told(TScriptedUiServices& s) : scripted(s) {
        scripted.otherDialogs = [this](QDialog& d) {
            if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) notices.push_back(n->m_strText), all.push_back(n->m_strText);
            else if (auto* m = dynamic_cast<CMessageDlg*>(&d)) boxes.push_back(m->m_strText), all.push_back(m->m_strText);
            else ++scripted.unexpected;
            return int(IDOK);
        };
    }
    ~Told() { scripted.otherDialogs = nullptr; }
    Told(const Told&) = delete;
    Told& operator=(const Told&) = delete;
    static QString Joined(const std::vector<QString>& v) {
        return QStringList(v.begin(), v.end()).join(QStringLiteral("\n---\n"));
    }
    QString Boxes() const { return Joined(boxes); }
    QString All() const { return Joined(all); }
};

} // namespace apptest
