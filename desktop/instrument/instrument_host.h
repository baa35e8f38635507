#pragma once
// What the instrument control needs of the program's main window: the flags the worker threads share
// with it, its instrument model and thresholds, and the commands the dialogs call back into.
#include <atomic>
#include <cstdint>

class QWidget;
class TLenUnit;
class TOTDR;
class TQProgressBar;
class TSorData;
class TTH;
class TfrmProgress;

class TInstrumentHost {
public:
    // Written by one side and read by the other without a lock: atomics, so that a reader on another
    // thread sees each value whole and in order.
    std::atomic<bool> Connected{false}; // an instrument is connected and identified
    std::atomic<bool> Measuring{false}; // a measurement thread runs (written by that thread)
    std::atomic<int32_t> FiberFree{1};  // 0 while the power meter sees light above the unit's limit

    virtual ~TInstrumentHost() = default;

    // The current instrument model; null when none exists.
    virtual TOTDR* Instrument() = 0;
    virtual TTH* AnalysisThresholds() = 0;
    // Refreshes the measurement parameters shown (0 start, 1 after a connection, 2 after a setup dialog).
    virtual void ShowMeasParameters(int32_t reload) = 0;
    // The connection window's notice that the instrument is ready; handled later on the GUI thread.
    virtual void PostDeviceReady() = 0;
    // Stops the power meter and a running measurement; 1.
    virtual int32_t ReleaseDevice() = 0;
    // Connects the instrument anew; true when connected.
    virtual bool ConnectDevice() = 0;
    // The device text of the status bar (code page 1251; empty clears it).
    virtual void SetDeviceText(const char* text) = 0;
    // Owner of the instrument windows and dialogs.
    virtual QWidget* HostWindow() = 0;

    // The distance unit of the dialogs (null: kilometres).
    virtual TLenUnit* DistanceUnit() { return nullptr; }

    // What the measurement thread uses of the main window (GUI thread unless said otherwise).
    virtual bool SpreadsheetExportOn() { return false; } // read by the measurement thread
    virtual bool AutoModeOn() { return false; }          // /AUTO: the program ends after its measurement
    virtual bool CorrectZeroOn() { return false; }
    virtual TQProgressBar* MeasProgressBar() { return nullptr; }
    virtual void ShowBusy(bool on) { (void)on; }
    virtual TfrmProgress* ProgressWindow() { return nullptr; }
    virtual void StartPowerMeter() {}
    // The instrument has gone (unplugged, its end closed): nothing is connected until a reconnection.
    virtual void InstrumentLost() { Connected = false; }
    // A failed pass ends its wavelength series.
    virtual void EndSeries() {}
    // Moves a finished series on to its next wavelength; true when a further measurement was started.
    virtual bool MeasNextWavelength(bool thermoPlus) {
        (void)thermoPlus;
        return false;
    }
    // The automatic measurement set-up: the fibre connection check of a set-up trace and the set-up step
    // (0 finished). Without an automatic set-up the connection counts as good and the set-up as done.
    virtual bool CheckFiberConnection(TSorData* trace) {
        (void)trace;
        return true;
    }
    virtual int AutoSetup(TSorData* trace, int step) {
        (void)trace;
        (void)step;
        return 0;
    }
    // The spreadsheet export of the last measured trace.
    virtual void ExportMeasurement(TSorData* trace, const char* path) {
        (void)trace;
        (void)path;
    }
    // Exit statuses of an unattended (/AUTO) run besides 0 (measured and saved).
    static constexpr int32_t kAutoMeasurementFailed = 1;
    static constexpr int32_t kAutoNoInstrument = 3;
    static constexpr int32_t kAutoNotSaved = 4;
    // /AUTO: the program's one measurement has ended; it ends with `status` (0 saved), and with `reason`
    // in its log when it failed.
    virtual void EndAutoMode(int32_t status, const char* reason) {
        (void)status;
        (void)reason;
    }
};
