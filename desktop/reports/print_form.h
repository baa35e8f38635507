#pragma once
// The printed report of one trace: the picture of the visible part of the trace and an overview of
// the whole trace, its parameters and identification, end-to-end and return loss, the view range, and
// the key-event and vendor-event tables. It is never shown itself; it previews, prints or exports its
// report. A report template may rearrange its bands afterwards.
#include "platform/report/report.h"
#include "platform/ui/ui_types.h"

#include <QObject>

#include <string>
#include <vector>

class QPrinter;
class TRef;
class TRefList;
class TSorData;

// What the report takes from the program's settings.
struct TPrintSettings {
    bool printColor = true;
    bool showEventBar = true;
    bool showEventInfo = false;
    TColor eventInfoColor1 = clBlack;
    TColor eventInfoColor2 = clBlack;
};

class TfrmPrint : public QObject {
    Q_OBJECT
public:
    TReport* QuickReport = nullptr;
    TReportBand* PageHeaderBand = nullptr;
    TReportBand* TitleBand = nullptr;
    TReportBand* ColumnHeaderBand = nullptr;
    TReportBand* ColumnBand = nullptr;
    TReportBand* DetailBand = nullptr;
    TReportBand* QRSubDetail = nullptr;
    TReportBand* GroupHeaderBand = nullptr;
    TReportBand* GroupFooterBand = nullptr;
    TReportBand* PageFooterBand = nullptr;

    TReportLabel* lblTitle = nullptr;
    TReportPicture* imgRef = nullptr;
    TReportPicture* imgRefOverview = nullptr;
    TReportLabel* RefMemo1 = nullptr;
    TReportLabel* RefMemo = nullptr;
    TReportLabel* lblEEL = nullptr;
    TReportLabel* lblEELV = nullptr;
    TReportLabel* lblORL = nullptr;
    TReportLabel* lblORLV = nullptr;
    TReportLabel* lblViewAreaX = nullptr;
    TReportLabel* lblViewAreaY = nullptr;
    TReportLabel* lblFooter = nullptr;

    TRef* Ref = nullptr; // not owned
    // The window's other traces, drawn beneath Ref in the graph as the window shows them; not owned.
    std::vector<TRef*> Others;
    TSorData* Data = nullptr;
    TPrintSettings Settings;
    int TablePhase = 1;
    double CumulativeLoss = 0;
    int EvTbl1 = 1;
    int EvTbl2 = 1;
    int RecordCounter = 0;
    int GroupReport = 0;
    // Set while the column header still waits for its page break of the first page.
    bool ColumnHeaderFirstPage = false;

    TfrmPrint(QObject* owner, TRef* ref);

    // The standard content for the display's whole range `value` and visible part `border`.
    void FillReport(const TRect& value, const TRect& border, bool traceColor);
    void PrepareBands();
    // The outputs: the modal preview, the printer, a PDF file carrying the traces of `list`. Preview
    // and print raise std::runtime_error on failure; ExportPdf reports its own failure and returns false.
    void Preview(const std::vector<TPreviewCommand>& commands = {});
    void PrintReport(QPrinter& printer);
    bool ExportPdf(const std::string& fileName, TRefList* list);

    // The label (or memo) called `name`, or null.
    TReportLabel* Label(const char* name) const;
    void FillKeyEventRow(int c);
    void FillVendorEventRow(int c);
    int KeyEventCount() const;
    int VendorEventCount() const;
    bool Landscape() const { return !QuickReport->Portrait; }

private:
    bool portraitMoved_ = false;

    TReportLabel* AddLabel(TReportBand* band, const char* name, double left, double top, double width, int tag);
    void BuildDesign();
    void SetKeyHalf(bool on, int c);
    void SetVendorHalf(bool on, int c);
    void EnableHeadings(const char* const* names, bool on);

    void QuickReportBeforePrint();
    void QuickReportNeedData(bool& more);
    void QRSubDetailNeedData(bool& more);
};
