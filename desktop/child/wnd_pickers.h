#pragma once
// Two small pickers over the open trace windows: the window list (choose a window to bring to the
// front) and the paste picker of a trace window (tick another window's trace to paste it into this
// window, untick it to remove it again). File names are shortened to the list's width, keeping the
// file name itself.
#include <QDialog>

#include <vector>

class QFontMetrics;
class QListWidget;
class QListWidgetItem;
class TChildHost;
class TfrmChild;

// A path shortened to `width` pixels: the folder part gives way first ("/home/…/trace.sor"), the file
// name only when it alone does not fit.
QString ShortenPath(const QString& path, const QFontMetrics& metrics, int width);

class TfrmWndList : public QDialog {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 18;
    QListWidget* lbxWindows = nullptr;

    // One item per window (the file name of its current trace), sorted by text.
    TfrmWndList(QWidget* owner, const std::vector<TfrmChild*>& windows);
    // The window of the selected item, or null.
    TfrmChild* SelectedWindow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CloseBySelection();
};

class TfrmWndPast : public QDialog {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 18;
    static constexpr const char* kIndent = "     ";
    QListWidget* lbxWindows = nullptr;

    // The other windows of the owner's kind (temperature or not) from the host, each followed by its
    // further file traces; the owner's own traces are ticked.
    explicit TfrmWndPast(TfrmChild& owner);

    // A tick switched: paste the item's trace into the owner, or delete it from the owner.
    void lbxWindowsClickCheck(QListWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TfrmChild& owner_;
    bool filling_ = false;

    void Fill();
    void SetChecked(QListWidgetItem* item, bool on);
};
