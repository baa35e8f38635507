#include "handheld/kit/textlayout.h"

#include <QFont>
#include <QFontMetrics>
#include <QStringList>

namespace hh {

struct TFontMeasurer::Impl {
    QFontMetrics metrics;
};

TFontMeasurer::TFontMeasurer(const QFont& font) : impl_(new Impl{QFontMetrics(font)}) {}
TFontMeasurer::~TFontMeasurer() { delete impl_; }

QSize TFontMeasurer::Extent(const QString& text) const {
    return QSize(impl_->metrics.horizontalAdvance(text), impl_->metrics.height());
}

namespace {
const TTextMeasurer* gOverride = nullptr;
}

void SetTextMeasurerOverride(const TTextMeasurer* measurer) { gOverride = measurer; }
const TTextMeasurer* TextMeasurerOverride() { return gOverride; }

QSize WrappedTextSize(const QString& text, const TTextMeasurer& measurer, int screenWidth) {
    int limit = (2 * screenWidth) / 3;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int lines = 0;
    QString line;
    for (const QString& word : words) {
        if (line.isEmpty()) {
            // Only the very first word can find the line empty; a wider one widens the limit.
            if (lines == 0 && measurer.Extent(word).width() > limit) limit = measurer.Extent(word).width();
            line = word;
            lines = lines == 0 ? 1 : lines;
            continue;
        }
        const QString longer = line + QLatin1Char(' ') + word;
        if (measurer.Extent(longer).width() <= limit) {
            line = longer;
        } else {
            line = word;
            ++lines;
        }
    }
    // A text that does not wrap but breaks at a line feed is not one line either: measured as one, its
    // last lines would be cut off.
    lines += static_cast<int>(text.count(QLatin1Char('\n')));
    QSize size;
    const QSize whole = measurer.Extent(text);
    if (lines <= 1) size = whole;
    else size = QSize(limit, whole.height() * lines);
    size.rwidth() += 10;
    return size;
}

} // namespace hh
