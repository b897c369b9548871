// The job list's model: the job table's own fields and what is worked out for each job (its
// schedule in words, the form, the recipients in one line, the last and the next send). The
// worked-out cells are made for all jobs at once, once per change, not once per cell.
#pragma once

#include "app/Shell.h"
#include "store/HistoryEntry.h"
#include "ui/TableModel.h"

#include <optional>
#include <QHash>

namespace varnelo::ui {

class JobListModel : public TableModel {
    Q_OBJECT
public:
    enum ColumnIndex {
        Name,
        Schedule,
        Start,
        End,
        Active,
        Form,
        Recipients,
        LastSend,
        NextSend,
        ColumnCount
    };

    explicit JobListModel(app::Shell& shell, QObject* parent = nullptr);

    // Works the cells out again from the settings file, the history and the clock; views see
    // the last and the next send change.
    void refresh();

    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Derived {
        QString summary;
        QString form;
        QString recipients;
        std::optional<QDate> endDate; // only while it applies
        std::optional<store::HistoryEntry> last;
        std::optional<QDateTime> next;
    };
    const Derived* derivedAt(int row) const;
    void rebuild() const;
    void markStale(int firstColumn, int lastColumn);

    app::Shell& m_shell;
    mutable QHash<qint32, Derived> m_derived; // by record id
    mutable bool m_stale = true;
};

} // namespace varnelo::ui
