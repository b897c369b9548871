// The last recorded send of each job, from one walk over the history.
#pragma once

#include "store/HistoryEntry.h"
#include "store/Job.h"

#include <optional>
#include <QHash>

namespace varnelo::app {

class LastOutcomes {
public:
    // A closed history gives no outcomes.
    explicit LastOutcomes(const store::MemTable& history);

    // The job's latest row: by its identity; rows written for a job without one (no KIMLIK)
    // count by the record id they name. Of rows at the same moment the later one wins.
    std::optional<store::HistoryEntry> of(const store::Job& job) const;

private:
    QHash<QString, store::HistoryEntry> m_byIdentity;
    QHash<qint32, store::HistoryEntry> m_byRecId;
};

} // namespace varnelo::app
