// The in-memory table behind the job list, the scheduler's snapshot and the send history: rows,
// record ids, the pending row, events, an optional sort field and whole-table binary images.
#pragma once

#include <functional>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <vector>

namespace varnelo::store {

// Type codes of the table image field table; the values are fixed by the file format.
enum class FieldType : qint16 {
    String = 1,
    SmallInt = 2,
    Integer = 3,
    Word = 4,
    Boolean = 5,
    Float = 6,
    Currency = 7,
    Bcd = 8,
    Date = 9,
    Time = 10,
    DateTime = 11,
    AutoInc = 12,
    Blob = 13,
    Memo = 14,
    Graphic = 15,
    FmtMemo = 16,
    ParadoxOle = 17,
    DBaseOle = 18,
    TypedBinary = 19,
    WideString = 20,
    LargeInt = 21,
    Guid = 22,
    TimeStamp = 23,
    FmtBcd = 24,
    WideMemo = 25,
    LongWord = 26,
    ShortInt = 27,
    Byte = 28,
    Extended = 29,
};

// The whole-number types: SmallInt, Integer, Word, AutoInc, LargeInt, LongWord, ShortInt, Byte.
bool isIntegerType(qint16 type);

struct FieldDef {
    QString name;
    qint16 type = 1; // a FieldType value; kept as the raw code so any image can be described
    qint32 size = 0; // text: declared length in characters; others: value width in bytes
    QString label;   // display label; empty: shown under the name

    QString displayName() const { return label.isEmpty() ? name : label; }
};

class MemTable;

// A field of a table: reads and writes the current row's value (the pending row while one is
// pending). Cheap to copy; valid as long as the table lives.
class Field {
public:
    Field(MemTable* table, int index) : m_table(table), m_index(index) {}

    const FieldDef& def() const;
    int index() const { return m_index; }

    bool isNull() const;
    QVariant value() const; // invalid QVariant for null
    // Reads of a null value: "" / 0 / false / 30.12.1899 00:00.
    QString asString() const;
    qint64 asInteger() const;
    double asFloat() const;
    bool asBoolean() const;
    QDateTime asDateTime() const;

    void setValue(const QVariant& value); // invalid QVariant sets null
    void setString(const QString& value) { setValue(value); }
    void setInteger(qint64 value) { setValue(value); }
    void setBoolean(bool value) { setValue(value); }
    void setDateTime(const QDateTime& value) { setValue(value); }
    void clear() { setValue(QVariant()); }

private:
    MemTable* m_table;
    int m_index;
};

class MemTable : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Insert, Edit };
    using Bookmark = qint32; // the record id of the noted row

    explicit MemTable(QList<FieldDef> fields, QObject* parent = nullptr);
    ~MemTable() override;

    const QList<FieldDef>& fields() const { return m_fields; }
    int fieldIndex(QStringView name) const; // letter case ignored; -1 when missing
    Field field(QStringView name);          // raises "Field '%s' not found"
    Field field(int index) { return Field(this, index); }

    // Ascending by this field; a posted row goes before the rows that hold the same value.
    void setSortField(const QString& name);
    QString sortField() const;

    // State.
    bool isOpen() const;
    State state() const;
    bool isEmpty() const;
    bool hasCurrentRow() const { return isOpen() && !isEmpty(); }
    int recordCount() const;
    int currentIndex() const; // -1 without a current row; the pending new row's place while inserting
    bool atEnd() const;
    bool atStart() const;

    void open();
    void close();
    void first();
    void next();
    void previous();
    void last();
    void moveTo(int index); // like first/next: completes a pending row first

    void append();
    void insert();
    void edit();
    void post();
    void cancel();
    void remove();           // the current row; a pending new row is cancelled instead
    bool isModified() const; // a field of the pending row was written since it started

    qint32 recId() const; // record id of the current (or pending) row; 0 without one
    Bookmark bookmark() const;
    void gotoBookmark(Bookmark bookmark);

    // Holds the view signals back while rows are walked or copied; nests. The last resume
    // sends one reset (and currentChanged) when anything changed meanwhile.
    void suspendUpdates();
    void resumeUpdates();
    bool updatesSuspended() const;

    void loadFile(const QString& fileName);
    void saveFile(const QString& fileName);
    // The table image as a save would write it (no file involved).
    QByteArray saveToImage();
    // Replaces the rows from an image held in memory, as loadFile does after reading.
    void loadFromImage(const QByteArray& image);

    // The snapshot copy: one row per posted row of source, fields matched by name (case
    // ignored) and type, RecId copied; source's pending row and current row stay as they are.
    void copyFrom(const MemTable& source);

    // Row access by position for views, the copy and the command-line tool; posted rows only.
    QVariant valueAt(int row, int field) const;
    bool isNullAt(int row, int field) const;
    qint32 recIdAt(int row) const;
    // Sets a posted row's value directly, as a view's edit would (the row becomes current,
    // goes into edit state, the value is set and the row posted).
    void setValueAt(int row, int field, const QVariant& value);

    // Events; a handler's exception leaves the operation.
    std::function<void(MemTable&)> afterInsert;
    std::function<void(MemTable&)> afterPost;
    std::function<void(MemTable&)> beforeOpen;

signals:
    // For views: everything changed (load, close, open, resumeUpdates after changes).
    void reset();
    void rowInserted(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    void currentChanged();

private:
    friend class Field;
    struct Private;
    QList<FieldDef> m_fields;
    std::unique_ptr<Private> d;
};

} // namespace varnelo::store
