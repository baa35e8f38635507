#pragma once
// The open-file dialog with a preview pane: a paint box the owner paints a trace into, a description
// and a preview button, both active only while the selected file exists.
#include "platform/ui/canvas.h"

#include <QFileDialog>
#include <QPixmap>

#include <functional>
#include <string>

class QFrame;
class QLabel;
class QToolButton;
class TRef;

// A widget whose paint is done by its owner through a canvas valid during the call.
class TPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TPaintBox(QWidget* parent = nullptr) : QWidget(parent) {}
    std::function<void()> OnPaint;
    // The canvas of the paint in progress, else null.
    TCanvas* Canvas() const { return canvas_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TCanvas* canvas_ = nullptr;
};

using TNotifyEvent = std::function<void(QObject* sender)>;

class TOpenPreviewDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TOpenPreviewDialog(QWidget* parent = nullptr);
    ~TOpenPreviewDialog() override;

    TNotifyEvent OnButtonClick;
    TNotifyEvent OnPaintBoxPaint;
    // The owner's selection handler: it loads the preview trace and sets FileDescription.
    TNotifyEvent OnSelectionChange;
    // Shows the dialog without the preview pane.
    bool OldStyleDialog = false;
    TRef* PreviewRef = nullptr; // kept for the owner
    bool PreviewLoaded = false; // the owner's flag: PreviewRef holds a loaded file

    QPixmap GetButtonGlyph() const;
    void SetButtonGlyph(const QPixmap& glyph);
    bool GetButtonVisible() const;
    void SetButtonVisible(bool visible);
    std::string FileDescription() const; // code page 1251
    void SetFileDescription(const std::string& text);
    bool FileValid() const { return fileValid_; }
    // The file of the last selection change (UTF-8).
    const std::string& FileName() const { return fileName_; }

    // Runs the dialog modally through the UI services; true when a file was chosen.
    bool Execute();
    void DoShow();
    void DoSelectionChange(const QString& path);
    void DoPaintBoxPaint();
    void DoButtonClick();

    QFrame* FPanel;
    QFrame* FPaintBoxPanel;
    TPaintBox* FPaintBox;
    QLabel* FStaticText;
    QToolButton* FButton;

protected:
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool fileValid_ = false;
    std::string fileName_;
    void PlaceButton();
};
