// The document and its pages' content: objects, the graphics state, shapes and paths, the page
// tree and the cross-reference table. Fonts and text are in PdfText.cpp, images and shadings in
// PdfImages.cpp.
#include "report/export/PdfWriterPrivate.h"

#include <cmath>
#include <QCryptographicHash>
#include <QDateTime>
#include <QGradient>
#include <QLineF>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace varnelo::report {

using namespace pdf;

// Hands the buffer to the file and adds its length to flushed, which keeps count of the bytes no
// longer in out. The count moves only after the write has succeeded, and offsets in the
// cross-reference table depend on it.
void PdfWriter::Private::flush() {
    if (out.empty()) return;
    try {
        file->write(out.data(), qsizetype(out.size()));
    } catch (const Error& e) {
        throw Error(u"Cannot write file \"%1\". %2"_s.arg(path, e.message()));
    }
    flushed += qint64(out.size());
    out.clear();
}

// /Length counts the bytes of data alone; the newline before endstream is not part of it. The data
// goes out as given, so entries must name any filter already applied to it.
void PdfWriter::Private::writeStream(int number, const std::string& entries, const std::string& data) {
    beginObject(number);
    out += "<< ";
    out += entries;
    out += " /Length ";
    appendInt(out, qint64(data.size()));
    out += " >>\nstream\n";
    out += data;
    out += "\nendstream";
    endObject();
}

// Writes the colour only if it differs from the state's. Alpha is forced to opaque on both sides
// of the comparison, so colours that differ in alpha alone count as equal, and an invalid colour
// is black. Orange (255, 128, 0) gives "1 0.502 0 rg".
void PdfWriter::Private::setFill(const QColor& color) {
    const QRgb rgb = color.isValid() ? color.rgb() : qRgb(0, 0, 0);
    if (state().fill == (rgb | 0xff000000u)) return;
    state().fill = rgb | 0xff000000u;
    appendNumbers(content, {qRed(rgb) / 255.0, qGreen(rgb) / 255.0, qBlue(rgb) / 255.0}, "rg");
}

// Brings the stroke state in line with the pen, writing just the settings that differ. The state
// must mirror what the content stream has set, so each value is stored together with its operator.
void PdfWriter::Private::setStroke(const QPen& pen) {
    GraphicsState& s = state();
    const QRgb rgb = pen.color().isValid() ? pen.color().rgb() | 0xff000000u : 0xff000000u;
    if (s.stroke != rgb) {
        s.stroke = rgb;
        appendNumbers(content, {qRed(rgb) / 255.0, qGreen(rgb) / 255.0, qBlue(rgb) / 255.0}, "RG");
    }
    const double width = pen.widthF();
    if (s.lineWidth != width) {
        s.lineWidth = width;
        appendNumbers(content, {width}, "w");
    }
    const int cap = pen.capStyle() == Qt::RoundCap ? 1 : pen.capStyle() == Qt::SquareCap ? 2 : 0;
    if (s.cap != cap) {
        s.cap = cap;
        appendNumbers(content, {double(cap)}, "J");
    }
    const int join = pen.joinStyle() == Qt::RoundJoin ? 1 : pen.joinStyle() == Qt::BevelJoin ? 2 : 0;
    if (s.join != join) {
        s.join = join;
        appendNumbers(content, {double(join)}, "j");
    }
    // Qt's dash patterns count in pen widths; a hairline's in pixels.
    std::vector<double> dash;
    // A pattern of 4 and 2 with a pen 2 wide becomes [8 4]. Comparing the scaled lengths means a
    // change of width alone also rewrites the pattern. A solid pen leaves the list empty, and "[]
    // 0 d" then undoes earlier dashes.
    double offset = 0;
    if (pen.style() != Qt::SolidLine && pen.style() != Qt::NoPen) {
        const double unit = width > 0 ? width : 1;
        for (const double d : pen.dashPattern())
            dash.push_back(d * unit);
        offset = pen.dashOffset() * unit;
    }
    if (s.dash != dash || s.dashOffset != offset) {
        s.dash = dash;
        s.dashOffset = offset;
        content += '[';
        for (const double d : dash) {
            appendNumber(content, d);
            content += ' ';
        }
        content += "] ";
        appendNumbers(content, {offset}, "d");
    }
}

// Ends an open text object, if there is one. Path, clip, matrix and q or Q operators are not
// allowed inside it, so the methods that write them call this first.
void PdfWriter::Private::endText() {
    if (!inText) return;
    content += "ET\n";
    inText = false;
}

// The copied state matches what q does in the reader: settings made afterwards are forgotten on
// both sides by restore.
void PdfWriter::Private::save() {
    endText();
    content += "q\n";
    states.push_back(states.back());
}

