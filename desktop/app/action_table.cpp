/*
 * Holds the fixed list of the main form's commands and answers lookups in it by action name.
 * ActionTable hands out the whole array, kActionCount rows long, while FindActionSpec returns a
 * pointer to one row of that same array. DesignCaption works from a list of its own and never
 * reads kActions, so a new command may need an entry in both. The rows are constant and live as
 * long as the program, so pointers to them stay valid and no order of calls is needed. A name
 * identifies a row; a Tag does not, because several rows can share one.
 */
#include "desktop/app/action_table.h"

#include <cstring>

namespace {

using H = TActionHandler;
// Rows with this value name the form's handler in onExecute, and several rows can name the same
// one. actMeasAverStart, actMeasFastStart and actMeasAverStartThermoPlus share MeasStart with Tags
// 200, 201 and 205, so the Tag sets them apart there. A Tag has meaning only together with its
// handler: 200 also belongs to actZoomXSelect3, which goes to actZoomXSelectExecute. Some rows,
// such as actPowerFrm, carry Tag 0, so 0 names no single command.
constexpr H O = H::Own;
// Each row with this value pairs X with U. Since they all share these two handlers, the Tag alone
// carries the choice of command: actModeP and actModePI both hold 401 and so ask for the same
// thing from two categories. A row meant as a second entry for a command must repeat its Tag
// exactly.
constexpr H P = H::Proxy;
// Each row with this value pairs X with an empty onUpdate, as actModeAVR does. The enum value and
// the empty text state the same fact, so change both together if such a command gains an update
// handler.
constexpr H N = H::ProxyNoUpd;
// Handler names are kept as text, so the compiler cannot check them against the form and a
// misspelt one still builds. No row marked O uses this execute name.
constexpr const char* X = "ChildActionProxyExecute";
// Unlike X, this name also appears in a row marked O: actModeTSensor runs the form's
// ThermoSensorTrace but takes its update from the forwarded handler. The handler column therefore
// tells who executes a command, and onUpdate has to be read separately.
constexpr const char* U = "ChildActionProxyUpdate";

// clang-format off
const TActionSpec kActions[kActionCount] = {
    // Served by the form itself.
    {"actFileOpen", 101, "File", "Ctrl+O", "", O, "FileOpen", "", false, 4101, 5101},
    {"actFilePrintSetup", 106, "File", "", "", O, "FilePrintSetup", "", false, 4108, 5108},
    {"actFileExit", 109, "File", "", "", O, "FileExit", "", false, 4109, 5109},
    {"actFileCreate", 111, "File", "", "", O, "FileCreate", "", false, 4112, 5111},
    {"actMeasAverStart", 200, "Meas", "Ctrl+M", "", O, "MeasStart", "MeasStartUpdate", false, 4201, 5201},
    {"actMeasFastStart", 201, "Meas", "Return", "", O, "MeasStart", "MeasStartUpdate", false, 4202, 5202},
    {"actMeasStop", 202, "Meas", "Esc", "", O, "MeasStop", "MeasStopUpdate", false, 4203, 5203},
    {"actMeasSetup", 203, "Meas", "", "", O, "MeasSetup", "", false, 4204, 5204},
    {"actMeasQuickStop", 204, "Meas", "Ctrl+Alt+T", "", O, "MeasStopQuick", "", false, 0, 0},
    {"actMeasAverStartThermoPlus", 205, "Meas", "", "", O, "MeasStart", "MeasStartUpdate", true, 0, 0},
    {"actMeasProxy1", 210, "Meas", "", "", O, "MeasProxy", "MeasProxyUpdate", false, 0, 0},
    {"actMeasProxy2", 211, "Meas", "", "", O, "MeasProxy", "MeasProxyUpdate", false, 0, 0},
    {"actMeasProxy3", 212, "Meas", "", "", O, "MeasProxy", "MeasProxyUpdate", true, 0, 0},
    {"actMeasThermoAutomation", 0, "Meas", "", "", O, "actMeasThermoAutomationExecute", "actMeasThermoAutomationUpdate", true, 0, 0},
    {"actModeTSensor", 427, "Mode", "", "", O, "ThermoSensorTrace", U, true, 4417, 5417},
    {"actModeThermoThreshold", 430, "Mode", "", "", O, "actModeThermoThresholdExecute", "", true, 0, 0},
    {"actPowerFrm", 0, "Mode", "Ctrl+Alt+M", "Ctrl+P", O, "actPowerFrmExecute", "", false, 0, 0},
    {"actCmpRefListUp", 510, "Cmp", "Ctrl+PgUp", "", O, "CmpRefListUpDown", "", false, 0, 0},
    {"actCmpRefListDown", 511, "Cmp", "Ctrl+PgDown", "", O, "CmpRefListUpDown", "", false, 0, 0},
    {"actCmpTStat", 0, "Cmp", "", "", O, "actCmpTStatExecute", "actCmpTStatUpdate", true, 0, 0},
    {"actZoomXSelect1", 110, "Zoom", "", "", O, "actZoomXSelectExecute", "actZoomXSelectUpdate", false, 4621, 5621},
    {"actZoomXSelect2", 130, "Zoom", "", "", O, "actZoomXSelectExecute", "actZoomXSelectUpdate", false, 4622, 5622},
    {"actZoomXSelect3", 200, "Zoom", "", "", O, "actZoomXSelectExecute", "actZoomXSelectUpdate", false, 4623, 5623},
    {"actZoomXSelect4", 500, "Zoom", "", "", O, "actZoomXSelectExecute", "actZoomXSelectUpdate", false, 4624, 5624},
    {"actZoomXSelect5", 1000, "Zoom", "", "", O, "actZoomXSelectExecute", "actZoomXSelectUpdate", false, 4625, 5625},
    {"actZoomYSelect1", 110, "Zoom", "", "", O, "actZoomYSelectExecute", "actZoomYSelectUpdate", false, 4631, 5631},
    {"actZoomYSelect2", 130, "Zoom", "", "", O, "actZoomYSelectExecute", "actZoomYSelectUpdate", false, 4632, 5632},
    {"actZoomYSelect3", 200, "Zoom", "", "", O, "actZoomYSelectExecute", "actZoomYSelectUpdate", false, 4633, 5633},
    {"actZoomYSelect4", 500, "Zoom", "", "", O, "actZoomYSelectExecute", "actZoomYSelectUpdate", false, 4634, 5634},
    {"actZoomYSelect5", 1000, "Zoom", "", "", O, "actZoomYSelectExecute", "actZoomYSelectUpdate", false, 4635, 5635},
    {"actSetupPort", 701, "Setup", "Ctrl+Alt+P", "", O, "SetupPort", "", false, 4702, 5702},
    {"actSetupColors", 702, "Setup", "", "", O, "SetupColors", "", false, 4701, 5701},
    {"actSetupPreferences", 703, "Setup", "", "", O, "SetupPreferences", "", false, 4703, 5703},
    {"actAdvancedSetup", 0, "Setup", "", "", O, "OnAdvancedSetupShow", "", false, 0, 0},
    {"actWindowCascade", 801, "Window", "", "", O, "Window", "", false, 4801, 5801},
    {"actWindowTile", 802, "Window", "", "", O, "Window", "", false, 4802, 5802},
    {"actWindowArrange", 803, "Window", "", "", O, "Window", "", false, 4803, 5803},
    {"actWindowList", 804, "Window", "W", "", O, "Window", "", false, 4804, 5804},
    {"actHelpHelp", 901, "Help", "F1", "", O, "HelpExecute", "", false, 4901, 5901},
    {"actHelpContents", 902, "Help", "", "", O, "HelpExecute", "", false, 4902, 5902},
    {"actHelpAbout", 903, "Help", "", "", O, "HelpAbout", "", false, 4903, 5903},
    {"actBatchPreview", 1100, "BatchProcess", "", "", O, "actBatchExecute", "actBatchUpdate", false, 4107, 5107},
    {"actBatchPrint", 1101, "BatchProcess", "", "", O, "actBatchExecute", "actBatchUpdate", false, 4106, 5106},
    {"actBatchAddMode1", 1103, "BatchProcess", "", "", O, "actBatchAddModeExecute", "actBatchAddModeUpdate", false, 0, 0},
    {"actBatchAddMode2", 1104, "BatchProcess", "", "", O, "actBatchAddModeExecute", "actBatchAddModeUpdate", false, 0, 0},
    {"actBatchAddMode3", 1105, "BatchProcess", "", "", O, "actBatchAddModeExecute", "actBatchAddModeUpdate", false, 0, 0},
    {"actBatchFormShow", 1106, "BatchProcess", "", "", O, "actBatchExecute", "actBatchAddModeUpdate", false, 32003, 6001},
    {"actBatchAddAll", 1107, "BatchProcess", "", "", O, "actBatchExecute", "actBatchUpdate", false, 32004, 6002},
    {"actBatchSaveRTF", 1108, "BatchProcess", "", "", O, "actBatchExecute", "actBatchUpdate", false, 32005, 6003},
    {"actStart", 1015, "KelSet", "", "", O, "MeasProxy", "MeasProxyUpdate", false, 0, 5252},
    {"actSetup", 203, "KelSet", "", "", O, "MeasSetup", "", false, 0, 5204},

    // Forwarded to the active trace window by Tag.
    {"actFileClose", 102, "File", "", "", P, X, U, false, 4102, 5102},
    {"actFileSave", 103, "File", "Ctrl+S", "", P, X, U, false, 4103, 5103},
    {"actFileSaveEmf", 104, "File", "", "", P, X, U, false, 4104, 5104},
    {"actFileSaveAs", 105, "File", "", "", P, X, U, false, 4105, 5105},
    {"actFilePreview", 107, "File", "", "", P, X, U, false, 4107, 5107},
    {"actFilePrint", 108, "File", "", "", P, X, U, false, 4106, 5106},
    {"actFileReport2PDF", 110, "File", "", "", P, X, U, false, 4111, 5110},
    {"actModeP", 401, "Mode", "P", "", P, X, U, false, 4401, 5401},
    {"actModeD", 402, "Mode", "D", "", P, X, U, false, 4402, 5402},
    {"actModeS", 403, "Mode", "S", "", P, X, U, false, 4403, 5403},
    {"actModeR", 404, "Mode", "R", "", P, X, U, false, 4404, 5404},
    {"actModeRI", 405, "Mode", "N", "", P, X, U, false, 4405, 5405},
    {"actModeInfo", 406, "Mode", "I", "", P, X, U, false, 4406, 5406},
    {"actModeFix", 407, "Mode", "Ctrl+Return", "", P, X, U, false, 4407, 5407},
    {"actModeDel", 408, "Mode", "Alt+Del", "", P, X, U, false, 4408, 5408},
    {"actModeAuto", 409, "Mode", "A", "", P, X, U, false, 4410, 5410},
    {"actModeTable", 410, "Mode", "T", "", P, X, U, false, 4409, 5409},
    {"actModeTH", 411, "Mode", "", "", P, X, U, false, 4411, 5411},
    {"actModeBC", 412, "Mode", "B", "", P, X, U, false, 4412, 5412},
    {"actModeORL", 413, "Mode", "O", "", P, X, U, false, 4413, 5413},
    {"actModeFilter", 414, "Mode", "F", "", P, X, U, false, 4414, 5414},
    {"actModeAVR", 420, "Mode", "Ctrl+Alt+Q", "", N, X, "", false, 0, 0},
    // Invisible from the start; its menu item never shows.
    {"actModeDZ", 421, "Mode", "Ctrl+Alt+Z", "", P, X, U, true, 4415, 5415},
    {"actModeZL", 422, "Mode", "Ctrl+Alt+L", "", P, X, U, false, 0, 0},
    {"actModeER", 423, "Mode", "Ctrl+Alt+E", "", P, X, U, false, 0, 0},
    {"actMaxDb", 424, "Mode", "Ctrl+Alt+S", "", P, X, U, false, 0, 0},
    {"actCorrectZOff", 425, "Mode", "Ctrl+Alt+O", "", P, X, U, false, 0, 0},
    {"actModeBaseRef", 426, "Mode", "", "", P, X, U, true, 4416, 5416},
    {"actModeFilterHVR", 428, "Mode", "Ctrl+F", "", P, X, U, false, 0, 0},
    {"actModeDampAver", 431, "Mode", "Ctrl+Alt+A", "", P, X, U, true, 0, 0},
    {"actModeTempExceeded", 432, "Mode", "", "", P, X, U, true, 0, 0},
    {"actCmpRefCopy", 501, "Cmp", "Ctrl+Ins", "", P, X, U, false, 4501, 5501},
    {"actCmpRefPaste", 502, "Cmp", "Shift+Ins", "", P, X, U, false, 4502, 5502},
    {"actCmpRefDelete", 503, "Cmp", "Ctrl+Del", "", P, X, U, false, 4503, 5503},
    {"actCmpTemplateCopy", 504, "Cmp", "", "", P, X, U, false, 4504, 5504},
    {"actCmpTemplateApply", 505, "Cmp", "Ctrl+T", "", P, X, U, false, 4505, 5505},
    {"actCmpTemplateClear", 506, "Cmp", "", "", P, X, U, false, 4506, 5506},
    {"actCmpRefShift", 507, "Cmp", "", "", P, X, U, false, 4507, 5507},
    {"actCmpRefSelect", 508, "Cmp", "Ctrl+Space", "", N, X, "", false, 0, 0},
    {"actCmpClipboardCopy", 509, "Cmp", "", "", N, X, "", false, 4508, 5508},
    {"actCmpWndPaste", 512, "Cmp", "Z", "", P, X, U, false, 4509, 5509},
    {"actCmpSeparateEmbData", 513, "Cmp", "", "", P, X, U, false, 4510, 0},
    {"actCmpRefMainCopy", 514, "Cmp", "", "", P, X, U, false, 0, 0},
    {"actCmpDelEmbData", 515, "Cmp", "", "", P, X, U, false, 4511, 0},
    {"actCmpRefIndexedCopy", 516, "Cmp", "", "", P, X, U, false, 0, 0},
    {"actCmpTTemplateCopy", 517, "Cmp", "", "", P, X, U, true, 4504, 5504},
    {"actCmpTTemplatePaste", 518, "Cmp", "", "", P, X, U, true, 4505, 5505},
    {"actCmpTTemplateClear", 519, "Cmp", "", "", P, X, U, true, 4506, 5506},
    {"actZoomXInLarge", 601, "Zoom", "H", "", P, X, U, false, 4601, 5601},
    {"actZoomXOutLarge", 604, "Zoom", "Ctrl+H", "", P, X, U, false, 4604, 5604},
    {"actZoomXOff", 605, "Zoom", "Alt+H", "", P, X, U, false, 4605, 5605},
    {"actZoomYInLarge", 606, "Zoom", "V", "", P, X, U, false, 4606, 5606},
    {"actZoomYOutLarge", 609, "Zoom", "Ctrl+V", "", P, X, U, false, 4609, 5609},
    {"actZoomYOff", 610, "Zoom", "Alt+V", "", P, X, U, false, 4610, 5610},
    {"actZoomOff", 611, "Zoom", "Alt+Backspace", "", P, X, U, false, 4611, 5611},
    {"actZoom", 1005, "KelSet", "", "", P, X, U, false, 0, 5250},
    {"actZoomXInLargeI", 601, "KelSet", "", "", P, X, U, false, 0, 5601},
    {"actZoomXOutLargeI", 604, "KelSet", "", "", P, X, U, false, 0, 5604},
    {"actZoomYInLargeI", 606, "KelSet", "", "", P, X, U, false, 0, 5606},
    {"actZoomYOutLargeI", 609, "KelSet", "", "", P, X, U, false, 0, 5609},
    {"actZoomOffI", 611, "KelSet", "", "", P, X, U, false, 0, 5611},
    {"actCompare", 1010, "KelSet", "", "", P, X, U, false, 0, 5251},
    {"actMode", 1020, "KelSet", "", "", P, X, U, false, 0, 5253},
    {"actSaveAs", 105, "KelSet", "", "", P, X, U, false, 0, 5105},
    {"actModePI", 401, "KelSet", "", "", P, X, U, false, 0, 5401},
    {"actModeDI", 402, "KelSet", "", "", P, X, U, false, 0, 5402},
    {"actModeSI", 403, "KelSet", "", "", P, X, U, false, 0, 5403},
    {"actModeRI1", 404, "KelSet", "", "", P, X, U, false, 0, 5404},
    {"actModeRII", 405, "KelSet", "", "", P, X, U, false, 0, 5405},
    {"actModeInfoI", 406, "KelSet", "", "", P, X, U, false, 0, 5406},
    {"actModeFixI", 407, "KelSet", "", "", P, X, U, false, 0, 5407},
    {"actModeDelI", 408, "KelSet", "", "", P, X, U, false, 0, 5408},
    {"actModeAutoI", 409, "KelSet", "", "", P, X, U, false, 0, 5410},
    {"actModeTableI", 410, "KelSet", "", "", P, X, U, false, 0, 5409},
    {"actModeORLI", 413, "KelSet", "", "", P, X, U, false, 0, 5413},
    {"actModeFilterI", 414, "KelSet", "", "", P, X, U, false, 0, 5414},
    {"actCmpRefCopyI", 501, "KelSet", "", "", P, X, U, false, 0, 5501},
    {"actCmpRefPasteI", 502, "KelSet", "", "", P, X, U, false, 0, 5502},
    {"actCmpRefDeleteI", 503, "KelSet", "", "", P, X, U, false, 0, 5503},
    {"actCmpTemplateCopyI", 504, "KelSet", "", "", P, X, U, false, 0, 5504},
    {"actCmpTemplateApplyI", 505, "KelSet", "", "", P, X, U, false, 0, 5505},
    {"actTouchScr", 1025, "KelSet", "Ctrl+Alt+W", "", P, X, U, false, 0, 0},
    {"actMarker", 1026, "KelSet", "", "", P, X, U, false, 0, 5254},
    {"actActiveMark0", 1027, "KelSet", "", "", P, X, U, false, 0, 5262},
    {"actActiveMark1", 1028, "KelSet", "", "", P, X, U, false, 0, 5262},
    {"actActiveMark2", 1029, "KelSet", "", "", P, X, U, false, 0, 5262},
    {"actActiveMark3", 1030, "KelSet", "", "", P, X, U, false, 0, 5262},
    {"actActiveMark4", 1031, "KelSet", "", "", P, X, U, false, 0, 5262},
    {"actRightMark", 1032, "KelSet", "", "", P, X, U, false, 0, 0},
    {"actLeftMark", 1033, "KelSet", "", "", P, X, U, false, 0, 0},
    {"actActiveAllMark", 1034, "KelSet", "", "", P, X, U, false, 0, 5263},
    {"actLeftMarkU", 1035, "KelSet", "", "", P, X, U, false, 0, 5260},
    {"actRightMarkU", 1036, "KelSet", "", "", P, X, U, false, 0, 5261},
    {"actMntSetup", 2000, "Features", "", "", P, X, U, false, 0, 0},
    {"ChassisUpdate", 2001, "Features", "", "", P, X, U, false, 0, 0},
    {"actBatchAdd", 1102, "BatchProcess", "", "", P, X, U, false, 32002, 6000},
};
// clang-format on

} // namespace

