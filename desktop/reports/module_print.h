#pragma once
// The report service of the module manager: builds the report of a trace window's current trace,
// rearranges it after the report template the preferences name (an ini file of etc_gui/ with the
// page setup and the bands' items: texts in the label content language, trace pictures), and shows
// it in a preview, prints it, or exports it as a PDF with the traces embedded.
#include "common/ini/ini.h"
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <memory>
#include <string>

class QPrinter;
class TLogFile;
class TRefList;
class TRefPreferences;
class TReportBand;
class TReportLabel;
class TReportPicture;
class TTraceColors;
class TfrmPrint;

// What a print without a printer tells the user: none is set up, how to add one, and the PDF way out.
inline constexpr const char* kNoPrinterText =
    "No printer is set up.\nAdd one in the system's printer settings (CUPS), then choose it in File > Print "
    "Setup.\nFile > Save report as writes the report as a PDF document.";

class TModulePrint {
public:
    static constexpr int kMaxItems = 1000;

    int CurrentIndex = 0;
    TRect* ValueRect = nullptr;
    TRect* BorderRect = nullptr;
    TRefList* List = nullptr;
    std::unique_ptr<TfrmPrint> Form;
    TRefPreferences* Preferences = nullptr; // not owned; set by the main form
    TTraceColors* Colors = nullptr;         // not owned; the event-information colours
    QPrinter* Printer = nullptr;            // the program's printer object; not owned
    TLogFile* Log = nullptr;
    std::string SettingsFolder; // etc_gui/ with its trailing '/' (UTF-8)
    TIni Template;

    TModulePrint();
    ~TModulePrint();
    TModulePrint(const TModulePrint&) = delete;
    TModulePrint& operator=(const TModulePrint&) = delete;

    // Modes: 0 preview, 1 print, 3 and 4 PDF with the traces embedded. 1 done, 0 after a reported failure.
    int Print(TRefList* list, TRect* value, const char* pdfFileName, int mode, TRect* border);
    void BuildReport(TfrmPrint* form, TRect* value, TRect* border);
    // The PDF file the preview's save writes, asked of the user; empty when cancelled.
    static std::string ChoosePdfName(TRefList* list);

    void ReadPageSetup();
    void ReadBand(TReportBand* band, const char* section);
    void ReadBandItem(TReportBand* band, const std::string& line);
    TReportLabel* AddLabel(TReportBand* band, const std::string& text, int left, int top, int width, int height,
                           const std::string& font);
    TReportPicture* AddPicture(TReportBand* band, const std::string& letters, int left, int top, int width,
                               int height);
    void FillText(TReportLabel* label);
    void DrawPicture(TReportPicture* picture);
    void RefreshBand(TReportBand* band);
    void RemoveDesignedControls();
    void MakeMonochrome();
    void NextGroupRecord(bool& more);

private:
    bool PrintColor() const;
    std::string TemplatePath() const;
};

// Template line operations.
// Position of the first `c` in `text`, or null.
const char* CutAtChar(const char* text, char c);
// Moves what precedes the first `c` into `part` and removes it and `c` from `text`; false when absent.
bool TakeUntilChar(std::string& text, std::string& part, char c);
// "%d, %d, %d, %d": numbers that cannot be read are 0; values are clamped, never overflow.
void ParseItemRect(const std::string& text, int& left, int& top, int& width, int& height);
// "r, g, b" as red + green * 256 + blue * 65536 (each its lowest byte); `def` with fewer than three.
TColor ParseColorText(const std::string& text, TColor def);
