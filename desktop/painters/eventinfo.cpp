/*
 * Turns the events of a trace into labelled marks and draws them without letting their texts
 * overlap. BuildEventList fills a list of items in trace units; Draw maps them to pixels, finds
 * each text a free place and then paints marks, grounds and texts in that order. SetCanvas has to
 * supply a canvas first, since Draw returns at once without one. The order of the list is also the
 * order of priority, because an item gives way only to earlier ones. TextBoxes measures and
 * DrawItem writes the same texts in the same sequence, so the two must be changed together.
 */
#include "desktop/painters/eventinfo.h"

#include "common/ini/numtext.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/painters/pixel_math.h"
#include "desktop/painters/trace_units.h"

#include <algorithm>
#include <cmath>


// Half the nominal label width in pixels, used for the edge test and the first overlap test in
// Draw. Both kinds of section fall to the default of 40.
int TRefEventInfoItem::HalfWidth() const {
    switch (kind) {
    case kKeyEvent:
        return 30;
    case kVendorPosition:
        return 8;
    default:
        return 40;
    }
}

// A nominal box around the mark, not the measured text: a key event at (100, 50) gets 70 to 130
// across and 40 to 60 down.
TRect TRefEventInfoItem::LabelBox() const {
    const int w = HalfWidth();
    return TRect(pixelX - w, pixelY - 10, pixelX + w, pixelY + 10);
}

TRefEventInfoDraw::TRefEventInfoDraw() = default;

TRefEventInfoDraw::~TRefEventInfoDraw() = default;

void TRefEventInfoDraw::Clear() {
    items_.clear();
}

void TRefEventInfoDraw::SetCanvas(TCanvas* canvas, TColor color1, TColor color2, int textHeight) {
    canvas_ = canvas;
    color1_ = color1;
    color2_ = color2;
    textHeight_ = textHeight;
    // The null canvas is already stored by now, so Draw will do nothing; the fonts can only be
    // derived from a real one.
    if (!canvas)
        return;
    TCanvasFont horizontal = canvas->Font;
    if (textHeight > 0)
        horizontal.Height = textHeight;
    fontH1_ = horizontal;
    fontH1_.Color = color1;
    fontH2_ = horizontal;
    fontH2_.Color = color2;
    // The location texts run upwards in a small fixed face, whatever the display's font.
    TCanvasFont vertical = canvas->Font;
    vertical.Name = "Arial";
    vertical.Height = textHeight > 0 ? textHeight : 12;
    // The angle is in tenths of a degree, so 900 is a quarter turn.
    vertical.Orientation = 900;
    vertical.Style = 0;
    fontV1_ = vertical;
    fontV1_.Color = color1;
    fontV2_ = vertical;
    fontV2_.Color = color2;
}

namespace {

// Trace kind from the vendor type text: "RL", then "AS", then "TC"; none of them counts as "RL".
bool IsTemperatureKind(const TSorData* trace) {
    // A trace without the vendor block has no type text and is treated as an ordinary loss trace.
    if (!trace->ozmParams)
        return false;
    const TString& typ = trace->ozmParams->TYP;
    if (typ.Find("RL", 0) >= 0 || typ.Find("AS", 0) >= 0)
        return false;
    return typ.Find("TC", 0) >= 0;
}

// A code shorter than asked for yields a null character. That is not the digit '0', so such an
// event still keeps its reflectance.
char CodeChar(const TString& code, int i) {
    return code.length > i ? code.text[i] : '\0';
}

// Attenuation labels of key sections and vendor sections sit on opposite sides of the trace: they may
// share room.
bool Sections(const TRefEventInfoItem& a, const TRefEventInfoItem& b) {
    return (a.kind == TRefEventInfoItem::kKeySection && b.kind == TRefEventInfoItem::kVendorSection) ||
           (a.kind == TRefEventInfoItem::kVendorSection && b.kind == TRefEventInfoItem::kKeySection);
}

// A text's box with a pixel of air on each side.
TRect Widened(const TRect& r) {
    return TRect(r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1);
}

} // namespace

