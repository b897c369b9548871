#include "report/export/XlsExport.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "report/drawing/Renderer.h"
#include "report/export/BiffWorkbook.h"
#include "report/export/PageGrid.h"
#include "report/layout/PageSpill.h"
#include "report/layout/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <QBuffer>
#include <QDateTime>
#include <QtMath>
#include <tuple>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace xls {

namespace {

QString quoted(const QString& literal) {
    if (literal.isEmpty()) return {};
    if (!literal.contains(u'"')) return u'"' + literal + u'"';
    QString s;
    for (QChar c : literal)
        s += u'\\' + QString(c);
    return s;
}

QString zeros(int n) {
    return QString(std::clamp(n, 0, 30), u'0');
}

// A number pattern of the templates' display formats ("#,##0.00"): the same digit notation;
// quotes become double quotes, other letters literal.
QString floatPattern(const QString& pattern) {
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = pattern.indexOf(c, i + 1);
            const QString lit = pattern.mid(i + 1, end < 0 ? -1 : end - i - 1);
            out += quoted(lit);
            if (end < 0) break;
            i = end;
        } else if (QStringView(u"#0.,;%+- ").contains(c)) {
            out += c;
        } else if ((c == u'E' || c == u'e') && i + 1 < pattern.size() &&
                   (pattern[i + 1] == u'+' || pattern[i + 1] == u'-')) {
            out += u'E';
        } else {
            out += quoted(QString(c));
        }
    }
    return out;
}

} // namespace

QString numberFormatCode(const DisplayFormat& format, const FormatSettings& settings) {
    if (format.kind == DisplayFormat::Kind::DateTime) return dateFormatCode(format.formatStr, settings);
    if (format.kind != DisplayFormat::Kind::Numeric) return u"General"_s;
    const QString& f = format.formatStr;
    const qsizetype pct = f.indexOf(u'%');
    if (pct < 0) return f.trimmed().isEmpty() ? u"General"_s : floatPattern(f);
    // %[index:][-][width][.precision]type
    qsizetype i = pct + 1;
    while (i < f.size() && (f[i].isDigit() || f[i] == u'-' || f[i] == u':' || f[i] == u'*'))
        ++i;
    int precision = -1;
    if (i < f.size() && f[i] == u'.') {
        qsizetype j = ++i;
        while (i < f.size() && f[i].isDigit())
            ++i;
        precision = f.mid(j, i - j).toInt();
    }
    if (i >= f.size()) return u"General"_s;
    const QChar type = f[i].toLower();
    QString code;
    const int decimals = precision < 0 ? 2 : precision;
    const QString fraction = decimals > 0 ? u'.' + zeros(decimals) : QString();
    switch (type.unicode()) {
    case 'n':
        code = u"#,##0"_s + fraction;
        break;
    case 'f':
        code = u'0' + fraction;
        break;
    case 'd':
        code = precision > 0 ? zeros(precision) : u"0"_s;
        break;
    case 'e':
        code = u"0."_s + zeros((precision < 0 ? 15 : precision) - 1) + u"E+00"_s;
        if (code.startsWith(u"0.E"_s)) code.remove(1, 1);
        break;
    case 'm': {
        const int d = precision < 0 ? settings.currencyDecimals : precision;
        const QString number = u"#,##0"_s + (d > 0 ? u'.' + zeros(d) : QString());
        const QString symbol = quoted(settings.currencyString);
        switch (settings.currencyFormat) {
        case 1:
            code = number + symbol;
            break;
        case 2:
            code = symbol + u' ' + number;
            break;
        case 3:
            code = number + u' ' + symbol;
            break;
        default:
            code = symbol + number;
        }
        break;
    }
    default:
        return u"General"_s;
    }
    return quoted(f.left(pct)) + code + quoted(f.mid(i + 1));
}

