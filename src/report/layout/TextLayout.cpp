#include "report/layout/TextLayout.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace varnelo::report::text {

namespace {

constexpr double kScale = kReferenceDpi / 96.0;

// The device text is measured on: a 1x1 image that claims the reference resolution.
const QImage& referenceDevice() {
    static const QImage image = [] {
        QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
        const int dpm = qRound(kReferenceDpi / 0.0254);
        i.setDotsPerMeterX(dpm);
        i.setDotsPerMeterY(dpm);
        return i;
    }();
    return image;
}

struct FontKey {
    QString name;
    double sizePt;
    int style;
    bool operator==(const FontKey&) const = default;
};
size_t qHash(const FontKey& k, size_t seed = 0) {
    return qHashMulti(seed, k.name, k.sizePt, k.style);
}

// A font on the reference device, kept for the process: reports use a handful of fonts many
// times over.
struct DeviceFont {
    QFont font;
    QFontMetricsF metrics;
    double ascent = 0, descent = 0; // each call to QFontMetricsF looks the font engine up
    // The font's own glyphs and advances, the characters known to need no shaping with them,
    // and whether the font was found to change some.
    QRawFont raw;
    QRawFont primary; // the font itself, without fallbacks: made when asked for
    std::bitset<0x160> plainChars;
    bool shaped = false;
    // Of the plain characters: their glyphs in raw and advances on the reference device.
    std::array<quint32, 0x160> glyphs{};
    std::array<double, 0x160> advances{};
    std::array<std::optional<QRectF>, 0x160> ink{}; // filled as they are asked for
};

DeviceFont& deviceFont(const Font& font) {
    static QHash<FontKey, std::shared_ptr<DeviceFont>> cache;
    static FontKey lastKey;
    static DeviceFont* last = nullptr;
    // Consecutive cells mostly share their font.
    if (last && lastKey.sizePt == font.sizePt && lastKey.style == font.style && lastKey.name == font.name)
        return *last;
    const FontKey key{font.name, font.sizePt, font.style};
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        const QFont f(qtFont(font), &referenceDevice());
        const QFontMetricsF m(f, &referenceDevice());
        it = cache.insert(key, std::make_shared<DeviceFont>(
                                   DeviceFont{f, m, m.ascent(), m.descent(), {}, {}, {}, false, {}, {}, {}}));
    }
    lastKey = key;
    last = it->get();
    return *last;
}

struct ShapeKey {
    FontKey font;
    QString text;
    bool operator==(const ShapeKey&) const = default;
};
size_t qHash(const ShapeKey& k, size_t seed = 0) {
    return qHashMulti(seed, k.font, k.text);
}

// Text holding tabs, line breaks or other controls is measured by Qt and has no glyph runs:
// each canvas draws it its own way.
bool plainRun(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x9c || c.unicode() == 0xad) return false;
    return true;
}

struct Shaping {
    double width = 0;
    QList<QGlyphRun> runs; // positions from the start of the baseline
    // Per run and glyph, the first character (UTF-16 index) of the glyph's cluster; -1 for none.
    std::vector<std::vector<qsizetype>> clusters;
    std::vector<std::vector<qsizetype>> clusterEnds; // one past its last character
};

// Invisible characters a font need not have: blanks, controls, format characters (joiners,
// direction marks) and variation selectors.
bool invisible(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Format ||
           (c >= 0xfe00 && c <= 0xfe0f) || (c >= 0xe0100 && c <= 0xe01ef);
}

