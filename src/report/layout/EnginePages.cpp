// Page flow: opening and closing pages and columns with their page, column and overlay bands,
// placing a band where it fits or breaking to the next column or page, data bands with several
// columns side by side, and sub-reports printed at their place in a band.
#include "report/layout/EngineState.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

double Engine::columnX(int column) const {
    if (pageColumns() <= 1 || column <= 0) return 0;
    const ReportPage& p = *m_tree->page;
    // The designer may keep each column's position (mm), one a line.
    const QStringList positions =
        p.attributes.value(u"ColumnPositions.Text"_s).split(u'\n', Qt::SkipEmptyParts);
    if (column < positions.size()) {
        bool ok = false;
        const double mm = QString(positions[column]).replace(u',', u'.').trimmed().toDouble(&ok);
        if (ok) return mm * kPixelsPerMm;
    }
    double width = p.columnWidth;
    if (width <= 0) width = (p.paperWidth - p.leftMargin - p.rightMargin) / p.columns;
    return column * width * kPixelsPerMm;
}

static bool mentionsTotalPages(const CompiledBand& cb) {
    const auto mentions = [](const CompiledObject& co) { return co.mentionsTotalPages; };
    if (std::ranges::any_of(cb.objects, mentions)) return true;
    return std::ranges::any_of(
        cb.cells, [&](const VerticalCell& c) { return std::ranges::any_of(c.objects, mentions); });
}

static bool printsOnTop(const CompiledBand* overlay) {
    return attributeTrue(overlay->band->attributes, u"PrintOnTop"_s);
}

// A new page: overlay, page objects, title (the first page of a page template), page header, then
// the first column: its header and the headers that repeat.
void Engine::startPage(bool withTitle) {
    spillPages();
    // Pages of one template hold about as many items as the one before.
    const size_t previousItems =
        m_result.report.pages.empty() ? 0 : m_result.report.pages.back().items.size();
    PreparedPage& page = m_result.report.pages.emplace_back();
    page.items.reserve(previousItems + previousItems / 8);
    page.widthMm = m_page->paperWidth;
    page.heightMm = m_page->paperHeight;
    page.landscape = m_page->landscape;
    m_endlessHeight = attributeTrue(m_page->attributes, u"EndlessHeight"_s);
    m_endlessWidth = attributeTrue(m_page->attributes, u"EndlessWidth"_s);
    if (m_endlessHeight) page.heightMm = std::max(page.heightMm, kMaxEndlessPageMm);
    if (m_endlessWidth) page.widthMm = std::max(page.widthMm, kMaxEndlessPageMm);
    m_pageOpen = true;
    ++m_pageNo;
    m_left = m_page->leftMargin * kPixelsPerMm;
    m_y = m_page->topMargin * kPixelsPerMm;
    m_bodyTop = m_y;
    m_bodyBottom = page.heightPx() - m_page->bottomMargin * kPixelsPerMm;
    if (m_tree->pageFooter) m_bodyBottom -= m_tree->pageFooter->band->rect.height();
    if (m_tree->columnFooter) m_bodyBottom -= m_tree->columnFooter->band->rect.height();
    m_column = 0;
    m_columnsBottom = 0;
    m_cells.band = nullptr;

    if (m_tree->overlay && !printsOnTop(m_tree->overlay)) placeAt(m_tree->overlay, m_y, 0);
    m_y = m_bodyTop;
    const QPointF pageOrigin(m_left, m_y);
    for (const CompiledObject& co : m_tree->pageObjects) {
        if (!co.object->visible) continue;
        Recording rec;
        m_recording = co.mentionsTotalPages ? &rec : nullptr;
        makeItem(page.items.emplace_back(co.prototype), co, pageOrigin);
        m_recording = nullptr;
        if (co.mentionsTotalPages)
            m_deferred.push_back({m_result.report.pages.size() - 1, page.items.size() - 1, &co, m_pageNo, rec,
                                  m_runStarts.size() - 1});
    }
    m_pageContentFrom = page.items.size();
    updateOffset();
    if (withTitle && m_tree->title) {
        m_titlePage = m_result.report.pages.size() - 1;
        printBand(m_tree->title);
    }
    if (m_tree->pageHeader && (m_tree->pageHeader->band->printOnFirstPage || m_pageNo > 1))
        placeAt(m_tree->pageHeader, m_y, 0);
    m_columnTop = m_y;
    startColumn();
}

