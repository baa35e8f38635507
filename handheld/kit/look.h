#pragma once
// The handheld's look: Tahoma fonts by pixel height and weight (the installed font stands in when Tahoma
// is missing), and the pictures its templates name by number, drawn from SVG files of the program's
// resources (generic actions from the installed icon theme, the instrument's own pictures ours).
#include <QFont>
#include <QPixmap>
#include <QSize>

class QListWidget;

namespace hh {

QFont TahomaFont(int pixelHeight, int weight);

// What a numbered picture shows.
struct TPicture {
    int id;
    const char* file;    // resource path of the SVG
    const char* caption; // a short word beside the picture on a wide button; null: none
    bool button;         // drawn on a button face
    bool pressed;        // the pressed or selected look of its button
};
// The picture of number `id`; null for a number the program does not know.
const TPicture* FindPicture(int id);

// The picture of number `id` at `size`. A number without a picture gives a plain face, never the number.
QPixmap Bitmap(int id, QSize size);

// A settings page's list: fixed 32-pixel icons with their names under them, wrapped into rows, one chosen
// at a time, no scroll bars (the page shows every entry).
QListWidget* NewSettingsList();

} // namespace hh
