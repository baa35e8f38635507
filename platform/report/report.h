#pragma once
// A small band report: a page of fixed size with margins and page columns, bands of the usual kinds
// (page header, title, column header, detail, sub-detail with its header and footer bands, summary,
// page footer) holding text labels and pictures, and the data hooks that decide how many records and
// rows print. Prepare runs the hooks and lays the bands out on pages; the outputs (PDF, printer, page
// images, preview) draw that layout. Item and band geometry is in millimetres; the report pixel (96
// per inch) is the unit of the few rules that count in pixels.
#include "platform/ui/ui_types.h"

#include <QFont>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QPainter;
class QPrinter;
class TReport;
class TReportBand;

// A button of the preview beside Close: its text, its object name and what it does; `run` returning
// true closes the preview.
struct TPreviewCommand {
    QString text;
    QString name;
    std::function<bool()> run;
};

constexpr double kReportPixelsPerMm = 96.0 / 25.4;
int MmToReportPixels(double mm);
double ReportPixelsToMm(double pixels);

enum class TBandKind { PageHeader, Title, ColumnHeader, Detail, SubDetail, GroupHeader, GroupFooter, Summary, PageFooter };

struct TFrameLines {
    bool Top = false, Bottom = false, Left = false, Right = false;
    bool Any() const { return Top || Bottom || Left || Right; }
    bool operator==(const TFrameLines&) const = default;
};

enum class TReportAlign { Left, Center, Right };

// An item of a band; the band owns it (deleting the item takes it off the band).
class TReportItem : public QObject {
    Q_OBJECT
public:
    int Tag = 0;
    double Left = 0, Top = 0, Width = 0, Height = 0; // mm, within the band
    bool Enabled = true;
    TFrameLines Frame;
    std::string Hint;

    TReportBand* Band() const;
    // Bottom edge in report pixels.
    int PixelBottom() const;

protected:
    explicit TReportItem(TReportBand* band);
};

// Text in one or more lines (a label or a memo).
class TReportLabel : public TReportItem {
    Q_OBJECT
public:
    QStringList Lines;
    QFont Font;
    TColor FontColor = clBlack;
    TColor Color = clWhite; // background, drawn unless Transparent
    bool Transparent = true;
    bool AutoSize = true; // a zero width or height follows the text
    bool WordWrap = false;
    TReportAlign Alignment = TReportAlign::Left;

    explicit TReportLabel(TReportBand* band);
    void SetCaption(const QString& text) { Lines = QStringList{text}; }
    QString Caption() const { return Lines.join('\n'); }
    // Height of one line of the font, mm.
    double LineHeight() const;
    // Height of the lines it has (pixels: lines x one line's pixel height).
    void SetPixelHeightFromLines();
    // Size the item takes on the page: a zero width or height measured from the text when AutoSize.
    QSizeF LaidOutSize() const;
};

// A picture drawn by its owner into Image (made at the item's size in report pixels, times Scale).
class TReportPicture : public TReportItem {
    Q_OBJECT
public:
    static constexpr int kScale = 2;
    QImage Image;

    explicit TReportPicture(TReportBand* band);
    // Makes Image white at the item's size (pixels: mm x report pixels per mm x kScale).
    QImage& NewImage();
};

class TReportBand : public QObject {
    Q_OBJECT
public:
    TBandKind Kind;
    double Height = 10; // mm
    TColor Color = clWhite;
    TFrameLines Frame;
    bool PageBreak = false; // starts a new page (not when it would print at the top of an empty page)
    bool Enabled = true;
    int Tag = 0;
    // Asked before each printing of the band; may clear `print` or ask the report for a new page.
    std::function<void(TReportBand& band, bool& print)> BeforePrint;
    // Sub-detail only: asked before each row; `more` false ends the rows (that call prints nothing).
    std::function<void(bool& more)> NeedData;
    // Sub-detail only: bands printed before its first row and after its rows, for every record.
    std::vector<TReportBand*> Headers;
    std::vector<TReportBand*> Footers;

