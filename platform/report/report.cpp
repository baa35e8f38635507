/*
 * Turns a band report into laid-out pages and draws those pages to PDF, printer, images or a
 * preview dialog. Each output first calls Prepare, which runs the report's hooks through a
 * paginator and copies the band and item contents into a layout in millimetres. RenderPage then
 * scales that layout to the device's pixels, so every output shares one drawing routine. Hooks
 * must run before drawing: once a band is placed, later changes to its items no longer affect it.
 * Composite reports join the pages of several layouts and use the same output functions.
 */
#include "platform/report/report.h"

#include "platform/core/replace_file.h"
#include "platform/ui/services.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Rounds to the nearest whole pixel: 10 mm is 37.8 pixels and gives 38.
int MmToReportPixels(double mm) {
    return static_cast<int>(std::lround(mm * kReportPixelsPerMm));
}

double ReportPixelsToMm(double pixels) {
    return pixels / kReportPixelsPerMm;
}

namespace {

// Text is measured as it is on screen: at 96 pixels per inch.
const QImage& MeasureDevice() {
    // Built once on first use and kept for the program's life, so the returned reference stays
    // valid. Only its resolution matters, 3780 dots per metre; nothing is drawn on it.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        const int dotsPerMeter = static_cast<int>(std::lround(96.0 / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return device;
}

QColor ToQColor(TColor c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Uses the painter's current pen, so the caller sets the line pen first; after a label the pen may
// otherwise still be another one.
void DrawFrame(QPainter& painter, const QRectF& r, const TFrameLines& frame) {
    if (frame.Top)
        painter.drawLine(r.topLeft(), r.topRight());
    if (frame.Bottom)
        painter.drawLine(r.bottomLeft(), r.bottomRight());
    if (frame.Left)
        painter.drawLine(r.topLeft(), r.bottomLeft());
    if (frame.Right)
        painter.drawLine(r.topRight(), r.bottomRight());
}

} // namespace

// --- items and bands ---

TReportItem::TReportItem(TReportBand* band) : QObject(band) {}

TReportBand* TReportItem::Band() const {
    // The cast is unchecked: an item must stay a child of a band and must not be given another
    // kind of parent.
    return static_cast<TReportBand*>(parent());
}

int TReportItem::PixelBottom() const {
    // Top and height are rounded separately, so the result can differ from rounding their sum: 0.4
    // mm + 0.4 mm gives 2 + 2 = 4 pixels, while 0.8 mm alone gives 3.
    return MmToReportPixels(Top) + MmToReportPixels(Height);
}

TReportLabel::TReportLabel(TReportBand* band) : TReportItem(band) {
    // The report's font is copied here, once. Changing the report's Font later affects only labels
    // created after that.
    if (band && band->Report())
        Font = band->Report()->Font;
}

double TReportLabel::LineHeight() const {
    return ReportPixelsToMm(QFontMetricsF(Font, &MeasureDevice()).height());
}

void TReportLabel::SetPixelHeightFromLines() {
    // One line is rounded up to whole pixels before multiplying, unlike LineHeight, which stays
    // unrounded. A font 14.2 pixels high with three lines gives 3 x 15 = 45 pixels, or 11.9 mm. A
    // label without lines counts as one line.
    const int line = static_cast<int>(std::ceil(QFontMetricsF(Font, &MeasureDevice()).height()));
    Height = ReportPixelsToMm(static_cast<double>(line) * std::max<qsizetype>(1, Lines.size()));
}

QSizeF TReportLabel::LaidOutSize() const {
    double w = Width, h = Height;
    // Only a dimension that is zero or less is measured; one that was set is kept. With AutoSize
    // off a zero size stays zero, and the paginator then leaves the item out.
    if (AutoSize && (w <= 0 || h <= 0)) {
        const QFontMetricsF metrics(Font, &MeasureDevice());
        if (w <= 0) {
            double widest = 0;
            for (const QString& line : Lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
            // Printers and PDF hint fonts differently from the screen: leave some room.
            w = ReportPixelsToMm(std::ceil(widest * 1.08) + 2);
        }
        if (h <= 0)
            h = ReportPixelsToMm(metrics.height() * std::max<qsizetype>(1, Lines.size()));
    }
    return {std::max(0.0, w), std::max(0.0, h)};
}

TReportPicture::TReportPicture(TReportBand* band) : TReportItem(band) {}

QImage& TReportPicture::NewImage() {
    // At least one report pixel is kept per side before scaling, so the image is never smaller
    // than 2 x 2. An item 25.4 mm wide gets 96 x 2 = 192 pixels. The size is taken at this call,
    // so set Width and Height first; an image made earlier is replaced.
    const int w = std::max(1, MmToReportPixels(Width)) * kScale;
    const int h = std::max(1, MmToReportPixels(Height)) * kScale;
    Image = QImage(w, h, QImage::Format_RGB32);
    // Fonts drawn into the picture keep their size on paper.
    const int dotsPerMeter = static_cast<int>(std::lround(96.0 * kScale / 0.0254));
    Image.setDotsPerMeterX(dotsPerMeter);
    Image.setDotsPerMeterY(dotsPerMeter);
    Image.fill(Qt::white);
    return Image;
}

TReportBand::TReportBand(TReport* report, TBandKind kind, const char* name) : QObject(report), Kind(kind) {
    setObjectName(name);
}

TReport* TReportBand::Report() const {
    return static_cast<TReport*>(parent());
}

std::vector<TReportItem*> TReportBand::Items() const {
    std::vector<TReportItem*> out;
    // Children come in the order they were created, which is also the order they are placed and
    // drawn, so a later item covers an earlier one.
    for (QObject* child : children())
        if (auto* item = qobject_cast<TReportItem*>(child))
            out.push_back(item);
    return out;
}

bool TReportBand::InColumns() const {
    return Kind == TBandKind::Detail || Kind == TBandKind::SubDetail || Kind == TBandKind::GroupHeader ||
           Kind == TBandKind::GroupFooter;
}

QString TLaidBand::Text(const char* item) const {
    // The first item with the name wins when several share it.
    for (const TLaidItem& i : items)
        if (i.name == item)
            return i.lines.join('\n');
    return {};
}

std::vector<std::string> TLaidPage::BandNames() const {
    std::vector<std::string> out;
    for (const TLaidBand& b : bands)
        out.push_back(b.name);
    return out;
}

// --- the paginator ---

class TReportPaginator {
public:
    // One paginator serves one run: it keeps a reference to the report, which must outlive it, and
    // Run moves the finished layout out.
    explicit TReportPaginator(TReport& report) : r_(report) {}

    TReportLayout Run() {
        // Page size and footer band are taken before BeforePrint runs, so changes the hook makes
        // to them miss this layout. Margins and columns are read whenever they are needed, so
        // changes to those do count.
        layout_.widthMm = r_.PageWidth();
        layout_.heightMm = r_.PageHeight();
        r_.newPageWanted_ = false;
        footer_ = r_.FirstBand(TBandKind::PageFooter);
        if (r_.BeforePrint)
            r_.BeforePrint();
        StartPage(true);
        // NeedData is asked before the record prints, so the call that answers false prints
        // nothing. If the first call does so, the report still gets a page with its headers,
        // summary and footer. The limit stops a hook that never ends the data.
        for (int record = 0; record < TReport::kMaxRecords; ++record) {
            if (r_.NeedData) {
                bool more = true;
                r_.NeedData(more);
                if (!more)
                    break;
            }
            // All detail bands of a record print before its sub-details, whatever order they were
            // added in. Bands returns a copy, so a band added by a hook joins at the next pass; a
            // hook must not delete a band that is still to come in the copy.
            for (TReportBand* band : r_.Bands())
                if (band->Kind == TBandKind::Detail)
                    PrintBand(*band);
            for (TReportBand* band : r_.Bands())
                if (band->Kind == TBandKind::SubDetail)
                    PrintSubDetail(*band);
            if (!r_.NeedData)
                break;
        }
        for (TReportBand* band : r_.Bands())
            if (band->Kind == TBandKind::Summary)
                PrintBand(*band);
        // NextPage closes each earlier page; the last one has no successor and needs its footer
        // here.
        FinishPage();
        return std::move(layout_);
    }

private:
    TReport& r_;
    TReportLayout layout_;
    TReportBand* footer_ = nullptr;
    double bodyTop_ = 0;    // below the page's headers
    double y_ = 0;          // where the next band goes
    double lowest_ = 0;     // lowest bottom reached in any column of the page
    int column_ = 0;
    bool bodyUsed_ = false; // a band other than the page's headers is on the page

    TLaidPage& Page() { return layout_.pages.back(); }
    // Lower limit for flowing bands: on portrait A4 with a 10 mm margin and a 15 mm footer it is
    // 297 - 10 - 15 = 272 mm. An enabled footer reserves its space even if its hook later declines
    // to print.
    double BodyBottom() const {
        double bottom = layout_.heightMm - r_.MarginBottom;
        if (footer_ && footer_->Enabled)
            bottom -= footer_->Height;
        return bottom;
    }
    double BodyWidth() const { return layout_.widthMm - r_.MarginLeft - r_.MarginRight; }
    int Columns() const { return std::max(1, r_.Columns); }
    // The gaps are taken off before dividing: a 190 mm body with three columns and 5 mm between
    // them gives (190 - 10) / 3 = 60 mm. The floor of 1 mm keeps the width positive when the gaps
    // use up the body.
    double ColumnWidth() const {
        return std::max(1.0, (BodyWidth() - (Columns() - 1) * r_.ColumnSpace) / Columns());
    }

    // Enabled is only the starting answer: the hook is called for a disabled band too and may turn
    // printing on. It runs before Place, so the values it puts into items are the ones copied to
    // the page.
    bool Ask(TReportBand& band) {
        bool print = band.Enabled;
        if (band.BeforePrint)
            band.BeforePrint(band, print);
        return print;
    }

    void StartPage(bool first) {
        // The page must exist before any band is placed, since Place appends to the last one.
        layout_.pages.emplace_back();
        y_ = r_.MarginTop;
        column_ = 0;
        bodyUsed_ = false;
        r_.newPageWanted_ = false;
        for (TReportBand* band : r_.Bands())
            if (band->Kind == TBandKind::PageHeader && Ask(*band))
                Place(*band, r_.MarginLeft, BodyWidth());
        if (first)
            for (TReportBand* band : r_.Bands())
                if (band->Kind == TBandKind::Title && Ask(*band)) {
                    Place(*band, r_.MarginLeft, BodyWidth());
                    // The title counts as body, so a first detail band with PageBreak leaves it
                    // alone on its page. Page and column headers don't count.
                    bodyUsed_ = true;
                }
        for (TReportBand* band : r_.Bands())
            if (band->Kind == TBandKind::ColumnHeader && Ask(*band))
                Place(*band, r_.MarginLeft, BodyWidth());
        // Later columns of this page start here, below all headers. The lowest mark is reset as
        // well, because it still holds a value from the previous page.
        bodyTop_ = y_;
        lowest_ = y_;
    }

    void FinishPage() {
        if (footer_ && Ask(*footer_)) {
            // The footer is pinned to the bottom margin wherever the body ended: 10 mm high on A4
            // with a 10 mm margin, it starts at 277 mm. This moves the current position, so
            // nothing may be placed on the page after it.
            y_ = layout_.heightMm - r_.MarginBottom - footer_->Height;
            Place(*footer_, r_.MarginLeft, BodyWidth());
        }
    }

    void NextPage() {
        FinishPage();
        StartPage(false);
    }

    void PrintSubDetail(TReportBand& sub) {
        // Header bands print before the first row is asked for, so they and the footer bands
        // appear even when there are no rows. Without NeedData exactly one row is tried.
        for (TReportBand* header : sub.Headers)
            PrintBand(*header);
        for (int row = 0; row < TReport::kMaxRecords; ++row) {
            bool more = true;
            if (sub.NeedData)
                sub.NeedData(more);
            if (!more)
                break;
            PrintBand(sub);
            if (!sub.NeedData)
                break;
        }
        for (TReportBand* footer : sub.Footers)
            PrintBand(*footer);
    }

    void PrintBand(TReportBand& band) {
        // The band's hook runs before any page change, thus ahead of the hooks of the next page's
        // headers. If it declines, a pending new-page request is kept for the next band that
        // prints.
        if (!Ask(band))
            return;
        if ((band.PageBreak || r_.newPageWanted_) && bodyUsed_)
            NextPage();
        // The request is spent even when the page was still empty. Otherwise it would survive to
        // the next band and break the page between the two.
        r_.newPageWanted_ = false;
        const bool columns = band.InColumns() && Columns() > 1;
        if (!columns && column_ > 0) {
            // A full-width band after columns goes below the lowest of them.
            y_ = lowest_;
            column_ = 0;
        }
        // The tiny tolerance lets a band that exactly fills the page fit despite rounding in the
        // sums. With the limit at 272 mm, a 10 mm band at 265 would end at 275 and moves to the
        // next column, or to a new page after the last one. On a page with no body yet it is
        // placed even if too tall, since a new page would give no more room.
        if (y_ + band.Height > BodyBottom() + 1e-9 && bodyUsed_) {
            if (columns && column_ + 1 < Columns()) {
                ++column_;
                y_ = bodyTop_;
            } else {
                NextPage();
            }
        }
        // With a 10 mm margin, 60 mm columns and 5 mm gaps, the third column starts at 10 + 2 x 65
        // = 140 mm.
        const double left = columns ? r_.MarginLeft + column_ * (ColumnWidth() + r_.ColumnSpace) : r_.MarginLeft;
        Place(band, left, columns ? ColumnWidth() : BodyWidth());
        bodyUsed_ = true;
    }

    // Puts the band at the current place with its items as they are now.
    void Place(TReportBand& band, double left, double width) {
        // Contents are copied because hooks refill the same items for the next record.
        TLaidBand laid;
        laid.name = band.objectName().toStdString();
        laid.kind = band.Kind;
        // Room runs to the bottom margin, not to the body's limit, because the footer is placed
        // here too. A 60 mm band at 250 mm on A4 with a 10 mm margin is cut to 37 mm.
        const double room = std::max(0.0, layout_.heightMm - r_.MarginBottom - y_);
        laid.rect = QRectF(left, y_, width, std::min(band.Height, std::max(room, 0.0)));
        laid.color = band.Color;
        laid.frame = band.Frame;
        for (TReportItem* item : band.Items()) {
            if (!item->Enabled)
                continue;
            TLaidItem li;
            li.name = item->objectName().toStdString();
            li.frame = item->Frame;
            QSizeF size(item->Width, item->Height);
            if (auto* label = qobject_cast<TReportLabel*>(item)) {
                size = label->LaidOutSize();
                li.lines = label->Lines;
                li.font = label->Font;
                li.fontColor = label->FontColor;
                li.color = label->Color;
                li.transparent = label->Transparent;
                li.wordWrap = label->WordWrap;
                li.alignment = label->Alignment;
            } else if (auto* picture = qobject_cast<TReportPicture*>(item)) {
                li.picture = true;
                li.image = picture->Image;
            }
            // Items are cut to the band's rectangle; one lying wholly outside it, or without area,
            // is left out.
            li.rect = QRectF(left + item->Left, y_ + item->Top, size.width(), size.height()) & laid.rect;
            if (li.rect.isEmpty())
                continue;
            laid.items.push_back(std::move(li));
        }
        Page().bands.push_back(std::move(laid));
        // Advances by the full height even when the rectangle was cut, so after an over-tall band
        // the next one finds no room and moves on.
        y_ += band.Height;
        lowest_ = std::max(lowest_, y_);
    }
};

TReport::TReport(QObject* parent) : QObject(parent) {
    Font = QFont("DejaVu Sans Mono", 9);
}

TReportBand* TReport::AddBand(TBandKind kind, const char* name) {
    // The report becomes the band's QObject parent and deletes it with itself. Bands of one kind
    // print in the order they were added.
    return new TReportBand(this, kind, name);
}

std::vector<TReportBand*> TReport::Bands() const {
    std::vector<TReportBand*> out;
    for (QObject* child : children())
        if (auto* band = qobject_cast<TReportBand*>(child))
            out.push_back(band);
    return out;
}

// The paginator takes its page footer from here, so further bands of that kind are not printed.
TReportBand* TReport::FirstBand(TBandKind kind) const {
    for (TReportBand* band : Bands())
        if (band->Kind == kind)
            return band;
    return nullptr;
}

TReportLayout TReport::Prepare() {
    // Each call starts afresh and runs the hooks again, so hooks that walk through data must start
    // from the beginning each time, for instance in the report's BeforePrint.
    return TReportPaginator(*this).Run();
}

void TReport::RenderPage(QPainter& painter, const TLaidPage& page, double pixelsPerMm) {
    auto px = [pixelsPerMm](const QRectF& r) {
        return QRectF(r.left() * pixelsPerMm, r.top() * pixelsPerMm, r.width() * pixelsPerMm,
                      r.height() * pixelsPerMm);
    };
    painter.save();
    QPen line(Qt::black);
    // Frame lines are 0.2 mm wide but at least one pixel: about 2.4 pixels at 300 dpi, and 0.76
    // raised to 1 at 96 dpi.
    line.setWidthF(std::max(1.0, 0.2 * pixelsPerMm));
    for (const TLaidBand& band : page.bands) {
        const QRectF br = px(band.rect);
        if (band.color != clWhite)
            painter.fillRect(br, ToQColor(band.color));
        for (const TLaidItem& item : band.items) {
            const QRectF ir = px(item.rect);
            if (item.picture) {
                // Drawn smaller than made (a preview on the screen): thin grid dots and trace lines are
                // averaged into the page, not dropped with every other pixel.
                painter.setRenderHint(QPainter::SmoothPixmapTransform,
                                      ir.width() < item.image.width() || ir.height() < item.image.height());
                painter.drawImage(ir, item.image);
            } else {
                if (!item.transparent)
                    painter.fillRect(ir, ToQColor(item.color));
                // The inner save and restore confine the clip to this item's text; without them
                // the frames and all later items would be clipped too.
                painter.save();
                painter.setClipRect(ir);
                painter.setFont(item.font);
                painter.setPen(ToQColor(item.fontColor));
                // Measured for the device being painted, so that line steps match its resolution
                // rather than the screen's.
                const QFontMetricsF metrics(item.font, painter.device());
                int flags = item.alignment == TReportAlign::Right    ? Qt::AlignRight
                            : item.alignment == TReportAlign::Center ? Qt::AlignHCenter
                                                                     : Qt::AlignLeft;
                if (item.wordWrap)
                    flags |= Qt::TextWordWrap;
                double y = ir.top();
                for (const QString& text : item.lines) {
                    const QRectF lineRect(ir.left(), y, ir.width(), ir.bottom() - y);
                    QRectF used;
                    painter.drawText(lineRect, flags | Qt::AlignTop, text, &used);
                    // An empty line still moves down by one font height, and a wrapped one by all
                    // its rows: with a height of 15, text wrapped into two rows of 15 moves the
                    // next line down by 30.
                    y += std::max(metrics.height(), used.height());
                }
                painter.restore();
            }
            if (item.frame.Any()) {
                painter.setPen(line);
                DrawFrame(painter, ir, item.frame);
            }
        }
        // Drawn after the items so that their backgrounds and pictures don't cover the band's
        // frame.
        if (band.frame.Any()) {
            painter.setPen(line);
            DrawFrame(painter, br, band.frame);
        }
    }
    painter.restore();
}

namespace {

// Paints every page of the layout on a paged device whose pages are already set up.
template <class NewPage> bool PaintPages(QPainter& painter, const TReportLayout& layout, double pixelsPerMm,
                                         NewPage newPage) {
    for (size_t i = 0; i < layout.pages.size(); ++i) {
        // Starting the painter already opens the first page, so a new one is asked for only
        // between pages; asking before the first would leave a blank sheet.
        if (i > 0 && !newPage())
            return false;
        TReport::RenderPage(painter, layout.pages[i], pixelsPerMm);
    }
    return true;
}

QPageLayout PageLayoutOf(const TReport& report) {
    // The paper is given in its portrait measures and the orientation turns it, matching PageWidth
    // and PageHeight; swapping the sides here as well would turn it twice. Margins are zero
    // because the layout's positions already include the report's own.
    return QPageLayout(QPageSize(QSizeF(report.PaperWidth, report.PaperHeight), QPageSize::Millimeter),
                       report.Portrait ? QPageLayout::Portrait : QPageLayout::Landscape, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

} // namespace

namespace {

// The report's file, written beside its target and put in place only when whole. It keeps the first
// failure of any write: the PDF writer goes on past a full disk and says nothing.
class TCheckedOutput : public QIODevice {
public:
    explicit TCheckedOutput(const std::string& path) : file_(path) {
        // The device stays closed when the file could not be opened, so isOpen tells the caller
        // about it.
        if (file_.IsOpen())
            QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    // Writes what is left and, when the pages were all drawn, puts the file in place; 0, or the
    // system's reason of the first failure. A report left unfinished is dropped and the old file kept.
    int Finish(bool whole) {
        // A repeated call returns the first result without committing again.
        if (finished_)
            return failure_;
        finished_ = true;
        // The last partial chunk must go out before the failure is read, as that write can fail
        // too.
        Drain();
        // Read before the cancellation below is recorded, so a deliberate drop isn't reported as a
        // write error. An unfinished report without a write error therefore returns 0, and the
        // caller must check its own painting result as well.
        const int writing = file_.Failure();
        if (!whole)
            file_.Fail(ECANCELED);
        const int committed = file_.Commit();
        failure_ = writing != 0 ? writing : whole ? committed : 0;
        return failure_;
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override {
        if (file_.Failure() != 0)
            return -1;
        // Small writes are gathered into chunks of at least 64 KiB. Success may thus mean only
        // that the data is buffered; a later write or Finish reports the failure.
        buffer_.append(data, static_cast<size_t>(len));
        if (buffer_.size() >= kChunk)
            Drain();
        return file_.Failure() != 0 ? -1 : len;
    }

private:
    static constexpr size_t kChunk = 64 * 1024;
    void Drain() {
        if (!buffer_.empty())
            file_.Write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    plat::TFileReplacement file_;
    bool finished_ = false;
    int failure_ = 0;
    std::string buffer_;
};

bool ExportLayoutPdf(const TReportLayout& layout, const QPageLayout& pageLayout, const std::string& fileName,
                     std::string* error) {
    auto fail = [&](int reason) {
        if (error)
            *error =
                "cannot write " + fileName + (reason != 0 ? std::string(": ") + std::strerror(reason) : "");
        return false;
    };
    TCheckedOutput file(fileName);
    // Finish is called here to fetch the reason why the file didn't open.
    if (!file.isOpen())
        return fail(file.Finish(true));
    bool painted = false;
    {
        // This scope ends the painter and then the writer before the file is committed, so
        // whatever they write on closing is still included.
        QPdfWriter writer(&file);
        writer.setResolution(300);
        writer.setPageLayout(pageLayout);
        writer.setCreator("Lumetra");
        QPainter painter;
        if (!painter.begin(&writer))
            return fail(file.Finish(false));
        const double pixelsPerMm = writer.resolution() / 25.4;
        painted = PaintPages(painter, layout, pixelsPerMm, [&] { return writer.newPage(); });
        // end comes first in the expression so that it runs even after a page has failed.
        painted = painter.end() && painted;
    }
    if (const int reason = file.Finish(painted); reason != 0 || !painted)
        return fail(reason);
    return true;
}

bool PrintLayout(const TReportLayout& layout, const QPageLayout& pageLayout, QPrinter& printer, std::string* error) {
    // Coordinates start at the paper's corner, not at the printable area, since the layout already
    // contains the margins.
    printer.setFullPage(true);
    printer.setPageLayout(pageLayout);
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error)
            *error = "the printer cannot be opened";
        return false;
    }
    const double pixelsPerMm = printer.resolution() / 25.4;
    const bool ok = PaintPages(painter, layout, pixelsPerMm, [&] { return printer.newPage(); });
    // end is called whether or not the pages succeeded, and its own failure also makes the result
    // false.
    return painter.end() && ok;
}

std::vector<QImage> LayoutImages(const TReportLayout& layout, double dpi) {
    const double pixelsPerMm = dpi / 25.4;
    std::vector<QImage> images;
    for (const TLaidPage& page : layout.pages) {
        // Every image takes the layout's single page size: A4 at 96 dpi gives 794 x 1123 pixels.
        QImage image(static_cast<int>(std::lround(layout.widthMm * pixelsPerMm)),
                     static_cast<int>(std::lround(layout.heightMm * pixelsPerMm)), QImage::Format_RGB32);
        // Font sizes are in points, so the image must carry its resolution for text to scale along
        // with the millimetre positions.
        const int dotsPerMeter = static_cast<int>(std::lround(dpi / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        image.fill(Qt::white);
        QPainter painter(&image);
        TReport::RenderPage(painter, page, pixelsPerMm);
        // The painter must let go of the image before it is moved into the list.
        painter.end();
        images.push_back(std::move(image));
    }
    return images;
}

int PreviewImages(const std::vector<QImage>& pages, const QString& title,
                  const std::vector<TPreviewCommand>& commands = {}) {
    QDialog dialog;
    dialog.setObjectName("ReportPreview");
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* scroll = new QScrollArea(&dialog);
    scroll->setObjectName("PreviewPages");
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    for (size_t i = 0; i < pages.size(); ++i) {
        auto* page = new QLabel(host);
        page->setObjectName(QString("Page%1").arg(i + 1));
        page->setPixmap(QPixmap::fromImage(pages[i]));
        page->setFrameShape(QFrame::Box);
        column->addWidget(page, 0, Qt::AlignHCenter);
    }
    // The host is handed over once its layout is filled, so the scroll area takes its full size;
    // from then on the scroll area owns it.
    scroll->setWidget(host);
    scroll->setAlignment(Qt::AlignHCenter);
    layout->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    for (const TPreviewCommand& command : commands) {
        QPushButton* button = buttons->addButton(command.text, QDialogButtonBox::ActionRole);
        button->setObjectName(command.name);
        const std::function<bool()> run = command.run;
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, run] {
            // A command that returns false leaves the preview open; one without a function does
            // nothing.
            if (run && run())
                dialog.accept();
        });
    }
    layout->addWidget(buttons);
    // Sized to the first page plus 60 pixels for the surroundings; this applies once the window is
    // no longer maximized.
    dialog.resize(pages.empty() ? QSize(400, 300) : QSize(pages[0].width() + 60, 700));
    dialog.setWindowState(Qt::WindowMaximized);
    return UiServices().ExecDialog(dialog);
}

} // namespace

bool TReport::ExportPdf(const std::string& fileName, std::string* error) {
    // The two arguments may be evaluated in either order, so hooks run by Prepare must not change
    // the paper size or orientation.
    return ExportLayoutPdf(Prepare(), PageLayoutOf(*this), fileName, error);
}

bool TReport::Print(QPrinter& printer, std::string* error) {
    return PrintLayout(Prepare(), PageLayoutOf(*this), printer, error);
}

std::vector<QImage> TReport::PageImages(double dpi) {
    return LayoutImages(Prepare(), dpi);
}

int TReport::Preview(const QString& title, const std::vector<TPreviewCommand>& commands) {
    // At 96 dpi one image pixel equals one report pixel.
    return PreviewImages(PageImages(96), title, commands);
}

// --- composite reports ---

TCompositeReport::TCompositeReport(QObject* parent) : QObject(parent) {}

// Depends on the list that Prepare fills, so it is null before the first output and when no report
// was added.
const TReport* TCompositeReport::Paper() const {
    return reports_.empty() ? nullptr : reports_.front();
}

TReportLayout TCompositeReport::Prepare() {
    // Emptied first so that repeated outputs don't print the reports twice. Reports added outside
    // the hook are dropped here as well. The list doesn't own its reports; they must live until
    // the output is done.
    reports_.clear();
    if (OnAddReports)
        OnAddReports(*this);
    TReportLayout layout;
    if (const TReport* paper = Paper()) {
        layout.widthMm = paper->PageWidth();
        layout.heightMm = paper->PageHeight();
    }
    for (TReport* report : reports_) {
        // Each report runs its own hooks here, in turn, so a later report's hooks see whatever the
        // earlier ones changed. With no reports the layout keeps its A4 size and has no pages.
        TReportLayout part = report->Prepare();
        for (TLaidPage& page : part.pages)
            layout.pages.push_back(std::move(page));
    }
    return layout;
}

bool TCompositeReport::ExportPdf(const std::string& fileName, std::string* error) {
    // Must come before Paper is asked, because it rebuilds the list the paper is taken from.
    const TReportLayout layout = Prepare();
    // A default report stands in for the paper when the list is empty: 210 x 297 mm, portrait.
    TReport a4;
    return ExportLayoutPdf(layout, PageLayoutOf(Paper() ? *Paper() : a4), fileName, error);
}

bool TCompositeReport::Print(QPrinter& printer, std::string* error) {
    const TReportLayout layout = Prepare();
    TReport a4;
    return PrintLayout(layout, PageLayoutOf(Paper() ? *Paper() : a4), printer, error);
}

std::vector<QImage> TCompositeReport::PageImages(double dpi) {
    return LayoutImages(Prepare(), dpi);
}

int TCompositeReport::Preview(const QString& title) {
    return PreviewImages(PageImages(96), title);
}
