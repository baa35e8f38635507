#pragma once
// The one-line bar of the full-screen graph: the two-marker results as coloured label and value pairs and
// the marker method list. And the event-table bar, a class of the program that nothing creates.
#include "handheld/bars/dialogbar.h"

class CColorStatic;
class QComboBox;

class CMarkerResultBar : public CDialogBar {
public:
    enum : int { kMethod = 1243 };
    explicit CMarkerResultBar(QWidget* parent);

    CColorStatic *m_stcDistanceValue, *m_stcDistanceLabel, *m_stcAttenuationValue, *m_stcAttenuationLabel,
        *m_stcLossValue, *m_stcLossLabel;
    QComboBox* m_cmbMethod = nullptr;
    QString m_strLossLabel = "dB", m_strLossValue, m_strAttenuationLabel = "dB/km", m_strAttenuationValue,
            m_strDistanceLabel = "B-A,km", m_strDistanceValue;

    // The entry chosen in the method list, -1 for none.
    int GetMethodIndex() const;
    // The six strings into the texts (false) or back (true).
    void DoDataExchange(bool save);
};

class CEventTableBar : public CDialogBar {
public:
    explicit CEventTableBar(QWidget* parent);
};
