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

namespace {

// How many leading characters of `word` fit in `width`: at least one, so that every line makes progress.
int FittingPrefix(const QString& word, const TTextMeasurer& measurer, int width) {
    int n = 1;
    while (n < word.size() && measurer.Extent(word.left(n + 1)).width() <= width) ++n;
    return n;
}

} // namespace

QStringList BreakLines(const QString& text, const TTextMeasurer& measurer, int width) {
    QStringList out;
    auto fits = [&](const QString& s) { return measurer.Extent(s).width() <= width; };
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (QString word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!line.isEmpty() && fits(line + QLatin1Char(' ') + word)) {
                line += QLatin1Char(' ') + word;
                continue;
            }
            if (!line.isEmpty()) out << line;
            line.clear();
            // A word wider than the line goes in pieces, each broken where the eye expects it if it can.
            while (!fits(word)) {
                const int n = FittingPrefix(word, measurer, width);
                int cut = n;
                for (int i = n; i > 1 && 2 * i >= n; --i)
                    if (QStringLiteral("-_.\\").contains(word[i - 1])) {
                        cut = i;
                        break;
                    }
                out << word.left(cut);
                word = word.mid(cut);
            }
            line = word;
        }
        out << line;
    }
    return out;
}

} // namespace hh
