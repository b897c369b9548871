#include "report/export/HtmlExport.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "report/drawing/Renderer.h"
#include "report/export/Overlaps.h"
#include "report/export/PageGrid.h"
#include "report/layout/PageSpill.h"
#include "report/layout/TextLayout.h"

#include <optional>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

bool visible(const QColor& c) {
    return c.isValid() && c.alpha() > 0;
}

GridRole roleOf(const PreparedItem& item) {
    return item.kind == PreparedItem::Kind::Text ? GridRole::Cell : GridRole::Picture;
}

// Text as element content: escaped, line breaks as <br>, no control characters.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case '&':
            out += u"&amp;"_s;
            break;
        case '<':
            out += u"&lt;"_s;
            break;
        case '>':
            out += u"&gt;"_s;
            break;
        case '"':
            out += u"&quot;"_s;
            break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out += u"<br>"_s;
            break;
        case '\n':
            out += u"<br>"_s;
            break;
        case '\t':
            out += c;
            break;
        default:
            if (c.unicode() >= 0x20 && c.unicode() != 0x7F) out += c;
        }
    }
    return out;
}

QString cssBorder(const FrameLine& l) {
    QString style;
    switch (l.style) {
    case LineStyle::Dash:
    case LineStyle::DashDot:
    case LineStyle::DashDotDot:
        style = u"dashed"_s;
        break;
    case LineStyle::Dot:
        style = u"dotted"_s;
        break;
    case LineStyle::Double:
        style = u"double"_s;
        break;
    case LineStyle::Solid:
        style = u"solid"_s;
        break;
    }
    const int width = l.style == LineStyle::Double ? 3 : std::max(1, int(std::lround(l.width)));
    return u"%1px %2 %3"_s.arg(width).arg(style, visible(l.color) ? l.color.name() : u"#000000"_s);
}

// A font name as a CSS family: quotes and separators taken out.
QString family(const QString& name) {
    QString n = name;
    n.removeIf([](QChar c) {
        return c == u'\'' || c == u'"' || c == u';' || c == u'<' || c == u'>' || c == u'&' || c == u'\\';
    });
    return n.isEmpty() ? u"Arial"_s : n;
}

QString fontStyle(const Font& f) {
    QString s = u"font-family:'%1';font-size:%2pt;"_s.arg(family(f.name), QString::number(f.sizePt, 'g', 4));
    if (f.bold()) s += u"font-weight:bold;"_s;
    if (f.italic()) s += u"font-style:italic;"_s;
    if (f.underline() || f.strikeOut())
        s += u"text-decoration:%1;"_s.arg(QStringList{f.underline() ? u"underline"_s : QString(),
                                                      f.strikeOut() ? u"line-through"_s : QString()}
                                              .join(u' ')
                                              .trimmed());
    s += u"color:%1;"_s.arg(visible(f.color) ? f.color.name() : u"#000000"_s);
    return s;
}

QString textStyle(const PreparedItem& item) {
    QString s = fontStyle(item.font);
    // Hatch lines are not a background: a solid one would hide the text.
    if (visible(item.fill) && item.fillStyle == FillStyle::Solid)
        s += u"background-color:%1;"_s.arg(item.fill.name());
    static const char* const halign[] = {"left", "right", "center", "justify"};
    static const char* const valign[] = {"top", "middle", "bottom"};
    s += u"text-align:%1;vertical-align:%2;"_s.arg(QLatin1StringView(halign[int(item.hAlign)]),
                                                   QLatin1StringView(valign[int(item.vAlign)]));
    s += u"padding:%1px %2px;"_s.arg(std::lround(item.gapY)).arg(std::lround(item.gapX));
    s += item.wordWrap ? u"white-space:pre-wrap;word-wrap:break-word;"_s : u"white-space:pre;"_s;
    s += u"overflow:hidden;"_s;
    const Frame& fr = item.frame;
    if (fr.has(Frame::Left)) s += u"border-left:"_s + cssBorder(fr.left) + u';';
    if (fr.has(Frame::Right)) s += u"border-right:"_s + cssBorder(fr.right) + u';';
    if (fr.has(Frame::Top)) s += u"border-top:"_s + cssBorder(fr.top) + u';';
    if (fr.has(Frame::Bottom)) s += u"border-bottom:"_s + cssBorder(fr.bottom) + u';';
    return s;
}

