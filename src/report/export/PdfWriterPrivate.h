// The PDF writer's state, shared by its files: the document and its pages' content
// (PdfWriter.cpp), fonts and text (PdfText.cpp), images and shadings (PdfImages.cpp).
#pragma once

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "report/drawing/Canvas.h"
#include "report/export/FontSubset.h"
#include "report/export/PdfSyntax.h"
#include "report/export/PdfWriter.h"
#include "report/layout/TextLayout.h"

#include <deque>
#include <optional>
#include <QHash>
#include <QRawFont>
#include <string>
#include <vector>

namespace varnelo::report {

namespace pdf {

constexpr double kPointsPerPixel = 72.0 / 96.0;
constexpr double kReferenceScale = text::kReferenceDpi / 96.0;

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
    // Marks glyph used and gives it text for the ToUnicode map unless it has one; false when
    // the map cannot give text back for it (the missing glyph, a glyph given other text).
    bool use(quint32 glyph, QStringView text) {
        if (cidFont()) {
            if (glyph >= used.size()) return text.isEmpty();
            used[glyph] = true;
            if (glyph == 0) return text.isEmpty();
            if (unicode[glyph].isEmpty() && !text.isEmpty()) unicode[glyph] = text.toString();
            return text.isEmpty() || unicode[glyph] == text;
        }
        if (text.isEmpty()) return true;
        if (glyph == 0) return false;
        auto it = texts.constFind(glyph);
        if (it == texts.constEnd()) it = texts.insert(glyph, text.toString());
        return *it == text;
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

} // namespace pdf

struct PdfWriter::Private final : Canvas {
    std::optional<AtomicFile> file;
    QString path;
    std::string out; // written, not yet on disk
    qint64 flushed = 0;
    std::vector<qint64> offsets{0}; // by object number; 0 is the free list's head
    std::vector<int> pageObjects;
    QString title, creator = QStringLiteral("Varnelo");

    // Resources shared by every page.
    std::vector<std::unique_ptr<pdf::PdfFont>> fonts;
    QHash<QString, pdf::PdfFont*> fontsByName;
    QRawFont lastRaw;
    pdf::PdfFont* lastFont = nullptr;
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
    std::vector<pdf::GraphicsState> states{pdf::GraphicsState{}};

    static constexpr int kCatalog = 1, kPages = 2, kInfo = 3, kResources = 4;

    // --- objects ---

    int allocate() {
        offsets.push_back(-1);
        return int(offsets.size() - 1);
    }
    qint64 position() const { return flushed + qint64(out.size()); }
    void flush();
    void beginObject(int number) {
        offsets[size_t(number)] = position();
        pdf::appendInt(out, number);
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
    void writeStream(int number, const std::string& entries, const std::string& data);
    void writeCompressed(int number, std::string entries, const std::string& data) {
        entries += " /Filter /FlateDecode";
        writeStream(number, entries, deflate(data.data(), data.size()));
    }
    pdf::Deflater deflate;

    // --- graphics state (PdfWriter.cpp) ---

    pdf::GraphicsState& state() { return states.back(); }
    void setFill(const QColor& color);
    void setStroke(const QPen& pen);
    // Paths, painting and state changes other than colours are not allowed in a text object.
    void endText();

    // --- Canvas ---

    void save() override;
    void restore() override;
    void translate(const QPointF& d) override;
    void rotate(double degrees) override;
    void clip(const QRectF& r) override;
    void fillRect(const QRectF& r, const QBrush& brush) override;
    void drawLine(const QLineF& l, const QPen& pen) override;
    void drawPath(const QPainterPath& path, const QPen& pen, const QBrush& brush) override;
    void appendPath(const QPainterPath& path);
    void drawImage(const QRectF& target, const QImage& image) override;
    void drawText(const QPointF& baseline, const QString& s, const Font& font) override;

    // --- images and shadings (PdfImages.cpp) ---

    int writeImage(const QImage& image);
    static std::string imageEntries(int w, int h, bool gray);
    // Linear and radial gradients as shadings (8.7.4.5.3, 8.7.4.5.4) with the stops joined by a
    // stitching function; coordinates are those of the canvas where they are painted.
    int gradient(const QGradient& g);

    // --- fonts and text (PdfText.cpp) ---

    pdf::PdfFont& fontFor(const QRawFont& raw);
    void selectFont(const std::string& resource, double size);
    void beginText(const std::string& font, double size, const QPointF& at);
    // Glyphs at their own positions (px from `origin`), their texts given to the font before;
    // those of a font without outlines at a size to speak of are drawn as shapes.
    void drawRun(const QPointF& origin, const QRawFont& raw, const QList<quint32>& glyphs,
                 const QList<QPointF>& positions);
    void writeFont(pdf::PdfFont& font);
    void writeType3(pdf::PdfFont& font);

    // --- links and the outline (PdfLinks.cpp) ---

    struct Link {
        double rect[4]; // points: left, bottom, right, top
        std::string address;
        size_t page = 0; // the target when address is empty
        double y = 0;
        int object = 0;
    };
    std::vector<Link> links;      // of every page, written last: their targets may come later
    size_t pageLinksFrom = 0;     // the first of the page being drawn
    std::vector<int> pageHeights; // points, by page index
    std::vector<PdfWriter::OutlineItem> outline;
    // " /Annots [...]" for the page being ended; empty when it has no links.
    std::string pageAnnotations();
    void writeLinks();
    // The outline's root object, 0 when there is none.
    int writeOutline();
    // A destination (12.3.2.2): the page's top left corner at y.
    std::string destination(size_t page, double y) const;

    // --- the document (PdfWriter.cpp) ---

    void finish();
};

} // namespace varnelo::report