// Which characters each glyph stands for, from the glyphs QTextLayout gives each character:
// characters sharing a glyph form one cluster with all of their glyphs.
void findClusters(const QTextLayout& layout, const QString& s, Shaping& result) {
    const QList<QGlyphRun>& runs = result.runs;
    result.clusters.assign(size_t(runs.size()), {});
    result.clusterEnds.assign(size_t(runs.size()), {});
    for (qsizetype r = 0; r < runs.size(); ++r) {
        result.clusters[size_t(r)].assign(size_t(runs[r].glyphIndexes().size()), -1);
        result.clusterEnds[size_t(r)].assign(size_t(runs[r].glyphIndexes().size()), -1);
    }
    auto length = [&s](qsizetype i) { return s.at(i).isHighSurrogate() && i + 1 < s.size() ? 2 : 1; };
    // Each glyph's characters as [first, end) of UTF-16 indexes.
    QHash<std::pair<qsizetype, qsizetype>, std::pair<qsizetype, qsizetype>> spans; // run, glyph
    for (qsizetype i = 0; i < s.size(); i += length(i)) {
        for (const QGlyphRun& part : layout.glyphRuns(int(i), int(length(i)))) {
            const QList<quint32> glyphs = part.glyphIndexes();
            const QList<QPointF> positions = part.positions();
            for (qsizetype g = 0; g < glyphs.size() && g < positions.size(); ++g)
                for (qsizetype r = 0; r < runs.size(); ++r) {
                    if (runs[r].rawFont() != part.rawFont()) continue;
                    const QList<quint32> all = runs[r].glyphIndexes();
                    const QList<QPointF> at = runs[r].positions();
                    qsizetype k = 0;
                    while (k < all.size() && !(all[k] == glyphs[g] && at.value(k) == positions[g]))
                        ++k;
                    if (k == all.size()) continue;
                    auto span = spans.find({r, k});
                    if (span == spans.end())
                        spans.insert({r, k}, {i, i + length(i)});
                    else
                        *span = {std::min(span->first, i), std::max(span->second, i + length(i))};
                    break;
                }
        }
    }
    // Clusters: the characters of overlapping spans together (a glyph of several characters,
    // several glyphs of one).
    std::vector<std::pair<qsizetype, qsizetype>> merged;
    for (auto it = spans.cbegin(); it != spans.cend(); ++it)
        merged.push_back(it.value());
    std::sort(merged.begin(), merged.end());
    std::vector<std::pair<qsizetype, qsizetype>> clusters;
    for (const auto& span : merged) {
        if (!clusters.empty() && span.first < clusters.back().second)
            clusters.back().second = std::max(clusters.back().second, span.second);
        else
            clusters.push_back(span);
    }
    for (auto it = spans.cbegin(); it != spans.cend(); ++it) {
        const auto [r, k] = it.key();
        const auto cluster =
            std::upper_bound(clusters.begin(), clusters.end(),
                             std::pair<qsizetype, qsizetype>(it.value().first, s.size() + 1));
        if (cluster == clusters.begin()) continue;
        result.clusters[size_t(r)][size_t(k)] = std::prev(cluster)->first;
        result.clusterEnds[size_t(r)][size_t(k)] = std::prev(cluster)->second;
    }
}

// One unbroken line: its advance is what QFontMetricsF::horizontalAdvance gives. clusters: find
// which characters each glyph stands for.
Shaping shapeLine(const QString& s, const QFont& font, bool clusters = false) {
    QTextLayout layout(s, font, &referenceDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true); // else the glyph runs shape the text a second time
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e9);
    layout.endLayout();
    Shaping result{line.horizontalAdvance(), layout.glyphRuns(), {}, {}};
    if (clusters) findClusters(layout, s, result);
    for (QGlyphRun& run : result.runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& p : positions)
            p.ry() -= line.ascent();
        run.setPositions(positions);
        run.setBoundingRect(QRectF());
    }
    return result;
}

// Letters of Turkish and English text, digits, ASCII punctuation and the blank.
constexpr char16_t kCommonLetters[] = {0xc7,  0xd6,  0xdc,  0xe7,  0xf6,  0xfc,
                                       0x11e, 0x11f, 0x130, 0x131, 0x15e, 0x15f};
bool common(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x20 && u < 0x7f) ||
           std::find(std::begin(kCommonLetters), std::end(kCommonLetters), u) != std::end(kCommonLetters);
}

