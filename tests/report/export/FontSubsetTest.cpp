// Font subsets and the fonts of PDF documents, read back by fontTools: the subset of a TrueType
// font on its own, and CFF fonts (a real one and a CID-keyed one fontTools builds) through a whole
// PDF, their codes followed from the ToUnicode map to the embedded outlines.
#include "report/export/FontSubset.h"

#include "report/export/PdfExport.h"
#include "report/layout/TextLayout.h"
#include "report/ReportTestUtil.h"

#include <QFontDatabase>
#include <QRawFont>

using namespace Qt::StringLiterals;
using namespace varnelo::report;
using varnelo::test::runTool;
using varnelo::test::TempDir;

namespace {

QRawFont rawFont(const QString& family = {}) {
    QRawFont raw;
    QVarLengthArray<quint32, 64> glyphs;
    Font font;
    if (!family.isEmpty()) font.name = family;
    EXPECT_TRUE(text::plainGlyphs(u"A"_s, font, raw, glyphs));
    return raw;
}

FontTables tablesOf(const QRawFont& raw) {
    return [raw](const char* tag) { return raw.fontTable(tag); };
}

// The subset keeps glyph numbers: the glyphs asked for (and the parts of composite ones) have
// their own outlines, every other glyph is empty, and the checksums are right.
TEST(FontSubset, KeepsTheGlyphsAskedForUnderTheirNumbers) {
    const QRawFont raw = rawFont();
    ASSERT_TRUE(raw.isValid());
    // Ä and ğ are composite glyphs in most TrueType fonts: their parts must come along.
    const QList<quint32> glyphs = raw.glyphIndexesForString(u"Hello Äğ"_s);
    const QByteArray subset = subsetFont(tablesOf(raw), {glyphs.begin(), glyphs.end()});
    ASSERT_FALSE(subset.isEmpty());

    TempDir dir;
    QFile part(dir.file(u"part.ttf"_s));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(subset);
    part.close();
    QStringList ids;
    for (const quint32 g : glyphs)
        ids << QString::number(g);
    const auto r = runTool(u"/usr/bin/python3"_s, {u"-c"_s, uR"PY(
import sys
from fontTools.ttLib import TTFont
sub = TTFont(sys.argv[1], checkChecksums=2)  # raises on a wrong table checksum
asked = [int(g) for g in sys.argv[2].split(',')]
glyf = sub['glyf']
order = sub.getGlyphOrder()
assert sub['maxp'].numGlyphs == len(order)
kept = [i for i, name in enumerate(order) if glyf[name].numberOfContours != 0]
for g in asked:
    assert g in kept or glyf[order[g]].numberOfContours == 0, g
parts = set()
for g in kept:
    gl = glyf[order[g]]
    if gl.isComposite():
        for c in gl.components:
            parts.add(order.index(c.glyphName))
assert parts <= set(kept), (parts, kept)
assert len(parts) > 0, "no composite glyph among the test characters"
assert len(kept) <= len(set(asked)) + len(parts) + 1, kept
# The whole file adds up to the magic number of the head table.
data = open(sys.argv[1], 'rb').read()
import struct
total = sum(struct.unpack('>%dI' % (len(data) // 4), data)) & 0xffffffff
assert total == 0xB1B0AFBA, hex(total)
print(len(kept))
)PY"_s,
                                                   part.fileName(), ids.join(u',')});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GT(r.out.trimmed().toInt(), 6);
}

// Damaged tables never read outside the data (the sanitizers watch) and never give a broken
// font: no font at all when the outlines cannot be read, else one fontTools reads whole.
TEST(FontSubset, DamagedTablesGiveNoBrokenFont) {
    const QRawFont raw = rawFont();
    const FontTables good = tablesOf(raw);
    const std::vector<quint32> glyphs{36, 37, 38};
    const QList<std::pair<const char*, QByteArray>> damage{
        {"loca", good("loca").left(20)}, {"loca", QByteArray(good("loca").size(), '\xff')},
        {"glyf", QByteArray()},          {"head", good("head").left(30)},
        {"hmtx", QByteArray()},          {"maxp", QByteArray::fromHex("00010000ffff")},
    };
    TempDir dir;
    QStringList written;
    for (const auto& [tag, data] : damage) {
        SCOPED_TRACE(tag);
        const FontTables broken = [&, tag = tag, data = data](const char* t) {
            return qstrncmp(t, tag, 4) == 0 ? data : good(t);
        };
        const QByteArray subset = subsetFont(broken, glyphs);
        if (qstrcmp(tag, "glyf") == 0 || qstrcmp(tag, "head") == 0) {
            EXPECT_TRUE(subset.isEmpty());
        }
        if (subset.isEmpty()) continue;
        written << dir.file(QString::number(written.size()) + u".ttf"_s);
        dir.write(QFileInfo(written.back()).fileName(), subset);
    }
    if (!written.isEmpty()) {
        const auto r = runTool(u"/usr/bin/python3"_s, QStringList{u"-c"_s, uR"PY(
import sys
from fontTools.ttLib import TTFont
for path in sys.argv[1:]:
    f = TTFont(path, checkChecksums=2)
    for tag in f.keys():
        f[tag]  # decompiles every table
    for name in f.getGlyphOrder():
        f['glyf'][name].expand(f['glyf'])
)PY"_s} + written);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    EXPECT_FALSE(subsetFont(good, {0xffff, 1u << 30}).isEmpty()); // unknown glyphs are left out
    EXPECT_EQ(readFontMetrics([](const char*) { return QByteArray(); }).unitsPerEm, 0);
}

// A CFF table of a Top DICT and a charset, as a CID-keyed font has them (Adobe TN 5176).
QByteArray cffTable(bool cidKeyed, const QByteArray& charset) {
    QByteArray top;
    if (cidKeyed) top += QByteArray::fromHex("8b8b8b0c1e"); // ROS 0 0 0
    const int charsetAt = 4 + 6 + 5 + int(top.size()) + 6;  // header, names, top DICT index
    top += char(29) + QByteArray::fromHex("000000") + char(charsetAt) + char(15);
    QByteArray cff = QByteArray::fromHex("01000401") + QByteArray::fromHex("0001010102") + "A";
    cff += QByteArray::fromHex("000101") + char(1) + char(1 + top.size()) + top;
    return cff + charset;
}

// The CIDs of a CID-keyed font's glyphs in each charset format; a name-keyed font has none, and
// a charset cut short leaves the glyphs it does not reach at CID 0.
TEST(FontSubset, CidsComeFromTheCharset) {
    struct Case {
        const char* name;
        bool cidKeyed;
        QByteArray charset;
        std::vector<quint32> cids;
    };
    const Case cases[] = {
        {"format 0", true, QByteArray::fromHex("00012c0133013a"), {0, 300, 307, 314}},
        {"format 1", true, QByteArray::fromHex("01012c0103e801"), {0, 300, 301, 1000}},
        {"format 2", true, QByteArray::fromHex("02012c0002"), {0, 300, 301, 302}},
        {"name-keyed", false, QByteArray::fromHex("00012c0133013a"), {}},
        {"cut short", true, QByteArray::fromHex("00012c01"), {0, 300, 0, 0}},
        {"unknown format", true, QByteArray::fromHex("07012c"), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cffGlyphCids(cffTable(c.cidKeyed, c.charset), 4), c.cids);
    }
    EXPECT_TRUE(cffGlyphCids(QByteArray::fromHex("0100"), 4).empty());
}

// Two CFF fonts put where Qt finds them: Nimbus Sans renamed (a real font of PostScript
// outlines, with subroutines), and a CID-keyed font whose CIDs are not its glyph numbers.
QStringList makeCffFonts(const TempDir& dir) {
    const QString nimbus = u"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"_s;
    const auto r = runTool(u"/usr/bin/python3"_s, {u"-c"_s, uR"PY(
import sys
from fontTools.ttLib import TTFont
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.cffLib import FDArrayIndex, FontDict, FDSelect
nimbus, out = sys.argv[1], sys.argv[2]
f = TTFont(nimbus)
for rec in f['name'].names:
    if rec.nameID in (1, 4, 16):
        rec.string = 'Varnelo CFF Test'
    elif rec.nameID == 6:
        rec.string = 'VarneloCFFTest-Regular'
f.save(out + '/named.otf')

names = ['.notdef'] + ['cid%05d' % (300 + 7 * i) for i in range(3)]
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({ord(c): n for c, n in zip('ABC', names[1:])})
def box(i):
    p = T2CharStringPen(600, None)
    p.moveTo((50, 0)); p.lineTo((50, 700 - 100 * i)); p.lineTo((300 + 50 * i, 700 - 100 * i))
    p.lineTo((300 + 50 * i, 0)); p.closePath()
    return p.getCharString()
fb.setupCFF('VarneloCID-Regular', {'FullName': 'Varnelo CID Test'}, {n: box(i) for i, n in enumerate(names)}, {})
top = fb.font['CFF '].cff.topDictIndex[0]
top.ROS = ('Adobe', 'Identity', 0)
fd = FontDict()
fd.Private = top.Private
top.FDArray = FDArrayIndex()
top.FDArray.append(fd)
top.FDSelect = FDSelect()
top.FDSelect.format = 0
top.FDSelect.gidArray = [0] * len(names)
top.CIDCount = 65535
top.rawDict.pop('Private', None)
del top.Private
fb.setupHorizontalMetrics({n: (600, 50) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({'familyName': 'Varnelo CID Test', 'styleName': 'Regular', 'psName': 'VarneloCID-Regular'})
fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
fb.setupPost()
fb.save(out + '/cid.otf')
)PY"_s,
                                                   nimbus, dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return {dir.file(u"named.otf"_s), dir.file(u"cid.otf"_s)};
}

// Text in CFF fonts is embedded as CIDFontType0 fonts with the subset's CFF table: pdffonts
// lists them as embedded subsets, the text reads back, and each code of the ToUnicode map finds,
// in the embedded table, the glyph the original font has for its character, with its outline;
// the table holds outlines for those glyphs and .notdef (where the font draws one) only.
TEST(PdfFonts, CffFontsAreEmbeddedAsCidFonts) {
    TempDir dir;
    const QStringList files = makeCffFonts(dir);
    for (const QString& file : files)
        ASSERT_GE(QFontDatabase::addApplicationFont(file), 0) << file.toStdString();
    for (const QString& family : {u"Varnelo CFF Test"_s, u"Varnelo CID Test"_s}) {
        const QRawFont raw = rawFont(family);
        ASSERT_EQ(raw.familyName(), family);
        ASSERT_FALSE(raw.fontTable("CFF ").isEmpty());
    }

    PreparedReport report;
    PreparedPage& page = report.pages.emplace_back();
    auto add = [&page](const QString& text, const QString& family, double y) {
        PreparedItem item;
        item.text = text;
        item.rect = QRectF(20, y, 500, 24);
        item.font.name = family;
        item.font.sizePt = 12;
        item.wordWrap = false;
        page.items.push_back(item);
    };
    add(u"Nimbus Ağaç 2,5 (x)"_s, u"Varnelo CFF Test"_s, 20);
    add(u"CAB"_s, u"Varnelo CID Test"_s, 60);
    const QString pdf = dir.file(u"cff.pdf"_s);
    exportPdf(report, pdf);

    EXPECT_EQ(runTool(u"qpdf"_s, {u"--check"_s, pdf}).exitCode, 0);
    const QString text = runTool(u"pdftotext"_s, {pdf, u"-"_s}).out;
    EXPECT_TRUE(text.contains(u"Nimbus Ağaç 2,5 (x)"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"CAB"_s)) << text.toStdString();
    const auto gs = runTool(u"gs"_s, {u"-q"_s, u"-dNOPAUSE"_s, u"-dBATCH"_s, u"-sDEVICE=nullpage"_s, pdf});
    EXPECT_EQ(gs.exitCode, 0);
    EXPECT_EQ(gs.out + gs.err, QString()) << "Ghostscript";
    // name type encoding emb sub uni object ID
    int cidType0 = 0;
    for (const QString& row : runTool(u"pdffonts"_s, {pdf}).out.split(u'\n', Qt::SkipEmptyParts).mid(2)) {
        if (!row.contains(u"VarneloC"_s)) continue;
        ++cidType0;
        EXPECT_TRUE(row.contains(u"CID Type 0C "_s)) << row.toStdString();
        EXPECT_TRUE(row.contains(u" yes yes yes "_s)) << row.toStdString();
        EXPECT_EQ(row.indexOf(u'+'), 6) << row.toStdString();
    }
    EXPECT_EQ(cidType0, 2);

    const auto r = runTool(u"/usr/bin/python3"_s, {u"-c"_s, uR"PY(
import base64, io, json, re, subprocess, sys
from fontTools.ttLib import TTFont
from fontTools.cffLib import CFFFontSet
from fontTools.pens.recordingPen import RecordingPen
pdf = sys.argv[1]
originals = {'VarneloCFFTest-Regular': sys.argv[2], 'VarneloCID-Regular': sys.argv[3]}
objs = json.loads(subprocess.run(['qpdf', '--json=2', '--json-stream-data=inline', pdf],
                                 capture_output=True, check=True).stdout)['qpdf'][1]
def value(ref):
    o = objs['obj:' + ref]
    return o['value'] if 'value' in o else o['stream']['dict']
def data(ref):
    return base64.b64decode(objs['obj:' + ref]['stream']['data'])
def outline(glyphs, name):
    pen = RecordingPen()
    glyphs[name].draw(pen)
    return pen.value
checked = []
for o in objs.values():
    font = o.get('value')
    if not isinstance(font, dict) or font.get('/Subtype') != '/Type0':
        continue
    ps = font['/BaseFont'].split('+', 1)[1]
    if ps not in originals:
        continue
    cidFont = value(font['/DescendantFonts'][0])
    assert cidFont['/Subtype'] == '/CIDFontType0', cidFont
    fontFile = value(cidFont['/FontDescriptor'])['/FontFile3']
    assert value(fontFile)['/Subtype'] == '/CIDFontType0C'
    cff = CFFFontSet()
    cff.decompile(io.BytesIO(data(fontFile)), None)
    top = cff[cff.fontNames[0]]
    cidKeyed = hasattr(top, 'ROS')
    original = TTFont(originals[ps])
    cmap, glyphs = original.getBestCmap(), original.getGlyphSet()
    toUnicode = data(font['/ToUnicode']).decode('latin-1').split('endcodespacerange')[1]
    shown = set()
    for code, text in re.findall(r'<([0-9A-F]{4})> <([0-9A-F]{4})>', toUnicode):
        code, char = int(code, 16), chr(int(text, 16))
        name = 'cid%05d' % code if cidKeyed else top.charset[code]
        assert name == cmap[ord(char)], (char, name, cmap[ord(char)])
        assert outline(top.CharStrings, name) == outline(glyphs, name), char
        shown.add(name)
    inked = {name for name in top.charset if outline(top.CharStrings, name)}
    assert inked == {n for n in shown | {'.notdef'} if outline(glyphs, n)}, inked
    checked.append((ps, cidKeyed, len(shown)))
print(sorted(checked))
)PY"_s,
                                                   pdf, files[0], files[1]});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), u"[('VarneloCFFTest-Regular', False, 17), ('VarneloCID-Regular', True, 3)]"_s);
}

} // namespace
