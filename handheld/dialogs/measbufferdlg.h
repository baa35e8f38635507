#pragma once
// The traces measured during this run of the program (the view's measurement buffer), one title a line
// in the buffer's order; the user picks one to take into the trace list. The dialog only chooses.
#include "handheld/kit/dialog.h"

#include <vector>

class CTraceItem;
class QListWidget;

class CMeasBufferDlg : public CCenteredDialog {
public:
    static constexpr int kList = 1036;
    static constexpr int kGroup = 1356;
    static constexpr int kExtract = 1289;

    // `buffer` is borrowed, in buffer order.
    CMeasBufferDlg(QWidget* parent, const std::vector<CTraceItem*>& buffer);

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    void OnCommand(int id) override;
    bool PreTranslateKey(int vk) override;

    // The picked entry's index in the buffer, valid after IDOK.
    int m_nSelection = 0;
    QListWidget* m_list;

private:
    void OnExtract();

    std::vector<CTraceItem*> m_buffer;
};
