#include "report/template/CrossTab.h"

#include "report/template/PropData.h"
#include "report/template/TemplateReader.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

constexpr int kMaxLevels = 16;
constexpr int kMaxEntries = 100'000;

QString decodeEntities(QStringView s) {
    if (!s.contains(u'&')) return s.toString();
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const qsizetype end = s[i] == u'&' ? s.indexOf(u';', i) : -1;
        if (end < 0 || end - i > 10) {
            out.append(s[i]);
            continue;
        }
        const QStringView name = s.mid(i + 1, end - i - 1);
        bool ok = false;
        uint code = 0;
        if (name.startsWith(u"#x"_s) || name.startsWith(u"#X"_s))
            code = name.mid(2).toUInt(&ok, 16);
        else if (name.startsWith(u'#'))
            code = name.mid(1).toUInt(&ok, 10);
        else if (name == u"lt"_s)
            code = '<', ok = true;
        else if (name == u"gt"_s)
            code = '>', ok = true;
        else if (name == u"amp"_s)
            code = '&', ok = true;
        else if (name == u"quot"_s)
            code = '"', ok = true;
        else if (name == u"apos"_s)
            code = '\'', ok = true;
        if (!ok || code == 0 || code > 0x10FFFF) {
            out.append(s[i]);
            continue;
        }
        const char32_t c = code;
        out.append(QString::fromUcs4(&c, 1));
        i = end;
    }
    return out;
}

bool isNameChar(QChar c) {
    return !c.isSpace() && c != u'=' && c != u'/' && c != u'>' && c != u'<';
}

CrossTabData::Function function(const QString& v) {
    switch (attr::toInt(v, 1)) {
    case 0:
        return CrossTabData::Function::None;
    case 2:
        return CrossTabData::Function::Min;
    case 3:
        return CrossTabData::Function::Max;
    case 4:
        return CrossTabData::Function::Average;
    case 5:
        return CrossTabData::Function::Count;
    default:
        return CrossTabData::Function::Sum;
    }
}

CrossTabData::Sort sort(const QString& v) {
    switch (attr::toInt(v, 0)) {
    case 1:
        return CrossTabData::Sort::Descending;
    case 2:
        return CrossTabData::Sort::None;
    default:
        return CrossTabData::Sort::Ascending;
    }
}

// An item's value: its bare word, or a Value attribute.
QString itemValue(const AttributeMap& a) {
    return a.contains(QString()) ? a.value(QString()) : a.value(u"Value"_s);
}

QStringList fieldList(const AttributeMap& a, const QString& key) {
    QStringList lines = attr::toText(a.value(key)).split(u'\n');
    for (QString& l : lines)
        l = l.trimmed();
    lines.removeAll(QString());
    return lines.mid(0, kMaxLevels);
}

} // namespace

QList<CrossTabSection> readCrossTabDocument(QStringView xml) {
    QList<CrossTabSection> sections;
    int depth = 0; // 1: inside <cross>, 2: inside a section, 3: inside an entry
    int entries = 0;
    qsizetype i = 0;
    const qsizetype n = xml.size();
    while (i < n && entries < kMaxEntries) {
        const qsizetype lt = xml.indexOf(u'<', i);
        if (lt < 0 || lt + 1 >= n) break;
        const QChar c = xml[lt + 1];
        if (c == u'?' || c == u'!') {
            const QString close = c == u'?' ? u"?>"_s : xml.mid(lt).startsWith(u"<!--"_s) ? u"-->"_s : u">"_s;
            const qsizetype end = xml.indexOf(close, lt + 2);
            if (end < 0) break;
            i = end + close.size();
            continue;
        }
        if (c == u'/') {
            const qsizetype gt = xml.indexOf(u'>', lt);
            if (gt < 0) break;
            depth = std::max(0, depth - 1);
            i = gt + 1;
            continue;
        }
        qsizetype p = lt + 1;
        while (p < n && isNameChar(xml[p]))
            ++p;
        const QString tag = xml.mid(lt + 1, p - lt - 1).toString();
        AttributeMap attrs;
        bool selfClosing = false;
        while (p < n) {
            while (p < n && xml[p].isSpace())
                ++p;
            if (p >= n) break;
            if (xml[p] == u'>') {
                ++p;
                break;
            }
            if (xml[p] == u'/') {
                selfClosing = true;
                ++p;
                continue;
            }
            const qsizetype start = p;
            while (p < n && isNameChar(xml[p]))
                ++p;
            if (p == start) { // a stray '=' or '<'
                ++p;
                continue;
            }
            const QString key = xml.mid(start, p - start).toString();
            if (p < n && xml[p] == u'=' && p + 1 < n && (xml[p + 1] == u'"' || xml[p + 1] == u'\'')) {
                const QChar quote = xml[p + 1];
                const qsizetype close = xml.indexOf(quote, p + 2);
                if (close < 0) {
                    p = n;
                    break;
                }
                attrs.insert(key, decodeEntities(xml.mid(p + 2, close - p - 2)));
                p = close + 1;
            } else {
                attrs.insert(QString(), decodeEntities(key)); // a bare word: `<item 1/>`
            }
        }
        i = p;
        if (depth == 1) {
            sections.append({tag, {}});
        } else if (depth == 2 && !sections.isEmpty()) {
            sections.last().entries.append({tag, attrs, {}});
            ++entries;
        } else if (depth == 3 && !sections.isEmpty() && !sections.last().entries.isEmpty()) {
            sections.last().entries.last().children.append({tag, attrs});
            ++entries;
        }
        if (!selfClosing) ++depth;
    }
    return sections;
}