// Rich text as paragraphs of styled spans.
QString richHtml(const RichDocument& doc) {
    static const char* const align[] = {"left", "right", "center", "justify"};
    QString out;
    for (const RichParagraph& p : doc.paragraphs) {
        out += u"<div style=\"text-align:%1;margin:%2px %3px %4px %5px;text-indent:%6px;\">"_s
                   .arg(QLatin1StringView(align[int(p.align)]))
                   .arg(std::lround(p.spaceBefore))
                   .arg(std::lround(p.rightIndent))
                   .arg(std::lround(p.spaceAfter))
                   .arg(std::lround(p.leftIndent))
                   .arg(std::lround(p.firstIndent));
        for (const RichRun& r : p.runs) {
            const QString vertical = r.shift > 0   ? u"vertical-align:super;"_s
                                     : r.shift < 0 ? u"vertical-align:sub;"_s
                                                   : QString();
            out += u"<span style=\"%1%2\">%3</span>"_s.arg(fontStyle(r.font), vertical, escaped(r.text));
        }
        out += p.runs.empty() ? u"<br></div>"_s : u"</div>"_s;
    }
    return out;
}

class Writer {
public:
    Writer(const QString& htmlPath, const PreparedReport& report)
        : m_folder(QFileInfo(htmlPath).absolutePath()) {
        for (size_t a = 0; a < report.anchors.size(); ++a)
            if (report.anchors[a].place.page < report.pages.size() &&
                !m_anchors.contains(report.anchors[a].name)) {
                m_anchors.insert(report.anchors[a].name, int(a));
                m_pageAnchors[report.anchors[a].place.page].append(int(a));
            }
        const QString name = QFileInfo(htmlPath).fileName();
        m_base = name.endsWith(u".html"_s, Qt::CaseInsensitive) ? name.chopped(5)
                                                                : QFileInfo(htmlPath).completeBaseName();
    }

    void page(const PreparedPage& page, bool first);
    // The targets of the page's anchors, for the start of the page.
    QString anchorsOf(size_t page) const {
        QString html;
        for (const int a : m_pageAnchors.value(page))
            html += u"<a id=\"anchor%1\"></a>"_s.arg(a);
        return html;
    }
    QString out;
    QStringList pictures; // full paths, in writing order

private:
    // regions: per item of the laid-out page, the region of `drawn` it stands for, or null.
    void table(const PreparedPage& page, bool first, const PreparedPage* drawn = nullptr,
               const std::vector<const OverlapRegion*>& regions = {});
    QString picture(const PreparedItem& item, QRect area);
    QString regionPicture(const PreparedPage& page, const OverlapRegion& region, QRect area);
    QString savePicture(const QImage& image, bool reuse);
    // The item's link wrapped around html; html alone without one.
    QString linked(const PreparedItem& item, const QString& html) const;
    QString m_folder, m_base;
    QHash<QString, int> m_anchors; // the first of each name
    QHash<size_t, QList<int>> m_pageAnchors;
    QHash<QByteArray, QString> m_regionPictures; // by the PNG's hash: a region drawn alike again
};

// Anchors are named by their index: names from report data need no escaping in an id then.
QString Writer::linked(const PreparedItem& item, const QString& html) const {
    if (item.url.isEmpty()) return html;
    QString href = escaped(item.url);
    if (item.url.startsWith(u'#')) {
        const auto a = m_anchors.constFind(item.url.mid(1));
        if (a == m_anchors.cend()) return html;
        href = u"#anchor%1"_s.arg(*a);
    }
    return u"<a href=\"%1\">%2</a>"_s.arg(href, html);
}

QString Writer::picture(const PreparedItem& item, QRect area) {
    return savePicture(drawItems({&item}, area, 1.0), false);
}

// Drawn at twice the page's resolution, so its texts stay sharp on screens that zoom.
QString Writer::regionPicture(const PreparedPage& page, const OverlapRegion& region, QRect area) {
    std::vector<const PreparedItem*> items;
    for (int i : region.items)
        items.push_back(&page.items[i]);
    return savePicture(drawItems(items, area, 2.0), true);
}

