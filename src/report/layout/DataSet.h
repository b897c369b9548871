// The report's data: one data set per query or table of the template, run against the report
// database (or the template's own database) and read forward. Parameters are bound, never
// pasted into the SQL text.
#pragma once

#include "report/template/Template.h"

#include <functional>
#include <memory>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <unordered_map>
#include <vector>

namespace varnelo::reportdb {
class ReportDatabase;
struct QueryRows;
} // namespace varnelo::reportdb

namespace varnelo::report {

class DataSet {
public:
    DataSet(QString name, QString userName) : m_name(std::move(name)), m_userName(std::move(userName)) {}

    const QString& name() const { return m_name; }
    const QString& userName() const { return m_userName; }
    const QStringList& fieldNames() const { return m_fieldNames; }
    int fieldIndex(QStringView field) const; // letter case ignored; -1 when missing
    // Changes whenever the field names may have: a field's index stays valid while it holds.
    quint64 fieldsVersion() const { return m_fieldsVersion; }

    bool isOpen() const { return m_open; }
    int recordCount() const { return m_rowCount; }
    int recNo() const { return m_current; } // 0-based
    bool eof() const { return m_current >= recordCount(); }
    void first() { setRecNo(0); }
    // Back to a row already read (group footers show the last row of their group).
    void setRecNo(int row) {
        row = row < 0 ? 0 : row > recordCount() ? recordCount() : row;
        if (row != m_current) {
            m_current = row;
            ++m_moves;
        }
    }
    void next() {
        if (m_current < recordCount()) {
            ++m_current;
            ++m_moves;
        }
    }
    // Grows with every move to another row and every reopening: the sets that follow this one
    // tell by it whether they have to look at its row again.
    quint64 moves() const { return m_moves; }
    // The current row's value; null past the end or for a field the set lacks.
    QVariant value(int field) const;
    QVariant value(QStringView field) const { return value(fieldIndex(field)); }
    // A value of another row, for looking ahead at group conditions.
    QVariant valueAt(int row, int field) const;

    // Replaces the rows (used by the runner and by tests that feed rows directly).
    void setRows(QStringList fieldNames, std::vector<QVariantList> rows);
    // The same from the values of all rows one after another, a value per field and row.
    void setCells(QStringList fieldNames, std::vector<QVariant> cells, int rowCount);
    void close();

private:
    QString m_name;
    QString m_userName;
    QStringList m_fieldNames;
    QHash<QString, int> m_index;   // lower-case name -> column
    std::vector<QVariant> m_cells; // row after row: one list, not a list per row
    int m_rowCount = 0;
    int m_current = 0;
    bool m_open = false;
    quint64 m_fieldsVersion = 0;
    quint64 m_moves = 0;
};

// The data sets of one report run.
class ReportData {
public:
    using ParamResolver = std::function<QVariant(const QueryParam&)>;

    ReportData(const Template& report, reportdb::ReportDatabase& defaultDatabase);
    ~ReportData();

    // By alias (UserName / DataSetName) or component name, letter case ignored. A name the
    // template's data set list holds without a component gives a set with no rows, which
    // isDefined tells apart: nothing fills it.
    DataSet* find(QStringView name);
    bool isDefined(const DataSet& dataSet) const;
    // Runs the data set's query (again, for a detail set per master row), binding each parameter
    // to the value the resolver gives, within the component's CommandTimeout. Raises Error with
    // the database's message, or one naming the time-out.
    void open(DataSet& dataSet, const ParamResolver& resolve = {});

    // The sets whose current row decides this one's rows: its Master (a table takes the master
    // row's part, a query's parameters the master's fields of their names) and the sets its
    // parameters' expressions read. Worked out once per set; a cycle raises Error naming it.
    const std::vector<DataSet*>& mastersOf(DataSet& dataSet);
    // A set with masters brought to their current rows: opened again once they moved to rows
    // with other key values, else left on its row. Rows are kept by key values, so a lookup
    // runs its query once per key. A set without masters is opened if it is not.
    void follow(DataSet& dataSet, const ParamResolver& resolve);

private:
    struct Link;
    struct Request;
    Link& linkOf(DataSet& dataSet);
    Request request(DataSet& dataSet, Link& link, const ParamResolver& resolve);
    void load(DataSet& dataSet, Link& link, const ParamResolver& resolve, bool keepRowOnSameKey);
    reportdb::ReportDatabase& databaseFor(const DataComponent& component);

    const Template& m_template;
    reportdb::ReportDatabase& m_default;
    std::vector<std::unique_ptr<DataSet>> m_sets;
    std::vector<const DataComponent*> m_components; // parallel to m_sets; nullptr: not defined
    QHash<QString, std::shared_ptr<reportdb::ReportDatabase>> m_ownDatabases;
    QSet<const reportdb::ReportDatabase*> m_checked; // connections this run has checked
    // Tables linked to a master (Master, MasterFields): read once, then the master row's part.
    QHash<const DataSet*, std::shared_ptr<const reportdb::QueryRows>> m_linkedTables;
    std::unordered_map<const DataSet*, std::unique_ptr<Link>> m_links;
    std::vector<DataSet*> m_resolving; // the sets whose masters are being worked out
};

} // namespace varnelo::report
