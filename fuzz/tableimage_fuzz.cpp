// Table image loads of arbitrary bytes: into the job table, the send history and a table with a
// field of every type code; each load either raises the program's error or gives a table that
// saves again.
#include "common/Error.h"
#include "store/MemTable.h"
#include "store/Tables.h"

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;
using namespace varnelo::store;

namespace {

QList<FieldDef> everyType() {
    static const int sizes[30] = {0, 20, 2, 4, 2, 2,  8, 8,  34, 4,  4, 8, 4, 0, 0,
                                  0, 0,  0, 0, 0, 20, 8, 38, 16, 34, 0, 4, 1, 1, 10};
    QList<FieldDef> fields;
    for (qint16 code = 1; code <= 29; ++code)
        fields.append({u"F%1"_s.arg(code), code, sizes[code], {}});
    return fields;
}

void exercise(MemTable& table, const QByteArray& image) {
    try {
        table.loadFromImage(image);
    } catch (const varnelo::Error&) {
    }
    // The values decode (a sample of the rows; the count is unbounded), and the saved image loads back to the
    // same bytes.
    int rows = 0;
    for (table.first(); !table.atEnd() && rows < 64; table.next(), ++rows)
        for (int f = 0; f < table.fields().size(); ++f)
            (void)table.field(f).asString();
    const QByteArray saved = table.saveToImage();
    table.loadFromImage(saved);
    if (table.saveToImage() != saved) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemTable jobs(jobFields());
    static MemTable history(historyFields());
    static MemTable all(everyType());
    static const bool sorted = (history.setSortField(u"RAPORID"_s), true);
    (void)sorted;
    const QByteArray image = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    exercise(jobs, image);
    exercise(history, image);
    exercise(all, image);
    return 0;
}