// Writes the picture beside the document; with reuse, one drawn alike before is not written again.
QString Writer::savePicture(const QImage& image, bool reuse) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    const bool encoded = image.save(&buffer, "PNG");
    QByteArray hash;
    if (reuse) {
        hash = QCryptographicHash::hash(png, QCryptographicHash::Sha256);
        if (const auto known = m_regionPictures.constFind(hash); known != m_regionPictures.cend())
            return *known;
    }
    const QString name = u"%1.img%2.png"_s.arg(m_base).arg(pictures.size());
    const QString path = QDir(m_folder).filePath(name);
    try {
        AtomicFileDevice file(path);
        if (!encoded || file.write(png) != png.size()) throw Error(file.errorString());
        file.commit();
    } catch (const Error& e) {
        throw Error(u"Cannot create file \"%1\". %2"_s.arg(path, e.message()));
    }
    pictures << path;
    if (reuse) m_regionPictures.insert(hash, name);
    return name;
}

// Where objects overlap, a table cannot stack them: each region of overlapping objects takes one
// cell, drawn as one picture; everything else keeps its own cell.
void Writer::page(const PreparedPage& page, bool first) {
    const PageOverlaps overlaps = findOverlaps(page);
    if (overlaps.empty()) {
        table(page, first);
        return;
    }
    std::vector<int> regionAt(page.items.size(), -1);
    for (size_t r = 0; r < overlaps.regions.size(); ++r)
        for (int i : overlaps.regions[r].items)
            regionAt[i] = int(r);
    for (int i : overlaps.hidden)
        regionAt[i] = -2;
    PreparedPage laid;
    laid.widthMm = page.widthMm;
    laid.heightMm = page.heightMm;
    laid.landscape = page.landscape;
    std::vector<const OverlapRegion*> regions;
    for (size_t i = 0; i < page.items.size(); ++i) {
        const int r = regionAt[i];
        if (r == -1) {
            laid.items.push_back(page.items[i]);
            regions.push_back(nullptr);
        } else if (r >= 0 && overlaps.regions[r].items.front() == int(i)) {
            // A text to the grid, so it gets its cell among the texts, which never reach into it.
            PreparedItem stand;
            stand.rect = overlaps.regions[r].box;
            laid.items.push_back(stand);
            regions.push_back(&overlaps.regions[r]);
        }
    }
    table(laid, first, &page, regions);
}

