#include "report/layout/DataSet.h"

#include "common/Error.h"
#include "report/expressions/Expression.h"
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

// The fields a linked table shares with its master, as (the table's, the master's) pairs.
// MasterFields pairs fields "A=B"; which side is the master's is told by the field names the two
// sets have.
std::vector<std::pair<int, int>> linkedFields(const QStringList& own, const DataSet& master,
                                              const QString& masterFields) {
    const auto indexIn = [](const QStringList& names, QStringView name) {
        for (qsizetype i = 0; i < names.size(); ++i)
            if (sameName(names[i], name)) return int(i);
        return -1;
    };
    std::vector<std::pair<int, int>> pairs;
    for (const QString& pair : masterFields.split(u';', Qt::SkipEmptyParts)) {
        const QString a = pair.section(u'=', 0, 0).trimmed(), b = pair.section(u'=', 1).trimmed();
        int mine = indexIn(own, a), theirs = master.fieldIndex(b);
        if (mine < 0 || theirs < 0) {
            mine = indexIn(own, b);
            theirs = master.fieldIndex(a);
        }
        if (mine >= 0 && theirs >= 0) pairs.push_back({mine, theirs});
    }
    return pairs;
}

// The rows of a linked table whose linked fields hold the master row's values.
reportdb::QueryRows linkedRows(const reportdb::QueryRows& whole,
                               const std::vector<std::pair<int, int>>& pairs, const DataSet& master) {
    QList<std::pair<int, QVariant>> keys; // field of the table, the master's value
    for (const auto& [mine, theirs] : pairs)
        keys.append({mine, master.value(theirs)});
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

// Key values as one text: equal texts, equal rows.
void appendKey(QString& key, const QVariant& v) {
    key += QString::number(v.isNull() ? -1 : v.typeId()) + u':' + v.toString() + QChar(0x1F);
}

// Rows kept per followed set, by key values, before the cache starts again.
constexpr size_t kCachedCells = 1 << 18;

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
    ++m_moves;
}

void DataSet::close() {
    m_cells.clear();
    m_rowCount = 0;
    m_current = 0;
    m_open = false;
    ++m_moves;
}

// How a set follows others, worked out on its first use.
struct ReportData::Link {
    const DataComponent* component = nullptr; // nullptr: not defined
    DataSet* master = nullptr;                // its Master
    bool table = false;
    bool resolved = false, resolving = false, busy = false;
    QString cycle; // the error, when its masters lead back to it
    std::vector<DataSet*> masters;
    std::vector<quint64> seen; // the masters' moves when it last followed them
    bool followed = false;
    QString key; // the key values its rows belong to
    QHash<QString, std::shared_ptr<const reportdb::QueryRows>> cache;
    size_t cachedCells = 0;

    void noteMasters() {
        seen.clear();
        for (const DataSet* m : masters)
            seen.push_back(m->moves());
    }
};

// What opening a set runs, and the key values that decide its rows.
struct ReportData::Request {
    reportdb::ReportDatabase* database = nullptr;
    QString sql;
    reportdb::Bindings bindings;
    std::shared_ptr<const reportdb::QueryRows> whole; // a linked table's rows, read once
    std::vector<std::pair<int, int>> linked;          // its fields and the master's
    QString key;
};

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

