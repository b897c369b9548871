#include "report/layout/PageSpill.h"

#include "common/Error.h"

#include <cstring>
#include <QDataStream>
#include <QIODevice>
#include <QTemporaryFile>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace varnelo::report {

// A field added to PreparedItem belongs either to the look (lookOf) or to each item's record
// (writeItem and read); this fails until it is placed.
static_assert(sizeof(PreparedItem) == 808, "PageSpill does not know every field of PreparedItem");
static_assert(std::is_trivially_copyable_v<QColor> && std::is_trivially_copyable_v<Frame>);

namespace {

enum ItemFlag : quint16 {
    HasLine = 1,
    HasText = 2,
    HasValue = 4,
    HasBarcodeText = 8,
    HasUrl = 16,
    HasImage = 32,
    HasBarcode = 64,
    HasChart = 128,
    HasRich = 256,
};

enum class ValueTag : quint8 { Invalid, Int, LongLong, Double, String, Bool, Streamed };

// Raw bytes: a look's key only has to tell looks apart (equal bytes are equal values; padding
// that differs only costs a second entry), and items are read back by the same program.
template <typename T> void put(std::string& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

void putString(std::string& out, const QString& s) {
    put(out, s.isNull() ? quint32(0xffffffff) : quint32(s.size()));
    out.append(reinterpret_cast<const char*>(s.constData()), size_t(s.size()) * sizeof(QChar));
}

void putValue(std::string& out, const QVariant& v) {
    if (!v.isValid()) return put(out, ValueTag::Invalid);
    if (!v.isNull()) {
        switch (v.typeId()) {
        case QMetaType::Int:
            put(out, ValueTag::Int);
            return put(out, v.toInt());
        case QMetaType::LongLong:
            put(out, ValueTag::LongLong);
            return put(out, v.toLongLong());
        case QMetaType::Double:
            put(out, ValueTag::Double);
            return put(out, v.toDouble());
        case QMetaType::Bool:
            put(out, ValueTag::Bool);
            return put(out, v.toBool());
        case QMetaType::QString:
            put(out, ValueTag::String);
            return putString(out, v.toString());
        default:
            break;
        }
    }
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << v;
    put(out, ValueTag::Streamed);
    put(out, quint32(bytes.size()));
    out.append(bytes.constData(), size_t(bytes.size()));
}

class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_at(bytes.constData()), m_end(m_at + bytes.size()) {}

    template <typename T> T get() {
        T value;
        std::memcpy(&value, take(sizeof(T)), sizeof(T));
        return value;
    }
    QString string() {
        const auto size = get<quint32>();
        if (size == 0xffffffff) return {};
        QString s(qsizetype(size), Qt::Uninitialized);
        std::memcpy(s.data(), take(size_t(size) * sizeof(QChar)), size_t(size) * sizeof(QChar));
        return s;
    }
    QVariant value() {
        switch (get<ValueTag>()) {
        case ValueTag::Invalid:
            return {};
        case ValueTag::Int:
            return get<int>();
        case ValueTag::LongLong:
            return get<qlonglong>();
        case ValueTag::Double:
            return get<double>();
        case ValueTag::Bool:
            return get<bool>();
        case ValueTag::String:
            return string();
        case ValueTag::Streamed: {
            const auto size = get<quint32>();
            QByteArray bytes = QByteArray::fromRawData(take(size), qsizetype(size));
            QDataStream stream(bytes);
            QVariant v;
            stream >> v;
            if (stream.status() != QDataStream::Ok) fail();
            return v;
        }
        }
        fail();
    }
    bool atEnd() const { return m_at == m_end; }
    [[noreturn]] static void fail() { throw Error(u"The report's page file holds what it was not given."_s); }

private:
    const char* take(size_t n) {
        if (size_t(m_end - m_at) < n) fail();
        const char* at = m_at;
        m_at += n;
        return at;
    }
    const char* m_at;
    const char* m_end;
};

template <typename T, typename Key>
quint32 shared(QHash<Key, quint32>& index, std::vector<T>& table, Key key, const T& value) {
    if (table.empty()) table.emplace_back(); // 0: none
    auto it = index.constFind(key);
    if (it == index.constEnd()) {
        it = index.insert(key, quint32(table.size()));
        table.push_back(value);
    }
    return *it;
}

} // namespace

PageSpill::PageSpill(const QString& folder) {
    QTemporaryFile file(folder + u"/pages-XXXXXX"_s);
    file.setAutoRemove(false);
    if (!file.open())
        throw Error(u"Cannot create file \"%1\". %2"_s.arg(file.fileTemplate(), file.errorString()));
    m_file.setFileName(file.fileName());
    const bool opened = m_file.open(QIODevice::ReadWrite);
    QFile::remove(file.fileName());
    if (!opened) throw Error(u"Cannot open file \"%1\". %2"_s.arg(file.fileName(), m_file.errorString()));
}