void Writer::table(const PreparedPage& page, bool first, const PreparedPage* drawn,
                   const std::vector<const OverlapRegion*>& regions) {
    const PageGrid grid = buildPageGrid(page, roleOf);
    const int nr = grid.rowCount(), nc = grid.columnCount();
    const QString pageBreak = first ? QString() : u"page-break-before:always;break-before:page;"_s;
    if (nr == 0 || nc == 0) {
        out += u"<div style=\"%1height:1px\"></div>\r\n"_s.arg(pageBreak);
        return;
    }

    // A text that lost its place to an earlier one is shown in that one's cell.
    QHash<int, QString> extra;
    for (const PageGrid::Dropped& d : grid.dropped) {
        const PreparedItem& item = page.items[d.item];
        if (d.into < 0 || item.kind != PreparedItem::Kind::Text) continue;
        const QString text = item.html ? text::plainText(item.text) : item.text;
        if (!text.isEmpty()) extra[d.into] += u"<br>"_s + escaped(text);
    }

    std::vector<int> startsHere(size_t(nr) * nc, -1);
    std::vector<char> covered(size_t(nr) * nc, 0);
    for (size_t i = 0; i < grid.cells.size(); ++i) {
        const GridCell& c = grid.cells[i];
        startsHere[size_t(c.row) * nc + c.column] = int(i);
        for (int r = c.row; r < c.row + c.rowSpan; ++r)
            std::fill_n(covered.begin() + qsizetype(size_t(r) * nc + c.column), c.columnSpan, 1);
    }

    const int width = grid.columns.edges.back() - grid.columns.edges.front();
    out += u"<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\" width=\"%1\" "
           "style=\"%2border-collapse:collapse;table-layout:fixed;width:%1px\">\r\n"_s.arg(width)
               .arg(pageBreak);
    out += u"<colgroup>"_s;
    for (int c = 0; c < nc; ++c)
        out += u"<col width=\"%1\" style=\"width:%1px\">"_s.arg(grid.columns.size(c));
    out += u"<col width=\"0\" style=\"width:0\"></colgroup>\r\n"_s;

    for (int r = 0; r < nr; ++r) {
        const int height = grid.rows.size(r);
        out += u"<tr style=\"height:%1px\">"_s.arg(height);
        for (int c = 0; c < nc;) {
            const size_t at = size_t(r) * nc + c;
            if (startsHere[at] >= 0) {
                const GridCell& cell = grid.cells[startsHere[at]];
                const PreparedItem& item = page.items[cell.item];
                QString spans;
                if (cell.columnSpan > 1) spans += u" colspan=\"%1\""_s.arg(cell.columnSpan);
                if (cell.rowSpan > 1) spans += u" rowspan=\"%1\""_s.arg(cell.rowSpan);
                const QRect area(QPoint(grid.columns.edges[cell.column], grid.rows.edges[cell.row]),
                                 QPoint(grid.columns.edges[cell.column + cell.columnSpan] - 1,
                                        grid.rows.edges[cell.row + cell.rowSpan] - 1));
                const OverlapRegion* region = regions.empty() ? nullptr : regions[cell.item];
                if (region) {
                    out += u"<td%1 style=\"padding:0\"><img src=\"%2\" width=\"%3\" height=\"%4\" alt=\"\" "
                           "style=\"display:block;border:0\"></td>"_s
                               .arg(spans, regionPicture(*drawn, *region, area))
                               .arg(area.width())
                               .arg(area.height());
                } else if (item.kind == PreparedItem::Kind::Text) {
                    const QString text =
                        (item.rich ? richHtml(*item.rich)
                                   : escaped(item.html ? text::plainText(item.text) : item.text)) +
                        extra.value(startsHere[at]);
                    out += u"<td%1 style=\"%2\">%3</td>"_s.arg(spans, textStyle(item), linked(item, text));
                } else {
                    const QString name = picture(item, area);
                    const QString image = u"<img src=\"%1\" width=\"%2\" height=\"%3\" alt=\"\" "
                                          "style=\"display:block;border:0\">"_s.arg(name)
                                              .arg(area.width())
                                              .arg(area.height());
                    out += u"<td%1 style=\"padding:0\">%2</td>"_s.arg(spans, linked(item, image));
                }
                c += cell.columnSpan;
                continue;
            }
            if (covered[at]) {
                ++c;
                continue;
            }
            int run = 1;
            while (c + run < nc && startsHere[at + run] < 0 && !covered[at + run])
                ++run;
            out += run > 1 ? u"<td colspan=\"%1\"></td>"_s.arg(run) : u"<td></td>"_s;
            c += run;
        }
        out += u"<td style=\"width:0;height:%1px\"></td></tr>\r\n"_s.arg(height);
    }
    out += u"</table>\r\n"_s;
}

} // namespace

QStringList exportHtml(const PreparedReport& report, const QString& htmlPath) {
    Writer writer(htmlPath, report);
    try {
        std::optional<AtomicFile> file;
        // The document goes to the file as it grows: a long report is not held whole.
        const auto write = [&] {
            try {
                if (!file) file.emplace(htmlPath);
                file->write(writer.out.toUtf8());
            } catch (const Error& e) {
                throw Error(u"Cannot create file \"%1\". %2"_s.arg(htmlPath, e.message()));
            }
            writer.out.clear();
        };
        writer.out +=
            u"<!DOCTYPE html>\r\n<html>\r\n<head>\r\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
            "<meta http-equiv=\"Content-Language\" content=\"tr\">\r\n"
            "<title>%1</title>\r\n</head>\r\n"
            "<body style=\"margin:0;background-color:#ffffff\">\r\n"_s.arg(escaped(report.reportName));
        for (size_t i = 0; i < report.pages.size(); ++i) {
            // The page's anchors, at its start.
            writer.out += writer.anchorsOf(i);
            writer.page(*LoadedPage(report.pages[i]), i == 0);
            if (writer.out.size() > (1 << 20)) write();
        }
        writer.out += u"</body>\r\n</html>\r\n"_s;
        write();
        try {
            file->commit();
        } catch (const Error& e) {
            throw Error(u"Cannot create file \"%1\". %2"_s.arg(htmlPath, e.message()));
        }
    } catch (const Error&) {
        for (const QString& p : std::as_const(writer.pictures))
            QFile::remove(p);
        throw;
    }
    return QStringList{htmlPath} + writer.pictures;
}

} // namespace varnelo::report
