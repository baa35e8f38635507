#pragma once
// The instrument's screen and keys on this system. The screen is a configured size (640 x 480 unless
// LUMETRA_SCREEN, e.g. "800x480", or the program says otherwise), never the host's monitor; its (0, 0)
// lies at an origin on the host's desktop that the main window sets. Dialog templates are given in dialog
// units, turned into pixels by one fixed pair of factors. The hardware keys arrive as PC keys and are
// handled under the instrument's virtual-key codes.
#include "platform/ui/ui_types.h"

#include <QPoint>

// Virtual-key codes of the keys the handheld program handles.
constexpr int VK_BACK = 8;
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_SHIFT = 16;
constexpr int VK_ESCAPE = 27;
constexpr int VK_SPACE = 32;
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;
constexpr int VK_DELETE = 46;
constexpr int VK_F2 = 0x71;  // SAVE
constexpr int VK_F11 = 0x7A; // SETUP
constexpr int VK_F12 = 0x7B; // MEASURE

namespace hh {

// The virtual-key code of a Qt key (Qt::Key), 0 for keys the instrument does not have.
int VirtualKeyFromQt(int qtKey);

int ScreenWidth();
int ScreenHeight();
void SetScreenSize(int width, int height);
// Reads "<width>x<height>"; false (and nothing changed) for anything else.
bool SetScreenSizeText(const char* text);

// Host position of the screen's (0, 0).
QPoint ScreenOrigin();
void SetScreenOrigin(QPoint origin);

// Dialog units to pixels.
struct TDialogUnits {
    double x = 1.24;  // pixels per horizontal dialog unit
    double y = 1.375; // pixels per vertical dialog unit
};
TDialogUnits DialogUnits();
int DluToPixelsX(int dlu);
int DluToPixelsY(int dlu);
// A template rectangle (x, y, width, height in dialog units) in pixels.
TRect DluRect(int x, int y, int cx, int cy);

} // namespace hh
