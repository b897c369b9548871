#include "report/layout/DataSet.h"

#include "reportdb/ReportDatabase.h"

#include <algorithm>
#include <QSqlDriver>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// ":Name" placeholders of the SQL text that name a parameter of the component.
QStringList placeholdersIn(const QString& sql, const QList<QueryParam>& params) {
    QStringList found;
    for (const QueryParam& p : params)
        if (sql.contains(u':' + p.name, Qt::CaseInsensitive)) found << p.name;
    return found;
}

// The rows of a linked table that match the master's current row. MasterFields pairs fields
// "A=B"; which side is the master's is told by the field names the two sets have.
reportdb::QueryRows linkedRows(const reportdb::QueryRows& whole, const DataSet& master,
                               const QString& masterFields) {
    const auto indexIn = [](const QStringList& names, QStringView name) {
        for (qsizetype i = 0; i < names.size(); ++i)
            if (sameName(names[i], name)) return int(i);
        return -1;
    };
    QList<std::pair<int, QVariant>> keys; // field of the table, the master's value
    for (const QString& pair : masterFields.split(u';', Qt::SkipEmptyParts)) {
        const QString a = pair.section(u'=', 0, 0).trimmed(), b = pair.section(u'=', 1).trimmed();
        int own = indexIn(whole.fieldNames, a), theirs = master.fieldIndex(b);
        if (own < 0 || theirs < 0) {
            own = indexIn(whole.fieldNames, b);
            theirs = master.fieldIndex(a);
        }
        if (own >= 0 && theirs >= 0) keys.append({own, master.value(theirs)});
    }
    reportdb::QueryRows out;
    out.fieldNames = whole.fieldNames;
    const qsizetype width = whole.fieldNames.size();
    for (int row = 0; row < whole.rowCount; ++row) {
        const auto cell = [&](int field) { return whole.cells[size_t(row * width + field)]; };
        const bool match = std::all_of(keys.cbegin(), keys.cend(), [&](const auto& k) {
            const QVariant v = cell(k.first);
            return !v.isNull() && !k.second.isNull() &&
                   (QVariant::compare(v, k.second) == QPartialOrdering::Equivalent ||
                    v.toString() == k.second.toString());
        });
        if (!match) continue;
        for (qsizetype f = 0; f < width; ++f)
            out.cells.push_back(cell(int(f)));
        ++out.rowCount;
    }
    return out;
}

} // namespace

int DataSet::fieldIndex(QStringView field) const {
    return m_index.value(field.toString().toLower(), -1);
}

QVariant DataSet::value(int field) const {
    return valueAt(m_current, field);
}

QVariant DataSet::valueAt(int row, int field) const {
    if (row < 0 || row >= recordCount() || field < 0 || field >= m_fieldNames.size()) return QVariant();
    return m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_fieldNames.size()) +
                   static_cast<size_t>(field)];
}

void DataSet::setRows(QStringList fieldNames, std::vector<QVariantList> rows) {
    const qsizetype columns = fieldNames.size();
    std::vector<QVariant> cells;
    cells.reserve(rows.size() * static_cast<size_t>(columns));
    for (QVariantList& row : rows)
        for (qsizetype i = 0; i < columns; ++i) // a short row reads as nulls
            cells.push_back(i < row.size() ? std::move(row[i]) : QVariant());
    const int count = static_cast<int>(rows.size());
    setCells(std::move(fieldNames), std::move(cells), count);
}

void DataSet::setCells(QStringList fieldNames, std::vector<QVariant> cells, int rowCount) {
    m_fieldNames = std::move(fieldNames);
    m_index.clear();
    for (int i = m_fieldNames.size() - 1; i >= 0; --i) // the first of equal names wins
        m_index.insert(m_fieldNames.at(i).toLower(), i);
    m_cells = std::move(cells);
    m_rowCount = rowCount;
    m_current = 0;
    m_open = true;
    ++m_fieldsVersion;
}

void DataSet::close() {
    m_cells.clear();
    m_rowCount = 0;
    m_current = 0;
    m_open = false;
}