QString dateFormatCode(const QString& pattern, const FormatSettings& settings, bool withTime) {
    if (pattern.trimmed().isEmpty() || pattern.trimmed() == u"c"_s)
        return withTime ? dateFormatCode(settings.shortDateFormat, settings) + u' ' +
                              dateFormatCode(settings.longTimeFormat, settings)
                        : dateFormatCode(settings.shortDateFormat, settings);
    QString out;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = pattern.indexOf(c, i + 1);
            out += quoted(pattern.mid(i + 1, end < 0 ? -1 : end - i - 1));
            i = end < 0 ? pattern.size() : end + 1;
            continue;
        }
        const QChar l = c.toLower();
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern[i + run].toLower() == l)
            ++run;
        const QString rest = pattern.mid(i).toLower();
        switch (l.unicode()) {
        case 'c':
            out += dateFormatCode(QString(), settings);
            run = 1;
            break;
        case 'd':
            if (run >= 6) {
                out += dateFormatCode(settings.longDateFormat, settings), run = 6;
            } else if (run == 5) {
                out += dateFormatCode(settings.shortDateFormat, settings);
            } else {
                out += QString(run, u'd');
            }
            break;
        case 'm':
            run = std::min<qsizetype>(run, 4);
            out += QString(run, u'm');
            break;
        case 'y':
            out += run <= 2 ? u"yy"_s : u"yyyy"_s;
            break;
        case 'h':
            out += QString(std::min<qsizetype>(run, 2), u'h');
            break;
        case 'n':
            out += QString(std::min<qsizetype>(run, 2), u'm');
            break;
        case 's':
            out += QString(std::min<qsizetype>(run, 2), u's');
            break;
        case 'z':
            break; // milliseconds: Excel shows them only after seconds with its own notation
        case 't':
            run = std::min<qsizetype>(run, 2);
            out += dateFormatCode(run == 1 ? settings.shortTimeFormat : settings.longTimeFormat, settings);
            break;
        case 'a':
            if (rest.startsWith(u"am/pm"_s)) {
                out += u"AM/PM"_s, run = 5;
            } else if (rest.startsWith(u"a/p"_s)) {
                out += u"A/P"_s, run = 3;
            } else if (rest.startsWith(u"ampm"_s)) {
                out += u"AM/PM"_s, run = 4;
            } else {
                out += quoted(QString(c)), run = 1;
            }
            break;
        case '/':
            out += quoted(settings.dateSeparator), run = 1;
            break;
        case ':':
            out += quoted(settings.timeSeparator), run = 1;
            break;
        case ' ':
            out += u' ', run = 1;
            break;
        default:
            out += quoted(QString(c)), run = 1;
        }
        i += run;
    }
    return out;
}

} // namespace xls

