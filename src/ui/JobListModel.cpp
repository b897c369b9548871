#include "ui/JobListModel.h"

#include "app/JobText.h"
#include "app/LastOutcomes.h"
#include "mailing/Recipients.h"
#include "scheduler/NextSend.h"

#include <QApplication>
#include <QFont>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

namespace {

QList<TableModel::Column> jobColumns() {
    // Names that are no field of the table mark the worked-out columns.
    return {{u"TANIM"_s, 0, u"Tanım"_s},           {u"#schedule"_s, 0, u"Zamanlama"_s},
            {u"BASLANGIC"_s, 0, u"Başlangıç"_s},   {u"#end"_s, 0, u"Bitiş"_s},
            {u"AKTIF_PASIF"_s, 0, u"Aktif"_s},     {u"#form"_s, 0, u"Format"_s},
            {u"#recipients"_s, 0, u"Alıcılar"_s},  {u"#last"_s, 0, u"Son Gönderim"_s},
            {u"#next"_s, 0, u"Sonraki Gönderim"_s}};
}

} // namespace

JobListModel::JobListModel(app::Shell& shell, QObject* parent)
    : TableModel(shell.jobs(), jobColumns(), shell.dateTimeText(), parent), m_shell(shell) {
    setStrikeOutField(u"AKTIF_PASIF"_s);
    // The base class has told the views (and a sorting proxy) of a change before these run:
    // the worked-out cells are announced once more when they are stale.
    const auto jobsChanged = [this] { markStale(Schedule, NextSend); };
    store::MemTable& jobs = shell.jobs();
    connect(&jobs, &store::MemTable::reset, this, jobsChanged);
    connect(&jobs, &store::MemTable::rowInserted, this, jobsChanged);
    connect(&jobs, &store::MemTable::rowRemoved, this, jobsChanged);
    connect(&jobs, &store::MemTable::rowChanged, this, jobsChanged);
    // A send is recorded in the history after its marks are written.
    const auto historyChanged = [this] { refresh(); };
    store::MemTable& history = shell.history();
    connect(&history, &store::MemTable::reset, this, historyChanged);
    connect(&history, &store::MemTable::rowInserted, this, historyChanged);
    connect(&history, &store::MemTable::rowRemoved, this, historyChanged);
    connect(&history, &store::MemTable::rowChanged, this, historyChanged);
}

void JobListModel::refresh() {
    markStale(LastSend, NextSend);
}

void JobListModel::markStale(int firstColumn, int lastColumn) {
    m_stale = true;
    if (rowCount() > 0) emit dataChanged(index(0, firstColumn), index(rowCount() - 1, lastColumn));
}

void JobListModel::rebuild() const {
    m_stale = false;
    m_derived.clear();
    const store::MemTable& jobs = table();
    if (!jobs.isOpen()) return;
    const scheduler::SendForecast forecast(m_shell);
    const app::LastOutcomes outcomes(m_shell.history());
    const QDateTime now = m_shell.clock().now();
    for (int row = 0; row < jobs.recordCount(); ++row) {
        const store::Job job = store::readJobAt(jobs, row);
        Derived d;
        d.summary = app::scheduleSummary(job);
        d.form = app::deliveryFormText(job);
        d.recipients = mailing::addressListLine(job.recipients);
        if (job.hasEndDate) d.endDate = job.endDate;
        d.last = outcomes.of(job);
        d.next = forecast.nextSend(job, now);
        m_derived.insert(job.recId, std::move(d));
    }
}

const JobListModel::Derived* JobListModel::derivedAt(int row) const {
    const qint32 recId = table().recIdAt(row);
    if (m_stale || !m_derived.contains(recId)) rebuild();
    const auto it = m_derived.constFind(recId);
    return it == m_derived.constEnd() ? nullptr : &*it;
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
    const int column = index.column();
    const bool derivedColumn = column == Schedule || column == End || column >= Form;
    if (!index.isValid() || index.row() >= rowCount() || !derivedColumn) return TableModel::data(index, role);
    if (role == Qt::FontRole) return TableModel::data(this->index(index.row(), Name), role);
    const Derived* d = derivedAt(index.row());
    if (!d) return {};
    const app::DateTimeText& text = dateTimeText();
    const bool failed = d->last && (d->last->status == store::HistoryStatus::Failed ||
                                    d->last->status == store::HistoryStatus::Unknown ||
                                    d->last->status == store::HistoryStatus::GivenUp);
    switch (column) {
    case Schedule:
        if (role == Qt::DisplayRole || role == SortRole) return d->summary;
        break;
    case End:
        if (role == Qt::DisplayRole) return d->endDate ? text.formatDate(*d->endDate) : QString();
        if (role == SortRole) return d->endDate ? QVariant(*d->endDate) : QVariant();
        break;
    case Form:
        if (role == Qt::DisplayRole || role == SortRole) return d->form;
        break;
    case Recipients:
        if (role == Qt::DisplayRole || role == SortRole || role == Qt::ToolTipRole) return d->recipients;
        break;
    case LastSend:
        if (!d->last) break;
        if (role == Qt::DisplayRole)
            return QString(text.format(d->last->moment) + u" · "_s + app::historyStatusText(d->last->status));
        if (role == SortRole) return d->last->moment;
        if (role == Qt::ToolTipRole && !d->last->message.isEmpty()) return d->last->message;
        if (role == Qt::ForegroundRole && failed) return alertColor(QApplication::palette());
        break;
    case NextSend:
        if (!d->next) break;
        if (role == Qt::DisplayRole) return text.format(*d->next);
        if (role == SortRole) return *d->next;
        break;
    default:
        break;
    }
    return {};
}

} // namespace varnelo::ui