// Levels are multiplied by levelScale and cut to integers, and positions are kept in
// hundred-thousandths of a kilometre, so 2.5 km becomes 250000. The list is emptied first, so a
// null or unusable trace leaves it empty and not stale.
void TRefEventInfoDraw::BuildEventList(TRef* ref, double levelScale) {
    Clear();
    if (!ref || !painters::HasDistanceScale(ref->data))
        return;
    const TSorData* trace = ref->data;
    const TSorBlockKeyEvents* keys = trace->keyEvents;
    if (!keys || keys->events.count <= 0)
        return;
    const bool tc = IsTemperatureKind(trace);
    auto levelAt = [&](double t) { return TruncToInt(levelScale * trace->GetValueAtTime(t, 1)); };
    auto positionOf = [](double km) { return TruncToInt(km * 100000); };
    // Stored event times are measured from the user offset; the events sit on the points' time axis.
    auto at = [&](double eventTime) { return trace->EventTimeToTraceTime(eventTime); };

    // Reading event 0 is allowed because an empty table has already returned. Starting from the
    // first event gives its own section zero length.
    double previous = at(keys->GetEvent(0)->EPT);
    for (int i = 0; i < keys->events.count; ++i) {
        const TSorBlockKeyEvents1E* e = keys->GetEvent(i);
        auto item = std::make_unique<TRefEventInfoItem>();
        item->kind = TRefEventInfoItem::kKeyEvent;
        item->location = trace->LocationKm(at(e->EPT));
        item->position = positionOf(item->location);
        item->level = levelAt(at(e->EPT));
        // Stored in thousandths: 350 becomes 0.35.
        item->value = e->EL * 0.001;
        // The first two characters of the code steer the texts. With "2E" the event counts as
        // saturated, so its reflectance gets a ">", and as an end, so no loss is written.
        const char first = CodeChar(e->EC, 0);
        const char second = CodeChar(e->EC, 1);
        item->endType = second == 'D' || second == 'E';
        item->saturated = first == '2';
        item->showLoss = tc ? 0 : 1;
        // Zero doubles as "no reflectance text": both TextBoxes and DrawItem skip the value when
        // it is 0.
        item->reflectance = (first == '0' || tc) ? 0 : e->ER * 0.001;
        // Inserting at i keeps the key events together at the front while sections gather behind
        // them. Two events give event 0, event 1, section 0, section 1, so events get their places
        // before any section does.
        items_.insert(items_.begin() + i, std::move(item));

        if (!tc) {
            // The section ends at this event and starts at the previous one (the first event's sits on it).
            auto section = std::make_unique<TRefEventInfoItem>();
            section->kind = TRefEventInfoItem::kKeySection;
            // The label sits halfway along the section: ends at 2 km and 4 km give 300000, which
            // is 3 km. The level is then read from the trace at that middle point.
            section->position =
                TruncToInt((trace->LocationKm(at(e->EPT)) + trace->LocationKm(previous)) * 100000 * 0.5);
            section->level = levelAt(trace->LocationTime(section->position / 100000.0));
            section->value = e->ACI * 0.001;
            section->measured = e->AttenuationMeasured() ? 1 : 0;
            items_.push_back(std::move(section));
        }
        // Moved on only after the section has used the old value, and kept in trace time like the
        // events themselves.
        previous = at(e->EPT);
    }

    const TSorBlockOZMEvents* vendor = trace->ozmEvents;
    if (!vendor)
        return;
    // Taken before the loop so that it stays the number of key items while the list grows.
    const size_t n = items_.size();
    for (int k = 0; k < vendor->events.count; ++k) {
        const TSorBlockOZMEvents1E* e = vendor->GetEvent(k);
        double km[2];
        for (int p = 0; p < 2; ++p) {
            auto item = std::make_unique<TRefEventInfoItem>();
            item->kind = TRefEventInfoItem::kVendorPosition;
            item->firstPosition = p == 0;
            item->location = km[p] = trace->LocationKm(at(e->ML[p]));
            item->position = positionOf(item->location);
            item->level = levelAt(at(e->ML[p]));
            // Vendor positions go in pairs behind the key items and before the vendor sections.
            // With n = 4, the second event (k = 1) lands at 6 and 7, pushing the first event's
            // section back to 8.
            items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(n + 2 * k + p), std::move(item));
        }
        auto section = std::make_unique<TRefEventInfoItem>();
        section->kind = TRefEventInfoItem::kVendorSection;
        // Again the middle of the two ends. The value below is the section's loss divided by its
        // length: a stored 800 over 4 km gives 0.2 dB/km.
        section->position = TruncToInt((km[0] + km[1]) * 100000 * 0.5);
        section->level = levelAt(trace->LocationTime(section->position / 100000.0));
        // A section of no length has no attenuation; its label shows "?".
        section->value = km[1] != km[0] ? e->EL * 0.001 / (km[1] - km[0]) : std::nan("");
        items_.push_back(std::move(section));
    }
}