// Shaping is most of the work of measuring and drawing a report. Where HarfBuzz gives each
// character its own glyph at its nominal advance whatever its neighbours, text is laid out from
// the font's character map and advances instead. Each ordered pair of the characters met so far
// is shaped once to tell; a font that forms ligatures or contextual glyphs from them is shaped.
bool knownPlain(DeviceFont& f, const QString& s) {
    if (f.shaped) return false;
    QString fresh;
    for (const QChar c : s) {
        if (!common(c)) return false;
        if (!f.plainChars[c.unicode()] && !fresh.contains(c)) fresh += c;
    }
    if (fresh.isEmpty()) return true;
    QString all = fresh;
    for (char16_t u = 0; u < f.plainChars.size(); ++u)
        if (f.plainChars[u]) all += QChar(u);
    QString probe;
    probe.reserve(fresh.size() * all.size() * 4);
    for (const QChar a : std::as_const(fresh))
        for (const QChar b : std::as_const(all))
            probe.append(a).append(b).append(b).append(a);
    const Shaping shaped = shapeLine(probe, f.font);
    f.shaped = true;
    if (shaped.runs.isEmpty()) return false;
    if (!f.raw.isValid()) f.raw = shaped.runs.front().rawFont();
    QList<quint32> glyphs;
    QList<QPointF> positions;
    for (const QGlyphRun& run : shaped.runs) {
        if (run.rawFont() != f.raw) return false;
        glyphs += run.glyphIndexes();
        positions += run.positions();
    }
    if (glyphs != f.raw.glyphIndexesForString(probe) || glyphs.contains(0)) return false;
    const QList<QPointF> advances = f.raw.advancesForGlyphIndexes(glyphs);
    double x = 0;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        if (positions[i] != QPointF(x, 0)) return false;
        x += advances[i].x();
    }
    if (x != shaped.width) return false;
    f.shaped = false;
    const QList<quint32> freshGlyphs = f.raw.glyphIndexesForString(fresh);
    const QList<QPointF> freshAdvances = f.raw.advancesForGlyphIndexes(freshGlyphs);
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        const char16_t u = fresh.at(i).unicode();
        f.plainChars[u] = true;
        f.glyphs[u] = freshGlyphs.value(i);
        f.advances[u] = freshAdvances.value(i).x();
    }
    return true;
}

// The texts of the glyphs and the characters no font has, from the clusters.
void describeGlyphs(const QString& s, const Shaping& line, Shaped& shaped) {
    auto character = [](uint c) {
        const char32_t u = c;
        return QString::fromUcs4(&u, 1);
    };
    // How readers take text from glyphs: each glyph's text where it is drawn, runs read in
    // their direction.
    struct Read {
        qsizetype cluster;
        double along; // position in the run's reading direction
        qsizetype run;
        QString text;
    };
    std::vector<Read> read;
    bool overlaps = false;
    std::vector<bool> drawn(size_t(s.size()), false); // by character: some font has a glyph for it
    std::vector<bool> done(size_t(s.size()), false);  // by cluster start: its text is given out
    for (qsizetype r = 0; r < line.runs.size(); ++r) {
        const QGlyphRun& run = line.runs[r];
        const QList<quint32> glyphs = run.glyphIndexes();
        const bool box = isBoxFont(run.rawFont());
        QStringList texts;
        const QList<QPointF> positions = run.positions();
        for (qsizetype g = 0; g < glyphs.size(); ++g) {
            const qsizetype from = line.clusters[size_t(r)][size_t(g)];
            const qsizetype to = line.clusterEnds[size_t(r)][size_t(g)];
            if (from < 0) {
                texts.append(QString());
                continue;
            }
            const QString cluster = s.mid(from, to - from);
            QList<quint32> mine; // the cluster's glyphs
            for (qsizetype k = 0; k < glyphs.size(); ++k)
                if (line.clusters[size_t(r)][size_t(k)] == from) mine.append(glyphs[k]);
            if (!box && glyphs[g] != 0)
                for (qsizetype i = from; i < to; ++i)
                    drawn[size_t(i)] = true;
            // The characters the font maps to this very glyph, else the cluster's characters
            // no glyph of their own shows, once.
            QString text;
            const QList<quint32> own = box ? QList<quint32>() : run.rawFont().glyphIndexesForString(cluster);
            const QList<uint> chars = cluster.toUcs4();
            if (own.size() == chars.size()) {
                for (qsizetype c = 0; c < chars.size(); ++c)
                    if (own[c] == glyphs[g] && glyphs[g] != 0) text += character(chars[c]);
            }
            if (text.isEmpty() && !done[size_t(from)]) {
                done[size_t(from)] = true;
                for (qsizetype c = 0; c < chars.size(); ++c)
                    if (own.size() != chars.size() || !mine.contains(own[c]) || own[c] == 0)
                        text += character(chars[c]);
            }
            texts.append(text);
            const double x = positions.value(g).x();
            read.push_back(Read{from, run.isRightToLeft() ? -x : x, r, text});
        }
        // A mark drawn back over the glyph before it leaves a gap after it that readers take
        // for a blank.
        if (!box && !run.isRightToLeft()) {
            const QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(glyphs);
            const double slack = run.rawFont().pixelSize() / 20;
            for (qsizetype g = 1; g < glyphs.size() && g < positions.size() && g < advances.size(); ++g)
                if (positions[g].x() < positions[g - 1].x() + advances[g - 1].x() - slack) overlaps = true;
        }
        shaped.glyphTexts.push_back(texts);
    }
    // In logical order the texts spell the text, and each run's glyphs come in its direction
    // (a vowel sign drawn before its consonant does not).
    std::stable_sort(read.begin(), read.end(), [](const Read& a, const Read& b) {
        return a.cluster != b.cluster ? a.cluster < b.cluster : a.along < b.along;
    });
    QString all;
    std::vector<double> last(size_t(line.runs.size()), -1e300);
    for (const Read& r : read) {
        all += r.text;
        if (r.along < last[size_t(r.run)]) overlaps = true;
        last[size_t(r.run)] = r.along;
    }
    shaped.textInOrder = all == s && !overlaps;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char32_t c = s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()
                               ? QChar::surrogateToUcs4(s.at(i), s.at(i + 1))
                               : s.at(i).unicode();
        if (!drawn[size_t(i)] && !s.at(i).isLowSurrogate() && !invisible(c) &&
            std::find(shaped.missing.begin(), shaped.missing.end(), c) == shaped.missing.end())
            shaped.missing.push_back(c);
    }
}

