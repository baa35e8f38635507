#pragma once
// The header information of one trace on four pages (description, device, measurement, analysis) under a
// tab bar at the bottom. The description can be edited (unless the dialog is view-only) and is written on
// OK into the trace and, after one question, into the traces measured with it. The field texts are plain
// functions of the trace.
#include "handheld/kit/dialog.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class CTraceItem;
class QComboBox;
class QTabBar;
class TDistanceUnit;
class TSorData;

namespace hh {

// Local time "dd.mm.yyyy   hh:mm:ss" of a SOR date stamp.
QString FormatDateStamp(int32_t dts);
// The fibre type list's item of a stored FT (item 3 for 654 and 655), -1 for none; and back.
int FibreTypeItem(int ft);
int FibreTypeCode(int item);
// The item whose code equals the stored text upper-cased, -1 for none.
int ConditionItem(const char* stored);
int TraceTypeItem(const char* stored);
extern const std::array<const char*, 3> kConditionCodes;
extern const std::array<const char*, 4> kTraceTypeCodes;
extern const std::array<const char*, 4> kTraceTypeNames;
// Averaging time (tenths of a second) as "%02d:%02d".
QString AveragingTimeText(int tenths);

// What the four pages show of a trace.
struct TTraceInfoTexts {
    QString dateTime, cable, fibre, origin, terminus, op, comment;
    int fibreType = -1, condition = -1, traceType = -1;
    QString maker, model, serial, module, moduleSerial;
    QString exactWavelength, index, range, start, end, resolution, pulse;
    bool byTime = false;
    QString averaging;
    QString averagingLabel; // the caption with the averaging scale the file stores
    bool highResolution = false;
    QString backscatter, lt, rt, et, ct;
};
TTraceInfoTexts ReadTraceInfo(const TSorData& trace, TDistanceUnit* unit);

// The description OK writes; a list without a selection (-1) writes nothing for its field.
struct TTraceDescription {
    QString cable, fibre, origin, terminus, op, comment, moduleSerial;
    int fibreType = -1, condition = -1, traceType = -1;
};
void WriteDescription(TSorData& trace, const TTraceDescription& d);

} // namespace hh

class CTraceInfoDlg : public CCenteredDialog {
public:
    enum : int {
        kTabs = 1132, kHint = 1192, kKeyboard = 1378, kKeyboardEquals = 1425, kKeyboardPicture = 1426,
        kFibreType = 1142, kCondition = 1143, kTraceType = 1144, kDateTime = 1001,
    };
    // The six text fields of the description page and the page templates in tab order.
    static const std::array<int, 6> kTextFields;
    static const std::array<int, 4> kPages;

    CTraceInfoDlg(int viewOnly, QWidget* parent, int count, CTraceItem** traces);

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnKeyboard();

    // Selects a tab as a click on it would; out of range is ignored.
    void SelectTab(int index);
    int CurrentTab() const;
    QWidget* Page(int i) const { return m_pages[static_cast<size_t>(i)]; }
    // A control of any page.
    QWidget* Field(int id) const;

    int m_nKeyboardTarget = 0;
    int m_bViewOnly;
    std::vector<CTraceItem*> m_traces;
    QTabBar* m_tabCtrl = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* AddPage(int templateId);
    void BuildDescription(QWidget* page);
    void BuildReadOnly(QWidget* page, const std::vector<std::pair<int, int>>& rows, const std::vector<const char*>& units);
    void Fill();
    void ShowPage();
    void MoveInPage(int direction);
    void FocusField(QWidget* w);
    hh::TTraceDescription Description() const;

    std::vector<QWidget*> m_pages;
};

// Installs the dialog as the document's and the file dialogs' trace information.
void InstallTraceInfoDlg();
