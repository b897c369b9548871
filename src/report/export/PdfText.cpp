// Fonts and text of the PDF writer: text drawn with the fonts it embeds, their subsets, widths
// and ToUnicode maps (9.6 to 9.10).
#include "report/export/PdfWriterPrivate.h"

#include <algorithm>
#include <cmath>
#include <QCryptographicHash>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace varnelo::report {

using namespace pdf;

namespace {

// A ToUnicode map (9.10.3) from codes of codeBytes bytes to the text each shows; at most 100
// entries between beginbfchar and endbfchar.
std::string toUnicodeCMap(int codeBytes, const std::vector<std::pair<quint32, QString>>& entries) {
    // The width follows codeBytes: code 65 is 41 for a one-byte font and 0041 for a two-byte one.
    // The codes must have as many digits as the strings drawRun writes, or readers cannot match
    // them to the map.
    auto code = [codeBytes](std::string& out, quint32 c) {
        codeBytes == 1 ? appendHex8(out, c) : appendHex16(out, c);
    };
    std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<";
    // The codespace covers every code of the given width, 00 to FF or 0000 to FFFF, whether or not
    // it has an entry.
    code(cmap, 0);
    cmap += "> <";
    code(cmap, codeBytes == 1 ? 0xff : 0xffff);
    cmap += ">\nendcodespacerange\n";
    // 250 entries come out as blocks of 100, 100 and 50. With no entries the loop writes no block
    // at all, and the map is still complete.
    for (size_t i = 0; i < entries.size(); i += 100) {
        const size_t n = std::min<size_t>(100, entries.size() - i);
        appendInt(cmap, qint64(n));
        cmap += " beginbfchar\n";
        for (size_t k = i; k < i + n; ++k) {
            cmap += '<';
            code(cmap, entries[k].first);
            cmap += "> <";
            // The text goes out as UTF-16 units, so an entry may hold several: a ligature for "fi"
            // becomes 00660069, and a character beyond U+FFFF becomes its surrogate pair.
            for (const QChar c : entries[k].second)
                appendHex16(cmap, c.unicode());
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// Names (7.3.5) from font names: only the characters every reader takes.
std::string pdfName(const QString& s) {
    // Blanks, slashes, brackets and the like would end the name or change its meaning, so they are
    // dropped rather than escaped: "My Font-Bold" gives "MyFont-Bold". A name with no usable
    // character at all, such as one wholly in another script, falls back to "Font" so that the
    // name is never empty.
    std::string out;
    for (const QChar c : s)
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
            c == u'_' || c == u'.' || c == u'+')
            out += char(c.unicode());
    return out.empty() ? std::string("Font") : out;
}

} // namespace

// Finds or makes the one PdfFont for a face. The fonts list owns it; fontsByName and lastFont hold
// bare pointers to it, so entries must not leave the list while the document is being written.
// Consecutive runs mostly use the same font, and the check against lastRaw spares them building
// the key.
PdfFont& PdfWriter::Private::fontFor(const QRawFont& raw) {
    if (lastFont && raw == lastRaw) return *lastFont;
    // The pixel size is not part of the key, so all sizes of a face share one embedded font, and
    // raw stays the size that was seen first. The separator keeps the parts apart: without it,
    // "AB" with "C" and "A" with "BC" would give the same key.
    const QString key = raw.familyName() + u'\x1f' + raw.styleName() + u'\x1f' +
                        QString::number(raw.weight()) + u'\x1f' + QString::number(int(raw.style()));
    PdfFont*& font = fontsByName[key];
    if (!font) {
        auto f = std::make_unique<PdfFont>();
        f->raw = raw;
        f->resource = "F" + std::to_string(fonts.size() + 1);
        const FontTables tables = [&raw](const char* tag) { return raw.fontTable(tag); };
        f->metrics = readFontMetrics(tables);
        // Outlines are looked for only when unitsPerEm is positive, because writeFont divides by
        // it.
        if (f->metrics.unitsPerEm > 0) f->outlines = outlinesOf(tables);
        if (f->outlines == Outlines::Cff)
            f->cids = cffGlyphCids(raw.fontTable("CFF "), int(f->metrics.advances.size()));
        // A CID font is a single object whose number is reserved here and filled by writeFont. The
        // Type 3 fonts get theirs in writeType3.
        if (f->cidFont()) f->object = allocate();
        if (f->metrics.postscriptName.isEmpty())
            f->metrics.postscriptName = raw.familyName() + u'-' + raw.styleName();
        // Both lists are indexed by glyph number, so they are as long as the font's list of
        // advances.
        f->used.resize(f->metrics.advances.size());
        f->unicode.resize(f->metrics.advances.size());
        font = f.get();
        fonts.push_back(std::move(f));
    }
    lastRaw = raw;
    lastFont = font;
    return *font;
}

// Writes Tf only when the font or size differs from what the current graphics state holds. Fonts
// are compared by the address of their resource name, not its text, so callers have to pass the
// same lasting string each time. A copy would look like another font, and its pointer would
// outlive it in the state.
void PdfWriter::Private::selectFont(const std::string& resource, double size) {
    GraphicsState& s = state();
    if (s.font == &resource && s.fontSize == size) return;
    s.font = &resource;
    s.fontSize = size;
    content += '/';
    content += resource;
    content += ' ';
    appendNumbers(content, {size}, "Tf");
}

void PdfWriter::Private::beginText(const std::string& font, double size, const QPointF& at) {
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
    // Td counts from the start of the current line, not from the pen after the last glyph, so the
    // start is what is kept here, and showing text does not change it.
    lineX = x;
    lineY = y;
}

// Draws text in one of two ways. If plainGlyphs can give a glyph for each character, these are
// shown directly; otherwise the text is shaped into runs that drawRun places glyph by glyph.
// Underline and strikeout are drawn after either way, as filled rectangles.
void PdfWriter::Private::drawText(const QPointF& baseline, const QString& s, const Font& font) {
    if (s.isEmpty()) return;
    // Setting a colour is allowed inside a text object, so an open one need not be ended for it.
    // The box font branch of drawRun also reads this colour back from the state.
    setFill(font.color);
    QRawFont raw;
    QVarLengthArray<quint32, 64> glyphs;
    if (text::plainGlyphs(s, font, raw, glyphs)) {
        PdfFont& pf = fontFor(raw);
        if (pf.cidFont()) {
            const double size = raw.pixelSize() / kReferenceScale;
            beginText(pf.resource, size, baseline);
            const size_t start = content.size();
            // Each glyph is two bytes, and each byte may take a backslash, which makes four; the
            // other five are the opening bracket and ")Tj\n". Three glyphs thus reserve 17 bytes,
            // and the surplus is cut off below. The loop writes through a raw pointer into
            // content, so nothing in it may append to content.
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
            // Type 3 codes are given out per font and may change resource from glyph to glyph, so
            // this text goes through drawRun, which needs explicit positions. They are the running
            // sum of the advances: 5, 6 and 4 give 0, 5 and 11.
            QList<QPointF> positions;
            double x = 0;
            const QList<quint32> list(glyphs.begin(), glyphs.end());
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(list);
            for (const QPointF& a : advances) {
                positions.append(QPointF(x, 0));
                x += a.x();
            }
            for (qsizetype i = 0; i < list.size(); ++i)
                pf.use(list[i], QStringView(s).mid(i, 1));
            drawRun(baseline, raw, list, positions);
        }
    } else {
        // Decorations are drawn below as lines; controls have no glyphs.
        Font bare = font;
        bare.style &= ~(Font::Underline | Font::StrikeOut);
        // Control characters turn into blanks and soft hyphens are taken out before shaping. The
        // same cleaned text is used for the ActualText, so it agrees with what is drawn.
        QString clean = s;
        for (QChar& c : clean)
            if (c.unicode() < 0x20) c = u' ';
        clean.remove(QChar(0xad));
        const std::shared_ptr<const text::Shaped> shaped = text::shape(clean, bare);
        // Characters Qt found no font for come as glyphs of no font at all: they are drawn as
        // the missing glyph (0) of the text's own font, blanks among them not at all.
        struct Run {
            QRawFont raw;
            QList<quint32> glyphs;
            QList<QPointF> positions;
        };
        // The runs are collected first and drawn afterwards: any one of them may call for
        // ActualText, and the span must open before the first glyph is written.
        std::vector<Run> runs;
        // The span carries the real text (14.9.4) where the ToUnicode maps cannot give it back:
        // missing glyphs, glyphs reordered or drawn back over others (vowel signs), glyphs that
        // show other text elsewhere.
        bool actualText = !shaped->textInOrder;
        for (qsizetype r = 0; r < shaped->runs.size(); ++r) {
            const QGlyphRun& glyphRun = shaped->runs[r];
            // Text laid out from the character map has a glyph for each character.
            QStringList texts;
            if (size_t(r) < shaped->glyphTexts.size())
                texts = shaped->glyphTexts[size_t(r)];
            else
                for (const QChar c : std::as_const(clean))
                    texts.append(QString(c));
            Run run{glyphRun.rawFont(), glyphRun.glyphIndexes(), glyphRun.positions()};
            if (text::isBoxFont(run.raw)) {
                const QRawFont own = text::rawFont(bare);
                if (!text::isBoxFont(own)) {
                    Run notdef{own, {}, {}};
                    // A glyph whose text is unknown is kept, since it may stand for something
                    // visible; only a glyph known to show blanks is left out. Positions are copied
                    // along, so the remaining glyphs stay where the layout put them.
                    for (qsizetype g = 0; g < run.glyphs.size() && g < run.positions.size(); ++g)
                        if (texts.value(g).isEmpty() || !texts.value(g).trimmed().isEmpty()) {
                            notdef.glyphs.append(0);
                            notdef.positions.append(run.positions[g]);
                        }
                    run = std::move(notdef);
                }
                actualText = true;
            } else if (run.glyphs.contains(0u)) {
                actualText = true;
            }
            if (!text::isBoxFont(run.raw)) {
                PdfFont& pf = fontFor(run.raw);
                // The glyphs of a replaced run are passed without text: the blanks are gone, so
                // their indexes no longer match texts, and glyph 0 stands for many different
                // characters. The ActualText supplies their text instead.
                for (qsizetype g = 0; g < run.glyphs.size(); ++g)
                    if (!pf.use(run.glyphs[g],
                                text::isBoxFont(glyphRun.rawFont()) ? QString() : texts.value(g)))
                        actualText = true;
            }
            runs.push_back(std::move(run));
        }
        if (actualText) {
            endText(); // a marked-content sequence must not straddle a text object
            content += "/Span <</ActualText " + textString(clean) + ">> BDC\n";
        }
        for (const Run& run : runs)
            drawRun(baseline, run.raw, run.glyphs, run.positions);
        // The text object opened within the span is ended before EMC, for the same reason as at
        // its start.
        if (actualText) {
            endText();
            content += "EMC\n";
        }
    }
    // Metrics come from the font at its reference size and are scaled down like the glyphs. If the
    // fast path left no valid font, the text's own font supplies them. Lines are at least half a
    // pixel thick, so small text keeps a visible one.
    if (font.underline() || font.strikeOut()) {
        const QRawFont ref = raw.isValid() ? raw : text::rawFont(font);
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

// Shows glyphs at given positions, which are relative to origin and at the reference size. Glyphs
// on one baseline and in one resource share a TJ array; a change of either closes it and starts
// another. A run with fewer positions than glyphs draws nothing.
void PdfWriter::Private::drawRun(const QPointF& origin, const QRawFont& raw, const QList<quint32>& glyphs,
                                 const QList<QPointF>& positions) {
    if (glyphs.isEmpty() || positions.size() < glyphs.size()) return;
    const double scale = 1 / kReferenceScale;
    if (text::isBoxFont(raw)) { // no outlines at a size to speak of, nor a name to embed
        QPainterPath outlines;
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            QPainterPath glyph = raw.pathForGlyph(glyphs[i]);
            glyph.translate(positions[i]);
            outlines.addPath(glyph);
        }
        // Qt applies the scaling first and the translation second, so the outlines shrink about
        // the run's own origin and then move to the page position.
        QTransform t;
        t.translate(origin.x(), origin.y());
        t.scale(scale, scale);
        drawPath(t.map(outlines), Qt::NoPen, QColor::fromRgb(state().fill));
        return;
    }
    PdfFont& pf = fontFor(raw);
    const double size = raw.pixelSize() * scale;
    double penX = 0, penY = 0;
    const std::string* current = nullptr;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        const QPointF p = positions[i] * scale;
        const auto [resource, code] = pf.code(glyphs[i]);
        // The resource is compared by address, as in selectFont. The array must be closed before
        // beginText, because Tf and Td cannot stand inside it.
        if (!current || std::abs(p.y() - penY) > 0.001 || resource != current) {
            if (current) content += "] TJ\n";
            beginText(*resource, size, origin + p);
            content += '[';
            penX = p.x();
            penY = p.y();
            current = resource;
        }
        const double shift = p.x() - penX;
        // Numbers in a TJ array are thousandths of the font size and move the pen back, hence the
        // sign. At size 10, a glyph due 0.5 to the right of the pen needs -0.5 * 1000 / 10 = -50.
        // Shifts up to a thousandth of a pixel are left out, so normally spaced text needs few
        // numbers.
        if (std::abs(shift) > 0.001) appendNumber(content, -shift * 1000 / size);
        content += '<';
        if (pf.cidFont())
            appendHex16(content, code);
        else
            appendHex8(content, code);
        content += '>';
        // The pen goes where the reader's will be after the glyph's declared width, so the next
        // shift holds just what the layout adds to that width, such as kerning.
        penX = p.x() + pf.width(glyphs[i], size);
    }
    if (current) content += "] TJ\n";
}

// Writes a CID font as its subset file, descriptor, descendant font, ToUnicode map and, last, the
// Type 0 font under the number fontFor reserved. It runs from finish, when the glyphs in use are
// final.
void PdfWriter::Private::writeFont(PdfFont& font) {
    std::vector<quint32> used;
    std::vector<std::pair<quint32, quint32>> codes; // code, glyph: by code, as /W and the map list them
    for (quint32 g = 0; g < font.used.size(); ++g)
        if (font.used[g]) {
            used.push_back(g);
            codes.emplace_back(font.cid(g), g);
        }
    // Pairs sort by code and then by glyph, so where two glyphs share a code the lowest glyph
    // number stays: of (5, 3) and (5, 9), the first. The widths loop below relies on codes that
    // rise without repeats.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                codes.end());
    const FontMetrics& m = font.metrics;
    // PDF font metrics count 1000 to the em: with 2048 units per em, an advance of 1024 becomes
    // 500.
    const double em = 1000.0 / m.unitsPerEm;

    // A subset's name starts with six capitals of its own (9.6.4).
    QByteArray id = font.metrics.postscriptName.toUtf8();
    // The blank after each number keeps the lists apart: glyphs 1 and 12 must not read like 11 and
    // 2.
    for (const quint32 g : used)
        id += QByteArray::number(g) + ' ';
    const QByteArray digest = QCryptographicHash::hash(id, QCryptographicHash::Md5);
    std::string name;
    // The cast to an unsigned byte matters where char is signed, as a negative remainder would
    // give no capital. Byte 0xE3 is 227, and 227 % 26 = 19 gives T.
    for (int i = 0; i < 6; ++i)
        name += char('A' + quint8(digest[i]) % 26);
    name += '+' + pdfName(m.postscriptName);

    // TrueType outlines as a font file (FontFile2), CFF ones as the bare CFF table (FontFile3,
    // 9.9): a CIDFontType0 of a name-keyed CFF table finds glyphs by CID, which are our codes.
    const bool trueType = font.outlines == Outlines::TrueType;
    // With the Identity map below, readers take a TrueType code as the glyph's index in this file,
    // so the subset has to keep the font's glyph numbers.
    const QByteArray subset = subsetFont([&font](const char* tag) { return font.raw.fontTable(tag); }, used);
    const int file = allocate(), descriptor = allocate(), cidFont = allocate(), toUnicode = allocate();
    writeCompressed(
        file, trueType ? "/Length1 " + std::to_string(subset.size()) : std::string("/Subtype /CIDFontType0C"),
        std::string(subset.constData(), size_t(subset.size())));

    std::string d = "<< /Type /FontDescriptor /FontName /" + name + " /Flags ";
    // Bit values of the descriptor: 4 for symbolic, 1 for fixed pitch and 64 for italic, so a
    // slanted typewriter face has 69.
    appendInt(d, 4 | (m.fixedPitch ? 1 : 0) | (m.italicAngle != 0 ? 64 : 0));
    d += " /FontBBox [";
    appendNumbers(d, {m.xMin * em, m.yMin * em, m.xMax * em}, "");
    // appendNumbers ends with a blank and a newline. Taking off the newline leaves the blank that
    // parts the third number from the fourth.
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
    // Codes 3, 4, 5 and 9 become "3 [..]" with three widths and "9 [..]" with one. The do loop
    // takes at least one code each time, so i always moves on, and the last blank of each array is
    // overwritten by its closing bracket.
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

    // Glyphs with no recorded text get no entry.
    std::vector<std::pair<quint32, QString>> mapped;
    for (const auto& [code, g] : codes)
        if (!font.unicode[g].isEmpty()) mapped.emplace_back(code, font.unicode[g]);
    const std::string cmap = toUnicodeCMap(2, mapped);
    writeCompressed(toUnicode, "", cmap);

    writeObject(font.object, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                                 " /Encoding /Identity-H /DescendantFonts [" + std::to_string(cidFont) +
                                 " 0 R] /ToUnicode " + std::to_string(toUnicode) + " 0 R >>");
}

// Writes a font that cannot be embedded as Type 3 fonts, whose glyphs are small content streams of
// outlines. A glyph's code is its index in t3.glyphs, and drawRun writes it as one byte, so such a
// list may hold at most 256.
void PdfWriter::Private::writeType3(PdfFont& font) {
    // Outlines come at the pixel size of the stored raw font: at 500 pixels the factor is 2, and a
    // height of 250 becomes 500.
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
            // appendPath writes to content, so the page stream is parked in procs while the glyph
            // is built. The second swap puts it back and leaves the glyph's operators in procs.
            // Nothing between the two may write page content.
            std::swap(content, procs); // the glyph's operators, through the path writer
            content.clear();
            // With d1 the glyph sets no colour and takes that of the text. After the flip, top is
            // the smaller y and so the lower edge, which gives the corners in the order d1
            // expects.
            appendNumbers(content, {advance, 0, box.left(), box.top(), box.right(), box.bottom()}, "d1");
            // A glyph without an outline, such as a blank, still needs its stream for the advance.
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

} // namespace varnelo::report