    TReportBand(TReport* report, TBandKind kind, const char* name);
    TReport* Report() const;
    std::vector<TReportItem*> Items() const;
    int PixelHeight() const { return MmToReportPixels(Height); }
    void SetPixelHeight(int pixels) { Height = ReportPixelsToMm(pixels); }
    // Kinds that flow in page columns.
    bool InColumns() const;
};

// The layout model: what Prepare placed where, with the items' contents as they were when placed.
struct TLaidItem {
    bool picture = false;
    std::string name;
    QRectF rect; // mm on the page
    QStringList lines;
    QFont font;
    TColor fontColor = clBlack;
    TColor color = clWhite;
    bool transparent = true;
    bool wordWrap = false;
    TReportAlign alignment = TReportAlign::Left;
    QImage image;
    TFrameLines frame;
};

struct TLaidBand {
    std::string name;
    TBandKind kind = TBandKind::Detail;
    QRectF rect; // mm on the page
    TColor color = clWhite;
    TFrameLines frame;
    std::vector<TLaidItem> items;
    // Text of the item called `item`, lines joined by '\n'; empty when absent.
    QString Text(const char* item) const;
};

struct TLaidPage {
    std::vector<TLaidBand> bands;
    std::vector<std::string> BandNames() const;
};

struct TReportLayout {
    double widthMm = 210, heightMm = 297;
    std::vector<TLaidPage> pages;
};

class TReport : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRecords = 100000; // records and rows of one output

    bool Portrait = true;
    double PaperWidth = 210, PaperHeight = 297; // mm, portrait
    double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
    int Columns = 1;
    double ColumnSpace = 0; // mm
    QFont Font;

    // Called once when an output starts, before any band.
    std::function<void()> BeforePrint;
    // Asked before each record; `more` false ends the report. Without it the report has one record.
    std::function<void(bool& more)> NeedData;

    explicit TReport(QObject* parent = nullptr);
    TReportBand* AddBand(TBandKind kind, const char* name);
    std::vector<TReportBand*> Bands() const;
    TReportBand* FirstBand(TBandKind kind) const;
    // From a hook: the next band starts a new page (unless the page has nothing below its headers yet).
    void NewPage() { newPageWanted_ = true; }

    double PageWidth() const { return Portrait ? PaperWidth : PaperHeight; }
    double PageHeight() const { return Portrait ? PaperHeight : PaperWidth; }

    // Runs the hooks and lays the report out.
    TReportLayout Prepare();

    // Draws one laid-out page on a painter whose device has `pixelsPerMm` pixels per millimetre.
    static void RenderPage(QPainter& painter, const TLaidPage& page, double pixelsPerMm);
    // The outputs; each prepares the report first. False with a reason in `error`.
    bool ExportPdf(const std::string& fileName, std::string* error = nullptr);
    bool Print(QPrinter& printer, std::string* error = nullptr);
    std::vector<QImage> PageImages(double dpi);
    // A modal page viewer run through the dialog service, with the buttons of `commands`; its result.
    int Preview(const QString& title, const std::vector<TPreviewCommand>& commands = {});

private:
    bool newPageWanted_ = false;

    friend class TReportPaginator;
};

// Reports printed one after another as one document, each from a new page. The reports keep their own
// bands and hooks; the first one's paper is the document's.
class TCompositeReport : public QObject {
    Q_OBJECT
public:
    // Asked when an output starts: adds the reports (Add) in their order.
    std::function<void(TCompositeReport& composite)> OnAddReports;

    explicit TCompositeReport(QObject* parent = nullptr);
    void Add(TReport* report) { reports_.push_back(report); }
    const std::vector<TReport*>& Reports() const { return reports_; }

    TReportLayout Prepare();
    bool ExportPdf(const std::string& fileName, std::string* error = nullptr);
    bool Print(QPrinter& printer, std::string* error = nullptr);
    std::vector<QImage> PageImages(double dpi);
    int Preview(const QString& title);

private:
    std::vector<TReport*> reports_;
    // The paper of the document: the first report's, else A4 portrait.
    const TReport* Paper() const;
};
