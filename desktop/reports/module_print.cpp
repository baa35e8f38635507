/*
 * Builds a printable trace report and sends it to a preview, a printer or a PDF file. Print stores
 * the trace list and the two rectangles, creates the form and has BuildReport fill it with the
 * built-in layout, which a template file may then replace band by band. Template items keep their
 * source text in Hint, so the same label or picture can be filled again for another trace.
 * FillText and DrawPicture both take their trace from CurrentIndex, which NextGroupRecord moves on
 * when a grouped report asks for its next record. The mode given to Print picks the output once
 * the form is complete.
 */
#include "desktop/reports/module_print.h"

#include "common/base/logfile.h"
#include "common/ini/numtext.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/painters/pixel_math.h"
#include "desktop/painters/eventinfo.h"
#include "desktop/painters/refoverview.h"
#include "desktop/reports/print_form.h"
#include "desktop/reports/report_fields.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/trace_colors.h"
#include "desktop/tracelist/reflist.h"
#include "platform/report/report.h"
#include "platform/ui/qt_canvas.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Reads "%d" at `p` (white space, sign, digits), clamped to 32 bits; advances past it.
bool ReadInt(const char*& p, int& out) {
    int32_t v = 0;
    if (!numtext::ScanInt(p, &v))
        return false;
    // These loops walk over the same white space, sign and digits that ScanInt has read, so p ends
    // behind the last digit even when the value itself was clamped.
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    while (*p >= '0' && *p <= '9')
        ++p;
    out = v;
    return true;
}

// Reads up to `count` numbers separated as "%d, %d, ..." reads them; the number read.
int ScanNumbers(const std::string& text, int* out, int count) {
    const char* p = text.c_str();
    int n = 0;
    while (n < count) {
        if (n > 0) {
            // A comma must stand between two numbers, with blanks allowed on both sides. "10, 20
            // 30" therefore yields 2, and the entries of out that were not reached stay as they
            // were, which is why callers preset their arrays.
            while (*p == ' ' || *p == '\t')
                ++p;
            if (*p != ',')
                break;
            ++p;
        }
        if (!ReadInt(p, out[n]))
            break;
        ++n;
    }
    return n;
}

// Item sizes and positions stay on an A4 page, in millimetres.
int ClampMm(int v) {
    return std::clamp(v, 0, 297);
}

// Swaps the font name in the shared shell strings for the length of a block and puts the old one
// back in the destructor, so early returns and exceptions restore it too. Scopes may be nested, as
// each keeps the name it found.
struct LanguageFontScope {
    TString saved;
    explicit LanguageFontScope(const char* name) : saved(ShellStrings().fontName) {
        ShellStrings().fontName = name;
    }
    ~LanguageFontScope() { ShellStrings().fontName = saved; }
};

void ShowError(int32_t id, const std::string& caption) {
    UiServices().MessageBox(ShellString(id).c_str(), caption.c_str(), MB_ICONERROR | MB_TASKMODAL);
}

} // namespace

// The result points into text at the found character, not behind it, and lives no longer than text
// does. Null comes back both for a null text and for a missing character.
const char* CutAtChar(const char* text, char c) {
    return text ? std::strchr(text, c) : nullptr;
}

// Moves what precedes the first c into part and drops it, with the separator, from text:
// "12|0|255" leaves "12" in part and "0|255" in text. Without a separator both strings stay
// untouched, and AddLabel relies on that. The two arguments must be different strings.
bool TakeUntilChar(std::string& text, std::string& part, char c) {
    const size_t at = text.find(c);
    if (at == std::string::npos)
        return false;
    part = text.substr(0, at);
    text.erase(0, at + 1);
    return true;
}

// Numbers that are missing become 0, so "10,5" gives left 10, top 5 and no width or height. For a
// label those zeros ask for a size taken from its text.
void ParseItemRect(const std::string& text, int& left, int& top, int& width, int& height) {
    int v[4] = {0, 0, 0, 0};
    ScanNumbers(text, v, 4);
    left = v[0], top = v[1], width = v[2], height = v[3];
}