quint32 PageSpill::lookOf(const PreparedItem& item) {
    std::string& key = m_lookBytes;
    key.clear();
    put(key, item.kind);
    putString(key, item.name);
    putString(key, item.font.name);
    put(key, item.font.sizePt);
    put(key, item.font.style);
    put(key, item.font.color);
    put(key, item.fill);
    put(key, item.fillStyle);
    put(key, item.frame);
    put(key, item.html);
    put(key, item.valueType);
    put(key, item.displayFormat.kind);
    putString(key, item.displayFormat.formatStr);
    putString(key, item.displayFormat.decimalSeparator);
    putString(key, item.displayFormat.thousandSeparator);
    put(key, item.hAlign);
    put(key, item.vAlign);
    put(key, item.wordWrap);
    put(key, item.rotation);
    put(key, item.gapX);
    put(key, item.gapY);
    put(key, item.lineSpacing);
    put(key, item.charSpacing);
    put(key, item.shape);
    put(key, item.curve);
    put(key, item.center);
    put(key, item.stretched);
    put(key, item.keepAspectRatio);
    put(key, item.checked);
    put(key, item.checkStyle);
    put(key, item.uncheckStyle);
    put(key, item.showUnchecked);
    put(key, item.checkColor);
    put(key, item.beginColor);
    put(key, item.endColor);
    put(key, item.gradientStyle);
    putString(key, item.barType);
    put(key, item.showText);
    put(key, item.zoom);
    put(key, item.autoSize);

    const QByteArray bytes = QByteArray::fromRawData(key.data(), qsizetype(key.size()));
    if (auto it = m_lookIndex.constFind(bytes); it != m_lookIndex.constEnd()) return *it;
    PreparedItem look = item; // without what each item has of its own
    look.rect = {};
    look.line = {};
    look.text = QString();
    look.value = {};
    look.barcodeText = QString();
    look.url = QString();
    look.image = {};
    look.barcode = {};
    look.chart = {};
    look.rich = {};
    m_looks.push_back(std::move(look));
    const auto index = quint32(m_looks.size() - 1);
    m_lookIndex.insert(QByteArray(key.data(), qsizetype(key.size())), index);
    return index;
}

void PageSpill::writeItem(std::string& out, const PreparedItem& item) {
    put(out, lookOf(item));
    put(out, item.rect);
    quint16 flags = 0;
    static const QLineF noLine;
    if (std::memcmp(&item.line, &noLine, sizeof(QLineF)) != 0) flags |= HasLine; // exactly: -0 too
    if (!item.text.isNull()) flags |= HasText;
    if (item.value.isValid()) flags |= HasValue;
    if (!item.barcodeText.isNull()) flags |= HasBarcodeText;
    if (!item.url.isNull()) flags |= HasUrl;
    if (!item.image.isNull()) flags |= HasImage;
    if (item.barcode) flags |= HasBarcode;
    if (item.chart) flags |= HasChart;
    if (item.rich) flags |= HasRich;
    put(out, flags);
    if (flags & HasLine) put(out, item.line);
    if (flags & HasText) putString(out, item.text);
    if (flags & HasValue) putValue(out, item.value);
    if (flags & HasBarcodeText) putString(out, item.barcodeText);
    if (flags & HasUrl) putString(out, item.url);
    if (flags & HasImage) put(out, shared(m_imageIndex, m_images, item.image.cacheKey(), item.image));
    if (flags & HasBarcode) put(out, shared(m_barcodeIndex, m_barcodes, item.barcode.get(), item.barcode));
    if (flags & HasChart) put(out, shared(m_chartIndex, m_charts, item.chart.get(), item.chart));
    if (flags & HasRich) put(out, shared(m_richIndex, m_riches, item.rich.get(), item.rich));
}

bool PageSpill::spill(const std::shared_ptr<PageSpill>& file, PreparedPage& page) {
    if (page.spilled) return true;
    PageSpill& s = *file;
    std::string out;
    out.reserve(page.items.size() * 64);
    for (const PreparedItem& item : page.items)
        s.writeItem(out, item);
    if (!s.m_file.seek(s.m_end) || s.m_file.write(out.data(), qint64(out.size())) != qint64(out.size()) ||
        !s.m_file.flush())
        return false;
    page.spilled = SpilledItems{file, s.m_end, qint64(out.size()), page.items.size(), {}};
    s.m_end += qint64(out.size());
    std::vector<PreparedItem>().swap(page.items);
    return true;
}

std::vector<PreparedItem> PageSpill::read(const SpilledItems& spilled) {
    QByteArray bytes;
    if (m_file.seek(spilled.offset)) bytes = m_file.read(spilled.size);
    if (bytes.size() != spilled.size)
        throw Error(u"Cannot read the report's page file. %1"_s.arg(m_file.errorString()));
    Reader in(bytes);
    std::vector<PreparedItem> items;
    items.reserve(spilled.count);
    for (size_t i = 0; i < spilled.count; ++i) {
        const auto look = in.get<quint32>();
        if (look >= m_looks.size()) Reader::fail();
        PreparedItem& item = items.emplace_back(m_looks[look]);
        item.rect = in.get<QRectF>();
        const auto flags = in.get<quint16>();
        if (flags & HasLine) item.line = in.get<QLineF>();
        if (flags & HasText) item.text = in.string();
        if (flags & HasValue) item.value = in.value();
        if (flags & HasBarcodeText) item.barcodeText = in.string();
        if (flags & HasUrl) item.url = in.string();
        const auto at = [&in](const auto& table) {
            const auto index = in.get<quint32>();
            if (index == 0 || index >= table.size()) Reader::fail();
            return table[index];
        };
        if (flags & HasImage) item.image = at(m_images);
        if (flags & HasBarcode) item.barcode = at(m_barcodes);
        if (flags & HasChart) item.chart = at(m_charts);
        if (flags & HasRich) item.rich = at(m_riches);
    }
    if (!in.atEnd()) Reader::fail();
    for (const auto& [index, item] : spilled.replaced)
        if (index < items.size()) items[index] = item;
    return items;
}

LoadedPage::LoadedPage(const PreparedPage& page) : m_page(&page) {
    if (!page.spilled) return;
    m_loaded.emplace();
    m_loaded->widthMm = page.widthMm;
    m_loaded->heightMm = page.heightMm;
    m_loaded->landscape = page.landscape;
    m_loaded->items = page.spilled->file->read(*page.spilled);
}

} // namespace varnelo::report