namespace {

using xls::Border;
using xls::BorderLine;

bool visible(const QColor& c) {
    return c.isValid() && c.alpha() > 0;
}

BorderLine borderOf(const FrameLine& l) {
    BorderLine b;
    b.color = visible(l.color) ? l.color.rgb() : 0xFF000000;
    const bool heavy = l.width > 1.5;
    switch (l.style) {
    case LineStyle::Dash:
        b.style = heavy ? Border::MediumDashed : Border::Dashed;
        break;
    case LineStyle::Dot:
        b.style = Border::Dotted;
        break;
    case LineStyle::DashDot:
        b.style = heavy ? Border::MediumDashDot : Border::DashDot;
        break;
    case LineStyle::DashDotDot:
        b.style = Border::DashDotDot;
        break;
    case LineStyle::Double:
        b.style = Border::Double;
        break;
    case LineStyle::Solid:
        b.style = !heavy ? Border::Thin : l.width < 2.5 ? Border::Medium : Border::Thick;
        break;
    }
    return b;
}

// What no cell, border or cell fill can show: drawn by the renderer into a picture over the cells.
bool drawnAsPicture(const PreparedItem& item) {
    using K = PreparedItem::Kind;
    switch (item.kind) {
    case K::Text:
        return false;
    case K::Picture:
    case K::CheckBox:
    case K::Gradient:
    case K::Barcode:
        return true;
    case K::Line:
        return std::abs(item.line.dx()) >= 1 && std::abs(item.line.dy()) >= 1;
    case K::Shape:
        return item.shape != ShapeData::Kind::Rectangle ||
               (visible(item.fill) && item.fillStyle != FillStyle::Solid &&
                item.fillStyle != FillStyle::Clear);
    case K::FrameOnly:
        return item.chart != nullptr || (visible(item.fill) && item.fillStyle != FillStyle::Solid &&
                                         item.fillStyle != FillStyle::Clear);
    }
    return false;
}

GridRole roleOf(const PreparedItem& item) {
    using K = PreparedItem::Kind;
    if (drawnAsPicture(item)) return GridRole::Edges; // its edges place the picture's corners
    switch (item.kind) {
    case K::Text:
        return GridRole::Cell;
    case K::Line: {
        const QLineF& l = item.line;
        const bool straight = std::abs(l.dx()) < 1 || std::abs(l.dy()) < 1;
        return straight ? GridRole::Edges : GridRole::Skip;
    }
    case K::Shape:
        return item.shape == ShapeData::Kind::Rectangle ? GridRole::Edges : GridRole::Skip;
    case K::FrameOnly:
        return GridRole::Edges;
    default:
        return GridRole::Skip;
    }
}

// Excel serial: days since 1899-12-30 with the time as the fraction.
std::optional<double> serial(const QVariant& v) {
    static const QDate epoch(1899, 12, 30);
    QDate date;
    QTime time(0, 0);
    switch (v.typeId()) {
    case QMetaType::QDate:
        date = v.toDate();
        break;
    case QMetaType::QTime:
        date = epoch, time = v.toTime();
        break;
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        date = dt.date(), time = dt.time();
        break;
    }
    default:
        return std::nullopt;
    }
    if (!date.isValid() || !time.isValid() || date < epoch || date.year() > 9999) return std::nullopt;
    return double(epoch.daysTo(date)) + time.msecsSinceStartOfDay() / 86400000.0;
}

struct Slot {
    int item = -1;
    bool anchor = false;
    bool filled = false;
    QRgb fill = 0;
    BorderLine left, right, top, bottom;
    bool styled() const {
        return filled || left.style != Border::None || right.style != Border::None ||
               top.style != Border::None || bottom.style != Border::None;
    }
};

class Writer {
public:
    explicit Writer(const FormatSettings& settings) : m_settings(settings) {}

    void page(const PreparedPage& page, const PageGrid& grid, int rowBase);
    xls::Workbook book;

private:
    int fontOf(const Font& f);
    void picture(const PreparedPage& page, const PreparedItem& item, const PageGrid& grid, int rowBase);
    const FormatSettings& m_settings;
    Font m_lastFont;
    int m_lastFontIndex = -1;
};

int Writer::fontOf(const Font& f) {
    if (m_lastFontIndex >= 0 && f == m_lastFont) return m_lastFontIndex;
    xls::FontSpec spec;
    spec.name = f.name;
    spec.twips = int(std::lround(f.sizePt * 20));
    spec.bold = f.bold();
    spec.italic = f.italic();
    spec.underline = f.underline();
    spec.strikeOut = f.strikeOut();
    spec.color = visible(f.color) ? f.color.rgb() : 0xFF000000;
    m_lastFont = f;
    m_lastFontIndex = book.font(spec);
    return m_lastFontIndex;
}

// The cell of an axis that holds pos, and the offset into it in `units` per cell; a position on a
// cell's far edge is the next cell's start.
std::pair<int, int> cellAt(const GridAxis& axis, double pos, int units, int maxCell) {
    const int n = axis.cellCount();
    if (n == 0) return {0, 0};
    const auto& e = axis.edges;
    int i = int(std::upper_bound(e.begin(), e.end(), pos) - e.begin()) - 1;
    i = std::clamp(i, 0, n - 1);
    int offset = int(std::lround(std::clamp((pos - e[i]) / axis.size(i), 0.0, 1.0) * units));
    if (offset >= units) {
        if (i + 1 <= maxCell) return {i + 1, 0};
        offset = units - 1;
    }
    return {i, offset};
}