// A colour needs all three numbers; with fewer the default is returned instead of a partly read
// colour.
TColor ParseColorText(const std::string& text, TColor def) {
    int v[3] = {0, 0, 0};
    if (ScanNumbers(text, v, 3) < 3)
        return def;
    // Only the low 8 bits of a component count, so 300 becomes 44 and -1 becomes 255.
    return RGB(static_cast<uint8_t>(v[0] & 0xFF), static_cast<uint8_t>(v[1] & 0xFF), static_cast<uint8_t>(v[2] & 0xFF));
}

TModulePrint::TModulePrint() = default;
TModulePrint::~TModulePrint() = default;

// Without preferences the report is in colour.
bool TModulePrint::PrintColor() const {
    return !Preferences || Preferences->PrintColor != 0;
}

// The folder and the file name are joined as they are, with nothing put between them, so a
// separator has to be part of one of the two strings.
std::string TModulePrint::TemplatePath() const {
    return SettingsFolder + (Preferences ? Preferences->PrintExSetupFile.c_str() : "");
}

// Returns 1 when the chosen output went through and 0 on missing input or a failure. The list and
// both rectangles are kept as plain pointers and read again while records are drawn, so they must
// stay alive as long as the form is in use.
int TModulePrint::Print(TRefList* list, TRect* value, const char* pdfFileName, int mode, TRect* border) {
    List = list;
    ValueRect = value;
    BorderRect = border;
    CurrentIndex = 0;
    // The previous form goes before the arguments are checked, so a call that is turned down
    // leaves no form behind.
    Form.reset();
    if (!list || !list->CurrentRef() || !value || !border)
        return 0;
    // The current trace goes to the constructor and the rest to Others in list order, so the
    // current one is not entered twice.
    Form = std::make_unique<TfrmPrint>(nullptr, list->CurrentRef());
    for (int i = 0; i < list->Count(); ++i)
        if (i != list->Current)
            Form->Others.push_back(list->Get(i));
    if (Preferences) {
        Form->Settings.printColor = Preferences->PrintColor != 0;
        Form->Settings.showEventBar = Preferences->ShowEventBar != 0;
        Form->Settings.showEventInfo = Preferences->ShowEventInfo != 0;
    }
    if (Colors) {
        Form->Settings.eventInfoColor1 = Colors->Colors[8];
        Form->Settings.eventInfoColor2 = Colors->Colors[9];
    }
    BuildReport(Form.get(), value, border);
    // BuildReport has ended its own font scope by now. This one lasts until Print returns and so
    // covers the preview, the printing and the PDF export.
    LanguageFontScope font("Courier New");
    const bool printers = !QPrinterInfo::availablePrinters().isEmpty();
    // Owns the printer made here when none was set from outside; a printer found in Printer is
    // used without being taken over or deleted.
    std::unique_ptr<QPrinter> own;
    QPrinter* printer = Printer;
    if (!printer) {
        own = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer = own.get();
    }
    // The failure of an output, said in a box; false.
    auto failed = [this](const std::exception& e) {
        if (Log)
            Log->Error('M', "error doing print.", e.what());
        // The text "no printer" is the signal thrown by the print lambda below. Both places must
        // keep the same wording, or the user gets the general message with the raw text instead.
        const std::string text = std::string(e.what()) == "no printer"
                                     ? std::string(kNoPrinterText)
                                     : std::string(ShellString(3111).c_str()) + "\n" + e.what();
        UiServices().MessageBox(text.c_str(), ToCp1251(QCoreApplication::applicationName()).c_str(),
                                MB_ICONERROR | MB_TASKMODAL);
        return false;
    };
    // Catches its own errors and turns them into false, so a failed print started from the preview
    // does not end the preview by an exception. It holds references to locals of Print and may be
    // called only while Print is running.
    auto print = [&]() {
        try {
            // A printer set to write to a file, such as a PDF, is refused just like a system
            // without printers.
            if (!printers || printer->outputFormat() != QPrinter::NativeFormat)
                throw std::runtime_error("no printer");
            Form->PrintReport(*printer);
            return true;
        } catch (const std::exception& e) {
            return failed(e);
        }
    };
    try {
        switch (mode) {
        case 0: {
            // The preview prints, or saves the report as a PDF document, from where the user looks at it.
            std::vector<TPreviewCommand> commands;
            commands.push_back({FromCp1251(ShellString(4106).c_str()), "btnPreviewPrint", print});
            // An empty name means the file dialog was cancelled; the command then returns false
            // and nothing is exported.
            commands.push_back({FromCp1251(ShellString(4111).c_str()), "btnPreviewPdf", [this, list] {
                                    const std::string name = ChoosePdfName(list);
                                    return !name.empty() && Form->ExportPdf(name, list);
                                }});
            // Whatever the user did in the preview, this mode ends with 1 unless an exception
            // escapes.
            Form->Preview(commands);
            break;
        }
        case 1:
            if (!print())
                return 0;
            break;
        case 3:
        case 4:
            // Both modes export in the same way, and a null file name is handed on as an empty
            // one.
            if (!Form->ExportPdf(pdfFileName ? pdfFileName : "", list))
                return 0; // reported by the export
            break;
        // Other modes put out nothing and still return 1; the form has been built and stays in
        // Form.
        default:
            break;
        }
    } catch (const std::exception& e) {
        // The lambda reports the error and gives false, so the result here is 0.
        return failed(e) ? 1 : 0;
    }
    return 1;
}