const ReportObject* CrossTabData::cellMemo(int cellLevel, int rowKind, int columnKind) const {
    const int levels = std::max(1, cellLevels);
    const qsizetype index = (qsizetype(columnKind) * (rowLevels + 1) + rowKind) * levels + cellLevel;
    if (index >= 0 && index < cellMemos.size()) return &cellMemos[index];
    if (cellLevel < cellMemos.size()) return &cellMemos[cellLevel];
    return cellMemos.isEmpty() ? nullptr : &cellMemos.first();
}

std::shared_ptr<const CrossTabData> readCrossTab(const QString& className, const AttributeMap& a,
                                                 const Font& font) {
    auto x = std::make_shared<CrossTabData>();
    const auto flag = [&](const char* key, bool fallback) {
        return attr::toBool(a.value(QString::fromLatin1(key)), fallback);
    };
    const auto number = [&](const char* key) { return attr::toNumber(a.value(QString::fromLatin1(key)), 0); };
    x->dataBound = className != u"TfrxCrossView"_s;
    x->rowFields = fieldList(a, u"RowFields.Text"_s);
    x->columnFields = fieldList(a, u"ColumnFields.Text"_s);
    x->cellFields = fieldList(a, u"CellFields.Text"_s);
    const auto levels = [&](const char* key, const QStringList& fields, int fallback) {
        const int written =
            attr::toInt(a.value(QString::fromLatin1(key)), fields.isEmpty() ? fallback : int(fields.size()));
        return std::clamp(written, 0, kMaxLevels);
    };
    x->rowLevels = levels("RowLevels", x->rowFields, 1);
    x->columnLevels = levels("ColumnLevels", x->columnFields, 1);
    x->cellLevels = std::max(1, levels("CellLevels", x->cellFields, 1));
    if (x->dataBound) {
        x->rowLevels = std::min<int>(x->rowLevels, x->rowFields.size());
        x->columnLevels = std::min<int>(x->columnLevels, x->columnFields.size());
    }
    x->showColumnHeader = flag("ShowColumnHeader", true);
    x->showRowHeader = flag("ShowRowHeader", true);
    x->showCorner = flag("ShowCorner", true);
    x->showColumnTotal = flag("ShowColumnTotal", true);
    x->showRowTotal = flag("ShowRowTotal", true);
    x->showTitle = flag("ShowTitle", true);
    x->autoSize = flag("AutoSize", true);
    x->downThenAcross = flag("DownThenAcross", false);
    x->plainCells = flag("PlainCells", false);
    x->joinEqualCells = flag("JoinEqualCells", false);
    x->addWidth = number("AddWidth");
    x->addHeight = number("AddHeight");
    x->nextCross = a.value(u"NextCross"_s);
    x->nextCrossGap = number("NextCrossGap");

    const PropStream props = decodePropStream(decodeHex(a.value(u"PropData"_s)));
    const PropValue* memos = props.find(u"Memos");
    if (!memos) return x;
    QByteArray bytes = memos->type == PropValue::Type::Binary ? memos->bytes : memos->text.toUtf8();
    if (memos->type == PropValue::Type::Binary && bytes.size() >= 4 && !bytes.startsWith('<')) {
        // A 32-bit length before the document.
        const quint32 length = quint8(bytes[0]) | quint8(bytes[1]) << 8 | quint8(bytes[2]) << 16 |
                               quint32(quint8(bytes[3])) << 24;
        bytes = bytes.mid(4, qsizetype(std::min<quint32>(length, quint32(bytes.size() - 4))));
    }
    const QString xml = decodeAnsi(bytes);
    for (const CrossTabSection& s : readCrossTabDocument(xml)) {
        const QString name = s.name.toLower();
        QList<ReportObject>* target = name == u"cellmemos"_s          ? &x->cellMemos
                                      : name == u"cellheadermemos"_s  ? &x->cellHeaderMemos
                                      : name == u"columnmemos"_s      ? &x->columnMemos
                                      : name == u"columntotalmemos"_s ? &x->columnTotalMemos
                                      : name == u"cornermemos"_s      ? &x->cornerMemos
                                      : name == u"rowmemos"_s         ? &x->rowMemos
                                      : name == u"rowtotalmemos"_s    ? &x->rowTotalMemos
                                                                      : nullptr;
        for (const auto& [tag, attrs, children] : s.entries) {
            if (target) {
                if (!tag.startsWith(u'T')) continue;
                target->append(readObjectElement(tag, attrs, font));
                if (target != &x->cellMemos) continue;
                // A child's Left/Top count from the memo's own corner.
                QList<ReportObject>& inside = x->cellChildren.emplace_back();
                for (const auto& [childTag, childAttrs] : children)
                    if (childTag.startsWith(u'T'))
                        inside.append(readObjectElement(childTag, childAttrs, font));
            } else if (name == u"cellfunctions"_s) {
                x->cellFunctions.append(function(itemValue(attrs)));
            } else if (name == u"rowsort"_s) {
                x->rowSort.append(sort(itemValue(attrs)));
            } else if (name == u"columnsort"_s) {
                x->columnSort.append(sort(itemValue(attrs)));
            }
        }
    }
    return x;
}

} // namespace varnelo::report