std::shared_ptr<Shaped> shapeUncached(const QString& s, const Font& font) {
    auto shaped = std::make_shared<Shaped>();
    DeviceFont& f = deviceFont(font);
    if (s.isEmpty()) return shaped;
    if (!plainRun(s)) {
        shaped->width = f.metrics.horizontalAdvance(s);
        return shaped;
    }
    const bool decorated = font.underline() || font.strikeOut(); // drawn as text
    if (knownPlain(f, s)) {
        const QList<quint32> glyphs = f.raw.glyphIndexesForString(s);
        const QList<QPointF> advances = f.raw.advancesForGlyphIndexes(glyphs);
        QList<QPointF> positions;
        positions.reserve(glyphs.size());
        double x = 0;
        for (const QPointF& a : advances) {
            positions.append(QPointF(x, 0));
            x += a.x();
        }
        shaped->width = x;
        if (!decorated) {
            QGlyphRun run;
            run.setRawFont(f.raw);
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            shaped->runs.append(run);
        }
        return shaped;
    }
    Shaping line = shapeLine(s, f.font, true);
    shaped->width = line.width;
    describeGlyphs(s, line, *shaped);
    if (!decorated) {
        shaped->runs = std::move(line.runs);
    } else {
        shaped->glyphTexts.clear();
        shaped->textInOrder = true;
    }
    return shaped;
}

double advance(const QString& s, const Font& font, double charSpacing) {
    DeviceFont& f = deviceFont(font);
    if (knownPlain(f, s)) {
        // The same sum, in the same order, as the glyph positions of shape() give.
        double x = 0;
        for (const QChar c : s)
            x += f.advances[c.unicode()];
        return x / kScale + charSpacing * s.size();
    }
    return shape(s, font)->width / kScale + charSpacing * s.size();
}

} // namespace

