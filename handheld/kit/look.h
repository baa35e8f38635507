#pragma once
// The handheld's look: Tahoma fonts by pixel height and weight (the installed font stands in when Tahoma
// is missing), and the bitmaps its templates name by number, which are placeholders of our own.
#include <QFont>
#include <QPixmap>
#include <QSize>

namespace hh {

QFont TahomaFont(int pixelHeight, int weight);

// The picture of bitmap `id` at `size`: a framed face with the number, the same for the same id.
QPixmap Bitmap(int id, QSize size);

} // namespace hh
