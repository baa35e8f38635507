#pragma once
// The twelve colours of the trace display, kept in section [colors] of "ref_user.ini", and the
// dialog in which the user changes them.
#include "platform/ui/ui_types.h"

#include <QDialog>

#include <cstdint>

class QLabel;
class QListWidget;
class QPushButton;
class TCanvas;

class TTraceColors {
public:
    static constexpr int kCount = 12;
    // The language strings naming each colour in the dialog.
    static const int32_t kNameIds[kCount];
    static const TColor kDefaults[kCount];

    TColor Colors[kCount];

    TTraceColors() { SetDefault(); }
    void SetDefault();
    void Assign(const TTraceColors& source);
    // Keys that are absent, empty or hold fewer than three numbers leave their colour unchanged.
    void Load();
    // Writes [colors], keeping the rest of the file; the result of the write is returned, not shown.
    int Save();
};

class TfrmSetupColors : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1043;

    TTraceColors Colors;
    QListWidget* lbxColors;
    QLabel* lblElements;
    QPushButton* btnChange;
    QPushButton* btnReset;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    explicit TfrmSetupColors(QWidget* owner = nullptr);

    void ApplyStringResources();
    // Copies the table's colours into the list items.
    void FormShow();
    // Paints one list item: background, colour swatch, text.
    void lbxColorsDrawItem(TCanvas& canvas, int index, const TRect& rect, bool selected);
    void Change();
    void Reset();
    void Ok();
    void reject() override; // Escape and the close command give the cancel result

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