std::shared_ptr<const Shaped> shape(const QString& text, const Font& font) {
    // Kept for a few pages' strings: a memo's text is measured, checked for ink outside the
    // memo and drawn, and captions repeat; more would only hold memory.
    // Never destroyed: freeing every entry at exit costs more than the process needs.
    static auto& cache = *new QHash<ShapeKey, std::shared_ptr<const Shaped>>;
    constexpr qsizetype kMaxEntries = 4096;
    ShapeKey key{FontKey{font.name, font.sizePt, font.style}, text};
    if (auto it = cache.constFind(key); it != cache.constEnd()) {
        if (!(*it)->missing.empty()) MissingCharacters::note((*it)->missing);
        return *it;
    }
    if (cache.size() >= kMaxEntries) cache.clear();
    std::shared_ptr<const Shaped> shaped = shapeUncached(text, font);
    cache.insert(std::move(key), shaped);
    if (!shaped->missing.empty()) MissingCharacters::note(shaped->missing);
    return shaped;
}

bool isBoxFont(const QRawFont& raw) {
    return !raw.isValid() || raw.pixelSize() <= 0;
}

QRawFont rawFont(const Font& font) {
    DeviceFont& f = deviceFont(font);
    if (!f.primary.isValid()) f.primary = QRawFont::fromFont(f.font);
    return f.primary;
}

namespace {
thread_local MissingCharacters* t_missing = nullptr;
}

MissingCharacters::MissingCharacters() : m_outer(t_missing) {
    t_missing = this;
}

MissingCharacters::~MissingCharacters() {
    t_missing = m_outer;
}

void MissingCharacters::note(const std::vector<char32_t>& characters) {
    for (MissingCharacters* m = t_missing; m; m = m->m_outer)
        for (const char32_t c : characters)
            if (std::find(m->m_characters.begin(), m->m_characters.end(), c) == m->m_characters.end())
                m->m_characters.push_back(c);
}

QStringList MissingCharacters::messages() const {
    QStringList lines;
    for (const char32_t c : m_characters)
        lines << u"No installed font has the character %1: it is drawn as a box"_s.arg(characterName(c));
    return lines;
}

QString characterName(char32_t c) {
    QString name = u"U+"_s + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
    const QChar::Category category = QChar::category(c);
    if (QChar::isPrint(c) && category != QChar::Other_PrivateUse && category != QChar::Other_NotAssigned &&
        category != QChar::Other_Surrogate)
        name += u' ' + QString::fromUcs4(&c, 1);
    return name;
}

bool plainGlyphs(const QString& text, const Font& font, QRawFont& raw, QVarLengthArray<quint32, 64>& glyphs) {
    DeviceFont& f = deviceFont(font);
    if (text.isEmpty() || !knownPlain(f, text)) return false;
    raw = f.raw;
    glyphs.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
        glyphs[i] = f.glyphs[text.at(i).unicode()];
    return true;
}

std::optional<QRectF> inkBounds(const QString& text, const Font& font) {
    DeviceFont& f = deviceFont(font);
    if (font.underline() || font.strikeOut() || !knownPlain(f, text)) return shape(text, font)->inkBounds();
    // The union of each glyph's box at its advance, as Shaped::inkBounds() finds it.
    double left = 0, top = 0, right = 0, bottom = 0, x = 0;
    bool any = false;
    for (const QChar c : text) {
        std::optional<QRectF>& ink = f.ink[c.unicode()];
        if (!ink) ink = f.raw.boundingRect(f.glyphs[c.unicode()]);
        if (!ink->isEmpty()) {
            const double l = ink->left() + x, r = ink->right() + x;
            left = any ? std::min(left, l) : l;
            right = any ? std::max(right, r) : r;
            top = any ? std::min(top, ink->top()) : ink->top();
            bottom = any ? std::max(bottom, ink->bottom()) : ink->bottom();
            any = true;
        }
        x += f.advances[c.unicode()];
    }
    return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
}

std::optional<QRectF> Shaped::inkBounds() const {
    if (!m_ink) {
        std::optional<QRectF> ink;
        if (!runs.isEmpty()) {
            QRectF all;
            for (const QGlyphRun& run : runs) {
                const QList<quint32> glyphs = run.glyphIndexes();
                const QList<QPointF> positions = run.positions();
                const QRawFont font = run.rawFont();
                for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
                    const QRectF r = font.boundingRect(glyphs[i]).translated(positions[i]);
                    if (!r.isEmpty()) all = all.isNull() ? r : all.united(r);
                }
            }
            ink = all;
        }
        m_ink = ink;
    }
    return *m_ink;
}

