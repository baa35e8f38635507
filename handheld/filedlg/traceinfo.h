#pragma once
// The trace information of the file dialogs in its view-only form: the summary of each trace and "Выход
// = ESC". Stands in for the measurement unit's information dialog until that is built.
#include "handheld/kit/dialog.h"

#include <vector>

class TSorData;

class CTraceInfoDlg : public CCenteredDialog {
public:
    static constexpr int kText = 1132;

    CTraceInfoDlg(int viewOnly, QWidget* parent, std::vector<const TSorData*> traces, QStringList titles);
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;

    int m_bViewOnly;
    std::vector<const TSorData*> m_traces;
    QStringList m_titles;
};