// Drawn at twice the page's resolution, so its texts and bars stay sharp when the sheet is zoomed;
// what lies off the page is left out, as the page shows it.
void Writer::picture(const PreparedPage& page, const PreparedItem& item, const PageGrid& grid, int rowBase) {
    if (grid.rowCount() == 0 || grid.columnCount() == 0) return;
    const QRect pageArea(0, 0, qCeil(page.widthPx()), qCeil(page.heightPx()));
    const QRect area = gridArea(item).toAlignedRect() & pageArea;
    if (area.isEmpty()) return;
    const double scale = double(area.width()) * area.height() > 4e6 ? 1 : 2;
    const QImage image = drawItems({&item}, area, scale);
    if (image.isNull()) return;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return;
    }
    xls::PictureAnchor a;
    std::tie(a.column0, a.dx0) = cellAt(grid.columns, area.left(), 1024, xls::kMaxColumns - 1);
    std::tie(a.column1, a.dx1) = cellAt(grid.columns, area.left() + area.width(), 1024, xls::kMaxColumns - 1);
    std::tie(a.row0, a.dy0) = cellAt(grid.rows, area.top(), 256, xls::kMaxRows - 1 - rowBase);
    std::tie(a.row1, a.dy1) = cellAt(grid.rows, area.top() + area.height(), 256, xls::kMaxRows - 1 - rowBase);
    a.row0 += rowBase;
    a.row1 += rowBase;
    book.addPicture(png, a);
}