// Uses the shared unit formatter when there is one, else three fixed decimals. The result is a
// std::string, so it does not depend on the local buffer after the return.
std::string TRefEventInfoDraw::LevelText(double db) {
    char buf[64];
    if (lenUnit_)
        return lenUnit_->FormatLevel(buf, db, false);
    return numtext::FormatFixed(db, 3);
}

std::string TRefEventInfoDraw::DistanceText(double km) {
    char buf[64];
    if (lenUnit_)
        return lenUnit_->FormatCurrent(buf, km, false);
    // Five decimals of a kilometre match the resolution at which item positions are stored.
    return numtext::FormatFixed(km, 5);
}

std::string TRefEventInfoDraw::SectionText(const TRefEventInfoItem& section) {
    const double dbPerKm = section.value;
    // Being unmeasured is tested first, so such a section shows "-" whatever its value holds; "?"
    // is left for a measured value that is not finite. The unit follows in each case.
    const std::string value = !section.measured ? "-" : std::isfinite(dbPerKm) ? LevelText(dbPerKm) : "?";
    const std::string db = lenUnit_ ? lenUnit_->GetLevelUnitName() : "dB";
    // The value is always per kilometre, so the name of that unit is asked for explicitly and not
    // that of the unit in use for distances.
    const std::string km = lenUnit_ ? lenUnit_->GetUnitNameAt(TLenUnit::kKm) : "km";
    return value + " " + db + "/" + km;
}