// Proposes a name made from the current trace's file, or "report" without one, and returns the
// user's choice with a PDF ending ensured. An empty result means that no file was chosen.
std::string TModulePrint::ChoosePdfName(TRefList* list) {
    TFileChooser request;
    request.save = true;
    // The menu text's "&" marks its key; a window title shows none.
    std::string title = ShellString(4111).c_str();
    title.erase(std::remove(title.begin(), title.end(), '&'), title.end());
    request.title = title;
    request.filter = "PDF with embedded SOR (.SOR.PDF)|*.sor.pdf";
    request.defaultExt = "pdf";
    request.overwritePrompt = true;
    const TRef* ref = list ? list->CurrentRef() : nullptr;
    std::string name = ref && ref->FileName.c_str() ? ref->FileName.c_str() : "report";
    // Only a dot in the last path part starts an extension: "a/b.sor" is proposed as
    // "a/b.sor.pdf", while in "/data.v2/trace" the dot is followed by a slash and nothing is cut.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos)
        name.erase(dot);
    request.fileName = name + ".sor.pdf";
    if (!UiServices().ChooseFile(request) || request.fileName.empty())
        return {};
    std::string chosen = request.fileName;
    // The ending is compared in lower case, so "x.PDF" is kept and "x" becomes "x.sor.pdf". Names
    // shorter than four characters are compared whole, which keeps substr within the string.
    std::string tail = chosen.size() < 4 ? chosen : chosen.substr(chosen.size() - 4);
    // Taking the character as unsigned matters, because tolower is undefined for the negative
    // values that bytes above 127 can have as plain char.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tail != ".pdf")
        chosen += ".sor.pdf";
    return chosen;
}

