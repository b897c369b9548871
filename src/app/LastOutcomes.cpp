#include "app/LastOutcomes.h"

namespace varnelo::app {

namespace {

template <typename Key>
void keepLatest(QHash<Key, store::HistoryEntry>& latest, const Key& key, store::HistoryEntry entry) {
    const auto it = latest.find(key);
    if (it == latest.end())
        latest.insert(key, std::move(entry));
    else if (!(entry.moment < it->moment))
        *it = std::move(entry);
}

} // namespace

LastOutcomes::LastOutcomes(const store::MemTable& history) {
    if (!history.isOpen()) return;
    for (int row = 0; row < history.recordCount(); ++row) {
        store::HistoryEntry entry = store::readHistoryEntryAt(history, row);
        if (!entry.moment.isValid()) continue;
        if (entry.jobIdentity.isEmpty()) {
            const qint32 recId = entry.jobRecId;
            keepLatest(m_byRecId, recId, std::move(entry));
        } else {
            const QString identity = entry.jobIdentity; // the entry is moved into the call
            keepLatest(m_byIdentity, identity, std::move(entry));
        }
    }
}

std::optional<store::HistoryEntry> LastOutcomes::of(const store::Job& job) const {
    std::optional<store::HistoryEntry> latest;
    if (const auto it = m_byIdentity.constFind(job.identity);
        !job.identity.isEmpty() && it != m_byIdentity.constEnd())
        latest = *it;
    if (const auto it = m_byRecId.constFind(job.recId); it != m_byRecId.constEnd())
        if (!latest || latest->moment < it->moment) latest = *it;
    return latest;
}

} // namespace varnelo::app
