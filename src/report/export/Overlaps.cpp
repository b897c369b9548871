#include "report/export/Overlaps.h"

#include "report/layout/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace varnelo::report {

namespace {

int whole(double pos) {
    // Far-off positions are clamped so the int conversion stays defined.
    return int(std::lround(std::clamp(pos, -1.0e6, 1.0e6)));
}

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    Box united(const Box& o) const {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
};

Box boxOf(const QRectF& r) {
    return {whole(r.left()), whole(r.top()), whole(r.right()), whole(r.bottom())};
}

// The object itself, without the stroke of its frame or line.
Box coreOf(const PreparedItem& item) {
    if (item.kind == PreparedItem::Kind::Line)
        return boxOf(QRectF(item.line.p1(), item.line.p2()).normalized());
    return boxOf(item.rect.normalized());
}

// Whether [a0, a1] and [b0, b1] share length; an empty range (a line across) must lie inside.
bool axisOverlap(int a0, int a1, int b0, int b1) {
    if (a0 == a1 && b0 == b1) return a0 == b0;
    if (a0 == a1) return b0 < a0 && a0 < b1;
    if (b0 == b1) return a0 < b0 && b0 < a1;
    return std::min(a1, b1) > std::max(a0, b0);
}

bool overlap(const Box& a, const Box& b) {
    return axisOverlap(a.x0, a.x1, b.x0, b.x1) && axisOverlap(a.y0, a.y1, b.y0, b.y1);
}

// How far the item's outline reaches beyond its rectangle, in whole pixels.
int strokeReach(const PreparedItem& item) {
    double width = 0;
    if (item.kind == PreparedItem::Kind::Line || item.kind == PreparedItem::Kind::Shape)
        width = item.frame.top.width;
    const std::pair<Frame::Side, const FrameLine*> sides[] = {{Frame::Left, &item.frame.left},
                                                              {Frame::Right, &item.frame.right},
                                                              {Frame::Top, &item.frame.top},
                                                              {Frame::Bottom, &item.frame.bottom}};
    for (const auto& [side, line] : sides)
        if (item.frame.has(side)) width = std::max(width, line->width);
    return int(std::ceil(std::clamp(width, 0.0, 100.0) / 2));
}

bool drawsNothing(const PreparedItem& item) {
    if (item.kind != PreparedItem::Kind::Text || item.frame.sides != 0) return false;
    if (item.fill.isValid() && item.fill.alpha() > 0) return false;
    return (item.html ? text::plainText(item.text) : item.text).trimmed().isEmpty();
}

struct Sets {
    std::vector<int> parent;

    explicit Sets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    }
    // Keeps the smaller root, so a set's root is its first item in drawing order.
    bool join(int a, int b) {
        a = find(a), b = find(b);
        if (a == b) return false;
        parent[std::max(a, b)] = std::min(a, b);
        return true;
    }
};

} // namespace

PageOverlaps findOverlaps(const PreparedPage& page) {
    const size_t n = page.items.size();
    std::vector<Box> cores(n);
    std::vector<int> shown; // the objects that draw something, by their top
    std::vector<char> blank(n, 0);
    for (size_t i = 0; i < n; ++i) {
        cores[i] = coreOf(page.items[i]);
        if (drawsNothing(page.items[i]))
            blank[i] = 1;
        else
            shown.push_back(int(i));
    }
    std::stable_sort(shown.begin(), shown.end(), [&](int a, int b) { return cores[a].y0 < cores[b].y0; });

    Sets sets(n);
    for (size_t a = 0; a < shown.size(); ++a)
        for (size_t b = a + 1; b < shown.size() && cores[shown[b]].y0 <= cores[shown[a]].y1; ++b)
            if (overlap(cores[shown[a]], cores[shown[b]])) sets.join(shown[a], shown[b]);

    // A region becomes one rectangle: whatever reaches into that rectangle joins it, until
    // nothing more does.
    std::vector<int> roots;
    std::vector<Box> boxes(n);
    for (bool grew = true; grew;) {
        grew = false;
        std::vector<int> size(n, 0);
        for (int i : shown)
            ++size[sets.find(i)];
        roots.clear();
        for (int i : shown)
            if (sets.find(i) == i && size[i] > 1) boxes[i] = cores[i], roots.push_back(i);
        for (int i : shown)
            if (const int r = sets.find(i); r != i && size[r] > 1) boxes[r] = boxes[r].united(cores[i]);
        for (int r : roots)
            for (int i : shown)
                if (sets.find(i) != sets.find(r) && overlap(boxes[r], cores[i])) grew |= sets.join(r, i);
    }

    PageOverlaps out;
    std::sort(roots.begin(), roots.end());
    std::vector<int> regionOf(n, -1);
    for (int r : roots) {
        Box box = boxes[r];
        // Lines along one path alone: their strokes give the region its breadth.
        double half = 0.5;
        for (int i : shown)
            if (sets.find(i) == r) half = std::max(half, page.items[i].frame.top.width / 2);
        if (box.x0 == box.x1)
            box.x0 = whole(box.x0 - half), box.x1 = std::max(box.x0 + 1, whole(box.x1 + half));
        if (box.y0 == box.y1)
            box.y0 = whole(box.y0 - half), box.y1 = std::max(box.y0 + 1, whole(box.y1 + half));
        regionOf[r] = int(out.regions.size());
        out.regions.push_back({{}, QRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0)});
    }
    for (size_t i = 0; i < n; ++i)
        if (!blank[i]) {
            if (const int r = regionOf[sets.find(int(i))]; r >= 0) out.regions[r].items.push_back(int(i));
        }

    // Outlines on a region's edge reach out of it by half their width: its picture takes them in
    // on each side where that touches nothing else.
    auto boxOfRegion = [](const QRect& q) {
        return Box{q.left(), q.top(), q.left() + q.width(), q.top() + q.height()};
    };
    for (size_t r = 0; r < out.regions.size(); ++r) {
        int reach = 0;
        for (int i : out.regions[r].items)
            reach = std::max(reach, strokeReach(page.items[i]));
        if (reach == 0) continue;
        const int root = sets.find(out.regions[r].items.front());
        for (int side = 0; side < 4; ++side) {
            Box grown = boxOfRegion(out.regions[r].box);
            int* const edges[] = {&grown.x0, &grown.y0, &grown.x1, &grown.y1};
            *edges[side] += side < 2 ? -reach : reach;
            bool free = std::none_of(shown.begin(), shown.end(),
                                     [&](int k) { return sets.find(k) != root && overlap(grown, cores[k]); });
            for (size_t o = 0; o < out.regions.size() && free; ++o)
                free = o == r || !overlap(grown, boxOfRegion(out.regions[o].box));
            if (free)
                out.regions[r].box = QRect(grown.x0, grown.y0, grown.x1 - grown.x0, grown.y1 - grown.y0);
        }
    }

    // A blank text over something would take that one's cell.
    for (size_t i = 0; i < n; ++i) {
        if (!blank[i]) continue;
        bool over =
            std::any_of(shown.begin(), shown.end(), [&](int k) { return overlap(cores[i], cores[k]); });
        for (const OverlapRegion& region : out.regions)
            over = over || overlap(cores[i], boxOfRegion(region.box));
        if (over) out.hidden.push_back(int(i));
    }
    return out;
}

} // namespace varnelo::report