namespace {

QColor htmlColor(QStringView value) {
    QString v = value.toString().trimmed();
    if (v.startsWith(u'"') || v.startsWith(u'\'')) v = v.mid(1, v.size() - 2);
    QColor c = QColor::fromString(v);
    if (!c.isValid() && !v.startsWith(u'#')) c = QColor::fromString(u'#' + v);
    return c;
}

QString decodeEntities(QString s) {
    if (!s.contains(u'&')) return s;
    s.replace(u"&nbsp;"_s, u" "_s).replace(u"&lt;"_s, u"<"_s).replace(u"&gt;"_s, u">"_s);
    s.replace(u"&quot;"_s, u"\""_s).replace(u"&amp;"_s, u"&"_s);
    return s;
}

struct Piece {
    QString text;
    int style;
};

// Splits tagged text into pieces of one style; '\n' stays inside the pieces.
std::vector<Piece> parseHtml(const QString& text, const Font& base, std::vector<Style>& styles) {
    std::vector<Piece> pieces;
    std::vector<Style> stack{Style{base, 0}};
    auto styleIndex = [&styles](const Style& s) {
        for (size_t i = 0; i < styles.size(); ++i)
            if (styles[i].font == s.font && styles[i].shift == s.shift) return int(i);
        styles.push_back(s);
        return int(styles.size() - 1);
    };
    QString current;
    auto flush = [&] {
        if (!current.isEmpty()) pieces.push_back({decodeEntities(current), styleIndex(stack.back())});
        current.clear();
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        const qsizetype close = c == u'<' ? text.indexOf(u'>', i) : -1;
        if (close < 0) {
            current += c;
            ++i;
            continue;
        }
        const QString tag = text.mid(i + 1, close - i - 1).trimmed();
        const bool end = tag.startsWith(u'/');
        const QString name = (end ? tag.mid(1) : tag).section(u' ', 0, 0).toLower();
        static const QStringList known{u"b"_s,   u"i"_s,   u"u"_s,  u"s"_s,  u"font"_s,
                                       u"sub"_s, u"sup"_s, u"br"_s, u"br/"_s};
        if (!known.contains(name)) {
            current += c;
            ++i;
            continue;
        }
        flush();
        if (name.startsWith(u"br"_s)) {
            current += u'\n';
        } else if (end) {
            if (stack.size() > 1) stack.pop_back();
        } else {
            Style s = stack.back();
            if (name == u"b"_s)
                s.font.style |= Font::Bold;
            else if (name == u"i"_s)
                s.font.style |= Font::Italic;
            else if (name == u"u"_s)
                s.font.style |= Font::Underline;
            else if (name == u"s"_s)
                s.font.style |= Font::StrikeOut;
            else if (name == u"sub"_s || name == u"sup"_s) {
                s.shift = name == u"sub"_s ? -1 : 1;
                s.font.sizePt = base.sizePt * 2 / 3;
            } else if (name == u"font"_s) {
                const qsizetype at = tag.indexOf(u"color="_s, 0, Qt::CaseInsensitive);
                if (at >= 0) {
                    QString v = tag.mid(at + 6).section(u' ', 0, 0);
                    if (QColor col = htmlColor(v); col.isValid()) s.font.color = col;
                }
            }
            stack.push_back(s);
        }
        i = close + 1;
    }
    flush();
    return pieces;
}

} // namespace

