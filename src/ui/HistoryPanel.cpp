#include "ui/HistoryPanel.h"

#include "ui/TableModel.h"

#include <algorithm>
#include <optional>
#include <QCollator>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

namespace {

// One job's rows: the name as stored, compared whole.
class JobFilterProxy final : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setJob(std::optional<QString> name, int column) {
        m_job = std::move(name);
        m_column = column;
        invalidateRowsFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (!m_job) return true;
        return sourceModel()->index(row, m_column, parent).data(Qt::DisplayRole).toString() == *m_job;
    }

private:
    std::optional<QString> m_job;
    int m_column = 0;
};

} // namespace

const QString HistoryPanel::kAllJobs = u"Tüm işler"_s;

HistoryPanel::HistoryPanel(TableModel* model, int nameColumn, QWidget* parent)
    : QWidget(parent), m_model(model), m_nameColumn(nameColumn) {
    auto* proxy = new JobFilterProxy(this);
    m_proxy = proxy;
    m_proxy->setSourceModel(model);
    m_proxy->setSortRole(TableModel::SortRole);
    m_proxy->setSortLocaleAware(true);
    m_proxy->setDynamicSortFilter(true);

    m_jobFilter = new QComboBox;
    m_jobFilter->setObjectName(u"historyJobFilter"_s);
    m_jobFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* filterLabel = new QLabel(u"İş:"_s);
    filterLabel->setBuddy(m_jobFilter);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(m_jobFilter);
    filterRow->addStretch();

    m_view = new QTableView;
    m_view->setObjectName(u"historyView"_s);
    m_view->setModel(m_proxy);
    m_view->verticalHeader()->hide();
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(0, Qt::DescendingOrder); // the newest send first
    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(nameColumn, QHeaderView::Stretch);
    header->setStretchLastSection(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addLayout(filterRow);
    layout->addWidget(m_view, 1);

    fillJobFilter();
    connect(m_jobFilter, &QComboBox::currentIndexChanged, this, &HistoryPanel::applyJobFilter);
    connect(model, &QAbstractItemModel::modelReset, this, &HistoryPanel::fillJobFilter);
    connect(model, &QAbstractItemModel::rowsInserted, this, &HistoryPanel::fillJobFilter);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &HistoryPanel::fillJobFilter);
    connect(model, &QAbstractItemModel::dataChanged, this, &HistoryPanel::fillJobFilter);
}

void HistoryPanel::fillJobFilter() {
    QSet<QString> seen;
    QStringList names;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QString name = m_model->index(row, m_nameColumn).data(Qt::DisplayRole).toString();
        if (!seen.contains(name)) {
            seen.insert(name);
            names << name;
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), collator);
    names.prepend(kAllJobs);

    QStringList current;
    for (int i = 0; i < m_jobFilter->count(); ++i)
        current << m_jobFilter->itemText(i);
    if (current == names) return;
    // The chosen job stays chosen while the history still holds it.
    const int chosen = m_jobFilter->currentIndex();
    const QString chosenName = chosen > 0 ? m_jobFilter->itemText(chosen) : QString();
    const QSignalBlocker block(m_jobFilter);
    m_jobFilter->clear();
    m_jobFilter->addItems(names);
    const int again = chosen > 0 ? names.indexOf(chosenName, 1) : 0;
    m_jobFilter->setCurrentIndex(std::max(again, 0));
    if (chosen > 0 && again < 0) applyJobFilter();
}

void HistoryPanel::applyJobFilter() {
    const int chosen = m_jobFilter->currentIndex();
    static_cast<JobFilterProxy*>(m_proxy)->setJob(
        chosen > 0 ? std::optional<QString>(m_jobFilter->itemText(chosen)) : std::nullopt, m_nameColumn);
}

} // namespace varnelo::ui