void Engine::startColumn() {
    updateOffset();
    if (m_tree->columnHeader) placeAt(m_tree->columnHeader, m_y, columnX(m_column));
    m_bodyTop = m_y;
    std::vector<double> starts{m_y};
    for (const Reprint& r : m_reprint) {
        placeAt(r.band, m_y, columnX(m_column) + r.subOffset);
        starts.push_back(m_y);
    }
    if (m_column == 0) {
        m_pageStarts.resize(m_result.report.pages.size());
        m_pageStarts.back() = std::move(starts);
    }
    m_freeTop = m_y;
}

void Engine::breakColumnOrPage() {
    if (m_column + 1 >= pageColumns()) {
        newPage();
        return;
    }
    m_columnsBottom = std::max(m_columnsBottom, m_y);
    if (m_tree->columnFooter) placeAt(m_tree->columnFooter, m_bodyBottom, columnX(m_column));
    ++m_column;
    m_y = m_columnTop;
    m_cells.band = nullptr;
    startColumn();
}

// An endless page ends below its content and the footers under it, never smaller than its paper.
void Engine::fitEndlessPage() {
    if (!m_endlessHeight && !m_endlessWidth) return;
    PreparedPage& page = m_result.report.pages.back();
    double bottom = std::max(m_y, m_columnsBottom), right = 0;
    for (size_t i = m_pageContentFrom; i < page.items.size(); ++i) {
        const QRectF r = page.items[i].rect.normalized();
        bottom = std::max(bottom, r.bottom());
        right = std::max(right, r.right());
    }
    if (m_endlessHeight) {
        double footers = m_page->bottomMargin * kPixelsPerMm;
        if (m_tree->pageFooter) footers += m_tree->pageFooter->band->rect.height();
        if (m_tree->columnFooter) footers += m_tree->columnFooter->band->rect.height();
        page.heightMm = std::clamp((bottom + footers) / kPixelsPerMm, m_page->paperHeight, kMaxEndlessPageMm);
    }
    if (m_endlessWidth)
        page.widthMm = std::clamp((right + m_page->rightMargin * kPixelsPerMm) / kPixelsPerMm,
                                  m_page->paperWidth, kMaxEndlessPageMm);
}

void Engine::finishPage(bool last) {
    if (!m_pageOpen) return;
    fitEndlessPage();
    const bool firstPage = m_result.report.pages.size() == 1;
    double y = m_result.report.pages.back().heightPx() - m_page->bottomMargin * kPixelsPerMm;
    if (m_tree->pageFooter) {
        y -= m_tree->pageFooter->band->rect.height();
        const Band& b = *m_tree->pageFooter->band;
        if ((b.printOnFirstPage || !firstPage) && (b.printOnLastPage || !last || firstPage))
            placeAt(m_tree->pageFooter, y, 0);
    }
    if (m_tree->columnFooter) {
        y -= m_tree->columnFooter->band->rect.height();
        placeAt(m_tree->columnFooter, y, columnX(m_column));
    }
    if (m_tree->overlay && printsOnTop(m_tree->overlay))
        placeAt(m_tree->overlay, m_page->topMargin * kPixelsPerMm, 0);
    m_pageOpen = false;
}

