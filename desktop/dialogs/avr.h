#pragma once
// The averaging statistics window of a trace window: how averaging brought the noise level of the
// current trace down (plot against the number of averages on a logarithmic axis, with the ideal 2.5 dB
// per decade), and the trace's dynamic ranges, from the averaging record the instrument stored in the
// trace and from markers L1 and L2 of the display.
#include <QImage>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class TRef;

class TfrmAVR : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 348;
    static constexpr int kClientHeight = 300;
    static constexpr int kBottomHeight = 61;

    QLabel* Image;
    QFrame* panBottom;
    QLabel* lblX;
    QLabel* lblY;
    QLabel* lblDB;
    QLabel* lblDR98;
    QPushButton* btnOk;

    // Made hidden; with a trace the caption and every line are set at once. Positions in km.
    TfrmAVR(QWidget* owner, double l2Km, double l1Km, TRef* trace);

    // Recomputes the lines and redraws the plot; a trace with fewer than 10 points changes nothing.
    void Update(TRef* trace, double l2Km, double l1Km);
    void btnOkClick();

    // The plot as drawn last.
    const QImage& Picture() const { return picture_; }

private:
    QImage picture_;
};
