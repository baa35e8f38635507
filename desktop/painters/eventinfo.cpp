#include "desktop/painters/eventinfo.h"

#include "common/ini/numtext.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/painters/pixel_math.h"
#include "desktop/painters/trace_units.h"

#include <cmath>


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

TRect TRefEventInfoItem::LabelBox() const {
    const int w = HalfWidth();
    return TRect(pixelX - w, pixelY - 10, pixelX + w, pixelY + 10);
}

TRefEventInfoDraw::TRefEventInfoDraw() = default;

TRefEventInfoDraw::~TRefEventInfoDraw() = default;

void TRefEventInfoDraw::Clear() {
    items_.clear();
}

void TRefEventInfoDraw::SetCanvas(TCanvas* canvas, TColor color1, TColor color2) {
    canvas_ = canvas;
    color1_ = color1;
    color2_ = color2;
    if (!canvas)
        return;
    fontH1_ = canvas->Font;
    fontH1_.Color = color1;
    fontH2_ = canvas->Font;
    fontH2_.Color = color2;
    // The location texts run upwards in a small fixed face, whatever the display's font.
    TCanvasFont vertical = canvas->Font;
    vertical.Name = "Arial";
    vertical.Height = 12;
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
    if (!trace->ozmParams)
        return false;
    const TString& typ = trace->ozmParams->TYP;
    if (typ.Find("RL", 0) >= 0 || typ.Find("AS", 0) >= 0)
        return false;
    return typ.Find("TC", 0) >= 0;
}

char CodeChar(const TString& code, int i) {
    return code.length > i ? code.text[i] : '\0';
}

} // namespace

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

    double previous = at(keys->GetEvent(0)->EPT);
    for (int i = 0; i < keys->events.count; ++i) {
        const TSorBlockKeyEvents1E* e = keys->GetEvent(i);
        auto item = std::make_unique<TRefEventInfoItem>();
        item->kind = TRefEventInfoItem::kKeyEvent;
        item->location = trace->LocationKm(at(e->EPT));
        item->position = positionOf(item->location);
        item->level = levelAt(at(e->EPT));
        item->value = e->EL * 0.001;
        const char first = CodeChar(e->EC, 0);
        const char second = CodeChar(e->EC, 1);
        item->endType = second == 'D' || second == 'E';
        item->saturated = first == '2';
        item->showLoss = tc ? 0 : 1;
        item->reflectance = (first == '0' || tc) ? 0 : e->ER * 0.001;
        items_.insert(items_.begin() + i, std::move(item));

        if (!tc) {
            // The section ends at this event and starts at the previous one (the first event's sits on it).
            auto section = std::make_unique<TRefEventInfoItem>();
            section->kind = TRefEventInfoItem::kKeySection;
            section->position =
                TruncToInt((trace->LocationKm(at(e->EPT)) + trace->LocationKm(previous)) * 100000 * 0.5);
            section->level = levelAt(trace->LocationTime(section->position / 100000.0));
            section->value = e->ACI * 0.001;
            items_.push_back(std::move(section));
        }
        previous = at(e->EPT);
    }

    const TSorBlockOZMEvents* vendor = trace->ozmEvents;
    if (!vendor)
        return;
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
            items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(n + 2 * k + p), std::move(item));
        }
        auto section = std::make_unique<TRefEventInfoItem>();
        section->kind = TRefEventInfoItem::kVendorSection;
        section->position = TruncToInt((km[0] + km[1]) * 100000 * 0.5);
        section->level = levelAt(trace->LocationTime(section->position / 100000.0));
        // A section of no length has no attenuation; its label shows "?".
        section->value = km[1] != km[0] ? e->EL * 0.001 / (km[1] - km[0]) : std::nan("");
        items_.push_back(std::move(section));
    }
}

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
    return numtext::FormatFixed(km, 5);
}

std::string TRefEventInfoDraw::SectionText(double dbPerKm) {
    const std::string value = std::isfinite(dbPerKm) ? LevelText(dbPerKm) : "?";
    const std::string db = lenUnit_ ? lenUnit_->GetLevelUnitName() : "dB";
    const std::string km = lenUnit_ ? lenUnit_->GetUnitNameAt(TLenUnit::kKm) : "km";
    return value + " " + db + "/" + km;
}