// Places the band's items at y (no page break) and its child below it.
void Engine::placeBand(CompiledBand* cb, double y, bool allowDefer) {
    if (!cb->band->visible) return;
    double h = 0;
    const QPointF origin(m_left + m_xOffset + cb->band->rect.left(), y);
    PreparedPage& page = m_result.report.pages.back();
    // Objects that show the page total are read again once it is known.
    const bool anyTotal = mentionsTotalPages(*cb);
    if (anyTotal && allowDefer) {
        h = cb->band->rect.height();
        const auto place = [&](const CompiledObject& co, QPointF at) {
            if (!co.object->visible) return;
            Recording rec;
            m_recording = co.mentionsTotalPages ? &rec : nullptr;
            makeItem(page.items.emplace_back(co.prototype), co, at);
            m_recording = nullptr;
            if (co.mentionsTotalPages)
                m_deferred.push_back({m_result.report.pages.size() - 1, page.items.size() - 1, &co, m_pageNo,
                                      rec, m_runStarts.size() - 1});
        };
        for (const CompiledObject& co : cb->objects)
            place(co, origin);
        printCells(*cb, origin, place);
    } else {
        evaluateBand(*cb, h, origin, page.items);
    }
    if (cb->band->kind != BandKind::PageFooter && cb->band->kind != BandKind::ColumnFooter) m_y = y + h;
    if (cb->child) placeBand(cb->child, m_y, allowDefer);
}

// The next cell of a data band with several columns, beside the previous row's cells; false when
// a new row starts.
bool Engine::printCell(CompiledBand* cb) {
    const Band& b = *cb->band;
    if (m_cells.band != cb || m_cells.index <= 0 || m_cells.page != m_result.report.pages.size() ||
        m_cells.xOffset != m_xOffset)
        return false;
    const double width = b.columnWidth > 0 ? b.columnWidth : b.rect.width() / b.columns;
    const double x = m_left + m_xOffset + b.rect.left() + m_cells.index * (width + b.columnGap);
    double h = 0;
    std::vector<PreparedItem>& items = m_result.report.pages.back().items;
    const size_t first = items.size();
    evaluateBand(*cb, h, QPointF(x, m_cells.top), items);
    if (m_cells.top + h > m_bodyBottom + 0.01) {
        items.erase(items.begin() + std::ptrdiff_t(first), items.end());
        m_cells.band = nullptr;
        return false;
    }
    m_cells.bottom = std::max(m_cells.bottom, m_cells.top + h);
    m_y = m_cells.bottom;
    m_cells.index = (m_cells.index + 1) % b.columns;
    if (m_cells.index == 0) m_cells.band = nullptr;
    return true;
}

// The sub-reports of a band just placed at top: each prints its page's bands at its own place.
// Those sharing a Top print side by side: each from the row's start, going on over the pages the
// ones to its left made. The report goes on below the band or the longest sub-report.
void Engine::runSubreports(CompiledBand* cb, double top, size_t page) {
    if (cb->subreports.empty()) return;
    std::vector<PreparedPage>& pages = m_result.report.pages;
    double bottom = m_y;
    const double savedOffset = m_subOffset;
    const size_t savedBeside = m_besideReprints;
    m_besideReprints = m_reprint.size();
    bool rowOpen = false;
    double rowObjectTop = 0, rowY = 0;
    size_t rowPage = 0, endPage = 0; // page counts: where the row starts, the furthest one ends
    double endY = 0;
    bool rowBeside = false; // of several sub-reports: its pages come and go until it closes
    const auto closeRow = [&] {
        if (!rowOpen) return;
        if (rowBeside) --m_besideRows;
        rowBeside = false;
        takeBackPagesUpTo(endPage);
        m_y = endY;
        bottom = rowPage == page && endPage == page ? std::max(bottom, m_y) : m_y;
        rowOpen = false;
    };
    for (size_t index = 0; index < cb->subreports.size(); ++index) {
        const ReportObject* o = cb->subreports[index];
        PageTree* tree = subreportTree(o->subreport()->page);
        if (!tree) continue;
        if (m_runningSubreports.contains(tree->page) || m_runningSubreports.size() >= kMaxSubreportDepth) {
            addError(u"Alt rapor kendi içinde yer alıyor: %1"_s.arg(tree->page->name));
            continue;
        }
        if (rowOpen && std::abs(o->rect.top() - rowObjectTop) < 0.5) {
            setAsidePagesAfter(rowPage);
        } else {
            closeRow();
            rowOpen = true;
            rowObjectTop = o->rect.top();
            rowBeside = index + 1 < cb->subreports.size() &&
                        std::abs(cb->subreports[index + 1]->rect.top() - rowObjectTop) < 0.5;
            if (rowBeside) ++m_besideRows;
            rowPage = pages.size();
            rowY = rowPage == page ? top + o->rect.top() : bottom;
            endPage = rowPage;
            endY = rowY;
        }
        m_y = rowY;
        m_subOffset = savedOffset + cb->band->rect.left() + o->rect.left();
        updateOffset();
        m_cells.band = nullptr;
        m_runningSubreports.insert(tree->page);
        // Like its data bands, its vertical bands read their rows again for the row it prints for.
        for (const VerticalBand& v : tree->vertical)
            if (v.dataSet && !m_activeSets.contains(v.dataSet)) querySet(*v.dataSet);
        if (tree->title) printBand(tree->title);
        for (DataNode* master : tree->masters)
            runNode(*master);
        if (tree->summary) printBand(tree->summary);
        m_runningSubreports.remove(tree->page);
        m_subOffset = savedOffset;
        updateOffset();
        if (pages.size() > endPage || (pages.size() == endPage && m_y > endY)) {
            endPage = pages.size();
            endY = m_y;
        }
    }
    closeRow();
    m_besideReprints = savedBeside;
    m_y = bottom;
    m_cells.band = nullptr;
}

