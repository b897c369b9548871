#include "report/export/PdfExport.h"

#include "report/drawing/Renderer.h"
#include "report/export/PdfWriter.h"
#include "report/layout/PageSpill.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace varnelo::report {

void exportPdf(const PreparedReport& prepared, const QString& path) {
    PdfWriter pdf(path);
    pdf.setTitle(prepared.reportName);
    // A document without pages is not a PDF that readers open; an empty report (a missing
    // template, a failed preparation) is mailed as one blank page instead.
    if (prepared.pages.empty()) pdf.beginPage(PreparedPage().widthMm, PreparedPage().heightMm);
    QHash<QString, const PreparedAnchor*> anchors; // the first of each name
    for (const PreparedAnchor& a : prepared.anchors)
        if (!anchors.contains(a.name)) anchors.insert(a.name, &a);
    for (const PreparedPage& stored : prepared.pages) {
        const LoadedPage page(stored);
        drawPage(pdf.beginPage(page->widthMm, page->heightMm), *page, 1.0);
        for (const PreparedItem& item : page->items) {
            if (item.url.isEmpty()) continue;
            if (!item.url.startsWith(u'#')) {
                pdf.addLink(item.rect, item.url);
            } else if (const PreparedAnchor* a = anchors.value(item.url.mid(1));
                       a && a->place.page < prepared.pages.size()) {
                pdf.addLink(item.rect, a->place.page, a->place.y);
            }
        }
        pdf.endPage();
    }
    // Entries on no page are left out; theirs go to the level above.
    std::vector<PdfWriter::OutlineItem> outline;
    std::vector<int> kept(prepared.outline.size(), -1);
    for (size_t i = 0; i < prepared.outline.size(); ++i) {
        const OutlineEntry& e = prepared.outline[i];
        if (e.place.page >= prepared.pages.size()) continue;
        int parent = e.parent < int(i) ? e.parent : -1;
        while (parent >= 0 && kept[size_t(parent)] < 0) {
            const int up = prepared.outline[size_t(parent)].parent;
            parent = up < parent ? up : -1;
        }
        kept[i] = int(outline.size());
        outline.push_back({e.title, e.place.page, e.place.y, parent >= 0 ? kept[size_t(parent)] : -1});
    }
    pdf.setOutline(std::move(outline));
    pdf.finish();
}

} // namespace varnelo::report
