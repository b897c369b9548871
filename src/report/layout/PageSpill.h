// Finished pages of a long report kept in a temporary file instead of memory: a prepared item is
// about 800 bytes, so 300,000 rows would need more memory than the run is allowed. What items of a
// template object share (name, font, frame, format, flags) is written once per distinct look and
// kept in memory; each item costs its place, its text and its value in the file. Pictures,
// barcodes, charts and rich texts stay shared in memory as the engine made them.
#pragma once

#include "report/layout/PreparedReport.h"

#include <optional>
#include <QFile>
#include <QHash>
#include <string>

namespace varnelo::report {

class PageSpill {
public:
    // An open file in folder, removed at once: it goes away with its last page whatever happens.
    // Raises Error when it cannot be created.
    explicit PageSpill(const QString& folder);
    PageSpill(const PageSpill&) = delete;
    PageSpill& operator=(const PageSpill&) = delete;

    // Moves the page's items to the file; false (the items left in place) when it cannot be
    // written.
    static bool spill(const std::shared_ptr<PageSpill>& file, PreparedPage& page);

    // The items of a spilled page as they were, with the items replaced since put in. Raises
    // Error when the file cannot be read.
    std::vector<PreparedItem> read(const SpilledItems& spilled);

private:
    quint32 lookOf(const PreparedItem& item);
    void writeItem(std::string& out, const PreparedItem& item);

    QFile m_file;
    qint64 m_end = 0;
    std::string m_lookBytes; // the look being written, reused
    QHash<QByteArray, quint32> m_lookIndex;
    std::vector<PreparedItem> m_looks; // items with only their look set
    QHash<qint64, quint32> m_imageIndex;
    std::vector<QImage> m_images; // [0]: none
    QHash<const BarcodeSymbol*, quint32> m_barcodeIndex;
    std::vector<std::shared_ptr<const BarcodeSymbol>> m_barcodes; // [0]: none
    QHash<const PreparedChart*, quint32> m_chartIndex;
    std::vector<std::shared_ptr<const PreparedChart>> m_charts; // [0]: none
    QHash<const RichDocument*, quint32> m_richIndex;
    std::vector<std::shared_ptr<const RichDocument>> m_riches; // [0]: none
};

// A page with its items at hand: a spilled page's read back for as long as this lives, any other
// page as it is. Raises Error when a spilled page cannot be read.
class LoadedPage {
public:
    explicit LoadedPage(const PreparedPage& page);
    const PreparedPage& operator*() const { return m_loaded ? *m_loaded : *m_page; }
    const PreparedPage* operator->() const { return &**this; }

private:
    const PreparedPage* m_page;
    std::optional<PreparedPage> m_loaded;
};

} // namespace varnelo::report
