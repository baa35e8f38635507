/*
 * Answers from one process-wide record of the screen's size and origin, and turns Qt keys and
 * dialog units into the instrument's codes and pixels. The record is built at the first call that
 * needs it, taking its size from the environment when that parses; later setter calls overwrite
 * it. A size with a zero or negative side is never stored.
 */
#include "handheld/kit/screen.h"

#include <Qt>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace hh {

namespace {

struct Screen {
    int width = 640;
    int height = 480;
    QPoint origin;
    Screen() {
        const char* env = std::getenv("LUMETRA_SCREEN");
        int w = 0, h = 0;
        char tail = 0;
        // The %c catches trailing text: "800x480" fills two fields and is taken, "800x480a" fills
        // three and "800x" one, so both leave the default.
        if (env && std::sscanf(env, "%dx%d%c", &w, &h, &tail) == 2 && w > 0 && h > 0) width = w, height = h;
    }
};

Screen& TheScreen() {
    static Screen s;
    return s;
}

} // namespace

int VirtualKeyFromQt(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_F2: return VK_F2;
    case Qt::Key_F11: return VK_F11;
    case Qt::Key_F12: return VK_F12;
    default: break;
    }
    // Digits and letters are consecutive in Qt, and their virtual-key codes equal the ASCII
    // characters.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
    return 0;
}

int ScreenWidth() { return TheScreen().width; }
int ScreenHeight() { return TheScreen().height; }

void SetScreenSize(int width, int height) {
    if (width > 0 && height > 0) TheScreen().width = width, TheScreen().height = height;
}

bool SetScreenSizeText(const char* text) {
    int w = 0, h = 0;
    char tail = 0;
    if (!text || std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0) return false;
    SetScreenSize(w, h);
    return true;
}

QPoint ScreenOrigin() { return TheScreen().origin; }
void SetScreenOrigin(QPoint origin) { TheScreen().origin = origin; }

TDialogUnits DialogUnits() { return {}; }

int DluToPixelsX(int dlu) { return static_cast<int>(std::lround(dlu * DialogUnits().x)); }
int DluToPixelsY(int dlu) { return static_cast<int>(std::lround(dlu * DialogUnits().y)); }

TRect DluRect(int x, int y, int cx, int cy) {
    const int left = DluToPixelsX(x), top = DluToPixelsY(y);
    // Width and height are rounded apart from the position, so equal controls stay equal wherever
    // they lie. (10, 8, 50, 14) gives left 12, top 11, then 12 + 62 = 74 and 11 + 19 = 30.
    return TRect(left, top, left + DluToPixelsX(cx), top + DluToPixelsY(cy));
}

} // namespace hh
