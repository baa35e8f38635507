#pragma once
// What a screenshot of the program shows, read from its pixels: where the graph ends (the panel's grey at
// its right, the tab bar's edge below it), the columns a colour runs down, the overview's dotted frame,
// the event strip's icons. The colours are the program's defaults on a white graph.
#include <QImage>
#include <QRect>

#include <algorithm>
#include <functional>
#include <vector>

namespace shot {

constexpr QRgb kPanel = 0xefefef;     // the bars' face
constexpr QRgb kWhite = 0xffffff;     // the graph's background
constexpr QRgb kTrace = 0x000080;     // the first trace's colour
constexpr QRgb kGrid = 0x804000;      // the grid's dots
constexpr QRgb kMarkerA = 0xff9100;   // marker A's colour XOR white
constexpr QRgb kMarkerB = 0x0091ff;   // marker B's colour XOR white
constexpr QRgb kEventFrame = 0xff8200; // the chosen event's frame XOR white
constexpr QRgb kEventFrameOnTrace = 0x007d7f; // the same over the trace

inline QRgb At(const QImage& im, int x, int y) { return im.pixel(x, y) & 0xffffff; }

// The graph's place: from the top left corner to the panel's grey at the right and the tab bar's edge below.
struct Graph {
    int right = 0;  // first column right of the graph
    int bottom = 0; // first row under the graph
    // The same less the scroll bars that a zoomed window shows along the right and the lower edge.
    int clientRight = 0, clientBottom = 0;
    bool Valid() const { return right > 0 && bottom > 0; }
};

// No pixel of the graph's background or the trace along [from, to) of a row or a column.
inline bool NoGraphPixels(int from, int to, const std::function<QRgb(int)>& pixel) {
    for (int i = from; i < to; ++i)
        if (pixel(i) == 0xffffff || pixel(i) == 0x000080) return false;
    return true;
}

inline Graph FindGraph(const QImage& im) {
    Graph g;
    const int rows = im.height() * 6 / 10;
    for (int x = im.width() / 2; x < im.width() && !g.right; ++x) {
        int grey = 0;
        for (int y = 0; y < rows; ++y) grey += At(im, x, y) == kPanel;
        if (grey * 10 >= rows * 3) g.right = x;
    }
    if (!g.right) return g;
    for (int y = im.height() / 2; y < im.height() && !g.bottom; ++y) {
        bool graphPixel = false;
        for (int x = 0; x < g.right && !graphPixel; ++x) graphPixel = At(im, x, y) == kWhite || At(im, x, y) == kTrace;
        if (!graphPixel) g.bottom = y;
    }
    if (!g.bottom) return g;
    g.clientRight = g.right;
    g.clientBottom = g.bottom;
    for (int y = g.bottom - 1; y > g.bottom - 30; --y)
        if (NoGraphPixels(g.right / 4, g.right * 3 / 4, [&](int x) { return At(im, x, y); })) g.clientBottom = y;
    for (int x = g.right - 1; x > g.right - 30; --x)
        if (NoGraphPixels(g.bottom / 4, g.bottom * 3 / 4, [&](int y) { return At(im, x, y); })) g.clientRight = x;
    return g;
}

inline int CountIn(const QImage& im, const QRect& r, QRgb c) {
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(im.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(im.width() - 1, r.right()); ++x) n += At(im, x, y) == c;
    return n;
}

// Columns of `r` where colour `c` covers at least `share` of the rows.
inline std::vector<int> ColumnsOf(const QImage& im, const QRect& r, QRgb c, double share) {
    std::vector<int> out;
    for (int x = r.left(); x <= r.right(); ++x)
        if (CountIn(im, QRect(x, r.top(), 1, r.height()), c) >= share * r.height()) out.push_back(x);
    return out;
}

// The middle of the first run of neighbouring columns of `c` (a line drawn one or two pixels wide), -1 if none.
inline int LineColumn(const QImage& im, const QRect& r, QRgb c, double share = 0.4) {
    const std::vector<int> cols = ColumnsOf(im, r, c, share);
    if (cols.empty()) return -1;
    size_t end = 1;
    while (end < cols.size() && cols[end] == cols[end - 1] + 1) ++end;
    return (cols.front() + cols[end - 1]) / 2;
}

// The longest run of pixels along a column or a row of which each is the inverse of the one before: a
// dotted focus frame inverts every second pixel (text and traces never alternate that long).
inline int DotsDown(const QImage& im, int x, int top, int bottom) {
    int best = 0, run = 0;
    for (int y = top; y + 1 < bottom; ++y) {
        run = (At(im, x, y) ^ At(im, x, y + 1)) == 0xffffff ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}
inline int DotsAcross(const QImage& im, int y, int left, int right) {
    int best = 0, run = 0;
    for (int x = left; x + 1 < right; ++x) {
        run = (At(im, x, y) ^ At(im, x + 1, y)) == 0xffffff ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// The overview's dotted frame inside the overview's place `ov`: its outer columns and rows, from the
// columns and rows along which at least `minDots` pixels in a row are inverted in turn. Null when none.
inline QRect DottedFrame(const QImage& im, const QRect& ov, int minDots = 6) {
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = ov.left(); x <= ov.right(); ++x)
        if (DotsDown(im, x, ov.top(), ov.bottom() + 1) >= minDots) {
            if (left < 0) left = x;
            right = x;
        }
    for (int y = ov.top(); y <= ov.bottom(); ++y)
        if (DotsAcross(im, y, ov.left(), ov.right() + 1) >= minDots) {
            if (top < 0) top = y;
            bottom = y;
        }
    if (left < 0 || top < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The event strip (the graph's lowest 16 rows): columns where a mark's picture shows (its cream face and
// its dark yellow edge on the white graph).
inline bool IconFace(QRgb c) { return c == 0xfffbe6 || c == 0x8a6d00; }
inline std::vector<int> IconColumns(const QImage& im, const Graph& g) {
    std::vector<int> out;
    for (int x = 0; x < g.clientRight; ++x) {
        int face = 0;
        for (int y = g.clientBottom - 16; y < g.clientBottom; ++y) face += IconFace(At(im, x, y));
        if (face >= 4) out.push_back(x);
    }
    return out;
}
// Icons as [first, last] column runs.
inline std::vector<std::pair<int, int>> Icons(const QImage& im, const Graph& g) {
    std::vector<std::pair<int, int>> runs;
    for (int x : IconColumns(im, g)) {
        if (!runs.empty() && runs.back().second >= x - 2)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

} // namespace shot