void TRefEventInfoDraw::Draw(const TRect& client, const TRect& value, int offset, const TRect& border) {
    if (!canvas_)
        return;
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

    const double sx = (static_cast<double>(client.Right) - client.Left) / bw;
    const double sy = (static_cast<double>(client.Bottom) - client.Top) / bh;
    const double dy = static_cast<double>(border.Top) - value.Top;

    std::vector<std::vector<TRect>> texts(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        TRefEventInfoItem& item = *items_[i];
        item.pixelX = TruncToInt((static_cast<double>(item.position) - border.Left) * sx);
        item.pixelY = TruncToInt((static_cast<double>(offset) - item.level - dy) * sy + 0.5);
        const int w = item.HalfWidth();
        const bool pointInside = item.pixelX >= client.Left && item.pixelX <= client.Right &&
                                 item.pixelY >= client.Top && item.pixelY <= client.Bottom;
        const bool boxInside = static_cast<int64_t>(item.pixelX) - w >= client.Left &&
                               static_cast<int64_t>(item.pixelX) + w <= client.Right;
        if (!pointInside) {
            item.textVisible = 0;
            continue;
        }
        if (!boxInside) {
            item.textVisible = 0; // cut by the left or right edge: the mark only
            DrawItem(item);
            continue;
        }
        item.textVisible = 1;
        const TRect box = item.LabelBox();
        texts[i] = TextBoxes(item);
        for (size_t j = 0; j < i; ++j) {
            const TRefEventInfoItem& earlier = *items_[j];
            if (!earlier.textVisible)
                continue;
            // Attenuation labels of key sections and vendor sections sit on opposite sides of the trace.
            const bool sections = (item.kind == TRefEventInfoItem::kKeySection &&
                                   earlier.kind == TRefEventInfoItem::kVendorSection) ||
                                  (item.kind == TRefEventInfoItem::kVendorSection &&
                                   earlier.kind == TRefEventInfoItem::kKeySection);
            if (sections)
                continue;
            if (!IntersectRect(box, earlier.LabelBox()).IsEmpty()) {
                item.textVisible = 0;
                break;
            }
            // The boxes above are narrower than longer texts (distances in metres, reflectances above
            // the loss): the texts themselves must not run into each other either.
            bool crossed = false;
            for (const TRect& mine : texts[i])
                for (const TRect& theirs : texts[j])
                    crossed = crossed || !IntersectRect(mine, theirs).IsEmpty();
            if (crossed) {
                item.textVisible = 0;
                break;
            }
        }
        if (!item.textVisible)
            texts[i].clear();
        DrawItem(item);
    }

    canvas_->Brush = savedBrush;
    canvas_->Font = savedFont;
    canvas_->Pen = savedPen;
}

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
            boxes.emplace_back(x - 3 - e.x, y - 13 - 2 * e.y, x - 3, y - 13 - e.y);
        }
        upright(fontV1_, DistanceText(item.location), x - 5, y + 16);
        break;
    }
    case TRefEventInfoItem::kKeySection: {
        const TPoint e = extent(fontH1_, SectionText(item.value));
        boxes.emplace_back(x - e.x / 2, y - 10 - e.y, x + e.x - e.x / 2, y - 10);
        break;
    }
    case TRefEventInfoItem::kVendorPosition:
        upright(fontV2_, DistanceText(item.location), x - 5, y + 16);
        break;
    case TRefEventInfoItem::kVendorSection: {
        const TPoint e = extent(fontH2_, SectionText(item.value));
        boxes.emplace_back(x - e.x / 2, y + 10, x + e.x - e.x / 2, y + 10 + e.y);
        break;
    }
    default:
        break;
    }
    c->Font = saved;
    return boxes;
}

void TRefEventInfoDraw::DrawItem(const TRefEventInfoItem& item) {
    TCanvas* c = canvas_;
    const int x = item.pixelX, y = item.pixelY;
    switch (item.kind) {
    case TRefEventInfoItem::kKeyEvent: {
        c->Pen.Color = color1_;
        c->MoveTo(x, y - 10);
        c->LineTo(x, y + 10);
        c->MoveTo(x - 4, y + 10);
        c->LineTo(x + 5, y + 10);
        if (!item.textVisible)
            break;
        c->Font = fontH1_;
        if (!item.endType && item.showLoss)
            c->TextOut(x - 3, y - 13, LevelText(item.value).c_str(), taRight | taBottom);
        if (item.reflectance != 0) {
            const std::string text = (item.saturated ? ">" : "") + LevelText(item.reflectance);
            const int h = c->TextHeight(text.c_str());
            c->TextOut(x - 3, y - 13 - h, text.c_str(), taRight | taBottom);
        }
        c->Font = fontV1_;
        c->TextOut(x - 5, y + 16, DistanceText(item.location).c_str(), taRight | taBaseline);
        break;
    }
    case TRefEventInfoItem::kKeySection:
        if (!item.textVisible)
            break;
        c->Font = fontH1_;
        c->TextOut(x, y - 10, SectionText(item.value).c_str(), taCenter | taBottom);
        break;
    case TRefEventInfoItem::kVendorPosition:
        c->Pen.Color = color2_;
        c->MoveTo(x, y - 10);
        c->LineTo(x, y + 10);
        c->LineTo(item.firstPosition ? x + 5 : x - 5, y + 10);
        if (!item.textVisible)
            break;
        c->Font = fontV2_;
        c->TextOut(x - 5, y + 16, DistanceText(item.location).c_str(), taRight | taBaseline);
        break;
    case TRefEventInfoItem::kVendorSection:
        if (!item.textVisible)
            break;
        c->Font = fontH2_;
        c->TextOut(x, y + 10, SectionText(item.value).c_str(), taCenter | taTop);
        break;
    default:
        break;
    }
}