// Fills the built-in layout first and then lets the template override it. The helpers called here
// work on the member Form and not on the parameter, so form must be the one that Form owns.
void TModulePrint::BuildReport(TfrmPrint* form, TRect* value, TRect* border) {
    {
        LanguageFontScope font("Courier New");
        form->FillReport(*value, *border, PrintColor());
    }
    if (Preferences && Preferences->PrintEx) {
        const std::string path = TemplatePath();
        // A template that does not load ends the work before any control was removed, so the
        // layout from FillReport remains.
        if (Template.Load(path.c_str()) != 0) {
            if (Log)
                Log->Error('M', "error reading print setup file.", path.c_str());
            ShowError(3112, path);
            return;
        }
        try {
            // The designed controls must go before the bands are read, or the template's items
            // would be added on top of them.
            RemoveDesignedControls();
            ReadPageSetup();
            TIniSection* report = Template.FindSection("report");
            // Without a "report" section the defaults are an ungrouped report, one column and both
            // event tables switched on.
            form->GroupReport = report ? report->ReadInteger("Group", 0, false) != 0 : 0;
            form->QuickReport->Columns = report ? std::clamp(report->ReadInteger("Columns", 1, false), 1, 10) : 1;
            // Several columns work only with grouped records, so they override the template's
            // Group value.
            if (form->QuickReport->Columns > 1)
                form->GroupReport = 1;
            form->EvTbl1 = report ? report->ReadInteger("EvTbl1", 1, false) != 0 : 1;
            form->EvTbl2 = report ? report->ReadInteger("EvTbl2", 1, false) != 0 : 1;
            ReadBand(form->PageHeaderBand, "header");
            ReadBand(form->PageFooterBand, "footer");
            ReadBand(form->TitleBand, "title");
            // The "detail" section describes a different band in each case: a grouped report
            // repeats ColumnBand for its records, an ungrouped one uses DetailBand under its own
            // column header.
            if (form->GroupReport) {
                ReadBand(form->ColumnBand, "detail");
            } else {
                ReadBand(form->ColumnHeaderBand, "column");
                ReadBand(form->DetailBand, "detail");
            }
            // The footer label is placed below whatever the template put into the band, and the
            // band grows to hold it. A height of 12 with a label of 5 gives Top 12 and a new
            // height of 17. Top must be set before Height changes.
            if (form->lblFooter) {
                form->lblFooter->Top = form->PageFooterBand->Height;
                form->PageFooterBand->Height += form->lblFooter->LaidOutSize().height();
            }
        } catch (const std::exception&) {
            if (Log)
                Log->Error('M', "error generating report from", path.c_str());
            ShowError(3113, path);
            return;
        }
    }
    if (!PrintColor())
        MakeMonochrome();
    // The handler captures this module, which therefore has to outlive the use of the report. It
    // is set only for grouped reports.
    if (form->GroupReport)
        form->QuickReport->NeedData = [this](bool& more) { NextGroupRecord(more); };
}

// Deletes the items with a Tag of 0 or more; a negative Tag marks a control that survives a
// template.
void TModulePrint::RemoveDesignedControls() {
    TfrmPrint* f = Form.get();
    for (TReportBand* band : f->QuickReport->Bands())
        for (TReportItem* item : band->Items())
            if (item->Tag >= 0)
                delete item;
    // The form's pointers to deleted controls are cleared so that a later test for null finds them
    // gone. A control whose pointer is not cleared here, such as lblFooter, which BuildReport
    // still uses, needs a negative Tag.
    f->lblTitle = f->RefMemo = f->RefMemo1 = nullptr;
    f->lblEEL = f->lblEELV = f->lblORL = f->lblORLV = f->lblViewAreaX = f->lblViewAreaY = nullptr;
    f->imgRef = f->imgRefOverview = nullptr;
}

void TModulePrint::ReadPageSetup() {
    TIniSection* report = Template.FindSection("report");
    if (!report)
        return;
    TReport* r = Form->QuickReport;
    // A margin that is missing counts as 10, and values are held between 0 and 100.
    auto margin = [&](const char* key) { return static_cast<double>(std::clamp(report->ReadInteger(key, 10, false), 0, 100)); };
    r->MarginLeft = margin("Margin.Left");
    r->MarginTop = margin("Margin.Top");
    r->MarginRight = margin("Margin.Right");
    r->MarginBottom = margin("Margin.Bottom");
    r->Portrait = report->ReadInteger("Portrait", 0, false) != 0;
}