void TRefEventInfoDraw::Draw(const TRect& client, const TRect& value, int offset, const TRect& border) {
    if (!canvas_)
        return;
    // Widening to double before subtracting keeps far-apart borders from overflowing int; both
    // sizes are divisors further down.
    const double bw = static_cast<double>(border.Right) - border.Left;
    const double bh = static_cast<double>(border.Bottom) - border.Top;
    if (bw == 0 || bh == 0) {
        // A view without width or height maps nothing to pixels.
        for (auto& item : items_)
            item->textVisible = 0;
        return;
    }
    const TCanvasPen savedPen = canvas_->Pen;
    const TCanvasFont savedFont = canvas_->Font;
    const TCanvasBrush savedBrush = canvas_->Brush;
    canvas_->Brush.Style = TBrushStyle::bsClear;
    canvas_->Pen.Mode = TPenMode::pmCopy;
    canvas_->Pen.Style = TPenStyle::psSolid;
    canvas_->Pen.Width = 0;

    // Pixels per trace unit. With a client 500 wide and a border from 0 to 1000000, sx is 0.0005
    // and position 250000 lands on pixel 125.
    const double sx = (static_cast<double>(client.Right) - client.Left) / bw;
    const double sy = (static_cast<double>(client.Bottom) - client.Top) / bh;
    const double dy = static_cast<double>(border.Top) - value.Top;

    // Texts step aside by a line: of the height given to them, else the display's usual one.
    const int line = std::max(12, textHeight_);
    // One list of boxes per item under the same index; TextPlaces hands these out after drawing.
    placed_.assign(items_.size(), {});
    std::vector<std::vector<TRect>>& texts = placed_;
    auto inside = [&](const TRect& r) {
        return r.Left >= client.Left && r.Top >= client.Top && r.Right <= client.Right && r.Bottom <= client.Bottom;
    };
    for (size_t i = 0; i < items_.size(); ++i) {
        TRefEventInfoItem& item = *items_[i];
        item.pixelX = TruncToInt((static_cast<double>(item.position) - border.Left) * sx);
        // The level is subtracted, so with a positive scale a higher level comes out further up
        // the view.
        item.pixelY = TruncToInt((static_cast<double>(offset) - item.level - dy) * sy + 0.5);
        const int w = item.HalfWidth();
        const bool pointInside = item.pixelX >= client.Left && item.pixelX <= client.Right &&
                                 item.pixelY >= client.Top && item.pixelY <= client.Bottom;
        // Computed in 64 bits because a strongly zoomed view can put pixelX close to the int
        // limits, where adding the half width would overflow.
        const bool boxInside = static_cast<int64_t>(item.pixelX) - w >= client.Left &&
                               static_cast<int64_t>(item.pixelX) + w <= client.Right;
        if (!pointInside) {
            item.textVisible = 0;
            continue;
        }
        if (!boxInside) {
            item.textVisible = 0; // cut by the left or right edge: the mark only
            continue;
        }
        item.textVisible = 1;
        const TRect box = item.LabelBox();
        // A cheap first filter on the nominal boxes. Only earlier items that still show their text
        // can block this one; key and vendor sections never block each other.
        for (size_t j = 0; j < i; ++j) {
            const TRefEventInfoItem& earlier = *items_[j];
            if (!earlier.textVisible || Sections(item, earlier))
                continue;
            if (!IntersectRect(box, earlier.LabelBox()).IsEmpty()) {
                item.textVisible = 0;
                break;
            }
        }
        if (!item.textVisible)
            continue;
        // The boxes above are narrower than longer texts (distances in metres, reflectances above the
        // loss): the texts themselves take a place where they run into no earlier text, nothing kept
        // clear and no edge. A key event's values and its distance find their places apart.
        const std::vector<TRect> usual = TextBoxes(item);
        // A key event's distance is the last box and forms a group of its own. With loss,
        // reflectance and distance, block is 2; with the distance alone it is 0, and the empty
        // first group is skipped.
        const size_t block = item.kind == TRefEventInfoItem::kKeyEvent ? usual.size() - 1 : usual.size();
        std::vector<TRect>& mine = texts[i];
        // An empty rectangle means "not placed". Keeping one slot per text leaves the indexes in
        // step with TextBoxes even when one group finds no room.
        mine.assign(usual.size(), TRect());
        auto isFree = [&](const TRect& r) {
            if (!inside(r))
                return false;
            // Only the candidate is widened, which is enough to keep a gap between it and its
            // neighbours.
            const TRect wide = Widened(r);
            for (const TRect& kept : keepClear_)
                if (!IntersectRect(wide, kept).IsEmpty())
                    return false;
            for (const TRect& own : mine)
                if (!own.IsEmpty() && !IntersectRect(wide, own).IsEmpty())
                    return false;
            for (size_t j = 0; j < i; ++j) {
                if (Sections(item, *items_[j]))
                    continue;
                for (const TRect& theirs : texts[j])
                    if (!theirs.IsEmpty() && !IntersectRect(wide, theirs).IsEmpty())
                        return false;
            }
            return true;
        };
        // Set back to 0 and raised again by whichever group finds a place, so a key event may show
        // its distance without its values, or the reverse.
        item.textVisible = 0;
        for (const auto& [from, to] : {std::pair{size_t{0}, block}, std::pair{block, usual.size()}}) {
            if (from == to)
                continue;
            const std::vector<TRect> group(usual.begin() + static_cast<std::ptrdiff_t>(from),
                                           usual.begin() + static_cast<std::ptrdiff_t>(to));
            // Candidates come nearest first and the first one that fits wins. A group moves as a
            // whole: if one of its boxes is blocked, the whole candidate is dropped.
            for (const std::vector<TRect>& place : Placements(group, item.pixelX, item.pixelY, line)) {
                if (!std::all_of(place.begin(), place.end(), isFree))
                    continue;
                std::copy(place.begin(), place.end(), mine.begin() + static_cast<std::ptrdiff_t>(from));
                item.textVisible = 1;
                break;
            }
        }
        if (!item.textVisible)
            mine.clear();
    }
    // Every mark before any text, so no mark cuts a text's digits; the texts on their ground.
    for (size_t i = 0; i < items_.size(); ++i) {
        // Items without a visible text still get their mark here, as long as their point lies in
        // the view. The empty box list is what asks DrawItem for the mark.
        const TRefEventInfoItem& item = *items_[i];
        const bool pointInside = item.pixelX >= client.Left && item.pixelX <= client.Right &&
                                 item.pixelY >= client.Top && item.pixelY <= client.Bottom;
        if (pointInside)
            DrawItem(item, {});
    }
    // All grounds are filled before the first text is written, so no ground can wipe out a
    // neighbour's text. The solid brush is needed only for these fills.
    if (opaque_) {
        canvas_->Brush.Style = TBrushStyle::bsSolid;
        canvas_->Brush.Color = background_;
        for (const std::vector<TRect>& place : texts)
            for (const TRect& r : place)
                if (!r.IsEmpty())
                    canvas_->FillRect(Widened(r));
        canvas_->Brush.Style = TBrushStyle::bsClear;
    }
    // A visible item has a non-empty box list, even if some boxes in it are empty, so DrawItem
    // writes texts here and does not repeat the mark.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->textVisible)
            DrawItem(*items_[i], texts[i]);

    canvas_->Brush = savedBrush;
    canvas_->Font = savedFont;
    canvas_->Pen = savedPen;
}

