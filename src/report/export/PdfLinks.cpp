// Link annotations (12.5.6.5) and the document outline (12.3.3). Both name pages that may not be
// written yet, so their objects are numbered with the page that shows them and written at the end.
#include "report/export/PdfWriterPrivate.h"

#include <algorithm>

namespace varnelo::report {

using namespace pdf;

namespace {

// A text string (7.9.2.2): printable ASCII as a literal, anything else as UTF-16BE with its BOM.
std::string pdfText(const QString& s) {
    const bool ascii =
        std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    return ascii ? literalString(s.toLatin1().toStdString()) : textString(s);
}

std::string ref(int object) {
    return std::to_string(object) + " 0 R";
}

} // namespace

void PdfWriter::addLink(const QRectF& area, const QString& address) {
    if (!d->inPage || address.isEmpty()) return;
    Private::Link link{};
    link.address = address.toLatin1().toStdString(); // percent-encoded already
    const double h = d->pageHeightPt;
    link.rect[0] = area.left() * kPointsPerPixel;
    link.rect[1] = h - area.bottom() * kPointsPerPixel;
    link.rect[2] = area.right() * kPointsPerPixel;
    link.rect[3] = h - area.top() * kPointsPerPixel;
    d->links.push_back(std::move(link));
}

void PdfWriter::addLink(const QRectF& area, size_t page, double y) {
    if (!d->inPage) return;
    Private::Link link{};
    const double h = d->pageHeightPt;
    link.rect[0] = area.left() * kPointsPerPixel;
    link.rect[1] = h - area.bottom() * kPointsPerPixel;
    link.rect[2] = area.right() * kPointsPerPixel;
    link.rect[3] = h - area.top() * kPointsPerPixel;
    link.page = page;
    link.y = y;
    d->links.push_back(std::move(link));
}

void PdfWriter::setOutline(std::vector<OutlineItem> items) {
    d->outline = std::move(items);
}

std::string PdfWriter::Private::pageAnnotations() {
    if (pageLinksFrom >= links.size()) return {};
    std::string out = " /Annots [";
    for (size_t i = pageLinksFrom; i < links.size(); ++i) {
        links[i].object = allocate();
        out += ref(links[i].object) + ' ';
    }
    out.back() = ']';
    pageLinksFrom = links.size();
    return out;
}

std::string PdfWriter::Private::destination(size_t page, double y) const {
    // A place past the last page (none should be) shows the last page's top.
    if (page >= pageObjects.size()) page = pageObjects.size() - 1, y = 0;
    std::string out = '[' + ref(pageObjects[page]) + " /XYZ null ";
    appendNumber(out, std::max(0.0, pageHeights[page] - y * kPointsPerPixel));
    out += " null]";
    return out;
}

void PdfWriter::Private::writeLinks() {
    for (const Link& link : links) {
        if (!link.object) continue; // on no page that was ended
        std::string body = "<< /Type /Annot /Subtype /Link /Rect [";
        for (const double v : link.rect) {
            appendNumber(body, v);
            body += ' ';
        }
        body += "] /Border [0 0 0]";
        if (!link.address.empty()) {
            body += " /A << /S /URI /URI " + literalString(link.address) + " >>";
        } else {
            body += " /Dest " + destination(link.page, link.y);
        }
        body += " >>";
        writeObject(link.object, body);
    }
}

int PdfWriter::Private::writeOutline() {
    if (outline.empty() || pageObjects.empty()) return 0;
    const int root = allocate();
    const size_t n = outline.size();
    std::vector<int> objects(n);
    for (int& o : objects)
        o = allocate();
    // Children of each item in order, the top level last (as the root's).
    std::vector<std::vector<size_t>> children(n + 1);
    for (size_t i = 0; i < n; ++i) {
        const int p = outline[i].parent;
        children[p >= 0 && size_t(p) < i ? size_t(p) : n].push_back(i);
    }
    const auto linksOf = [&](const std::vector<size_t>& kids) {
        return " /First " + ref(objects[kids.front()]) + " /Last " + ref(objects[kids.back()]);
    };
    for (size_t parent = 0; parent <= n; ++parent) {
        const std::vector<size_t>& kids = children[parent];
        for (size_t k = 0; k < kids.size(); ++k) {
            const size_t i = kids[k];
            const PdfWriter::OutlineItem& item = outline[i];
            std::string body = "<< /Title " + pdfText(item.title);
            body += " /Parent " + ref(parent == n ? root : objects[parent]);
            if (k > 0) body += " /Prev " + ref(objects[kids[k - 1]]);
            if (k + 1 < kids.size()) body += " /Next " + ref(objects[kids[k + 1]]);
            // Entries with entries of their own start closed: the count is negative (12.3.3).
            if (!children[i].empty())
                body += linksOf(children[i]) + " /Count -" + std::to_string(children[i].size());
            body += " /Dest " + destination(item.page, item.y) + " >>";
            writeObject(objects[i], body);
        }
    }
    const std::vector<size_t>& top = children[n];
    writeObject(root, "<< /Type /Outlines" + linksOf(top) + " /Count " + std::to_string(top.size()) + " >>");
    return root;
}

} // namespace varnelo::report