// Applies one template section to a band. A missing band or section changes nothing, so the band
// keeps what the form gave it.
void TModulePrint::ReadBand(TReportBand* band, const char* section) {
    TIniSection* s = band ? Template.FindSection(section) : nullptr;
    if (!s)
        return;
    band->Color = ParseColorText(s->ReadString("Color", "").c_str(), band->Color);
    band->Height = ClampMm(s->ReadInteger("Height", 1, false));
    band->PageBreak = s->ReadInteger("PageBreak", 0, false) != 0;
    const std::string frame = s->ReadString("Frame", "").c_str();
    // A given Frame sets all four sides at once: "TB" turns top and bottom on and left and right
    // off. An empty one leaves the frame alone.
    if (!frame.empty()) {
        band->Frame.Top = frame.find('T') != std::string::npos;
        band->Frame.Bottom = frame.find('B') != std::string::npos;
        band->Frame.Left = frame.find('L') != std::string::npos;
        band->Frame.Right = frame.find('R') != std::string::npos;
    }
    // The section states its own number of items, and the limit keeps a wrong number from causing
    // a very long loop. Keys count from 1 with two digits, as in Item01; an absent key reads as an
    // empty line, which ReadBandItem skips.
    const int items = std::clamp(s->ReadInteger("Items", 0, false), 0, kMaxItems);
    for (int i = 1; i <= items; ++i) {
        char key[16];
        std::snprintf(key, sizeof(key), "Item%02d", i);
        ReadBandItem(band, s->ReadString(key, "").c_str());
    }
    // A Height of 0 asks for a band that fits its items. Tag holds the lowest item bottom in
    // pixels, gathered by AddLabel and AddPicture, so this must follow the loop; with a bottom at
    // 40 the band becomes 45 pixels high.
    if (band->PixelHeight() == 0)
        band->SetPixelHeight(band->Tag + 5);
}

// An item reads "left,top,width,height|text|rest". With the text IMG the rest holds the picture's
// letters, otherwise it is the font description. Lines with fewer than two separators or an empty
// text add nothing.
void TModulePrint::ReadBandItem(TReportBand* band, const std::string& line) {
    std::string rest = line, rect, text;
    if (!TakeUntilChar(rest, rect, '|') || !TakeUntilChar(rest, text, '|'))
        return;
    int left = 0, top = 0, width = 0, height = 0;
    ParseItemRect(rect, left, top, width, height);
    left = ClampMm(left), top = ClampMm(top), width = ClampMm(width), height = ClampMm(height);
    if (text == "IMG")
        AddPicture(band, rest, left, top, width, height);
    else if (!text.empty())
        AddLabel(band, text, left, top, width, height, rest);
}

TReportLabel* TModulePrint::AddLabel(TReportBand* band, const std::string& text, int left, int top, int width,
                                     int height, const std::string& font) {
    auto* label = new TReportLabel(band);
    label->setObjectName("tmplLabel");
    label->Left = left;
    label->Top = top;
    label->Width = width;
    label->Height = height;
    label->Transparent = true;
    label->WordWrap = false;
    // The size is fixed at first only if both width and height are given.
    label->AutoSize = !(width != 0 && height != 0);
    // Styles anywhere in the field; then size, character set and colour after the first three '|'.
    label->Font.setBold(font.find('B') != std::string::npos);
    label->Font.setItalic(font.find('I') != std::string::npos);
    label->Font.setUnderline(font.find('U') != std::string::npos);
    label->Font.setStrikeOut(font.find('S') != std::string::npos);
    std::string rest = font, part;
    // In "B|12|0|255,0,0" the first cut drops the styles, the second yields size 12, the third
    // drops the 0, and the remainder gives red. With just "B|12" the second cut fails and size
    // keeps the whole rest, so 12 is still used.
    if (TakeUntilChar(rest, part, '|')) {
        std::string size = rest;
        const bool more = TakeUntilChar(rest, size, '|');
        int32_t points = 0;
        if (numtext::ScanInt(size.c_str(), &points) && points > 0)
            label->Font.setPointSize(std::min(points, 200));
        std::string charset;
        if (more && TakeUntilChar(rest, charset, '|'))
            label->FontColor = ParseColorText(rest, label->FontColor); // the character set has no use here
    }
    // FillText reads its pattern from Hint, so this comes before the call, and RefreshBand depends
    // on it later.
    label->Hint = text;
    FillText(label);
    // Width is set again after filling, since a label with no given height was auto-sized until
    // here. The height can then be worked out from the lines that FillText has put in.
    if (width != 0) {
        label->Width = width;
        label->AutoSize = false;
    }
    if (height == 0)
        label->SetPixelHeightFromLines();
    else
        label->Height = height;
    label->WordWrap = true;
    // The bottom is right only once the height is final, so this stays behind the sizing above.
    band->Tag = std::max(band->Tag, label->PixelBottom());
    return label;
}