void Writer::page(const PreparedPage& page, const PageGrid& grid, int rowBase) {
    const int nr = grid.rowCount(), nc = grid.columnCount();
    std::vector<Slot> slotsOf(size_t(nr) * size_t(nc));
    auto at = [&](int r, int c) -> Slot& { return slotsOf[size_t(r) * nc + c]; };

    // A text that lost its place to an earlier one is shown in that one's cell.
    QHash<int, QString> extra;
    for (const PageGrid::Dropped& d : grid.dropped) {
        const PreparedItem& item = page.items[d.item];
        if (d.into < 0 || item.kind != PreparedItem::Kind::Text) continue;
        const QString text = item.html ? text::plainText(item.text) : item.text;
        if (!text.isEmpty()) extra[grid.cells[d.into].item] += u'\n' + text;
    }

    for (const GridCell& cell : grid.cells) {
        const PreparedItem& item = page.items[cell.item];
        const int r1 = cell.row + cell.rowSpan - 1, c1 = cell.column + cell.columnSpan - 1;
        for (int r = cell.row; r <= r1; ++r)
            for (int c = cell.column; c <= c1; ++c) {
                Slot& s = at(r, c);
                s.item = cell.item;
                if (visible(item.fill) && item.fillStyle == FillStyle::Solid)
                    s.filled = true, s.fill = item.fill.rgb();
                if (r == cell.row && item.frame.has(Frame::Top)) s.top = borderOf(item.frame.top);
                if (r == r1 && item.frame.has(Frame::Bottom)) s.bottom = borderOf(item.frame.bottom);
                if (c == cell.column && item.frame.has(Frame::Left)) s.left = borderOf(item.frame.left);
                if (c == c1 && item.frame.has(Frame::Right)) s.right = borderOf(item.frame.right);
            }
        at(cell.row, cell.column).anchor = true;
        if (cell.rowSpan > 1 || cell.columnSpan > 1)
            book.merge(rowBase + cell.row, cell.column, rowBase + r1, c1);
    }

    // Lines, rectangles and frames of drawn objects as borders of the cells they run along.
    auto hline = [&](double y, double x0, double x1, const BorderLine& b) {
        if (nr == 0 || nc == 0) return;
        const int edge = grid.rows.nearest(y);
        const int c0 = grid.columns.nearest(std::min(x0, x1)), c1 = grid.columns.nearest(std::max(x0, x1));
        for (int c = c0; c < c1 && c < nc; ++c)
            (edge > 0 ? at(edge - 1, c).bottom : at(0, c).top) = b;
    };
    auto vline = [&](double x, double y0, double y1, const BorderLine& b) {
        if (nr == 0 || nc == 0) return;
        const int edge = grid.columns.nearest(x);
        const int r0 = grid.rows.nearest(std::min(y0, y1)), r1 = grid.rows.nearest(std::max(y0, y1));
        for (int r = r0; r < r1 && r < nr; ++r)
            (edge > 0 ? at(r, edge - 1).right : at(r, 0).left) = b;
    };
    for (const PreparedItem& item : page.items) {
        if (drawnAsPicture(item)) {
            picture(page, item, grid, rowBase);
            continue;
        }
        if (roleOf(item) != GridRole::Edges) continue;
        if (item.kind == PreparedItem::Kind::Line) {
            const QLineF& l = item.line;
            const BorderLine b = borderOf(item.frame.top);
            if (std::abs(l.dy()) < 1)
                hline(l.y1(), l.x1(), l.x2(), b);
            else
                vline(l.x1(), l.y1(), l.y2(), b);
            continue;
        }
        const QRectF r = item.rect.normalized();
        const bool shape = item.kind == PreparedItem::Kind::Shape;
        auto side = [&](Frame::Side s, const FrameLine& l) {
            return shape || item.frame.has(s) ? borderOf(l) : BorderLine{};
        };
        if (const BorderLine b = side(Frame::Top, item.frame.top); b.style != Border::None)
            hline(r.top(), r.left(), r.right(), b);
        if (const BorderLine b = side(Frame::Bottom, shape ? item.frame.top : item.frame.bottom);
            b.style != Border::None)
            hline(r.bottom(), r.left(), r.right(), b);
        if (const BorderLine b = side(Frame::Left, shape ? item.frame.top : item.frame.left);
            b.style != Border::None)
            vline(r.left(), r.top(), r.bottom(), b);
        if (const BorderLine b = side(Frame::Right, shape ? item.frame.top : item.frame.right);
            b.style != Border::None)
            vline(r.right(), r.top(), r.bottom(), b);
        if (visible(item.fill) && item.fillStyle == FillStyle::Solid && nr > 0 && nc > 0) {
            const int r0 = grid.rows.nearest(r.top()), r1 = grid.rows.nearest(r.bottom());
            const int c0 = grid.columns.nearest(r.left()), c1 = grid.columns.nearest(r.right());
            for (int row = r0; row < r1 && row < nr; ++row)
                for (int c = c0; c < c1 && c < nc; ++c)
                    if (!at(row, c).filled) at(row, c).filled = true, at(row, c).fill = item.fill.rgb();
        }
    }

    for (int r = 0; r < nr; ++r) {
        book.setRowHeight(rowBase + r, grid.rows.size(r));
        for (int c = 0; c < nc; ++c) {
            const Slot& s = at(r, c);
            if (s.item < 0 && !s.styled()) continue;
            xls::CellStyle style;
            style.left = s.left, style.right = s.right, style.top = s.top, style.bottom = s.bottom;
            style.filled = s.filled, style.fill = s.fill;
            const PreparedItem* item = s.item >= 0 ? &page.items[s.item] : nullptr;
            if (item) {
                style.font = fontOf(item->font);
                style.hAlign = item->hAlign == HAlign::Right    ? 3
                               : item->hAlign == HAlign::Center ? 2
                               : item->hAlign == HAlign::Block  ? 5
                                                                : 1;
                style.vAlign = item->vAlign == VAlign::Top ? 0 : item->vAlign == VAlign::Center ? 1 : 2;
                style.wrap = item->wordWrap;
                double rot = std::remainder(item->rotation, 360.0);
                if (rot > 0 && rot <= 90)
                    style.rotation = quint8(std::lround(rot));
                else if (rot < 0 && rot >= -90)
                    style.rotation = quint8(90 + std::lround(-rot));
            }
            if (!s.anchor || !item) {
                if (s.styled() || item) book.setBlank(rowBase + r, c, book.style(style));
                continue;
            }
            QString text = item->html ? text::plainText(item->text) : item->text;
            if (const auto more = extra.constFind(s.item); more != extra.cend()) {
                book.setText(rowBase + r, c, QString(text + more.value()).trimmed(), book.style(style));
                continue;
            }
            if (text.isEmpty()) {
                book.setBlank(rowBase + r, c, book.style(style));
                continue;
            }
            const DisplayFormat& format = item->displayFormat;
            if (item->valueType == PreparedItem::ValueType::Date) {
                if (const auto v = serial(item->value)) {
                    const bool withTime = item->value.typeId() != QMetaType::QDate &&
                                          !(item->value.typeId() == QMetaType::QDateTime &&
                                            item->value.toDateTime().time() == QTime(0, 0));
                    QString code;
                    if (item->value.typeId() == QMetaType::QTime && format.formatStr.trimmed().isEmpty())
                        code = xls::dateFormatCode(m_settings.longTimeFormat, m_settings);
                    else
                        code = xls::dateFormatCode(
                            format.kind == DisplayFormat::Kind::DateTime ? format.formatStr : QString(),
                            m_settings, withTime);
                    style.numberFormat = book.numberFormat(code);
                    book.setNumber(rowBase + r, c, *v, book.style(style));
                    continue;
                }
            } else if (format.kind != DisplayFormat::Kind::Boolean &&
                       (item->valueType == PreparedItem::ValueType::Number ||
                        (format.kind == DisplayFormat::Kind::Numeric &&
                         item->value.typeId() == QMetaType::QString))) {
                bool ok = false;
                const double v = item->value.toDouble(&ok);
                if (ok && std::isfinite(v)) {
                    style.numberFormat = book.numberFormat(xls::numberFormatCode(format, m_settings));
                    book.setNumber(rowBase + r, c, v, book.style(style));
                    continue;
                }
            }
            book.setText(rowBase + r, c, text, book.style(style));
        }
    }
}

} // namespace