// The array has no closing null row, so a caller must stop after kActionCount entries. That
// constant also sizes the array: a row too many fails to compile, but a row too few would leave a
// zeroed entry at the end, whose null name FindActionSpec would pass to strcmp. Change the
// constant in step with the rows.
const TActionSpec* ActionTable() {
    // Rows are grouped by who serves them and are not sorted by name or Tag, so neither works as
    // an index or for a binary search. The Tags start 101, 106, 109, 111, 200 and later fall back
    // to 0 and 110.
    return kActions;
}

// Compares the whole name with regard to case, which matters because many names differ only at the
// end: actModeR, actModeRI, actModeRII and actModeRI1 are four rows with Tags 404, 405, 405 and
// 404. Each name occurs once, so the first match is the only one. A null, empty or unknown name
// gives null, which callers must test for. The result points into the static table and is not the
// caller's to free.
const TActionSpec* FindActionSpec(const char* name) {
    for (const TActionSpec& a : kActions)
        if (name && std::strcmp(a.name, name) == 0)
            return &a;
    return nullptr;
}

// Picks the text in three steps: a listed caption, the name without its act prefix, or the name
// itself. So actPowerFrm gives "&Power meter", actFileOpen gives "FileOpen" and ChassisUpdate
// comes back whole. The name is not checked against kActions, so any text gets an answer.
const char* DesignCaption(const char* name) {
    struct Caption {
        const char* name;
        // An ampersand makes the next letter the access key in a menu, so "A&veraging
        // statistics..." is reached by V.
        const char* text;
    };
    // Each name listed here has captionId 0 in kActions, so no caption string stands behind it.
    // The KelSet rows have captionId 0 too but are not listed and fall to the prefix rule: actZoom
    // becomes "Zoom" and actModePI becomes "ModePI". A row with a captionId, such as actFileOpen
    // with 4101, can do without an entry.
    static constexpr Caption kCaptions[] = {
        {"actMeasQuickStop", "&Quick stop"},
        {"actMeasAverStartThermoPlus", "Start thermo measurement"},
        {"actMeasProxy1", "Measure"},
        {"actMeasProxy2", "Stop"},
        {"actMeasProxy3", "Measure thermo"},
        {"actMeasThermoAutomation", "Thermo automation"},
        {"actModeThermoThreshold", "Thermo thresholds..."},
        {"actPowerFrm", "&Power meter"},
        {"actCmpRefListUp", "Previous trace"},
        {"actCmpRefListDown", "Next trace"},
        {"actCmpTStat", "Thermo statistics"},
        {"actAdvancedSetup", "&Advanced setup..."},
        {"actBatchAddMode1", "&Automatic"},
        {"actBatchAddMode2", "By the &add command"},
        {"actBatchAddMode3", "By the add command with &extra data"},
        {"actModeAVR", "A&veraging statistics..."},
        {"actModeZL", "&Linear overview"},
        {"actModeER", "Device &counter"},
        {"actMaxDb", "Full level &range"},
        {"actCorrectZOff", "&Zero correction"},
        {"actModeFilterHVR", "Filter (&HVR)"},
        {"actModeDampAver", "Averaged splice lines"},
        {"actModeTempExceeded", "Temperature excess"},
        {"actCmpRefSelect", "Select trace"},
        {"actCmpRefMainCopy", "Copy the first trace"},
        {"actCmpRefIndexedCopy", "Copy the chosen trace"},
    };
    for (const Caption& c : kCaptions)
        if (name && std::strcmp(c.name, name) == 0)
            return c.text;
    // strncmp stops at a terminator, so a name shorter than the prefix is not read past its end,
    // and the bare name act yields an empty caption. The result points into the caller's own
    // string, without a copy, so that string must outlive every use of the caption.
    if (name && std::strncmp(name, "act", 3) == 0)
        return name + 3;
    // A null name gives an empty text, so the result is never null. Among the table's names only
    // ChassisUpdate lacks the prefix and gets this far.
    return name ? name : "";
}
