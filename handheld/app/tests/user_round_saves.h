#pragma once
// Steps of the third and fourth rounds' saving tests: a key to the active window, a trace picked in the
// tree, the saved files' sums. The view files keep a SystemKey of their own that activates no window,
// so they do not include this header.
#include "handheld/app/mainframe.h"
#include "handheld/app/tests/app_fixture.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/bars/bars.h"
#include "handheld/doc/doc.h"

#include <QApplication>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDialog>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>

namespace apptest {

// A key as the windowing system delivers it: to the window it has made active.
inline void SystemKey(CMainFrame* frame, Qt::Key key) {
    QApplication::setActiveWindow(frame);
    QWindow* active = QGuiApplication::focusWindow();
    QTest::keyClick(active ? active : frame->windowHandle(), key);
    Pump();
}

// The trace of the tree's row, picked with the stylus.
inline void TapTrace(CMainFrame* frame, int row) {
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    QTreeWidgetItem* item = tree->topLevelItem(row);
    ASSERT_NE(item, nullptr) << row;
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    Pump();
    ASSERT_EQ(g_pDoc->m_pTraceList->m_nActive, row);
}

inline QByteArray Md5(const std::filesystem::path& file) {
    return QCryptographicHash::hash(QByteArray::fromStdString(Slurp(file)), QCryptographicHash::Md5).toHex();
}

// The .sor files of a folder by name, each with its sum.
inline std::map<std::string, QByteArray> Sums(const std::filesystem::path& folder) {
    std::map<std::string, QByteArray> sums;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".sor") sums[e.path().filename().string()] = Md5(e.path());
    return sums;
}

// The file size limit of this process for as long as it lives: a write past it fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &kept_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = kept_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &kept_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit kept_{};
    void (*previous_)(int) = nullptr;
};

// The next modal dialog shown and handed to `act`, as the user would meet it.
inline void NextDialog(TScriptedUiServices& scripted, std::function<int(QDialog&)> act) {
    scripted.dialogAnswers.push_back([act = std::move(act)](QDialog& d) {
        d.show();
        QApplication::setActiveWindow(&d);
        return act(d);
    });
}

} // namespace apptest
