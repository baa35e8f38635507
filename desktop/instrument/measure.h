#pragma once
// The measurement thread: drives the measurement module step by step through the instrument model and
// hands every effect on the windows to the GUI thread (the link indicator, the partial trace while the
// measurement accumulates, the end of the measurement with its analysis, result files and beeps).
// During the automatic set-up it repeats whole passes until the set-up has found its parameters.
#include <QThread>

#include <atomic>
#include <cstdint>

class TInstrumentHost;
class TOTDR;
class TPort;
class TRefBox;
class TfrmChild;

// The link's last system error says the instrument has gone (unplugged, its end closed), not that
// one answer was late or wrong.
bool LinkLost(const TPort* link);

class TMeasure : public QThread {
    Q_OBJECT
public:
    int32_t PassCounter = 0;    // counted passes; passes run while it is 0 or less
    int32_t DisplayCounter = 0; // partial traces shown in this pass
    int32_t RequestedState = 0; // the last status the thread wrote itself: 1, 5 or 6
    TInstrumentHost* MainForm = nullptr;
    TfrmChild* Child = nullptr;
    TOTDR* Model = nullptr;
    int32_t SeriesPos = 0;
    int32_t DoAuto = 0;    // full analysis at the end, else the fibre end only
    int32_t DoFilter = 0;
    int32_t DoBeep = 1;
    int32_t AutoZoom = 0;
    int32_t AutoSetup = 1; // passes of the automatic measurement set-up
    int32_t Restart = 0;   // a running live measurement was switched: keep the view
    TRefBox* OtherView = nullptr;
    int32_t State = 0; // the status word handed to the module; this thread's own

    // The thread does not run until start().
    TMeasure(bool createSuspended, TfrmChild* child, TInstrumentHost* main);

    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }

    void Execute();
    // On the GUI thread.
    void LinkIndicatorOn();
    void ShowProgress();
    void MeasureDone();

protected:
    void run() override { Execute(); }

private:
    // The end of a pass whose step failed: the windows settle, nothing is analysed, saved or greeted.
    // `code`: the failed step's "Code: n" text.
    void MeasureFailed(const char* code);
    void EndPassDisplay();
    void CopyOtherView();
    void KeepViewOnRestart();
    std::atomic<bool> terminated_{false};
};