// Pages before the last are final but for their page totals, filled in at the end from the
// places kept here; the last one may still lose a kept group to the next.
void Engine::spillPages() {
    std::vector<PreparedPage>& pages = m_result.report.pages;
    if (m_settings.spillFolder.isEmpty() || m_spillFailed || m_besideRows > 0 || !m_aheadPages.empty() ||
        pages.size() < 2)
        return;
    size_t held = 0;
    for (size_t i = m_spilledPages; i < pages.size(); ++i)
        held += pages[i].items.size();
    if (held <= m_settings.itemsInMemory) return;
    const size_t upTo = pages.size() - 1;
    try {
        if (!m_spill) m_spill = std::make_shared<PageSpill>(m_settings.spillFolder);
    } catch (const Error&) {
        m_spillFailed = true; // memory it is then
        return;
    }
    for (Deferred& d : m_deferred)
        if (d.page >= m_spilledPages && d.page < upTo && !pages[d.page].spilled) {
            d.rect = pages[d.page].items[d.item].rect;
            d.line = pages[d.page].items[d.item].line;
        }
    for (; m_spilledPages < upTo; ++m_spilledPages)
        if (!PageSpill::spill(m_spill, pages[m_spilledPages])) {
            m_spillFailed = true;
            return;
        }
}

void Engine::setAsidePagesAfter(size_t pageCount) {
    std::vector<PreparedPage>& pages = m_result.report.pages;
    while (pages.size() > pageCount) {
        m_aheadPages.push_back(std::move(pages.back()));
        pages.pop_back();
        --m_pageNo;
    }
}

void Engine::takeBackPagesUpTo(size_t pageCount) {
    std::vector<PreparedPage>& pages = m_result.report.pages;
    while (pages.size() < pageCount && !m_aheadPages.empty()) {
        pages.push_back(std::move(m_aheadPages.back()));
        m_aheadPages.pop_back();
        ++m_pageNo;
    }
}

// The page was finished when the sub-report to the left left it: no footer again, and this one
// goes on below the page's headers and the reprinted ones from outside, then reprints its own.
bool Engine::resumePage() {
    if (m_aheadPages.empty()) return false;
    std::vector<PreparedPage>& pages = m_result.report.pages;
    takeBackPagesUpTo(pages.size() + 1);
    m_column = 0;
    m_columnsBottom = 0;
    m_cells.band = nullptr;
    const size_t index = pages.size() - 1;
    const std::vector<double> starts = index < m_pageStarts.size() && !m_pageStarts[index].empty()
                                           ? m_pageStarts[index]
                                           : std::vector{m_bodyTop};
    m_bodyTop = m_columnTop = starts.front();
    m_y = starts[std::min(m_besideReprints, starts.size() - 1)];
    updateOffset();
    for (size_t i = m_besideReprints; i < m_reprint.size(); ++i)
        placeAt(m_reprint[i].band, m_y, columnX(0) + m_reprint[i].subOffset);
    m_freeTop = m_y;
    return true;
}

