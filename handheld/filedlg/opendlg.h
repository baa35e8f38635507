#pragma once
// The open-file dialog (template 262): the two storage trees with folders and trace files, a preview of
// the selected trace once the selection has rested for 600 ms, its summary, its information, the disk
// fill and the file manager. On IDOK m_strPath is the chosen trace file.
#include "handheld/filedlg/treepane.h"
#include "handheld/kit/dialog.h"
#include "handheld/kit/layout.h"

#include <memory>

namespace hh {
class CTapAndHold;
}
class CTraceOverviewDlg;
class QLabel;
class QProgressBar;
class QTreeWidget;
class TSorData;

namespace hh {
// The file name of a path without its folder and its ".sor".
QString TraceTitle(const QString& path);
// Reads a trace file of the device; null when it does not load.
std::unique_ptr<TSorData> LoadTraceFile(const QString& devicePath);
// The trace information (view-only) of one trace file, when the path names one.
void ShowTraceFileInformation(const QString& devicePath);
} // namespace hh

class COpenFileDlg : public CCenteredDialog {
public:
    static constexpr int kTree = 1205;
    static constexpr int kPreview = 1262;
    static constexpr int kTitle = 1204;
    static constexpr int kInfo = 1206;
    static constexpr int kInformation = 1207;
    static constexpr int kTabKey = 1348;
    static constexpr int kFillLabel = 1402;
    static constexpr int kFillBar = 1405;
    static constexpr int kFileMenu = 1347;
    static constexpr unsigned kPreviewTimer = 1707;
    static constexpr unsigned kPreviewDelayMs = 600;

    COpenFileDlg(QWidget* parent, const QString& strPath);
    ~COpenFileDlg() override;
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnTimer(unsigned id) override;
    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;

    void ExpandToPath(const QString& path) { m_pane.ExpandToPath(path); }
    void OnInformation();
    // Opens the file menu at a device point; nothing while the no-device item is selected.
    void OnFileMenu(QPoint at, unsigned flags);

    QTreeWidget* m_tree;
    hh::TFileTreePane m_pane;
    // The start path, then the path of the selected item; the chosen file after IDOK.
    QString& m_strPath;
    CTraceOverviewDlg* m_pPreview;
    static bool s_bFilling;

private:
    void OnTreeItemSelected(HTREEITEM item);
    // The file's name over its preview, broken where it can be and in a smaller face where it must: whole.
    void SetTitle(const QString& name);
    void LoadPreview();
    void ShowPreview(const TSorData* trace, const QString& path);

    QProgressBar* m_fillBar;
    QLabel* m_fillLabel;
    CDialogLayout m_layout;
    std::unique_ptr<hh::CTapAndHold> m_hold;
};
