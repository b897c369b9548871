// Which objects of a page overlap: what touches stays apart, what shares area or reaches into a
// region's rectangle joins it.
#include "report/export/Overlaps.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

namespace {

// The text isn't blank by default, because a blank memo can end up among the hidden items instead
// of in a region.
PreparedItem text(QRectF r, const QString& t = u"x"_s) {
    PreparedItem item;
    item.rect = r;
    item.text = t;
    return item;
}

PreparedItem of(PreparedItem::Kind kind, QRectF r) {
    PreparedItem item;
    item.kind = kind;
    item.rect = r;
    item.fill = Qt::yellow;
    return item;
}

// Normalized, since b may lie left of or above a. A level or upright line has a rectangle without
// area, so its breadth can come only from the stroke width set here.
PreparedItem line(QPointF a, QPointF b) {
    PreparedItem item;
    item.kind = PreparedItem::Kind::Line;
    item.line = QLineF(a, b);
    item.rect = QRectF(a, b).normalized();
    item.frame.top.width = 2;
    return item;
}

using K = PreparedItem::Kind;

// The boxes reach a pixel beyond their items: two lines at y = 10 with a stroke of 2 cover 9 to
// 11, giving 8 to 12, and x from 0 to 150 gives -1 to 151, hence QRect(-1, 8, 152, 4). Beside a
// neighbour that starts at x = 100 the box ends there, 101 wide instead of 102.
TEST(OverlapsTest, RegionsOfWhatSharesArea) {
    PreparedItem framed = text({0, 0, 100, 20});
    framed.fill = Qt::cyan;
    framed.frame.sides = 15;
    const struct {
        const char* what;
        std::vector<PreparedItem> items;
        // Indices into items, ascending within a region.
        std::vector<std::vector<int>> regions;
        // One box per region, in the same order.
        std::vector<QRect> boxes;
        // Indices of items that need no cell, such as the blank memo over the picture; the memo
        // apart from it isn't listed.
        std::vector<int> hidden;
    } cases[] = {
        {"a filled, framed memo on its own", {framed}, {}, {}, {}},
        {"memos side by side, a line along their edge, one ending on it",
         {text({0, 0, 100, 20}), text({100, 0, 100, 20}), line({0, 20}, {200, 20}), line({50, 20}, {50, 60})},
         {},
         {},
         {}},
        {"a tenth of a pixel is rounding, not overlap",
         {text({0, 0, 100.1, 20}), text({99.9, 0, 100, 20})},
         {},
         {},
         {}},
        {"a line through a memo; crossing lines",
         {text({0, 0, 100, 20}), line({0, 10}, {100, 10}), line({0, 50}, {100, 50}),
          line({50, 30}, {50, 80})},
         {{0, 1}, {2, 3}},
         {QRect(-1, -1, 102, 22), QRect(-1, 29, 102, 52)},
         {}},
        {"a text over a filled rectangle, a text beside it",
         {of(K::Shape, {0, 0, 100, 40}), text({10, 10, 50, 20}), text({100, 0, 50, 20})},
         {{0, 1}},
         {QRect(-1, -1, 101, 42)},
         {}},
        {"what reaches into the rectangle around a region joins it, though it touches none of its items",
         {of(K::Shape, {0, 0, 50, 50}), text({200, 0, 40, 20}), of(K::Picture, {40, 40, 50, 50}),
          text({60, 0, 30, 20})},
         {{0, 2, 3}},
         {QRect(-1, -1, 92, 92)},
         {}},
        {"lines on one path overlapping get their stroke's breadth",
         {line({0, 10}, {100, 10}), line({50, 10}, {150, 10})},
         {{0, 1}},
         {QRect(-1, 8, 152, 4)},
         {}},
        {"a blank memo over a picture needs no cell and makes no region",
         {of(K::Picture, {0, 0, 100, 80}), text({0, 0, 100, 80}, u" "_s), text({200, 0, 50, 20}, {})},
         {},
         {},
         {1}},
    };
    for (const auto& c : cases) {
        PreparedPage page;
        page.items = c.items;
        const PageOverlaps got = findOverlaps(page);
        std::vector<std::vector<int>> regions;
        std::vector<QRect> boxes;
        // Split into plain vectors, so that indices and boxes are compared separately and a
        // failure tells which of them is off.
        for (const OverlapRegion& r : got.regions) {
            regions.push_back(r.items);
            boxes.push_back(r.box);
        }
        EXPECT_EQ(regions, c.regions) << c.what;
        EXPECT_EQ(boxes, c.boxes) << c.what;
        EXPECT_EQ(got.hidden, c.hidden) << c.what;
        // Hidden items alone already make the result not empty, as in the last case, which has no
        // region but hides item 1.
        EXPECT_EQ(got.empty(), c.regions.empty() && c.hidden.empty()) << c.what;
    }
}

} // namespace