// Measures the texts an item would show and returns their usual boxes, with the canvas font put
// back at the end. The order of the boxes is the contract with DrawItem.
std::vector<TRect> TRefEventInfoDraw::TextBoxes(const TRefEventInfoItem& item) {
    TCanvas* c = canvas_;
    const TCanvasFont saved = c->Font;
    const int x = item.pixelX, y = item.pixelY;
    std::vector<TRect> boxes;
    auto extent = [c](const TCanvasFont& font, const std::string& text) {
        c->Font = font;
        return c->TextExtent(text.c_str());
    };
    // An upright text written right-aligned at (x, y): it runs down from y, its cell left of x.
    auto upright = [&](const TCanvasFont& font, const std::string& text, int ax, int ay) {
        // Width and height change places for an upright text: one 40 long and 12 high takes a box
        // 12 wide and 40 tall.
        const TPoint e = extent(font, text);
        boxes.emplace_back(ax - e.y, ay, ax, ay + e.x);
    };
    switch (item.kind) {
    case TRefEventInfoItem::kKeyEvent: {
        if (!item.endType && item.showLoss) {
            const TPoint e = extent(fontH1_, LevelText(item.value));
            boxes.emplace_back(x - 3 - e.x, y - 13 - e.y, x - 3, y - 13);
        }
        if (item.reflectance != 0) {
            const TPoint e = extent(fontH1_, (item.saturated ? ">" : "") + LevelText(item.reflectance));
            // Placed one line above the loss, and it keeps that height even when no loss is shown.
            boxes.emplace_back(x - 3 - e.x, y - 13 - 2 * e.y, x - 3, y - 13 - e.y);
        }
        upright(fontV1_, DistanceText(item.location), x - 5, y + 16);
        break;
    }
    case TRefEventInfoItem::kKeySection: {
        const TPoint e = extent(fontH1_, SectionText(item));
        // Subtracting the half from the full width keeps odd widths whole: 41 runs from x - 20 to
        // x + 21. Key sections sit above the point and vendor sections below it, which is why
        // Sections lets them pass each other.
        boxes.emplace_back(x - e.x / 2, y - 10 - e.y, x + e.x - e.x / 2, y - 10);
        break;
    }
    case TRefEventInfoItem::kVendorPosition:
        upright(fontV2_, DistanceText(item.location), x - 5, y + 16);
        break;
    case TRefEventInfoItem::kVendorSection: {
        const TPoint e = extent(fontH2_, SectionText(item));
        boxes.emplace_back(x - e.x / 2, y + 10, x + e.x - e.x / 2, y + 10 + e.y);
        break;
    }
    default:
        break;
    }
    c->Font = saved;
    return boxes;
}

// The reference points into placed_, so it holds only until the next Draw rebuilds that list. An
// index past the end gets a shared empty list.
const std::vector<TRect>& TRefEventInfoDraw::TextPlaces(size_t item) const {
    static const std::vector<TRect> none;
    return item < placed_.size() ? placed_[item] : none;
}

