/*
 * Builds the kit's fonts, its numbered pictures and its settings lists. Bitmap drives the drawing:
 * it looks the number up in a constant table through FindPicture, fills a new pixmap, paints a
 * button face where one is due and lays the SVG over it, with a caption when the button is wide
 * enough. The only data its functions share is that table, and nothing is cached, so each call of
 * Bitmap loads and renders its SVG again. Fonts and pixmaps need the GUI application object, so
 * call these functions only after it exists.
 */
#include "handheld/kit/look.h"

#include <QColor>
#include <QFontMetrics>
#include <QListWidget>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <iterator>

namespace hh {

// The weight is cast to QFont::Weight unchecked, so callers must pass a number of Qt's own scale,
// such as QFont::Bold or 700. The family list is tried in order, and the first family installed is
// used.
QFont TahomaFont(int pixelHeight, int weight) {
    QFont f(QStringLiteral("Tahoma"));
    // Tahoma is narrow: a condensed face keeps texts within the templates where it is missing.
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow")});
    // The size is in pixels, not points, so the text keeps its proportion to pixel-sized controls
    // whatever the screen's resolution in dots per inch.
    f.setPixelSize(pixelHeight);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

namespace {

// The compiler joins these prefixes to the file name that follows, which keeps each path one
// constant literal. In the table, a button's two looks usually name the same SVG and differ only
// in the last flag, so the pressed look comes from Bitmap and not from a second drawing. The order
// of entries does not matter to the search, but of two entries with one number only the first
// would be found.
#define OWN ":/pictures/own/"
#define THEME ":/pictures/theme/"

// Buttons come in pairs: the normal look, then the pressed (or selected) one.
constexpr TPicture kPictures[] = {
    // control panel: files
    {182, THEME "document-save.svg", "Сохранить", true, false}, {183, THEME "document-save.svg", "Сохранить", true, true},
    {324, THEME "document-open.svg", "Открыть", true, false}, {323, THEME "document-open.svg", "Открыть", true, true},
    {218, THEME "list-add.svg", "Добавить", true, false}, {217, THEME "list-add.svg", "Добавить", true, true},
    {224, THEME "document-save-as.svg", "Как...", true, false}, {223, THEME "document-save-as.svg", "Как...", true, true},
    {226, THEME "application-exit.svg", "Выход", true, false}, {225, THEME "application-exit.svg", "Выход", true, true},
    {269, OWN "expand.svg", nullptr, true, false}, {270, OWN "expand.svg", nullptr, true, true},
    // measurement
    {222, OWN "measure.svg", "Пуск", true, false}, {221, OWN "measure.svg", "Пуск", true, true},
    {271, OWN "stop.svg", "Стоп", true, false}, {280, OWN "stop.svg", "Стоп", true, true},
    {349, OWN "stop.svg", "Стоп", true, true},
    {279, OWN "averaging.svg", "Усредн.", true, false}, {278, OWN "averaging.svg", "Усредн.", true, true},
    {273, OWN "live.svg", "Реал.", true, false}, {272, OWN "live.svg", "Реал.", true, true},
    {275, THEME "configure.svg", "Парам.", true, false}, {274, THEME "configure.svg", "Парам.", true, true},
    {335, OWN "buffer.svg", "Буфер", true, false}, {336, OWN "buffer.svg", "Буфер", true, true},
    // marker methods
    {347, OWN "markers.svg", "Маркеры", true, false}, {346, OWN "markers.svg", "Маркеры", true, true},
    {213, OWN "twopoint.svg", "2PT", true, false}, {211, OWN "twopoint.svg", "2PT", true, true},
    {228, OWN "lsa.svg", "LSA", true, false}, {227, OWN "lsa.svg", "LSA", true, true},
    {233, OWN "splice.svg", "Сварка", true, false}, {232, OWN "splice.svg", "Сварка", true, true},
    {220, OWN "reflectance.svg", "Отраж.", true, false}, {219, OWN "reflectance.svg", "Отраж.", true, true},
    {230, OWN "orl.svg", "ORL", true, false}, {229, OWN "orl.svg", "ORL", true, true},
    // keys, arrows and zoom
    {294, OWN "keymode.svg", nullptr, true, false},
    {290, OWN "fullscreen.svg", nullptr, true, false}, {7003, OWN "fullscreen.svg", nullptr, true, true},
    {291, OWN "normalscreen.svg", nullptr, true, false}, {7002, OWN "normalscreen.svg", nullptr, true, true},
    {329, OWN "arrowpad.svg", nullptr, false, false},
    {300, OWN "arrow-down.svg", nullptr, true, false}, {301, OWN "arrow-up.svg", nullptr, true, false},
    {302, OWN "arrow-right.svg", nullptr, true, false}, {303, OWN "arrow-left.svg", nullptr, true, false},
    {181, THEME "zoom-in.svg", nullptr, true, false}, {179, THEME "zoom-in.svg", nullptr, true, true},
    {235, THEME "zoom-out.svg", nullptr, true, false}, {234, THEME "zoom-out.svg", nullptr, true, true},
    {173, OWN "event-table.svg", nullptr, true, false},
    // status, trees and settings programs
    {361, OWN "battery-5.svg", nullptr, false, false}, {362, OWN "battery-4.svg", nullptr, false, false},
    {363, OWN "battery-3.svg", nullptr, false, false}, {364, OWN "battery-2.svg", nullptr, false, false},
    {365, OWN "battery-1.svg", nullptr, false, false}, {366, OWN "battery-0.svg", nullptr, false, false},
    {367, OWN "battery-mains.svg", nullptr, false, false},
    {265, THEME "drive-harddisk.svg", nullptr, false, false}, {264, THEME "folder.svg", nullptr, false, false},
    {266, OWN "trace-file.svg", nullptr, false, false}, {406, THEME "drive-removable-media-usb.svg", nullptr, false, false},
    {369, OWN "no-device.svg", nullptr, false, false},
    {354, THEME "preferences-desktop-keyboard.svg", nullptr, false, false},
    {356, THEME "preferences-desktop-display.svg", nullptr, false, false},
    {357, THEME "preferences-desktop-touchscreen.svg", nullptr, false, false},
    {353, THEME "preferences-system-time.svg", nullptr, false, false},
    {359, THEME "brightness-high.svg", nullptr, false, false},
    {150, THEME "preferences-system-network-ethernet.svg", nullptr, false, false},
    // The event strip's marks by kind, on the white and on the inverted (black) graph.
    {189, OWN "event-reflective.svg", nullptr, false, false}, {190, OWN "event-gain.svg", nullptr, false, false},
    {191, OWN "event-loss.svg", nullptr, false, false}, {192, OWN "event-section-start.svg", nullptr, false, false},
    {193, OWN "event-section-end.svg", nullptr, false, false}, {194, OWN "event-end.svg", nullptr, false, false},
    {195, OWN "event-end-reflective.svg", nullptr, false, false}, {196, OWN "event-end-open.svg", nullptr, false, false},
    {370, OWN "event-reflective-inverted.svg", nullptr, false, false}, {371, OWN "event-gain-inverted.svg", nullptr, false, false},
    {372, OWN "event-loss-inverted.svg", nullptr, false, false}, {373, OWN "event-section-start-inverted.svg", nullptr, false, false},
    {374, OWN "event-section-end-inverted.svg", nullptr, false, false}, {375, OWN "event-end-inverted.svg", nullptr, false, false},
    {376, OWN "event-end-reflective-inverted.svg", nullptr, false, false}, {377, OWN "event-end-open-inverted.svg", nullptr, false, false},
};

#undef OWN
#undef THEME

// The edge colours make the relief: white at the top and left with dark grey at the bottom and
// right looks raised, and the pressed face swaps the two.
void DrawFace(QPainter& p, const QRect& r, bool pressed) {
    const QColor face = pressed ? QColor(200, 214, 236) : QColor(236, 236, 236);
    p.fillRect(r, face);
    // QRect counts its last pixel in, so a 50 x 20 face has its right at 49 and its bottom at 19;
    // the edge lines are drawn at 48 and 18.
    const QRect outer = r.adjusted(0, 0, -1, -1);
    p.setPen(pressed ? QColor(64, 64, 64) : QColor(255, 255, 255));
    p.drawLine(outer.topLeft(), outer.topRight());
    p.drawLine(outer.topLeft(), outer.bottomLeft());
    p.setPen(pressed ? QColor(255, 255, 255) : QColor(64, 64, 64));
    p.drawLine(outer.bottomLeft(), outer.bottomRight());
    p.drawLine(outer.topRight(), outer.bottomRight());
}

// A file that is missing or is not valid SVG draws nothing, so the button keeps its bare face and
// an icon stays transparent.
void DrawSvg(QPainter& p, const char* file, const QRectF& box) {
    QSvgRenderer svg(QString::fromUtf8(file));
    if (!svg.isValid()) return;
    // Kept square-ish as drawn, centred in the box.
    QSizeF s = svg.defaultSize();
    // An SVG without a size of its own is treated as square; an empty size has no proportions to
    // scale by.
    if (s.isEmpty()) s = QSizeF(1, 1);
    // The picture grows or shrinks until it touches the box in one direction: a 24 x 24 drawing in
    // a 44 x 14 box becomes 14 x 14 and is centred, with 15 free at each side.
    s.scale(box.size(), Qt::KeepAspectRatio);
    svg.render(&p, QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s));
}

} // namespace

// A linear search over a short table. The pointer returned leads into static data, so it stays
// valid for the whole run and must not be deleted.
const TPicture* FindPicture(int id) {
    const auto it = std::find_if(std::begin(kPictures), std::end(kPictures), [id](const TPicture& p) { return p.id == id; });
    return it == std::end(kPictures) ? nullptr : it;
}

// An empty or invalid size falls back to 16 x 16, since a painter cannot draw on a null pixmap.
QPixmap Bitmap(int id, QSize size) {
    QPixmap pixmap(size.isValid() && !size.isEmpty() ? size : QSize(16, 16));
    const TPicture* picture = FindPicture(id);
    // A button's picture covers the button; an icon keeps what lies under it.
    const bool face = !picture || picture->button;
    // A new QPixmap holds undefined pixels, so it has to be filled before anything is drawn, with
    // transparency too.
    pixmap.fill(face ? QColor(236, 236, 236) : QColor(Qt::transparent));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = pixmap.rect();
    if (face) DrawFace(p, r, picture && picture->pressed);
    // An unknown number ends here with the raised face alone; the code below may rely on a table
    // entry.
    if (!picture) return pixmap;
    // Three pixels on each side keep the picture and the caption clear of the face's edge lines.
    // Icons have no face and use the whole pixmap.
    const int inset = picture->button ? 3 : 0;
    const QRect inner = r.adjusted(inset, inset, -inset, -inset);
    // The content of a pressed button moves one pixel right and down, which with the swapped edges
    // makes it look pushed in.
    const int offset = picture->pressed ? 1 : 0;
    // A wide button with a caption: the picture at the left, the word beside it when it fits.
    if (picture->caption && inner.width() >= 2 * inner.height()) {
        // For an 80 x 26 button the inner area is 74 x 20. As 74 is at least 2 x 20, the picture
        // gets a 20 x 20 square at the left, and the caption starts 3 pixels after it with 51
        // pixels of width.
        const QRect icon(inner.left() + offset, inner.top() + offset, inner.height(), inner.height());
        const QRect text = inner.adjusted(inner.height() + 3, 0, 0, 0);
        const QString caption = QString::fromUtf8(picture->caption);
        // The caption starts at two thirds of the inner height, at most 14 pixels (a height of 20
        // gives 13), and is then reduced a pixel at a time, but not below 8.
        QFont f = TahomaFont(std::min(14, inner.height() * 2 / 3), QFont::Bold);
        while (f.pixelSize() > 8 && QFontMetrics(f).horizontalAdvance(caption) > text.width()) f.setPixelSize(f.pixelSize() - 1);
        // The loop can also stop at the smallest size with the word still too wide. The caption is
        // then left out and the picture is drawn alone, centred on the button, by the code after
        // this block.
        if (QFontMetrics(f).horizontalAdvance(caption) <= text.width()) {
            DrawSvg(p, picture->file, icon);
            p.setFont(f);
            p.setPen(QColor(0, 0, 0));
            p.drawText(text.translated(offset, offset), Qt::AlignLeft | Qt::AlignVCenter, caption);
            return pixmap;
        }
    }
    DrawSvg(p, picture->file, QRectF(inner).translated(offset, offset));
    return pixmap;
}

// The list is made without a parent, so the caller owns it until it is put into a parent widget or
// a layout.
QListWidget* NewSettingsList() {
    auto* list = new QListWidget();
    list->setViewMode(QListView::IconMode);
    // Icon mode by itself lets the user drag the icons about; static movement pins them to their
    // places.
    list->setMovement(QListView::Static);
    // The rows are laid out again at each resize; Qt's default would keep the first arrangement.
    list->setResizeMode(QListView::Adjust);
    list->setWrapping(true);
    list->setWordWrap(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setIconSize(QSize(32, 32));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return list;
}

} // namespace hh