QFont qtFont(const Font& font) {
    QFont f(font.name);
    f.setPointSizeF(font.sizePt > 0 ? font.sizePt : 10);
    f.setBold(font.bold());
    f.setItalic(font.italic());
    f.setUnderline(font.underline());
    f.setStrikeOut(font.strikeOut());
    // Unhinted glyphs scale linearly, so widths measured once hold on every device.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

double textWidth(const QString& text, const Font& font) {
    return advance(text, font, 0);
}

double lineHeight(const Font& font, double lineSpacing) {
    const DeviceFont& f = deviceFont(font);
    return (f.ascent + f.descent) / kScale + lineSpacing;
}

double ascent(const Font& font) {
    return deviceFont(font).ascent / kScale;
}

QString plainText(const QString& htmlText) {
    std::vector<Style> styles;
    QString out;
    for (const Piece& p : parseHtml(htmlText, Font{}, styles))
        out += p.text;
    return out;
}

Layout layout(const QString& text, bool html, const Font& font, double width, bool wordWrap,
              double lineSpacing, double charSpacing) {
    Layout result;
    result.lineHeight = lineHeight(font, lineSpacing);
    result.ascent = deviceFont(font).ascent / kScale;
    if (text.isEmpty()) return result;

    std::vector<Piece> pieces;
    if (html) {
        pieces = parseHtml(text, font, result.styles);
        if (result.styles.empty()) result.styles.push_back(Style{font, 0});
    } else {
        result.styles.push_back(Style{font, 0});
        // Fast path: one line that fits, the common case of table cells.
        if (!text.contains(u'\n') && !text.contains(u'\r')) {
            const double w = advance(text, font, charSpacing);
            if (!wordWrap || w <= width + 0.01) {
                result.lines.push_back(Line{{Fragment{text, 0, 0, w, false}}, w, true});
                return result;
            }
        }
        pieces.push_back({text, 0});
    }

    Line line;
    auto finishLine = [&](bool endsParagraph) {
        while (!line.fragments.empty() && line.fragments.back().space) {
            line.width -= line.fragments.back().width;
            line.fragments.pop_back();
        }
        line.endsParagraph = endsParagraph;
        result.lines.push_back(std::move(line));
        line = Line{};
    };
    auto place = [&](const QString& s, int style, bool space) {
        const double w = advance(s, result.styles[size_t(style)].font, charSpacing);
        line.fragments.push_back(Fragment{s, style, line.width, w, space});
        line.width += w;
    };

    // Words: runs of pieces without a blank between them; a line breaks only between words.
    struct Word {
        std::vector<Piece> parts;
        double width = 0;
    };
    Word word;
    auto flushWord = [&] {
        if (word.parts.empty()) return;
        if (wordWrap && line.width + word.width > width + 0.01 && !line.fragments.empty()) {
            bool onlySpaces = true;
            for (const Fragment& f : line.fragments)
                onlySpaces = onlySpaces && f.space;
            if (!onlySpaces)
                finishLine(false);
            else
                line = Line{};
        }
        if (wordWrap && word.width > width + 0.01) {
            // Longer than the whole line: break it between characters.
            for (const Piece& p : word.parts) {
                const Font& f = result.styles[size_t(p.style)].font;
                QString chunk;
                for (const QChar ch : p.text) {
                    const double w = advance(chunk + ch, f, charSpacing);
                    if (!chunk.isEmpty() && line.width + w > width + 0.01) {
                        place(chunk, p.style, false);
                        finishLine(false);
                        chunk.clear();
                    }
                    chunk += ch;
                }
                if (!chunk.isEmpty()) place(chunk, p.style, false);
            }
        } else {
            for (const Piece& p : word.parts)
                place(p.text, p.style, false);
        }
        word = Word{};
    };

    for (const Piece& p : pieces) {
        const Font& f = result.styles[size_t(p.style)].font;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= p.text.size(); ++i) {
            const QChar c = i < p.text.size() ? p.text.at(i) : QChar();
            if (i < p.text.size() && c != u' ' && c != u'\n' && c != u'\r' && c != u'\t') continue;
            if (i > start) {
                const QString part = p.text.mid(start, i - start);
                word.parts.push_back({part, p.style});
                word.width += advance(part, f, charSpacing);
            }
            start = i + 1;
            if (i == p.text.size()) break;
            if (c == u'\r') continue;
            flushWord();
            if (c == u'\n')
                finishLine(true);
            else
                place(u" "_s, p.style, true);
        }
    }
    flushWord();
    finishLine(true);
    return result;
}

} // namespace varnelo::report::text