// Prints a band at the current position, in the next column or on the next page when it does not
// fit. keepBelow: room that must remain under it (a group header is not left alone at the bottom
// of a page).
void Engine::printBand(CompiledBand* cb, double keepBelow, int depth) {
    if (!cb || m_hidden > 0) return;
    const size_t anchorsFrom = m_result.report.anchors.size();
    if (!cb->onBeforePrint.isEmpty()) m_script->fire(cb->onBeforePrint, cb->band);
    const Band& b = *cb->band;
    if (!b.visible) {
        if (b.printChildIfInvisible && cb->child && depth < kMaxChildChain)
            printBand(cb->child, keepBelow, depth + 1);
        return;
    }
    if (!m_pageOpen) startPage(false);
    if (restartsPageNumbers(b) && m_aheadPages.empty()) {
        if (m_y > m_bodyTop + 0.01) finishPage(false);
        startPageRun();
        if (!m_pageOpen) startPage(false);
    } else if (b.startNewPage && m_y > m_bodyTop + 0.01) {
        newPage();
    }
    if (m_cells.band && m_cells.band != cb) {
        m_cells.band = nullptr;
    } else if (m_cells.band && printCell(cb)) {
        bandPlaced(cb, m_cells.top, anchorsFrom);
        if (cb->child && depth < kMaxChildChain) printBand(cb->child, 0, depth + 1);
        return;
    }

    if (mentionsTotalPages(*cb)) {
        if (m_y + b.rect.height() + keepBelow > m_bodyBottom + 0.01 && roomFurtherOn())
            breakKeeping(b.rect.height() + keepBelow);
        const double top = m_y;
        placeBand(cb, m_y, true);
        bandPlaced(cb, top, anchorsFrom);
        const size_t bandPage = m_result.report.pages.size();
        runSubreports(cb, top, bandPage);
        runCrossTabs(cb, top, bandPage);
        if (!cb->onAfterPrint.isEmpty()) m_script->fire(cb->onAfterPrint, cb->band);
        return;
    }

    m_usedPage = false;
    double h = 0;
    double top = m_y;
    const double left = m_xOffset;
    // Made on the page; taken off again when the band has to go to the next column or page.
    size_t first = m_result.report.pages.back().items.size();
    evaluateBand(*cb, h, QPointF(m_left + left + b.rect.left(), top), m_result.report.pages.back().items);
    double need = h;
    if (b.keepTogether && cb->child) need += cb->child->band->rect.height();
    const bool fits = m_y + need + keepBelow <= m_bodyBottom + 0.01;
    if (!fits && splitsBand(b)) {
        splitBand(first, top, h);
    } else if (!fits && roomFurtherOn()) {
        std::vector<PreparedItem> items = takeItems(first);
        breakKeeping(need + keepBelow);
        std::vector<PreparedItem>& target = m_result.report.pages.back().items;
        first = target.size();
        if (m_usedPage) {
            evaluateBand(*cb, h, QPointF(m_left + m_xOffset + b.rect.left(), m_y), target);
        } else {
            const QPointF d(m_xOffset - left, m_y - top);
            for (PreparedItem& item : items) {
                moveItem(item, d);
                target.push_back(std::move(item));
            }
        }
        top = m_y;
    }
    // Taller than a whole page, a band splits whatever it says: its rest would be lost below it.
    if (b.stretched && top + h > m_bodyBottom + 0.01) splitBand(first, top, h);
    m_y = top + h;
    if (b.isDataBand() && b.columns > 1) m_cells = {cb, 1, top, m_y, m_result.report.pages.size(), m_xOffset};
    bandPlaced(cb, top, anchorsFrom);
    const size_t bandPage = m_result.report.pages.size();
    runSubreports(cb, top, bandPage);
    runCrossTabs(cb, top, bandPage);
    if (!cb->onAfterPrint.isEmpty()) m_script->fire(cb->onAfterPrint, cb->band);
    if (cb->child && depth < kMaxChildChain) printBand(cb->child, 0, depth + 1);
}

} // namespace varnelo::report::engine