TReportPicture* TModulePrint::AddPicture(TReportBand* band, const std::string& letters, int left, int top, int width,
                                         int height) {
    auto* picture = new TReportPicture(band);
    picture->setObjectName("tmplPicture");
    picture->Left = left;
    picture->Top = top;
    picture->Width = width;
    picture->Height = height;
    picture->Frame = {true, true, true, true};
    band->Tag = std::max(band->Tag, picture->PixelBottom());
    // DrawPicture takes its options from Hint, so the letters must be stored before it is called.
    picture->Hint = letters;
    DrawPicture(picture);
    return picture;
}

// Turns the pattern in Hint into lines for the trace at CurrentIndex. Quoted parts are copied
// literally, commas and blanks included; other words are looked up as report keywords, and unknown
// ones add nothing. Without a trace the label gets one empty line.
void TModulePrint::FillText(TReportLabel* label) {
    std::vector<std::string> lines{std::string()};
    TRef* ref = List ? List->Get(CurrentIndex) : nullptr;
    const std::string& text = label->Hint;
    size_t i = 0;
    while (ref && i < text.size()) {
        // No separator is needed after a closing quote, so "Loss in ""dB" becomes Loss in dB. If
        // the closing quote is missing, the rest of the pattern is taken as text.
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string::npos) {
                lines.back() += text.substr(i + 1);
                break;
            }
            lines.back() += text.substr(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        // A word ends only at a comma or a blank, so a quote directly after a keyword would become
        // part of that word. A leading '*' asks for the field together with its label.
        const size_t end = text.find_first_of(", ", i);
        std::string token = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
        const bool withLabel = !token.empty() && token[0] == '*';
        if (withLabel)
            token.erase(0, 1);
        if (const int field = FindReportKeyword(token.c_str()))
            lines.back() += (withLabel ? FormatReportFieldWithLabel(field, ref, ValueRect, BorderRect)
                                       : FormatReportField(field, ref, ValueRect, BorderRect))
                                .c_str();
        if (end == std::string::npos)
            break;
        // A comma starts a new line, while a blank merely ends the word and is not printed.
        if (text[end] == ',')
            lines.emplace_back();
        i = end + 1;
    }
    // The old lines are removed first, as the same label is filled again for further records.
    label->Lines.clear();
    for (const std::string& l : lines)
        label->Lines << FromCp1251(l.c_str());
}