ReportData::ReportData(const Template& report, reportdb::ReportDatabase& defaultDatabase)
    : m_template(report), m_default(defaultDatabase) {
    for (const DataComponent& c : report.dataComponents) {
        if (!c.isQueryOrTable()) continue;
        m_sets.push_back(std::make_unique<DataSet>(c.name, c.userName.isEmpty() ? c.name : c.userName));
        m_components.push_back(&c);
    }
}

ReportData::~ReportData() = default;

DataSet* ReportData::find(QStringView name) {
    // "Form1.Orders": a data set of the host program, known by its last part.
    const QStringView shortName = name.mid(name.lastIndexOf(u'.') + 1);
    for (auto& set : m_sets)
        if (sameName(set->userName(), name) || sameName(set->name(), name) ||
            sameName(set->name(), shortName))
            return set.get();
    for (const DataSetRef& ref : m_template.datasets) {
        if (!sameName(ref.dataSetName, name) && !sameName(ref.dataSet, name)) continue;
        if (DataSet* defined =
                ref.dataSet.isEmpty() || sameName(ref.dataSet, name) ? nullptr : find(ref.dataSet))
            return defined;
        m_sets.push_back(std::make_unique<DataSet>(ref.dataSet, ref.dataSetName));
        m_components.push_back(nullptr);
        m_sets.back()->setRows({}, {});
        return m_sets.back().get();
    }
    return nullptr;
}

reportdb::ReportDatabase& ReportData::databaseFor(const DataComponent& component) {
    if (component.database.isEmpty()) return m_default;
    auto it = m_ownDatabases.find(component.database.toLower());
    if (it == m_ownDatabases.end()) {
        const DataComponent* own = m_template.findDataComponent(component.database);
        if (!own || own->kind != DataComponent::Kind::AdoDatabase)
            return m_default; // a name that leads nowhere: the template's default binding
        it = m_ownDatabases.insert(component.database.toLower(),
                                   std::make_shared<reportdb::ReportDatabase>(own->connectionString));
    }
    return **it;
}

void ReportData::open(DataSet& dataSet, const ParamResolver& resolve) {
    const DataComponent* component = nullptr;
    for (size_t i = 0; i < m_sets.size(); ++i)
        if (m_sets[i].get() == &dataSet) component = m_components[i];
    if (!component) {
        dataSet.setRows(dataSet.fieldNames(), {});
        return;
    }
    reportdb::ReportDatabase& database = databaseFor(*component);
    // A connection kept from an earlier run is checked once per run, before the run's first query.
    if (!m_checked.contains(&database)) {
        database.checkConnection();
        m_checked.insert(&database);
    }
    QString sql = component->sql;
    const bool table = component->kind == DataComponent::Kind::AdoTable ||
                       component->kind == DataComponent::Kind::OtherTable;
    if (table)
        sql = u"SELECT * FROM "_s +
              database.database().driver()->escapeIdentifier(component->tableName, QSqlDriver::TableName);
    reportdb::Bindings bindings;
    for (const QString& name : placeholdersIn(sql, component->params)) {
        for (const QueryParam& p : component->params)
            if (sameName(p.name, name))
                bindings.append({u':' + p.name, resolve ? resolve(p) : QVariant(p.value)});
    }
    const QString masterName = component->attributes.value(u"Master"_s);
    DataSet* master = table && !masterName.isEmpty() ? find(masterName) : nullptr;
    if (master && master != &dataSet) {
        auto& whole = m_linkedTables[&dataSet];
        if (!whole)
            whole = std::make_shared<const reportdb::QueryRows>(
                database.select(sql, bindings, component->commandTimeout, dataSet.userName()));
        reportdb::QueryRows rows =
            linkedRows(*whole, *master, component->attributes.value(u"MasterFields"_s));
        dataSet.setCells(std::move(rows.fieldNames), std::move(rows.cells), rows.rowCount);
        return;
    }
    reportdb::QueryRows rows = database.select(sql, bindings, component->commandTimeout, dataSet.userName());
    dataSet.setCells(std::move(rows.fieldNames), std::move(rows.cells), rows.rowCount);
}

} // namespace varnelo::report
