#pragma once
// Sizes of texts that the message dialogs wrap to the screen, measured by a replaceable measurer so that
// the layout is checked with fixed metrics while the program measures with the dialog's font.
#include <QString>
#include <QSize>
#include <QStringList>

class QFont;

namespace hh {

class TTextMeasurer {
public:
    virtual ~TTextMeasurer() = default;
    // The extent of the text on one line (a line feed counts as a character, as the device measures).
    virtual QSize Extent(const QString& text) const = 0;
};

// Measures with a font.
class TFontMeasurer : public TTextMeasurer {
public:
    explicit TFontMeasurer(const QFont& font);
    ~TFontMeasurer() override;
    QSize Extent(const QString& text) const override;

private:
    struct Impl;
    Impl* impl_;
};

// Every character `charWidth` wide, every line `lineHeight` high.
class TFixedMeasurer : public TTextMeasurer {
public:
    TFixedMeasurer(int charWidth, int lineHeight) : cw_(charWidth), ch_(lineHeight) {}
    QSize Extent(const QString& text) const override { return QSize(cw_ * static_cast<int>(text.size()), ch_); }

private:
    int cw_, ch_;
};

// A measurer the dialogs use instead of their font's (tests); null: the font's.
void SetTextMeasurerOverride(const TTextMeasurer* measurer);
const TTextMeasurer* TextMeasurerOverride();

// The size a text takes when wrapped at blanks to two thirds of the screen width: a word that does not
// fit starts a new line, only a first word wider than the limit widens it. Each line feed of the text
// adds a line. One line: the extent of the whole text; several: the (possibly widened) limit by the line
// height times the lines. 10 pixels are added to the width.
QSize WrappedTextSize(const QString& text, const TTextMeasurer& measurer, int screenWidth);

// The lines of a text wrapped to `width` pixels, every character kept: broken at blanks; a word wider than
// the line (a long file name) is broken after the last '-', '_', '.' or '\\' of it that fits, else after
// its last character that fits. Line feeds of the text start new lines.
QStringList BreakLines(const QString& text, const TTextMeasurer& measurer, int width);

} // namespace hh