void exportXls(const PreparedReport& report, const QString& path, const FormatSettings& settings) {
    const GridAxis columns = sharedColumns(report, roleOf);
    if (columns.cellCount() > xls::kMaxColumns)
        throw Error(u"Rapor bir Excel çalışma sayfasına sığmıyor: %1 sütun gerekiyor, en çok %2 olabilir."_s
                        .arg(columns.cellCount())
                        .arg(xls::kMaxColumns));
    Writer writer(settings);
    for (int c = 0; c < columns.cellCount(); ++c)
        writer.book.setColumnWidth(c, columns.size(c));
    qint64 rowBase = 0;
    for (const PreparedPage& stored : report.pages) {
        const LoadedPage loaded(stored);
        const PreparedPage& page = *loaded;
        const PageGrid grid = buildPageGrid(page, roleOf, &columns);
        if (rowBase + grid.rowCount() > xls::kMaxRows) {
            qint64 total = rowBase;
            for (const PreparedPage& p : report.pages)
                if (&p >= &stored) total += buildPageGrid(*LoadedPage(p), roleOf, &columns).rowCount();
            throw Error(
                u"Rapor bir Excel çalışma sayfasına sığmıyor: %1 satır gerekiyor, en çok %2 olabilir."_s
                    .arg(total)
                    .arg(xls::kMaxRows));
        }
        writer.page(page, grid, int(rowBase));
        rowBase += grid.rowCount();
    }
    const QByteArray bytes = writer.book.save(report.reportName);
    try {
        AtomicFile::replace(path, bytes);
    } catch (const Error& e) {
        throw Error(u"Cannot create file \"%1\". %2"_s.arg(path, e.message()));
    }
}

} // namespace varnelo::report