void TModulePrint::DrawPicture(TReportPicture* picture) {
    // The new image is requested before the checks, so a record without a trace does not keep the
    // picture of the one before.
    QImage& image = picture->NewImage();
    TRef* ref = List ? List->Get(CurrentIndex) : nullptr;
    if (!ref || !ValueRect || !BorderRect)
        return;
    const std::string& letters = picture->Hint;
    auto has = [&](char c) { return letters.find(c) != std::string::npos; };
    const TRect& v = *ValueRect;
    const TRect& b = *BorderRect;
    const bool overview = has('O');
    // With 'O' the picture spans ValueRect without an offset and BorderRect is passed along to the
    // drawer; otherwise it shows the BorderRect section. There the offset is v.Top - b.Top -
    // b.Bottom, so 100, 20 and 30 give 50.
    const TRect* range = overview ? &v : &b;
    const double offset = overview ? 0.0 : static_cast<double>(v.Top) - b.Top - b.Bottom;
    // Colour needs both the letter 'C' and the colour setting.
    const bool colour = has('C') && PrintColor();
    QPainter painter(&image);
    TQtCanvas canvas(painter);
    TRefOverview drawer;
    drawer.SetCanvas(&canvas, 0, 0, image.width(), image.height());
    const bool all = has('M');
    if (all)
        for (int i = 0; i < List->Count(); ++i)
            if (i != List->Current)
                drawer.DrawRef(List->Get(i), range, false, false, colour, offset, 1000.0, 100000.0, nullptr);
    // With 'M' the current trace is drawn after the others and so lies on top of them. The marks
    // and event texts below then belong to it and not to the trace at CurrentIndex.
    TRef* last = all ? List->CurrentRef() : ref;
    drawer.DrawRef(last, range, !all, overview && has('R'), colour, offset, 1000.0, 100000.0, overview ? &b : nullptr);
    if (has('E'))
        drawer.DrawEventMarks(last, Form->EvTbl1 != 0, Form->EvTbl2 != 0);
    // The grid before the labels, which keep clear of its numbers.
    // The events' texts of the axis numbers' size, so that both read alike on paper.
    constexpr int kTextHeight = 10 * TReportPicture::kScale;
    // Stays empty without 'G', and the event texts then have no grid numbers to avoid.
    std::vector<TRect> numbers;
    if (has('G'))
        numbers = DrawReportGrid(&canvas, TRect(0, 0, image.width(), image.height()), v, b, clBlack, kTextHeight);
    if (has('I')) {
        TRefEventInfoDraw info;
        info.SetLenUnit(&ReportLenUnit());
        info.SetCanvas(&canvas, clBlack, clBlack, kTextHeight);
        info.BuildEventList(last, 1000.0);
        info.SetKeepClear(std::move(numbers));
        // A ground would cut the other traces drawn here.
        if (!all || List->Count() < 2)
            info.SetBackground(clWhite);
        info.Draw(TRect(0, 0, image.width(), image.height()), v, TruncToInt(last->LevelOffset), b);
    }
}

// Fills a band's template items again for the trace at CurrentIndex; items that are neither labels
// nor pictures are left alone.
void TModulePrint::RefreshBand(TReportBand* band) {
    if (!band)
        return;
    for (TReportItem* item : band->Items()) {
        if (auto* label = qobject_cast<TReportLabel*>(item)) {
            if (!label->Hint.empty()) // the designed controls are not written in the content language
                FillText(label);
        } else if (auto* picture = qobject_cast<TReportPicture*>(item)) {
            DrawPicture(picture);
        }
    }
}

void TModulePrint::MakeMonochrome() {
    for (TReportBand* band : Form->QuickReport->Bands()) {
        // Black grounds are kept, and a label on black also keeps its font colour, so light text
        // on it stays readable.
        if (band->Color != clBlack)
            band->Color = clWhite;
        for (TReportItem* item : band->Items())
            if (auto* label = qobject_cast<TReportLabel*>(item); label && label->Color != clBlack) {
                label->Color = clWhite;
                if (label->FontColor != clWhite)
                    label->FontColor = clBlack;
            }
    }
}

// Answers the report's request for a further record. Starting from a RecordCounter of 0, a list of
// three traces gives more as true three times and false on the fourth call.
void TModulePrint::NextGroupRecord(bool& more) {
    TfrmPrint* f = Form.get();
    if (List && f->RecordCounter < List->Count()) {
        // CurrentIndex must be set before the refresh, because the labels and pictures look up
        // their trace through it.
        CurrentIndex = f->RecordCounter;
        RefreshBand(f->ColumnBand);
        ++f->RecordCounter;
        more = true;
        return;
    }
    more = false;
}
