#include "report/export/PdfWriter.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "report/drawing/Canvas.h"
#include "report/export/FontSubset.h"
#include "report/layout/TextLayout.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <optional>
#include <QCryptographicHash>
#include <QDateTime>
#include <QGradient>
#include <QHash>
#include <QImage>
#include <QLineF>
#include <QPainterPath>
#include <QRawFont>
#include <string>
#include <vector>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

constexpr double kPointsPerPixel = 72.0 / 96.0;
constexpr double kReferenceScale = text::kReferenceDpi / 96.0;

// Numbers in content streams: three decimals, a thousandth of a page pixel, are finer than any
// device shows and keep the streams short.
void appendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, -1e12, 1e12);
    long long thousandths = std::llround(v * 1000);
    if (thousandths < 0) {
        out += '-';
        thousandths = -thousandths;
    }
    char buf[32];
    char* end = std::to_chars(buf, buf + sizeof buf, thousandths / 1000).ptr;
    if (int frac = int(thousandths % 1000)) {
        *end++ = '.';
        *end++ = char('0' + frac / 100);
        frac %= 100;
        if (frac) {
            *end++ = char('0' + frac / 10);
            if (frac % 10) *end++ = char('0' + frac % 10);
        }
    }
    out.append(buf, end);
}

void appendInt(std::string& out, long long v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void appendNumbers(std::string& out, std::initializer_list<double> values, const char* op) {
    for (const double v : values) {
        appendNumber(out, v);
        out += ' ';
    }
    out += op;
    out += '\n';
}

// A literal string of two-byte glyph numbers (7.3.4.2): only the delimiters, the escape and a
// carriage return (which readers take for a line end) need escaping.
char* appendGlyph(char* out, quint32 glyph) {
    for (const char b : {char(glyph >> 8), char(glyph)}) {
        if (b == '(' || b == ')' || b == '\\') {
            *out++ = '\\';
            *out++ = b;
        } else if (b == '\r') {
            *out++ = '\\';
            *out++ = 'r';
        } else {
            *out++ = b;
        }
    }
    return out;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendHex8(std::string& out, quint32 v) {
    const char b[2] = {kHexDigits[(v >> 4) & 15], kHexDigits[v & 15]};
    out.append(b, 2);
}

void appendHex16(std::string& out, quint32 v) {
    const char b[4] = {kHexDigits[(v >> 12) & 15], kHexDigits[(v >> 8) & 15], kHexDigits[(v >> 4) & 15],
                       kHexDigits[v & 15]};
    out.append(b, 4);
}

// A ToUnicode map (9.10.3) from codes of codeBytes bytes to the text each shows; at most 100
// entries between beginbfchar and endbfchar.
std::string toUnicodeCMap(int codeBytes, const std::vector<std::pair<quint32, QString>>& entries) {
    auto code = [codeBytes](std::string& out, quint32 c) {
        codeBytes == 1 ? appendHex8(out, c) : appendHex16(out, c);
    };
    std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<";
    code(cmap, 0);
    cmap += "> <";
    code(cmap, codeBytes == 1 ? 0xff : 0xffff);
    cmap += ">\nendcodespacerange\n";
    for (size_t i = 0; i < entries.size(); i += 100) {
        const size_t n = std::min<size_t>(100, entries.size() - i);
        appendInt(cmap, qint64(n));
        cmap += " beginbfchar\n";
        for (size_t k = i; k < i + n; ++k) {
            cmap += '<';
            code(cmap, entries[k].first);
            cmap += "> <";
            for (const QChar c : entries[k].second)
                appendHex16(cmap, c.unicode());
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// A PDF text string (7.9.2.2): UTF-16BE with its byte order mark, as hex.
std::string textString(const QString& s) {
    std::string out = "<FEFF";
    for (const QChar c : s)
        appendHex16(out, c.unicode());
    out += '>';
    return out;
}

// Names (7.3.5) from font names: only the characters every reader takes.
std::string pdfName(const QString& s) {
    std::string out;
    for (const QChar c : s)
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
            c == u'_' || c == u'.' || c == u'+')
            out += char(c.unicode());
    return out.empty() ? std::string("Font") : out;
}

// One compressor for the whole document: zlib's state is a few hundred kilobytes, which the
// allocator would map and hand back to the system for every stream.
class Deflater {
public:
    Deflater() {
        // The fastest level: content streams come out about a tenth larger than at the default
        // level, in a fraction of the time.
        if (deflateInit(&m_stream, Z_BEST_SPEED) != Z_OK) throw Error(u"Cannot compress PDF data."_s);
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    const std::string& operator()(const char* data, size_t size) {
        deflateReset(&m_stream);
        m_out.resize(deflateBound(&m_stream, uLong(size)));
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = uInt(size);
        m_stream.next_out = reinterpret_cast<Bytef*>(m_out.data());
        m_stream.avail_out = uInt(m_out.size());
        if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END) throw Error(u"Cannot compress PDF data."_s);
        m_out.resize(m_out.size() - m_stream.avail_out);
        return m_out;
    }

private:
    z_stream m_stream{};
    std::string m_out;
};

// Fonts whose outlines Qt gives only as paths (Type 1) are embedded as Type 3 fonts of them
// (9.6.5): single-byte codes, so 256 glyphs a font, as many fonts as needed.
struct Type3Font {
    std::string resource;        // "F1s0"
    std::vector<quint32> glyphs; // by code
    std::vector<int> procs;      // by code: the glyph's content stream
    int object = 0;
};

// Fonts of TrueType or CFF outlines are embedded as CIDFonts shown by two-byte codes
// (Identity-H): the glyph numbers, or for a CID-keyed CFF font the glyphs' CIDs.
struct PdfFont {
    QRawFont raw;                       // any size: only its tables and outlines are read
    std::string resource;               // "F1"
    int object = 0;                     // the Type0 font
    FontMetrics metrics;                // CIDFonts only
    Outlines outlines = Outlines::None; // None: Type 3
    std::vector<quint32> cids;          // by glyph, for a CID-keyed CFF font; empty: codes are glyphs
    std::vector<bool> used;             // by glyph (CIDFont)
    std::vector<QString> unicode;       // by glyph (CIDFont): the text it shows, for the ToUnicode map
    // Type 3: the fonts, each glyph's font * 256 + code, advances (1000 units an em) and texts.
    std::deque<Type3Font> type3; // grows without moving: texts refer to its resource names
    QHash<quint32, int> codes;
    QHash<quint32, double> advances;
    QHash<quint32, QString> texts;

    bool cidFont() const { return outlines != Outlines::None; }
    double width(quint32 glyph, double size) {
        if (cidFont()) {
            const double advance = glyph < metrics.advances.size() ? metrics.advances[glyph] : 0;
            return advance * size / metrics.unitsPerEm;
        }
        return advance(glyph) * size / 1000;
    }
    double advance(quint32 glyph) {
        auto it = advances.constFind(glyph);
        if (it == advances.constEnd()) {
            const QList<QPointF> a = raw.advancesForGlyphIndexes(QList<quint32>{glyph});
            it = advances.insert(glyph, a.isEmpty() ? 0 : a.front().x() * 1000 / raw.pixelSize());
        }
        return *it;
    }
    void use(quint32 glyph, QStringView text) {
        if (cidFont()) {
            if (glyph >= used.size()) return;
            used[glyph] = true;
            if (unicode[glyph].isEmpty() && !text.isEmpty()) unicode[glyph] = text.toString();
        } else if (!text.isEmpty() && !texts.contains(glyph)) {
            texts.insert(glyph, text.toString());
        }
    }
    // The resource and the code (two bytes, or one for Type 3) that show glyph.
    std::pair<const std::string*, quint32> code(quint32 glyph) {
        if (cidFont()) return {&resource, cid(glyph)};
        auto it = codes.constFind(glyph);
        if (it == codes.constEnd()) {
            if (type3.empty() || type3.back().glyphs.size() == 256)
                type3.push_back(Type3Font{resource + 's' + std::to_string(type3.size()), {}, {}, 0});
            it = codes.insert(glyph, int((type3.size() - 1) * 256 + type3.back().glyphs.size()));
            type3.back().glyphs.push_back(glyph);
        }
        return {&type3[size_t(*it / 256)].resource, quint32(*it % 256)};
    }
    quint32 cid(quint32 glyph) const {
        if (cids.empty()) return glyph;
        return glyph < cids.size() ? cids[glyph] : 0;
    }
};

struct GraphicsState {
    QRgb fill = qRgb(0, 0, 0);
    QRgb stroke = qRgb(0, 0, 0);
    double lineWidth = 1;
    int cap = 0, join = 0;
    std::vector<double> dash; // empty: solid
    double dashOffset = 0;
    const std::string* font = nullptr; // resource name
    double fontSize = 0;
};

} // namespace

struct PdfWriter::Private final : Canvas {
    std::optional<AtomicFile> file;
    QString path;
    std::string out; // written, not yet on disk
    qint64 flushed = 0;
    std::vector<qint64> offsets{0}; // by object number; 0 is the free list's head
    std::vector<int> pageObjects;
    QString title, creator = u"Varnelo"_s;

    // Resources shared by every page.
    std::vector<std::unique_ptr<PdfFont>> fonts;
    QHash<QString, PdfFont*> fontsByName;
    QRawFont lastRaw;
    PdfFont* lastFont = nullptr;
    QHash<qint64, int> images; // QImage::cacheKey -> XObject number
    std::vector<std::pair<std::string, int>> xobjects, shadings;

    // The page being drawn.
    bool inPage = false;
    int pageWidthPt = 0, pageHeightPt = 0;
    std::string content;
    // Consecutive texts share one text object, each placed from the last one's start; in
    // thousandths of a pixel, so the moves add up exactly.
    bool inText = false;
    long long lineX = 0, lineY = 0;
    std::vector<GraphicsState> states{GraphicsState{}};

    static constexpr int kCatalog = 1, kPages = 2, kInfo = 3, kResources = 4;

    int allocate() {
        offsets.push_back(-1);
        return int(offsets.size() - 1);
    }

    qint64 position() const { return flushed + qint64(out.size()); }

    void flush() {
        if (out.empty()) return;
        try {
            file->write(out.data(), qsizetype(out.size()));
        } catch (const Error& e) {
            throw Error(u"Cannot write file \"%1\". %2"_s.arg(path, e.message()));
        }
        flushed += qint64(out.size());
        out.clear();
    }

    void beginObject(int number) {
        offsets[size_t(number)] = position();
        appendInt(out, number);
        out += " 0 obj\n";
    }
    void endObject() {
        out += "\nendobj\n";
        if (out.size() > (1 << 18)) flush();
    }
    void writeObject(int number, const std::string& body) {
        beginObject(number);
        out += body;
        endObject();
    }
    // A stream object: dictionary entries (without << >>), then the data as it is.
    void writeStream(int number, const std::string& entries, const std::string& data) {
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
    void writeCompressed(int number, std::string entries, const std::string& data) {
        entries += " /Filter /FlateDecode";
        writeStream(number, entries, deflate(data.data(), data.size()));
    }
    Deflater deflate;

    GraphicsState& state() { return states.back(); }

    // --- graphics state ---

    void setFill(const QColor& color) {
        const QRgb rgb = color.isValid() ? color.rgb() : qRgb(0, 0, 0);
        if (state().fill == (rgb | 0xff000000u)) return;
        state().fill = rgb | 0xff000000u;
        appendNumbers(content, {qRed(rgb) / 255.0, qGreen(rgb) / 255.0, qBlue(rgb) / 255.0}, "rg");
    }

    void setStroke(const QPen& pen) {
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

    // Paths, painting and state changes other than colours are not allowed in a text object.
    void endText() {
        if (!inText) return;
        content += "ET\n";
        inText = false;
    }

    // --- Canvas ---

    void save() override {
        endText();
        content += "q\n";
        states.push_back(states.back());
    }
    void restore() override {
        if (states.size() < 2) return;
        endText();
        content += "Q\n";
        states.pop_back();
    }
    void translate(const QPointF& d) override {
        endText();
        appendNumbers(content, {1, 0, 0, 1, d.x(), d.y()}, "cm");
    }
    void rotate(double degrees) override {
        const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
        endText();
        appendNumbers(content, {c, s, -s, c, 0, 0}, "cm");
    }
    void clip(const QRectF& r) override {
        endText();
        appendNumbers(content, {r.x(), r.y(), r.width(), r.height()}, "re W n");
    }

    void fillRect(const QRectF& r, const QBrush& brush) override {
        if (brush.style() == Qt::LinearGradientPattern || brush.style() == Qt::RadialGradientPattern) {
            const int shading = gradient(*brush.gradient());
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

    void drawLine(const QLineF& l, const QPen& pen) override {
        if (pen.style() == Qt::NoPen) return;
        endText();
        setStroke(pen);
        appendNumbers(content, {l.x1(), l.y1()}, "m");
        appendNumbers(content, {l.x2(), l.y2()}, "l S");
    }

    void drawPath(const QPainterPath& path, const QPen& pen, const QBrush& brush) override {
        const bool stroke = pen.style() != Qt::NoPen, fill = brush.style() != Qt::NoBrush;
        if ((!stroke && !fill) || path.isEmpty()) return;
        endText();
        if (stroke) setStroke(pen);
        if (fill) setFill(brush.color());
        appendPath(path);
        const bool evenOdd = path.fillRule() == Qt::OddEvenFill;
        content += stroke && fill ? (evenOdd ? "B*\n" : "B\n") : fill ? (evenOdd ? "f*\n" : "f\n") : "S\n";
    }

    void appendPath(const QPainterPath& path) {
        QPointF start;
        QPointF last;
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

    void drawImage(const QRectF& target, const QImage& image) override {
        if (image.isNull() || target.isEmpty()) return;
        int& number = images[image.cacheKey()];
        if (number == 0) number = writeImage(image);
        endText();
        content += "q\n";
        appendNumbers(content, {target.width(), 0, 0, -target.height(), target.x(), target.bottom()}, "cm");
        content += "/Im";
        appendInt(content, number);
        content += " Do\nQ\n";
    }

    void drawText(const QPointF& baseline, const QString& s, const Font& font) override;

    // --- resources ---

    int writeImage(const QImage& image) {
        const int number = allocate();
        xobjects.emplace_back("Im" + std::to_string(number), number);
        const int w = image.width(), h = image.height();
        const bool gray = image.isGrayscale() && !image.hasAlphaChannel();
        const QImage pixels = image.convertToFormat(gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        const int rowBytes = gray ? w : w * 3;
        std::string data;
        data.reserve(size_t(rowBytes) * size_t(h));
        for (int y = 0; y < h; ++y)
            data.append(reinterpret_cast<const char*>(pixels.constScanLine(y)), size_t(rowBytes));
        int mask = 0;
        if (image.hasAlphaChannel()) {
            const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
            std::string alpha;
            alpha.reserve(size_t(w) * size_t(h));
            bool opaque = true;
            for (int y = 0; y < h; ++y) {
                const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
                for (int x = 0; x < w; ++x) {
                    alpha += char(qAlpha(row[x]));
                    opaque = opaque && qAlpha(row[x]) == 255;
                }
            }
            if (!opaque) {
                mask = allocate();
                writeCompressed(mask, imageEntries(w, h, true), alpha);
            }
        }
        std::string entries = imageEntries(w, h, gray);
        if (mask) entries += " /SMask " + std::to_string(mask) + " 0 R";
        writeCompressed(number, entries, data);
        return number;
    }

    static std::string imageEntries(int w, int h, bool gray) {
        return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
               std::to_string(h) + (gray ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
               " /BitsPerComponent 8 /Interpolate true";
    }

    // Linear and radial gradients as shadings (8.7.4.5.3, 8.7.4.5.4) with the stops joined by a
    // stitching function; coordinates are those of the canvas where they are painted.
    int gradient(const QGradient& g) {
        std::string functions;
        std::string bounds, encode;
        const QGradientStops stops = g.stops();
        auto rgb = [](const QColor& c) {
            std::string s = "[";
            appendNumbers(s, {c.redF(), c.greenF(), c.blueF()}, "]");
            s.pop_back();
            return s;
        };
        for (qsizetype i = 0; i + 1 < stops.size(); ++i) {
            functions += "<< /FunctionType 2 /Domain [0 1] /C0 " + rgb(stops[i].second) + " /C1 " +
                         rgb(stops[i + 1].second) + " /N 1 >> ";
            if (i > 0) {
                appendNumber(bounds, stops[i].first);
                bounds += ' ';
            }
            encode += "0 1 ";
        }
        std::string function;
        if (stops.size() < 2) {
            const QColor c = stops.isEmpty() ? QColor(Qt::black) : stops.front().second;
            function = "<< /FunctionType 2 /Domain [0 1] /C0 " + rgb(c) + " /C1 " + rgb(c) + " /N 1 >>";
        } else {
            function = "<< /FunctionType 3 /Domain [0 1] /Functions [" + functions + "] /Bounds [" + bounds +
                       "] /Encode [" + encode + "] >>";
        }
        std::string coords;
        int type = 2;
        if (g.type() == QGradient::RadialGradient) {
            const auto& r = static_cast<const QRadialGradient&>(g);
            type = 3;
            appendNumbers(coords, {r.focalPoint().x(), r.focalPoint().y(), 0, r.center().x(), r.center().y()},
                          "");
            appendNumber(coords, r.radius());
        } else {
            const auto& l = static_cast<const QLinearGradient&>(g);
            appendNumbers(coords, {l.start().x(), l.start().y(), l.finalStop().x()}, "");
            appendNumber(coords, l.finalStop().y());
        }
        std::erase(coords, '\n');
        const int number = allocate();
        shadings.emplace_back("Sh" + std::to_string(number), number);
        writeObject(number, "<< /ShadingType " + std::to_string(type) + " /ColorSpace /DeviceRGB /Coords [" +
                                coords + "] /Function " + function + " /Extend [true true] >>");
        return number;
    }

    PdfFont& fontFor(const QRawFont& raw) {
        if (lastFont && raw == lastRaw) return *lastFont;
        const QString key = raw.familyName() + u'\x1f' + raw.styleName() + u'\x1f' +
                            QString::number(raw.weight()) + u'\x1f' + QString::number(int(raw.style()));
        PdfFont*& font = fontsByName[key];
        if (!font) {
            auto f = std::make_unique<PdfFont>();
            f->raw = raw;
            f->resource = "F" + std::to_string(fonts.size() + 1);
            const FontTables tables = [&raw](const char* tag) { return raw.fontTable(tag); };
            f->metrics = readFontMetrics(tables);
            if (f->metrics.unitsPerEm > 0) f->outlines = outlinesOf(tables);
            if (f->outlines == Outlines::Cff)
                f->cids = cffGlyphCids(raw.fontTable("CFF "), int(f->metrics.advances.size()));
            if (f->cidFont()) f->object = allocate();
            if (f->metrics.postscriptName.isEmpty())
                f->metrics.postscriptName = raw.familyName() + u'-' + raw.styleName();
            f->used.resize(f->metrics.advances.size());
            f->unicode.resize(f->metrics.advances.size());
            font = f.get();
            fonts.push_back(std::move(f));
        }
        lastRaw = raw;
        lastFont = font;
        return *font;
    }

    void selectFont(const std::string& resource, double size) {
        GraphicsState& s = state();
        if (s.font == &resource && s.fontSize == size) return;
        s.font = &resource;
        s.fontSize = size;
        content += '/';
        content += resource;
        content += ' ';
        appendNumbers(content, {size}, "Tf");
    }

    void beginText(const std::string& font, double size, const QPointF& at) {
        const long long x = std::llround(std::clamp(at.x(), -1e12, 1e12) * 1000);
        const long long y = std::llround(std::clamp(at.y(), -1e12, 1e12) * 1000);
        if (!inText) {
            content += "BT\n";
            selectFont(font, size);
            appendNumbers(content, {1, 0, 0, -1, x / 1000.0, y / 1000.0}, "Tm");
            inText = true;
        } else {
            selectFont(font, size);
            // Text space runs upwards (the text matrix flips the page's downward pixels).
            appendNumbers(content, {(x - lineX) / 1000.0, (lineY - y) / 1000.0}, "Td");
        }
        lineX = x;
        lineY = y;
    }

    // Glyphs at their own positions (px from `origin`), in a font that may lack outlines
    // PDF can embed: those are drawn as shapes.
    void drawRun(const QPointF& origin, const QRawFont& raw, const QList<quint32>& glyphs,
                 const QList<QPointF>& positions, const QString& text);

    void writeFont(PdfFont& font);
    void writeType3(PdfFont& font);
    void finish();
};

void PdfWriter::Private::drawText(const QPointF& baseline, const QString& s, const Font& font) {
    if (s.isEmpty()) return;
    setFill(font.color);
    QRawFont raw;
    QVarLengthArray<quint32, 64> glyphs;
    if (text::plainGlyphs(s, font, raw, glyphs)) {
        PdfFont& pf = fontFor(raw);
        if (pf.cidFont()) {
            const double size = raw.pixelSize() / kReferenceScale;
            beginText(pf.resource, size, baseline);
            const size_t start = content.size();
            content.resize(start + 4 * size_t(glyphs.size()) + 5); // room for every byte escaped
            char* out = content.data() + start;
            *out++ = '(';
            for (qsizetype i = 0; i < glyphs.size(); ++i) {
                pf.use(glyphs[i], QStringView(s).mid(i, 1));
                out = appendGlyph(out, pf.cid(glyphs[i]));
            }
            out = std::copy_n(")Tj\n", 4, out);
            content.resize(size_t(out - content.data()));
        } else {
            QList<QPointF> positions;
            double x = 0;
            const QList<quint32> list(glyphs.begin(), glyphs.end());
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(list);
            for (const QPointF& a : advances) {
                positions.append(QPointF(x, 0));
                x += a.x();
            }
            drawRun(baseline, raw, list, positions, s);
        }
    } else {
        // Decorations are drawn below as lines; controls have no glyphs.
        Font bare = font;
        bare.style &= ~(Font::Underline | Font::StrikeOut);
        QString clean = s;
        for (QChar& c : clean)
            if (c.unicode() < 0x20) c = u' ';
        clean.remove(QChar(0xad));
        const std::shared_ptr<const text::Shaped> shaped = text::shape(clean, bare);
        for (const QGlyphRun& run : shaped->runs)
            drawRun(baseline, run.rawFont(), run.glyphIndexes(), run.positions(), clean);
    }
    if (font.underline() || font.strikeOut()) {
        const QRawFont ref = raw.isValid() ? raw : QRawFont::fromFont(text::qtFont(font));
        const double scale = 1 / kReferenceScale;
        const double thickness = std::max(ref.lineThickness() * scale, 0.5);
        const double width = text::textWidth(s, font);
        if (font.underline())
            fillRect(QRectF(baseline.x(), baseline.y() + ref.underlinePosition() * scale - thickness / 2,
                            width, thickness),
                     font.color);
        if (font.strikeOut())
            fillRect(QRectF(baseline.x(), baseline.y() - ref.ascent() * scale / 3 - thickness / 2, width,
                            thickness),
                     font.color);
    }
}

void PdfWriter::Private::drawRun(const QPointF& origin, const QRawFont& raw, const QList<quint32>& glyphs,
                                 const QList<QPointF>& positions, const QString& text) {
    if (glyphs.isEmpty() || positions.size() < glyphs.size()) return;
    PdfFont& pf = fontFor(raw);
    const double scale = 1 / kReferenceScale;
    if (raw.pixelSize() <= 0) { // no outlines at a size to speak of
        QPainterPath outlines;
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            QPainterPath glyph = raw.pathForGlyph(glyphs[i]);
            glyph.translate(positions[i]);
            outlines.addPath(glyph);
        }
        QTransform t;
        t.translate(origin.x(), origin.y());
        t.scale(scale, scale);
        drawPath(t.map(outlines), Qt::NoPen, QColor::fromRgb(state().fill));
        return;
    }
    // The text each glyph shows, for the ToUnicode map: a glyph of the character's own mapping
    // shows that character; one the shaper made of several characters (a ligature) shows them
    // together.
    const QList<quint32> direct = raw.glyphIndexesForString(text);
    qsizetype next = 0;             // the first character no glyph has shown yet
    std::optional<quint32> pending; // a glyph of no single character
    for (const quint32 glyph : glyphs) {
        const qsizetype at = direct.indexOf(glyph, next);
        if (at < 0) {
            if (pending) pf.use(*pending, {});
            pending = glyph;
            continue;
        }
        if (pending) pf.use(*pending, QStringView(text).mid(next, at - next));
        pending.reset();
        pf.use(glyph, QStringView(text).mid(at, 1));
        next = at + 1;
    }
    if (pending) pf.use(*pending, QStringView(text).mid(std::min(next, text.size())));

    const double size = raw.pixelSize() * scale;
    double penX = 0, penY = 0;
    const std::string* current = nullptr;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        const QPointF p = positions[i] * scale;
        const auto [resource, code] = pf.code(glyphs[i]);
        if (!current || std::abs(p.y() - penY) > 0.001 || resource != current) {
            if (current) content += "] TJ\n";
            beginText(*resource, size, origin + p);
            content += '[';
            penX = p.x();
            penY = p.y();
            current = resource;
        }
        const double shift = p.x() - penX;
        if (std::abs(shift) > 0.001) appendNumber(content, -shift * 1000 / size);
        content += '<';
        if (pf.cidFont())
            appendHex16(content, code);
        else
            appendHex8(content, code);
        content += '>';
        penX = p.x() + pf.width(glyphs[i], size);
    }
    if (current) content += "] TJ\n";
}

void PdfWriter::Private::writeFont(PdfFont& font) {
    std::vector<quint32> used;
    std::vector<std::pair<quint32, quint32>> codes; // code, glyph: by code, as /W and the map list them
    for (quint32 g = 0; g < font.used.size(); ++g)
        if (font.used[g]) {
            used.push_back(g);
            codes.emplace_back(font.cid(g), g);
        }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                codes.end());
    const FontMetrics& m = font.metrics;
    const double em = 1000.0 / m.unitsPerEm;

    // A subset's name starts with six capitals of its own (9.6.4).
    QByteArray id = font.metrics.postscriptName.toUtf8();
    for (const quint32 g : used)
        id += QByteArray::number(g) + ' ';
    const QByteArray digest = QCryptographicHash::hash(id, QCryptographicHash::Md5);
    std::string name;
    for (int i = 0; i < 6; ++i)
        name += char('A' + quint8(digest[i]) % 26);
    name += '+' + pdfName(m.postscriptName);

    // TrueType outlines as a font file (FontFile2), CFF ones as the bare CFF table (FontFile3,
    // 9.9): a CIDFontType0 of a name-keyed CFF table finds glyphs by CID, which are our codes.
    const bool trueType = font.outlines == Outlines::TrueType;
    const QByteArray subset = subsetFont([&font](const char* tag) { return font.raw.fontTable(tag); }, used);
    const int file = allocate(), descriptor = allocate(), cidFont = allocate(), toUnicode = allocate();
    writeCompressed(
        file, trueType ? "/Length1 " + std::to_string(subset.size()) : std::string("/Subtype /CIDFontType0C"),
        std::string(subset.constData(), size_t(subset.size())));

    std::string d = "<< /Type /FontDescriptor /FontName /" + name + " /Flags ";
    appendInt(d, 4 | (m.fixedPitch ? 1 : 0) | (m.italicAngle != 0 ? 64 : 0));
    d += " /FontBBox [";
    appendNumbers(d, {m.xMin * em, m.yMin * em, m.xMax * em}, "");
    d.pop_back();
    appendNumber(d, m.yMax * em);
    d += "] /ItalicAngle ";
    appendNumber(d, m.italicAngle);
    d += " /Ascent ";
    appendNumber(d, m.ascent * em);
    d += " /Descent ";
    appendNumber(d, m.descent * em);
    d += " /CapHeight ";
    appendNumber(d, m.capHeight * em);
    d += (trueType ? " /StemV 80 /FontFile2 " : " /StemV 80 /FontFile3 ") + std::to_string(file) + " 0 R >>";
    writeObject(descriptor, d);

    // Widths of the codes used, runs of consecutive codes sharing one array (9.7.4.3).
    std::string w = "[";
    for (size_t i = 0; i < codes.size();) {
        appendInt(w, codes[i].first);
        w += " [";
        size_t j = i;
        do {
            appendNumber(w, m.advances[codes[j].second] * em);
            w += ' ';
            ++j;
        } while (j < codes.size() && codes[j].first == codes[j - 1].first + 1);
        w.back() = ']';
        w += '\n';
        i = j;
    }
    w += ']';
    writeObject(cidFont, std::string("<< /Type /Font /Subtype ") +
                             (trueType ? "/CIDFontType2" : "/CIDFontType0") + " /BaseFont /" + name +
                             " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                             " /FontDescriptor " +
                             std::to_string(descriptor) +
                             (trueType ? " 0 R /CIDToGIDMap /Identity" : " 0 R") + " /W " + w + " >>");

    std::vector<std::pair<quint32, QString>> mapped;
    for (const auto& [code, g] : codes)
        if (!font.unicode[g].isEmpty()) mapped.emplace_back(code, font.unicode[g]);
    const std::string cmap = toUnicodeCMap(2, mapped);
    writeCompressed(toUnicode, "", cmap);

    writeObject(font.object, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                                 " /Encoding /Identity-H /DescendantFonts [" + std::to_string(cidFont) +
                                 " 0 R] /ToUnicode " + std::to_string(toUnicode) + " 0 R >>");
}

void PdfWriter::Private::writeType3(PdfFont& font) {
    const double outline = 1000.0 / font.raw.pixelSize(); // glyph space: 1000 units an em
    for (Type3Font& t3 : font.type3) {
        std::string procs, differences, widths;
        std::vector<std::pair<quint32, QString>> mapped;
        for (size_t code = 0; code < t3.glyphs.size(); ++code) {
            const quint32 glyph = t3.glyphs[code];
            // The outline flipped to glyph space, whose y runs upwards.
            const QPainterPath path =
                QTransform::fromScale(outline, -outline).map(font.raw.pathForGlyph(glyph));
            const QRectF box = path.boundingRect();
            const double advance = font.advance(glyph);
            std::swap(content, procs); // the glyph's operators, through the path writer
            content.clear();
            appendNumbers(content, {advance, 0, box.left(), box.top(), box.right(), box.bottom()}, "d1");
            if (!path.isEmpty()) {
                appendPath(path);
                content += path.fillRule() == Qt::OddEvenFill ? "f*\n" : "f\n";
            }
            std::swap(content, procs);
            const int proc = allocate();
            writeCompressed(proc, "", procs);
            t3.procs.push_back(proc);
            differences += " /g" + std::to_string(glyph);
            appendNumber(widths, advance);
            widths += ' ';
            if (const QString text = font.texts.value(glyph); !text.isEmpty())
                mapped.emplace_back(quint32(code), text);
        }
        std::string charProcs = "<<";
        for (size_t code = 0; code < t3.glyphs.size(); ++code)
            charProcs +=
                " /g" + std::to_string(t3.glyphs[code]) + ' ' + std::to_string(t3.procs[code]) + " 0 R";
        charProcs += " >>";
        const int toUnicode = allocate();
        writeCompressed(toUnicode, "", toUnicodeCMap(1, mapped));
        t3.object = allocate();
        writeObject(t3.object, "<< /Type /Font /Subtype /Type3 /Name /" + t3.resource +
                                   " /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs " +
                                   charProcs + " /Encoding << /Type /Encoding /Differences [0" + differences +
                                   "] >> /FirstChar 0 /LastChar " + std::to_string(t3.glyphs.size() - 1) +
                                   " /Widths [" + widths + "] /Resources << >> /ToUnicode " +
                                   std::to_string(toUnicode) + " 0 R >>");
    }
}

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
    writeObject(kResources, resources);

    std::string kids = "<< /Type /Pages /Kids [";
    for (const int page : pageObjects)
        kids += std::to_string(page) + " 0 R ";
    kids += "] /Count " + std::to_string(pageObjects.size()) + " >>";
    writeObject(kPages, kids);
    writeObject(kCatalog, "<< /Type /Catalog /Pages 2 0 R >>");
    const QString now = QDateTime::currentDateTimeUtc().toString(u"yyyyMMddHHmmss"_s);
    writeObject(kInfo, "<< /Title " + textString(title) + " /Creator " + textString(creator) + " /Producer " +
                           textString(creator) + " /CreationDate (D:" + now.toStdString() + "Z) >>");

    const qint64 xref = position();
    out += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    char entry[32];
    for (size_t i = 1; i < offsets.size(); ++i) {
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

Canvas& PdfWriter::beginPage(double widthMm, double heightMm) {
    if (d->inPage) endPage();
    d->inPage = true;
    // Whole points, as most producers write page sizes (A4 is 595 x 842).
    d->pageWidthPt = int(std::lround(widthMm / 25.4 * 72));
    d->pageHeightPt = int(std::lround(heightMm / 25.4 * 72));
    d->pageObjects.push_back(d->allocate());
    d->content.clear();
    d->states.assign(1, GraphicsState{});
    d->inText = false;
    // Page pixels from the top-left corner onto PDF's points from the bottom-left.
    appendNumbers(d->content, {kPointsPerPixel, 0, 0, -kPointsPerPixel, 0, double(d->pageHeightPt)}, "cm");
    return *d;
}

void PdfWriter::endPage() {
    if (!d->inPage) return;
    d->inPage = false;
    d->endText();
    const int page = d->pageObjects.back();
    const int contents = d->allocate();
    d->writeCompressed(contents, "", d->content);
    d->writeObject(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(d->pageWidthPt) +
                             ' ' + std::to_string(d->pageHeightPt) + "] /Resources 4 0 R /Contents " +
                             std::to_string(contents) + " 0 R >>");
}

void PdfWriter::finish() {
    endPage();
    d->finish();
}

} // namespace varnelo::report
