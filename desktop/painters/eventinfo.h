#pragma once
// Event info boxes: for each key event a mark with its loss and reflectance above it and its location
// written upwards below it, for each fibre section between key events its attenuation, for each vendor
// event two position marks and the attenuation between them. Drawn over a trace shown in display
// coordinates (x in 1e-5 km, y in 0.001 dB); where labels would overlap, the earlier item in the list
// keeps its texts. An item's texts take the first of a few places near its mark (the usual one, the
// other side of the mark, the other side of the trace, a little further off) that lies inside the
// picture, clear of the texts placed before and of the boxes to keep clear (the grid's numbers); with
// none free only the mark is drawn. Texts may sit on a ground of their own so the traces do not hide them.
#include "platform/ui/canvas.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TRef;
class TLenUnit;

struct TRefEventInfoItem {
    enum Kind : int { kKeyEvent = 0, kKeySection = 1, kVendorPosition = 2, kVendorSection = 3 };
    int kind = kKeyEvent;
    int level = 0;          // level scale x level in dB at the position, truncated
    int position = 0;       // km x 100000, truncated
    double value = 0;       // key event: loss, dB; sections: attenuation, dB/km (NaN: no length)
    double reflectance = 0; // key event: dB, 0 when there is none
    double location = 0;    // km (key events and vendor positions)
    int endType = 0;        // key event: code kind 'D' or 'E'
    int saturated = 0;      // key event: code starts with '2'
    int firstPosition = 0;  // vendor position: 1 for the first, 0 for the second
    int pixelX = 0;         // set by Draw
    int pixelY = 0;
    int textVisible = 0;  // set by Draw
    uint8_t showLoss = 1; // key event: 0 for temperature traces
    uint8_t measured =
        1; // key section: 0 when its event stores no attenuation (shown "-", as the table does)

    // Half width of the label box, pixels; the half height is 10.
    int HalfWidth() const;
    TRect LabelBox() const;
};

class TRefEventInfoDraw {
public:
    TRefEventInfoDraw();
    ~TRefEventInfoDraw();
    TRefEventInfoDraw(const TRefEventInfoDraw&) = delete;
    TRefEventInfoDraw& operator=(const TRefEventInfoDraw&) = delete;

    void Clear();
    // Borrowed canvas and the two colours (key events, vendor events); the fonts are built from the
    // canvas's current font, which is left as it was. `textHeight` (pixels) above 0 gives every text
    // that height, as a report gives its graph's numbers; else the locations run upwards in a small
    // fixed face.
    void SetCanvas(TCanvas* canvas, TColor color1, TColor color2, int textHeight = 0);
    // Rebuilds the items from the trace's key and vendor events (levelScale 1000: levels in 0.001 dB).
    void BuildEventList(TRef* ref, double levelScale);
    // Maps the items to pixels and draws them: client rectangle in pixels, value rectangle, the trace's
    // vertical offset, and the border (view) rectangle. Nothing without a canvas.
    void Draw(const TRect& client, const TRect& value, int offset, const TRect& border);

    // Unit texts of the numbers (the program's length unit); without one, km and dB. Not owned.
    void SetLenUnit(TLenUnit* unit) { lenUnit_ = unit; }
    // Boxes (pixels) no text may cover, for the next Draw.
    void SetKeepClear(std::vector<TRect> boxes) { keepClear_ = std::move(boxes); }
    // Each text on a ground of this colour.
    void SetBackground(TColor color) {
        opaque_ = true;
        background_ = color;
    }
    // The texts straight over the picture (no ground): where other traces run, a ground would cut them.
    void SetTransparent() { opaque_ = false; }
    // Where the last Draw wrote the texts of an item (empty without texts).
    const std::vector<TRect>& TextPlaces(size_t item) const;

    const std::vector<std::unique_ptr<TRefEventInfoItem>>& Items() const { return items_; }
    TCanvas* Canvas() const { return canvas_; }
    TColor Color1() const { return color1_; }
    TColor Color2() const { return color2_; }
    const TCanvasFont& FontH1() const { return fontH1_; }
    const TCanvasFont& FontV1() const { return fontV1_; }
    const TCanvasFont& FontH2() const { return fontH2_; }
    const TCanvasFont& FontV2() const { return fontV2_; }

private:
    std::vector<std::unique_ptr<TRefEventInfoItem>> items_;
    TCanvas* canvas_ = nullptr;
    TColor color1_ = clBlack;
    TColor color2_ = clBlack;
    int textHeight_ = 0; // given to every text; 0: the canvas font and a small upward face
    TCanvasFont fontH1_, fontV1_, fontH2_, fontV2_;
    TLenUnit* lenUnit_ = nullptr;
    std::vector<TRect> keepClear_;
    bool opaque_ = false;
    TColor background_ = clWhite;
    std::vector<std::vector<TRect>> placed_; // per item, set by Draw

    std::string LevelText(double db);
    std::string DistanceText(double km);
    std::string SectionText(const TRefEventInfoItem& section);
    void DrawItem(const TRefEventInfoItem& item, const std::vector<TRect>& boxes);
    // The rectangles the texts of an item take where DrawItem writes them (the upright distance texts
    // below the mark included), measured in their fonts.
    std::vector<TRect> TextBoxes(const TRefEventInfoItem& item);

public:
    // The places an item's texts may take, in the order they are tried: the usual boxes first, then
    // mirrored across the mark, flipped across the trace, both, and the same again further off, by
    // steps of a line of text (`line` pixels).
    static std::vector<std::vector<TRect>> Placements(const std::vector<TRect>& usual, int x, int y, int line = 12);
};