std::vector<std::vector<TRect>> TRefEventInfoDraw::Placements(const std::vector<TRect>& usual, int x, int y,
                                                                int line) {
    std::vector<std::vector<TRect>> out;
    // Steps further off: a line of text each.
    const int kStep = line;
    // Gives up to 12 candidates, three distances with four orientations each. The side changes
    // fastest, then above or below, and the distance last, so all nearby places are tried before a
    // text moves away.
    for (int further = 0; further <= 2; ++further)
        for (const bool flip : {false, true})
            for (const bool mirror : {false, true}) {
                std::vector<TRect> place;
                for (TRect r : usual) {
                    // Away from the trace: up when above the mark's point, down when below.
                    const int away = (r.Top + r.Bottom) / 2 < y ? -further * kStep : further * kStep;
                    r = TRect(r.Left, r.Top + away, r.Right, r.Bottom + away);
                    // Reflects the box about the mark's x: with x = 100, a box from 80 to 97
                    // becomes 103 to 120.
                    if (mirror)
                        r = TRect(2 * x - r.Right, r.Top, 2 * x - r.Left, r.Bottom);
                    // Flipping comes after the shift, so the box keeps its distance from the mark
                    // on the other side.
                    if (flip)
                        r = TRect(r.Left, 2 * y - r.Bottom, r.Right, 2 * y - r.Top);
                    place.push_back(r);
                }
                // Reflections can coincide: a centred box of even width is its own mirror image.
                // Dropping repeats avoids testing the same place twice.
                if (std::find(out.begin(), out.end(), place) == out.end())
                    out.push_back(std::move(place));
            }
    return out;
}

// `boxes` empty: the mark only; else the texts into their boxes, in the order TextBoxes gives them.
void TRefEventInfoDraw::DrawItem(const TRefEventInfoItem& item, const std::vector<TRect>& boxes) {
    TCanvas* c = canvas_;
    const int x = item.pixelX, y = item.pixelY;
    size_t next = 0;
    // The next text's box; none for a text that found no place.
    auto box = [&]() -> const TRect* {
        const TRect* b = next < boxes.size() ? &boxes[next] : nullptr;
        // Moves on even when the box is empty, so a text without a place does not shift the
        // following texts into the wrong boxes.
        ++next;
        return b && !b->IsEmpty() ? b : nullptr;
    };
    // A level text right-aligned on its box's bottom; a centred one; an upwards one from its top.
    auto right = [&](const std::string& text) {
        if (const TRect* b = box())
            c->TextOut(b->Right, b->Bottom, text.c_str(), taRight | taBottom);
    };
    auto upwards = [&](const std::string& text) {
        if (const TRect* b = box())
            c->TextOut(b->Right, b->Top, text.c_str(), taRight | taBaseline);
    };
    switch (item.kind) {
    case TRefEventInfoItem::kKeyEvent: {
        if (boxes.empty()) {
            c->Pen.Color = color1_;
            c->MoveTo(x, y - 10);
            c->LineTo(x, y + 10);
            c->MoveTo(x - 4, y + 10);
            c->LineTo(x + 5, y + 10);
            break;
        }
        c->Font = fontH1_;
        // These two conditions must stay the same as in TextBoxes; if they differed, the distance
        // would be written into the box of another text.
        if (!item.endType && item.showLoss)
            right(LevelText(item.value));
        if (item.reflectance != 0)
            right((item.saturated ? ">" : "") + LevelText(item.reflectance));
        c->Font = fontV1_;
        upwards(DistanceText(item.location));
        break;
    }
    case TRefEventInfoItem::kKeySection:
        // Sections have no mark, so the pass with empty boxes draws nothing for them.
        if (const TRect* b = box()) {
            c->Font = fontH1_;
            c->TextOut(b->Left + b->Width() / 2, b->Bottom, SectionText(item).c_str(), taCenter | taBottom);
        }
        break;
    case TRefEventInfoItem::kVendorPosition:
        if (boxes.empty()) {
            c->Pen.Color = color2_;
            c->MoveTo(x, y - 10);
            c->LineTo(x, y + 10);
            // The foot points right at the first position and left at the second, so the pair
            // opens towards each other like brackets.
            c->LineTo(item.firstPosition ? x + 5 : x - 5, y + 10);
            break;
        }
        c->Font = fontV2_;
        upwards(DistanceText(item.location));
        break;
    case TRefEventInfoItem::kVendorSection:
        if (const TRect* b = box()) {
            c->Font = fontH2_;
            c->TextOut(b->Left + b->Width() / 2, b->Top, SectionText(item).c_str(), taCenter | taTop);
        }
        break;
    default:
        break;
    }
}
