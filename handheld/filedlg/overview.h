#pragma once
// The trace picture of the file dialogs: one whole trace drawn as a thumbnail into a picture the size
// of the pane, at most two line segments per pixel column from every fifth point, and shown. Stands in
// for the trace view's overview window in its file-dialog form until the view provides it.
#include "platform/ui/ui_types.h"

#include <QImage>
#include <QWidget>

class TSorData;

class CTraceOverviewDlg : public QWidget {
public:
    explicit CTraceOverviewDlg(QWidget* parent);

    // Builds the picture when missing and clears it to the background.
    void Redraw();
    // Draws the whole of `trace` in `color`; nothing for a trace without points or without a level
    // range (the previous picture stays).
    void DrawTraces(const TSorData* trace, TColor color);
    const QImage& Picture() const { return m_picture; }
    // The document's inverted background: black picture, colours inverted per channel.
    bool m_bInverted = false;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void Build();
    QImage m_picture;
};