bool ReportData::isDefined(const DataSet& dataSet) const {
    for (size_t i = 0; i < m_sets.size(); ++i)
        if (m_sets[i].get() == &dataSet) return m_components[i] != nullptr;
    return false;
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

ReportData::Link& ReportData::linkOf(DataSet& dataSet) {
    std::unique_ptr<Link>& slot = m_links[&dataSet];
    if (!slot) {
        slot = std::make_unique<Link>();
        for (size_t i = 0; i < m_sets.size(); ++i)
            if (m_sets[i].get() == &dataSet) slot->component = m_components[i];
    }
    Link& link = *slot; // stays where it is while other sets' links are made
    if (link.resolved) {
        if (!link.cycle.isEmpty()) throw Error(link.cycle);
        return link;
    }
    if (link.resolving) {
        // "A → B → A": the sets from this one on, as the resolving went, and this one again.
        QStringList chain;
        for (auto it = std::find(m_resolving.begin(), m_resolving.end(), &dataSet); it != m_resolving.end();
             ++it)
            chain << (*it)->userName();
        chain << dataSet.userName();
        throw Error(u"Veri kümeleri birbirinin ana veri kümesi: %1"_s.arg(chain.join(u" → "_s)));
    }
    if (const DataComponent* c = link.component) {
        link.table = c->kind == DataComponent::Kind::AdoTable || c->kind == DataComponent::Kind::OtherTable;
        const auto add = [&](DataSet* master) {
            if (master && std::find(link.masters.begin(), link.masters.end(), master) == link.masters.end())
                link.masters.push_back(master);
        };
        if (const QString name = c->attributes.value(u"Master"_s); !name.isEmpty()) {
            link.master = find(name);
            add(link.master);
        }
        for (const QueryParam& p : c->params) {
            if (p.expression.trimmed().isEmpty()) continue;
            try {
                for (const QString& alias : Expression::parse(p.expression).fieldAliases())
                    add(find(alias));
            } catch (const Error&) {
                // a parameter that does not parse fails, with its message, when it is bound
            }
        }
    }
    link.resolving = true;
    m_resolving.push_back(&dataSet);
    try {
        for (DataSet* master : link.masters)
            linkOf(*master);
    } catch (const Error& e) {
        m_resolving.pop_back();
        link.resolving = false;
        link.resolved = true;
        link.cycle = e.message();
        throw;
    }
    m_resolving.pop_back();
    link.resolving = false;
    link.resolved = true;
    return link;
}

const std::vector<DataSet*>& ReportData::mastersOf(DataSet& dataSet) {
    return linkOf(dataSet).masters;
}

ReportData::Request ReportData::request(DataSet& dataSet, Link& link, const ParamResolver& resolve) {
    const DataComponent& component = *link.component;
    Request r;
    r.database = &databaseFor(component);
    // A connection kept from an earlier run is checked once per run, before the run's first query.
    if (!m_checked.contains(r.database)) {
        r.database->checkConnection();
        m_checked.insert(r.database);
    }
    r.sql = component.sql;
    if (link.table)
        r.sql = u"SELECT * FROM "_s +
                r.database->database().driver()->escapeIdentifier(component.tableName, QSqlDriver::TableName);
    DataSet* master = link.master && link.master != &dataSet ? link.master : nullptr;
    if (master && !master->isOpen()) open(*master, resolve);
    for (const QString& name : placeholdersIn(r.sql, component.params)) {
        for (const QueryParam& p : component.params) {
            if (!sameName(p.name, name)) continue;
            QVariant v;
            if (master && !link.table && p.expression.trimmed().isEmpty() && master->fieldIndex(p.name) >= 0)
                v = master->value(p.name); // a query under a master takes its fields of their names
            else
                v = resolve ? resolve(p) : QVariant(p.value);
            appendKey(r.key, v);
            r.bindings.append({u':' + p.name, std::move(v)});
        }
    }
    if (link.table && master) {
        auto& whole = m_linkedTables[&dataSet];
        if (!whole)
            whole = std::make_shared<const reportdb::QueryRows>(
                r.database->select(r.sql, r.bindings, component.commandTimeout, dataSet.userName()));
        r.whole = whole;
        r.linked = linkedFields(whole->fieldNames, *master, component.attributes.value(u"MasterFields"_s));
        for (const auto& pair : r.linked)
            appendKey(r.key, master->value(pair.second));
    }
    return r;
}

void ReportData::load(DataSet& dataSet, Link& link, const ParamResolver& resolve, bool keepRowOnSameKey) {
    if (link.busy) // a parameter that reads its own set
        throw Error(u"Veri kümeleri birbirinin ana veri kümesi: %1 → %1"_s.arg(dataSet.userName()));
    link.busy = true;
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{link.busy};
    const bool follows = !link.masters.empty();
    try {
        Request r = request(dataSet, link, resolve);
        if (follows) {
            // Seen after the parameters were read: reading them brings the masters to their rows.
            link.noteMasters();
            const bool sameKey = link.followed && dataSet.isOpen() && r.key == link.key;
            link.followed = true;
            link.key = r.key;
            if (sameKey && keepRowOnSameKey) return;
            if (auto it = link.cache.constFind(r.key); it != link.cache.cend()) {
                const reportdb::QueryRows& rows = **it;
                dataSet.setCells(rows.fieldNames, rows.cells, rows.rowCount);
                return;
            }
        }
        const DataSet* master = link.master && link.master != &dataSet ? link.master : nullptr;
        auto rows = std::make_shared<reportdb::QueryRows>(
            r.whole
                ? linkedRows(*r.whole, r.linked, *master)
                : r.database->select(r.sql, r.bindings, link.component->commandTimeout, dataSet.userName()));
        if (follows) {
            link.cachedCells += rows->cells.size();
            if (link.cachedCells > kCachedCells) {
                link.cache.clear();
                link.cachedCells = rows->cells.size();
            }
            link.cache.insert(r.key, rows);
        }
        dataSet.setCells(rows->fieldNames, rows->cells, rows->rowCount);
    } catch (const Error&) {
        // No rows of the previous key stay behind; the query is tried again once the masters move.
        dataSet.setRows({}, {});
        if (follows) {
            link.noteMasters();
            link.followed = true;
            link.key = QChar(0x1E); // no key's text
        }
        throw;
    }
}

void ReportData::open(DataSet& dataSet, const ParamResolver& resolve) {
    Link& link = linkOf(dataSet);
    if (!link.component) {
        dataSet.setRows(dataSet.fieldNames(), {});
        return;
    }
    load(dataSet, link, resolve, false);
}

void ReportData::follow(DataSet& dataSet, const ParamResolver& resolve) {
    Link& link = linkOf(dataSet);
    if (link.masters.empty() || !link.component) {
        if (!dataSet.isOpen()) open(dataSet, resolve);
        return;
    }
    if (link.followed && dataSet.isOpen()) {
        bool moved = false;
        for (size_t i = 0; i < link.masters.size() && !moved; ++i)
            moved = link.masters[i]->moves() != link.seen[i];
        if (!moved) return;
    }
    load(dataSet, link, resolve, true);
}

} // namespace varnelo::report
