// A memory table's whole-table transfers: loads and saves of table images (files and memory) and
// the snapshot copy from another table. Apart from the editing because these replace or write
// all rows at once, working on the records' bytes.
#include "common/AtomicFile.h"
#include "store/MemTable.h"
#include "store/MemTablePrivate.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace varnelo::store {

using image::FieldLayout;
using image::Row;
using image::ValueClass;
using image::ValueRef;

void MemTable::loadFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"Cannot open file \"%1\". %2"_s.arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(u"Cannot open file \"%1\". %2"_s.arg(fileName, file.errorString()));
    file.close();
    loadFromImage(bytes);
}

void MemTable::loadFromImage(const QByteArray& image) {
    d->reopenEmpty();
    // The rows may point into the image: keep it, or a copy when it does not own its bytes.
    // (data_ptr() only reads the header here; Qt 6.4 has no const overload.)
    const bool ownsBytes = const_cast<QByteArray&>(image).data_ptr().d_ptr() != nullptr;
    const QByteArray owned = ownsBytes ? image : QByteArray(image.constData(), image.size());
    std::vector<Row> rows;
    try {
        rows = image::decodeImage(m_fields, d->layout, owned);
    } catch (...) {
        d->afterReplace();
        throw;
    }
    d->loadedImage = owned;
    d->rows = std::move(rows);
    d->counter = qint32(d->rows.size()) + 1;
    d->sortRows();
    d->afterReplace();
}

QByteArray MemTable::saveToImage() {
    if (!d->open) return {};
    d->complete();
    QByteArray header = image::encodeHeader(m_fields);
    qsizetype total = header.size();
    for (const Row& row : d->rows)
        total += row.record.size();
    QByteArray out(total, Qt::Uninitialized);
    char* p = out.data();
    std::memcpy(p, header.constData(), size_t(header.size()));
    p += header.size();
    // Rows posted one by one live apart in memory; fetching ahead keeps the copy from waiting.
    const size_t count = d->rows.size();
    for (size_t i = 0; i < count; ++i) {
        if (i + 16 < count) __builtin_prefetch(d->rows[i + 16].record.constData());
        const QByteArray& record = d->rows[i].record;
        std::memcpy(p, record.constData(), size_t(record.size()));
        p += record.size();
    }
    return out;
}

void MemTable::saveFile(const QString& fileName) {
    if (!d->open) return;
    d->complete();
    // Replaced atomically: a crash or a full disk leaves the previous file, never a cut one. The
    // rows already are the image's records, mostly lying side by side (loaded rows are slices of
    // the loaded image), so they are written run by run instead of being copied once more.
    try {
        AtomicFile file(fileName);
        file.write(image::encodeHeader(m_fields));
        const char* run = nullptr;
        qsizetype runSize = 0;
        for (const Row& row : d->rows) {
            const char* data = row.record.constData();
            if (run && run + runSize == data) {
                runSize += row.record.size();
                continue;
            }
            if (run) file.write(run, runSize);
            run = data;
            runSize = row.record.size();
        }
        if (run) file.write(run, runSize);
        file.commit();
    } catch (const Error& e) {
        throw Error(u"Cannot create file \"%1\". %2"_s.arg(fileName, e.message()));
    }
}

void MemTable::copyFrom(const MemTable& source) {
    const Private& s = *source.d;
    std::vector<Row> rows;
    rows.reserve(s.rows.size());
    bool sameLayout = source.m_fields.size() == m_fields.size();
    for (qsizetype i = 0; sameLayout && i < m_fields.size(); ++i)
        sameLayout = m_fields[i].name.compare(source.m_fields[i].name, Qt::CaseInsensitive) == 0 &&
                     d->layout[size_t(i)].type == s.layout[size_t(i)].type &&
                     d->layout[size_t(i)].size == s.layout[size_t(i)].size;
    std::vector<int> from(d->layout.size(), -1);
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        const int j = source.fieldIndex(m_fields[i].name);
        if (j >= 0 && j < source.d->recIdIndex() && s.layout[size_t(j)].type == d->layout[size_t(i)].type)
            from[size_t(i)] = j;
    }
    if (s.open) {
        for (const Row& row : s.rows) {
            if (sameLayout) {
                // A deep copy: the source's rows may be slices of its loaded image.
                rows.push_back({QByteArray(row.record.constData(), row.record.size()), row.id});
                continue;
            }
            QByteArray record;
            for (size_t i = 0; i < d->layout.size(); ++i) {
                const FieldLayout& f = d->layout[i];
                if (from[i] < 0) {
                    record.append(image::encodeNull(f));
                    continue;
                }
                const ValueRef v = image::locate(s.layout, row.record, from[i]);
                if (!v.present)
                    record.append(image::encodeNull(f));
                else if (f.cls == ValueClass::Text)
                    record.append(image::encodeText(
                        f, v.data,
                        std::min<qsizetype>(v.dataLength, qsizetype(f.size) * image::charWidth(f.type))));
                else if (f.cls == ValueClass::Fixed)
                    record.append(image::encodeFixed(f, v.data, v.dataLength));
                else
                    record.append(image::encodeLarge(v.data, v.dataLength));
            }
            rows.push_back({std::move(record), row.id});
        }
    }
    d->reopenEmpty();
    qint32 top = 0;
    for (const Row& row : rows)
        top = std::max(top, row.id);
    d->rows = std::move(rows);
    d->counter = top + 1;
    d->sortRows();
    d->afterReplace();
}

} // namespace varnelo::store