void PdfWriter::Private::restore() {
    // The page's first state has no q of its own, so a surplus restore is ignored rather than
    // writing an unmatched Q.
    if (states.size() < 2) return;
    endText();
    content += "Q\n";
    states.pop_back();
}

void PdfWriter::Private::translate(const QPointF& d) {
    endText();
    appendNumbers(content, {1, 0, 0, 1, d.x(), d.y()}, "cm");
}

// The y axis runs downwards here, so positive angles turn clockwise: at 90 degrees the x axis
// points down the page. The turn is about the current origin; to turn about another point,
// translate there first.
void PdfWriter::Private::rotate(double degrees) {
    const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
    endText();
    appendNumbers(content, {c, s, -s, c, 0, 0}, "cm");
}

// W takes effect with the next painting operator, and n ends the path without painting it. A clip
// can only shrink, so save and restore around it are the way to lift it.
void PdfWriter::Private::clip(const QRectF& r) {
    endText();
    appendNumbers(content, {r.x(), r.y(), r.width(), r.height()}, "re W n");
}

void PdfWriter::Private::fillRect(const QRectF& r, const QBrush& brush) {
    if (brush.style() == Qt::LinearGradientPattern || brush.style() == Qt::RadialGradientPattern) {
        const int shading = gradient(*brush.gradient());
        // sh paints the whole clip area, so the rectangle becomes the clip, and save and restore
        // confine that clip to this one fill.
        save();
        clip(r);
        content += "/Sh";
        appendInt(content, shading);
        content += " sh\n";
        restore();
        return;
    }
    if (brush.style() == Qt::NoBrush) return;
    endText();
    setFill(brush.color());
    appendNumbers(content, {r.x(), r.y(), r.width(), r.height()}, "re f");
}

void PdfWriter::Private::drawLine(const QLineF& l, const QPen& pen) {
    if (pen.style() == Qt::NoPen) return;
    endText();
    setStroke(pen);
    appendNumbers(content, {l.x1(), l.y1()}, "m");
    appendNumbers(content, {l.x2(), l.y2()}, "l S");
}

void PdfWriter::Private::drawPath(const QPainterPath& path, const QPen& pen, const QBrush& brush) {
    const bool stroke = pen.style() != Qt::NoPen, fill = brush.style() != Qt::NoBrush;
    if ((!stroke && !fill) || path.isEmpty()) return;
    endText();
    if (stroke) setStroke(pen);
    if (fill) setFill(brush.color());
    appendPath(path);
    const bool evenOdd = path.fillRule() == Qt::OddEvenFill;
    content += stroke && fill ? (evenOdd ? "B*\n" : "B\n") : fill ? (evenOdd ? "f*\n" : "f\n") : "S\n";
}

