#pragma once
// The settings programs' pictures (program icons and the small pictures of their dialogs), drawn in code.
#include <QIcon>
#include <QPixmap>

class QLabel;

namespace panels {

enum class Picture { Keyboard, Delay, Rate, Screen, Clock, Calendar, Globe, Contrast };

QPixmap DrawPicture(Picture p, int size);
QIcon ProgramIcon(Picture p);
// A label that shows the picture scaled to its size.
QLabel* PictureLabel(Picture p);

} // namespace panels
