#pragma once
// The batch list printed as a cable's passport or acceptance protocol: a title block with the cable's
// title fields and the instrument settings, a two-sided table of the fibres grouped by optical module
// with their attenuation coefficients, limit and average; then the refractive index per fibre type and
// the signature block. The layout's texts are the fixed Russian texts of the document.
#include "desktop/batch/batch.h"
#include "platform/report/report.h"

#include <QObject>

#include <string>

class TfrmPrintR : public QObject {
    Q_OBJECT
public:
    TCompositeReport* QCReport = nullptr;
    TReport* QCDetail1 = nullptr;
    TReport* QCDetail2 = nullptr;

    // QCDetail1's bands and the labels the program fills.
    TReportBand *TitleBand1 = nullptr, *ColumnHeaderBand1 = nullptr, *DetailBand1 = nullptr,
                *SummaryBand1 = nullptr;
    TReportPicture* imgLogo = nullptr;
    TReportLabel* lblLocation = nullptr;
    TReportLabel* lblMainTitle = nullptr;
    TReportLabel* lblTitle[7] = {};
    TReportLabel *lblLmax = nullptr, *lblWaveLength = nullptr, *lblPulseWidth = nullptr, *lblOMID = nullptr,
                 *lblOMSN = nullptr;
    // Per half (0 left, 1 right): module number, module colour, fibre type, fibre number, fibre colour,
    // attenuation coefficient.
    TReportLabel* lblRow[2][6] = {};
    TReportLabel *lblLimdDbKm = nullptr, *lblDbKmAver = nullptr;
    // QCDetail2's.
    TReportBand *TitleBand2 = nullptr, *ColumnHeaderBand2 = nullptr, *DetailBand2 = nullptr,
                *SummaryBand2 = nullptr;
    TReportLabel *lblOF = nullptr, *lblRI = nullptr, *lblLengthNorm = nullptr;

    // Record state of the two reports.
    TBatchDataList Details;    // the batch list's entries in list order
    TBatchDataList FibreTypes; // the same, by fibre type
    int LeftStart = 0, LeftRow = 0, RightStart = -1, RightRow = 0;
    bool LeftDone = false, RightDone = false;
    bool FirstFibreRow = true;
    int FibreCursor = -1;

    TfrmPrintR(QObject* owner, TBatchDataList& list);

    // The record suppliers of the two reports.
    void QCDetail1NeedData(bool& more);
    void QCDetail2NeedData(bool& more);
    // The label called `name` in either report, or null.
    TReportLabel* Label(const char* name) const;

private:
    TBatchDataList& list_;
    std::vector<int> groupOf_; // module group number of each detail entry

    void BuildDesign();
    void SetModeTitle();
    void FillTitle();
    void PrepareGroups();
    void ResetDetailRows();
    int GroupEnd(int index) const;
    // Start of the next module group of that parity after the group holding `index`; -1 at the end.
    int NextGroupStart(int index, int parity) const;
    // One half of a table row from its module; false when the module has no more rows (labels emptied).
    bool FillHalf(int half, int start, int& row);
};

// Two texts are the same module or fibre type: equal ignoring letter case and surrounding blanks.
bool SameBatchText(const std::string& a, const std::string& b);
// The attenuation coefficient of a trace for the protocol: that of its third key event, dB/km; false
// when the trace has 2 or fewer key events.
bool BatchAttenuation(const TRef& ref, double& dbKm);