// Writes the path's segments without painting them. The path must not be empty: start and last
// would then both be the origin, and a stray h would follow. Both callers check this.
void PdfWriter::Private::appendPath(const QPainterPath& path) {
    QPointF start;
    QPointF last;
    // Qt has no closing element; a closed outline just ends where it began. The h joins the two
    // ends as a corner, where a stroke would otherwise show two caps.
    auto closeIfBack = [&] {
        if (last == start) content += "h\n";
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (i > 0) closeIfBack();
            start = last = e;
            appendNumbers(content, {e.x, e.y}, "m");
            break;
        case QPainterPath::LineToElement:
            last = e;
            appendNumbers(content, {e.x, e.y}, "l");
            break;
        case QPainterPath::CurveToElement:
            // A curve takes three elements: this one and the next two, which hold the second
            // control point and the end. The loop skips those two.
            if (i + 2 < path.elementCount()) {
                const QPainterPath::Element c2 = path.elementAt(i + 1), to = path.elementAt(i + 2);
                appendNumbers(content, {e.x, e.y, c2.x, c2.y, to.x, to.y}, "c");
                last = to;
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    closeIfBack();
}

// Writes what is known only once all pages are done. The fonts come first, because writeType3
// gives its fonts the object numbers the resource dictionary lists. The cross-reference table
// comes last, when every object has its offset.
void PdfWriter::Private::finish() {
    for (const auto& font : fonts)
        if (font->cidFont())
            writeFont(*font);
        else
            writeType3(*font);

    std::string resources = "<< /ProcSet [/PDF /Text /ImageB /ImageC]";
    auto dictionary = [&resources](const char* key, const auto& entries) {
        if (entries.empty()) return;
        resources += " /";
        resources += key;
        resources += " <<";
        for (const auto& [name, number] : entries)
            resources += " /" + name + ' ' + std::to_string(number) + " 0 R";
        resources += " >>";
    };
    std::vector<std::pair<std::string, int>> fontEntries;
    for (const auto& font : fonts) {
        if (font->cidFont()) fontEntries.emplace_back(font->resource, font->object);
        for (const Type3Font& t3 : font->type3)
            fontEntries.emplace_back(t3.resource, t3.object);
    }
    dictionary("Font", fontEntries);
    dictionary("XObject", xobjects);
    dictionary("Shading", shadings);
    resources += " >>";
    // One dictionary serves all pages. They refer to it by its reserved number, so it can be
    // written after them.
    writeObject(kResources, resources);

    std::string kids = "<< /Type /Pages /Kids [";
    for (const int page : pageObjects)
        kids += std::to_string(page) + " 0 R ";
    kids += "] /Count " + std::to_string(pageObjects.size()) + " >>";
    writeObject(kPages, kids);
    writeLinks();
    if (const int root = writeOutline())
        writeObject(kCatalog, "<< /Type /Catalog /Pages 2 0 R /Outlines " + std::to_string(root) +
                                  " 0 R /PageMode /UseOutlines >>");
    else
        writeObject(kCatalog, "<< /Type /Catalog /Pages 2 0 R >>");
    const QString now = QDateTime::currentDateTimeUtc().toString(u"yyyyMMddHHmmss"_s);
    writeObject(kInfo, "<< /Title " + textString(title) + " /Creator " + textString(creator) + " /Producer " +
                           textString(creator) + " /CreationDate (D:" + now.toStdString() + "Z) >>");

    // The position is taken before the table is appended, since startxref has to point at the word
    // xref.
    const qint64 xref = position();
    out += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    char entry[32];
    for (size_t i = 1; i < offsets.size(); ++i) {
        // Readers find entries by calculation, so each must be exactly 20 bytes: ten digits, a
        // blank, five digits, a blank, n, a blank and the newline.
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offsets[i]));
        out += entry;
    }
    const QByteArray fileId =
        QCryptographicHash::hash((path + now).toUtf8(), QCryptographicHash::Md5).toHex();
    out += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R /Info 3 0 R /ID [<" +
           fileId.toStdString() + "> <" + fileId.toStdString() + ">] >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    flush();
    try {
        file->commit();
    } catch (const Error& e) {
        throw Error(u"Cannot write file \"%1\". %2"_s.arg(path, e.message()));
    }
}

PdfWriter::PdfWriter(const QString& path) : d(std::make_unique<Private>()) {
    d->path = path;
    try {
        d->file.emplace(path);
    } catch (const Error& e) {
        throw Error(u"Cannot create file \"%1\". %2"_s.arg(path, e.message()));
    }
    // Reserves the first numbers for the catalog, page tree, info and resources, which finish
    // writes. The literal references such as "/Parent 2 0 R" and "/Root 1 0 R" depend on this, so
    // nothing may be allocated earlier.
    for (int i = 1; i <= Private::kResources; ++i)
        d->allocate();
    // A binary comment line tells transfer programs the file is not text (7.5.2).
    d->out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
}

PdfWriter::~PdfWriter() = default;

void PdfWriter::setTitle(const QString& title) {
    d->title = title;
}

void PdfWriter::setCreator(const QString& creator) {
    d->creator = creator;
}

// Starts a page, ending one that is still open. The same canvas object is returned for each page,
// so a reference kept from an earlier page draws on the current one.
Canvas& PdfWriter::beginPage(double widthMm, double heightMm) {
    if (d->inPage) endPage();
    d->inPage = true;
    // Whole points, as most producers write page sizes (A4 is 595 x 842).
    d->pageWidthPt = int(std::lround(widthMm / 25.4 * 72));
    d->pageHeightPt = int(std::lround(heightMm / 25.4 * 72));
    d->pageObjects.push_back(d->allocate());
    d->pageHeights.push_back(d->pageHeightPt);
    d->pageLinksFrom = d->links.size();
    d->content.clear();
    // Each page's stream starts from the default graphics state, so nothing remembered from the
    // page before may carry over, or needed operators would be left out.
    d->states.assign(1, GraphicsState{});
    d->inText = false;
    // Page pixels from the top-left corner onto PDF's points from the bottom-left.
    appendNumbers(d->content, {kPointsPerPixel, 0, 0, -kPointsPerPixel, 0, double(d->pageHeightPt)}, "cm");
    return *d;
}

// Does nothing without an open page, so finish can call it in any case. The open text object must
// end before the content is compressed.
void PdfWriter::endPage() {
    if (!d->inPage) return;
    d->inPage = false;
    d->endText();
    const int page = d->pageObjects.back();
    const int contents = d->allocate();
    d->writeCompressed(contents, "", d->content);
    d->writeObject(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(d->pageWidthPt) +
                             ' ' + std::to_string(d->pageHeightPt) + "] /Resources 4 0 R /Contents " +
                             std::to_string(contents) + " 0 R" + d->pageAnnotations() + " >>");
}

void PdfWriter::finish() {
    endPage();
    d->finish();
}

} // namespace varnelo::report
