#pragma once
// The bar that runs the program from the hardware keys alone: eight rings of actions, one ring per tab,
// with the current action in the middle, the next one above it and the previous one below it.
#include "handheld/bars/barview.h"
#include "handheld/bars/dialogbar.h"

#include <QFont>

#include <cstdint>
#include <map>

class CColorStatic;
class COwnerTabCtrl;

class CKeyControlBar : public CDialogBar {
public:
    enum : int {
        kGroups = 1343, kCaption = 1269, kNextText = 1270, kPrevText = 1271, kAction = 1400,
        kNextActionPicture = 1340, kPrevActionPicture = 1339, kPrevGroupPicture = 1341, kNextGroupPicture = 1342,
        kHelpLeft = 1192, kHelpRight = 1409, kClose = 1368,
    };
    static constexpr int kGroupCount = 8;

    explicit CKeyControlBar(QWidget* parent);

    int32_t m_nAction = 0;
    int32_t m_nPrevAction = 0;
    int32_t m_nNextAction = 0;
    int32_t m_nActionCount = 0;
    int32_t m_nGroup = 0;
    uint8_t m_bFullScreenSeen = 0;
    uint8_t m_bFilterOn = 0; // the view's filter command keeps it
    COwnerTabCtrl* m_tabGroups = nullptr;
    CColorStatic* m_stcGroup = nullptr;
    CColorStatic* m_stcPrev = nullptr;
    CColorStatic* m_stcNext = nullptr;
    QFont m_font;
    // The view the actions act on (and through it the document); the frame sets it.
    CBarView* m_pView = nullptr;

    void NextAction();
    void PrevAction();
    void NextGroup();
    void PrevGroup();
    void ExecuteAction();
    // Caption and the three action texts of the current group and action, from the view's full-screen
    // flag, the filter flag and the measurement in progress.
    void UpdateActionTexts();
    void LoadTexts(const char* textSet) override;
    void OnCommand(int id) override;
    void Reserved() {}

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void OnSelChangeGroup(int tab);
    void SelectGroupTab();
    void DocCommand(int id);
    void ViewCommand(int id);
    bool selecting_ = false;
    std::map<QWidget*, QRect> templatePlaces_; // each control's place in the template, in pixels
};
