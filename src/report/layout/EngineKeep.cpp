// Band rules of the page flow: groups and data bands kept together on one page, stretched bands
// split across columns and pages between their text lines, and group headers that restart the
// page numbering.
#include "report/layout/EngineState.h"
#include "report/layout/RichLayout.h"
#include "report/layout/TextLayout.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

namespace {

QString escaped(const QString& s) {
    QString out = s;
    return out.replace(u'&', u"&amp;"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
}

// Lines [from, to) of a layout as text that lays out to the same lines again: each line ends in a
// line break, and tagged text keeps each fragment's style.
QString linesText(const text::Layout& l, size_t from, size_t to, bool html, const Font& base) {
    QString out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out += html ? u"<br>"_s : u"\n"_s;
        for (const text::Fragment& f : l.lines[i].fragments) {
            if (!html) {
                out += f.text;
                continue;
            }
            const text::Style& s = l.styles[size_t(f.style)];
            QString open, close;
            const auto wrap = [&](const QString& tag, const QString& attributes = {}) {
                open += u'<' + tag + attributes + u'>';
                close.prepend(u"</"_s + tag + u'>');
            };
            if (s.font.bold()) wrap(u"b"_s);
            if (s.font.italic()) wrap(u"i"_s);
            if (s.font.underline()) wrap(u"u"_s);
            if (s.font.strikeOut()) wrap(u"s"_s);
            if (s.font.color != base.color) wrap(u"font"_s, u" color=\"%1\""_s.arg(s.font.color.name()));
            if (s.shift != 0) wrap(s.shift < 0 ? u"sub"_s : u"sup"_s);
            out += open + escaped(f.text) + close;
        }
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Keeping together

void Engine::beginKeep(const CompiledBand* cb) {
    if (!cb || !cb->band->keepTogether) return;
    KeepMark k;
    k.band = cb;
    k.movable = m_pageOpen && !m_result.report.pages.empty();
    if (k.movable) {
        k.page = m_result.report.pages.size() - 1;
        k.item = m_result.report.pages.back().items.size();
    }
    k.column = m_column;
    k.y = m_y;
    k.xOffset = m_xOffset;
    k.reprints = m_reprint.size();
    k.depth = size_t(m_runningSubreports.size());
    k.anchors = m_result.report.anchors.size();
    k.outline = m_result.report.outline.size();
    m_keeps.push_back(k);
}

void Engine::endKeep(const CompiledBand* cb) {
    if (!cb || !cb->band->keepTogether) return;
    for (size_t i = m_keeps.size(); i-- > 0;)
        if (m_keeps[i].band == cb) {
            m_keeps.erase(m_keeps.begin() + std::ptrdiff_t(i));
            return;
        }
}

void Engine::breakKeeping(double need) {
    std::vector<PreparedPage>& pages = m_result.report.pages;
    // The outermost part begun on this page and column below its top that fits a page: moving
    // one begun at the top, or one taller than a page, gains nothing.
    size_t chosen = m_keeps.size();
    if (m_pageOpen && m_aheadPages.empty())
        for (size_t i = 0; i < m_keeps.size(); ++i) {
            const KeepMark& k = m_keeps[i];
            if (!k.movable || k.page + 1 != pages.size() || k.item > pages.back().items.size() ||
                k.column != m_column || k.depth != size_t(m_runningSubreports.size()) ||
                k.y <= m_freeTop + 0.5)
                continue;
            if (m_y - k.y + need > m_bodyBottom - m_freeTop + 0.01) continue;
            chosen = i;
            break;
        }
    if (chosen == m_keeps.size()) {
        breakColumnOrPage();
        return;
    }

    const KeepMark mark = m_keeps[chosen];
    std::vector<PreparedItem> items = takeItems(mark.item);
    // Items that show the page total are filled in later by their place: they move along.
    std::vector<std::pair<size_t, size_t>> deferred;
    for (size_t i = 0; i < m_deferred.size(); ++i)
        if (m_deferred[i].page == mark.page && m_deferred[i].item >= mark.item)
            deferred.emplace_back(i, m_deferred[i].item - mark.item);
    // The kept part's own headers move with it: they are not reprinted above it.
    const size_t outer = std::min(mark.reprints, m_reprint.size());
    std::vector<Reprint> own(m_reprint.begin() + std::ptrdiff_t(outer), m_reprint.end());
    m_reprint.resize(outer);
    const int column = m_column;
    const double below = m_y;
    breakColumnOrPage();
    m_reprint.insert(m_reprint.end(), own.begin(), own.end());

    std::vector<PreparedItem>& target = pages.back().items;
    const size_t start = target.size();
    const QPointF d(m_xOffset - mark.xOffset, m_y - mark.y);
    for (PreparedItem& item : items) {
        moveItem(item, d);
        target.push_back(std::move(item));
    }
    for (const auto& [index, offset] : deferred) {
        Deferred& entry = m_deferred[index];
        entry.page = pages.size() - 1;
        entry.item = start + offset;
        entry.pageNo = m_pageNo;
        entry.run = m_runStarts.size() - 1;
    }
    // Anchors and outline entries set in the part go with it: links and bookmarks lead to where
    // it now stands.
    const auto follow = [&](PreparedPlace& place) {
        if (place.page != mark.page) return;
        place.page = pages.size() - 1;
        place.y += d.y();
    };
    std::vector<PreparedAnchor>& anchors = m_result.report.anchors;
    for (size_t i = mark.anchors; i < anchors.size(); ++i)
        follow(anchors[i].place);
    std::vector<OutlineEntry>& outline = m_result.report.outline;
    for (size_t i = mark.outline; i < outline.size(); ++i)
        follow(outline[i].place);
    for (KeepMark& k : m_keeps)
        if (k.movable && k.page == mark.page && k.column == column && k.item >= mark.item) {
            k.page = pages.size() - 1;
            k.item = start + (k.item - mark.item);
            k.column = m_column;
            k.y += d.y();
            k.xOffset += d.x();
        }
    m_keeps[chosen].movable = false; // should it not fit there either, it splits
    m_y = below + d.y();
    m_cells.band = nullptr;
    // The next page had less room than this one's: the band goes on further still.
    if (m_y + need > m_bodyBottom + 0.01) breakKeeping(need);
}

// ---------------------------------------------------------------------------------------------
// Splitting

bool Engine::splitsBand(const Band& b) const {
    return b.stretched && attributeTrue(b.attributes, u"AllowSplit"_s);
}

void Engine::splitBand(size_t& first, double& top, double& height) {
    std::vector<PreparedPage>& pages = m_result.report.pages;
    while (top + height > m_bodyBottom + 0.01) {
        const double limit = m_bodyBottom;
        std::vector<PreparedItem> items = takeItems(first);
        std::vector<PreparedItem> stay, rest;
        bool anyLine = false; // some text line of a cut memo stays above the cut
        double restHeight = top + height - limit;
        for (const PreparedItem& original : items) {
            PreparedItem item = original;
            const QRectF r = item.rect.normalized();
            if (r.top() >= limit - 0.01) {
                moveItem(item, QPointF(0, -limit));
                restHeight = std::max(restHeight, item.rect.normalized().bottom());
                rest.push_back(std::move(item));
                continue;
            }
            if (r.bottom() <= limit + 0.01) {
                stay.push_back(std::move(item));
                continue;
            }
            PreparedItem tail = item;
            if (item.rich) {
                const text::RichLayout l =
                    text::layoutRich(*item.rich, r.width() - 2 * item.gapX, item.wordWrap);
                const double room = limit - r.top() - 2 * item.gapY;
                size_t fit = 0;
                while (fit < l.lines.size() && l.lines[fit].top + l.lines[fit].height <= room + 1e-6)
                    ++fit;
                if (fit == 0 && !l.lines.empty() && top <= m_freeTop + 0.01) fit = 1;
                anyLine = anyLine || fit > 0;
                item.rich = std::make_shared<const RichDocument>(text::cutRich(*original.rich, l, fit, true));
                tail.rich =
                    std::make_shared<const RichDocument>(text::cutRich(*original.rich, l, fit, false));
                item.text = item.rich->plainText();
                tail.text = tail.rich->plainText();
                const double tailText =
                    fit < l.lines.size() ? l.height - l.lines[fit].top + 2 * item.gapY : 0.0;
                item.rect = QRectF(r.left(), r.top(), r.width(), limit - r.top());
                tail.rect = QRectF(r.left(), 0, r.width(), std::max(r.bottom() - limit, tailText));
            } else if (item.kind == PreparedItem::Kind::Text && qRound(item.rotation) % 360 == 0) {
                const text::Layout l =
                    text::layout(item.text, item.html, item.font, r.width() - 2 * item.gapX, item.wordWrap,
                                 item.lineSpacing, item.charSpacing);
                const double room = limit - r.top() - 2 * item.gapY;
                const double lines = double(l.lines.size());
                size_t fit = l.lineHeight > 0
                                 ? size_t(std::clamp(std::floor(room / l.lineHeight + 1e-6), 0.0, lines))
                                 : l.lines.size();
                // A line taller than a whole column still goes somewhere.
                if (fit == 0 && !l.lines.empty() && top <= m_freeTop + 0.01) fit = 1;
                anyLine = anyLine || fit > 0;
                item.text = linesText(l, 0, fit, item.html, item.font);
                tail.text = linesText(l, fit, l.lines.size(), item.html, item.font);
                item.value = tail.value = QVariant(); // neither part is the whole value any more
                item.valueType = tail.valueType = PreparedItem::ValueType::Text;
                item.vAlign = tail.vAlign = VAlign::Top;
                const double tailText = (l.lines.size() - fit) * l.lineHeight + 2 * item.gapY;
                item.rect = QRectF(r.left(), r.top(), r.width(), limit - r.top());
                tail.rect = QRectF(r.left(), 0, r.width(),
                                   std::max(r.bottom() - limit, fit < l.lines.size() ? tailText : 0.0));
            } else if (item.kind == PreparedItem::Kind::Line) {
                // A line across the cut: each part draws its own piece.
                const QLineF ln = item.line;
                const double t = ln.dy() != 0 ? (limit - ln.y1()) / ln.dy() : 0;
                const QPointF at = ln.pointAt(std::clamp(t, 0.0, 1.0));
                const bool down = ln.dy() >= 0;
                item.line = down ? QLineF(ln.p1(), at) : QLineF(at, ln.p2());
                tail.line = (down ? QLineF(at, ln.p2()) : QLineF(ln.p1(), at)).translated(0, -limit);
                item.rect = QRectF(item.line.p1(), item.line.p2()).normalized();
                tail.rect = QRectF(tail.line.p1(), tail.line.p2()).normalized();
            } else if (item.kind == PreparedItem::Kind::Shape || item.kind == PreparedItem::Kind::FrameOnly ||
                       item.kind == PreparedItem::Kind::Gradient || item.kind == PreparedItem::Kind::Text) {
                // Boxes (and turned text, which is not cut) go on across the cut.
                item.rect = QRectF(r.left(), r.top(), r.width(), limit - r.top());
                tail.rect = QRectF(r.left(), 0, r.width(), r.bottom() - limit);
                if (item.kind == PreparedItem::Kind::Text) tail.text.clear();
            } else {
                // Pictures, codes and check boxes are not cut: they start the next part.
                moveItem(tail, QPointF(0, -r.top()));
                restHeight = std::max(restHeight, tail.rect.normalized().bottom());
                rest.push_back(std::move(tail));
                continue;
            }
            restHeight = std::max(restHeight, tail.rect.normalized().bottom());
            stay.push_back(std::move(item));
            rest.push_back(std::move(tail));
        }
        // Below the top of a column with room for no line: the whole band goes on in the next one.
        const bool moveWhole = !anyLine && top > m_freeTop + 0.01;
        std::vector<PreparedItem>& page = pages.back().items;
        if (moveWhole) {
            const double left = m_xOffset;
            breakColumnOrPage();
            first = pages.back().items.size();
            for (PreparedItem& item : items) {
                moveItem(item, QPointF(m_xOffset - left, m_y - top));
                pages.back().items.push_back(std::move(item));
            }
            top = m_y;
            continue;
        }
        for (PreparedItem& item : stay)
            page.push_back(std::move(item));
        if (restHeight >= height - 0.01) {
            // Nothing would stay: the band is printed whole and runs over the bottom.
            page.erase(page.begin() + std::ptrdiff_t(first), page.end());
            for (PreparedItem& item : items)
                page.push_back(std::move(item));
            return;
        }
        const double left = m_xOffset;
        breakColumnOrPage();
        first = pages.back().items.size();
        for (PreparedItem& item : rest) {
            moveItem(item, QPointF(m_xOffset - left, m_y));
            pages.back().items.push_back(std::move(item));
        }
        top = m_y;
        height = restHeight;
    }
}

// ---------------------------------------------------------------------------------------------
// Page numbering

bool Engine::restartsPageNumbers(const Band& b) const {
    return b.kind == BandKind::GroupHeader && b.startNewPage &&
           attributeTrue(b.attributes, u"ResetPageNumbers"_s);
}

void Engine::startPageRun() {
    const size_t count = m_result.report.pages.size();
    if (!m_pageOpen) { // the next page starts the run
        if (m_runStarts.back() != count) m_runStarts.push_back(count);
        m_pageNo = 0;
        return;
    }
    const size_t page = count - 1;
    if (m_runStarts.back() == page) return;
    m_runStarts.push_back(page);
    m_pageNo = 1;
    // What the page showed so far (its header and footer are filled in at the end) counts anew.
    for (Deferred& d : m_deferred)
        if (d.page == page) {
            d.pageNo = 1;
            d.run = m_runStarts.size() - 1;
        }
}

} // namespace varnelo::report::engine
