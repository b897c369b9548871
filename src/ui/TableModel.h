// A view model over a memory table: the columns a grid shows, dates and times in the program's
// settings, the job list's picture combo and struck-out inactive rows, the history's failed rows.
#pragma once

#include "app/DateTimeText.h"
#include "store/MemTable.h"

#include <functional>
#include <QAbstractTableModel>
#include <QColor>
#include <QPalette>
#include <QSet>

namespace varnelo::ui {

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        Column(QString field, int width, QString caption = {}, bool readOnly = false)
            : field(std::move(field)), width(width), caption(std::move(caption)), readOnly(readOnly) {}
        QString field;
        int width = 0;
        QString caption; // empty: the field's display name
        bool readOnly = false;
    };

    // What a sort compares: dates, times and numbers as values, picture combos by their text.
    static constexpr int SortRole = Qt::UserRole + 1;

    TableModel(store::MemTable& table, QList<Column> columns, app::DateTimeText dateTimeText,
               QObject* parent = nullptr);

    void setEditable(bool editable) { m_editable = editable; }
    // Where a failure of an edit (the save after the post) is shown.
    void setErrorHandler(std::function<void(const QString&)> handler) { m_onError = std::move(handler); }
    // Rows whose flag is present and false are drawn struck out; an empty flag counts as not false.
    void setStrikeOutField(const QString& field) { m_strikeOutField = m_table.fieldIndex(field); }
    // Values shown through a picture combo, e.g. 0 "Günlük", 1 "Aylık"; nullText for an empty value.
    void setValueTexts(const QString& field, QMap<qint64, QString> texts, QString nullText = {});
    // Rows whose field holds `value` stand out: an error icon in the first column, error colour.
    void setAlertRows(const QString& field, const QSet<qint64>& values);
    // Every cell of a row shows this field's text as its tool tip.
    void setToolTipField(const QString& field) { m_toolTipField = m_table.fieldIndex(field); }

    const QList<Column>& columns() const { return m_columns; }
    int fieldOf(int column) const { return m_fieldIndexes.value(column, -1); }
    bool isStruckOut(int row) const;
    bool isAlert(int row) const;
    // A red that reads on the palette's colour of that role, light or dark; the job dialog's
    // error texts use it on the window colour.
    static QColor alertColor(const QPalette& palette, QPalette::ColorRole background = QPalette::Base);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

protected:
    store::MemTable& table() const { return m_table; }
    const app::DateTimeText& dateTimeText() const { return m_dateTimeText; }

private:
    QString displayText(int row, int field) const;

    store::MemTable& m_table;
    QList<Column> m_columns;
    QList<int> m_fieldIndexes;
    app::DateTimeText m_dateTimeText;
    bool m_editable = false;
    int m_strikeOutField = -1;
    QHash<int, QMap<qint64, QString>> m_valueTexts;
    QHash<int, QString> m_nullTexts;
    int m_alertField = -1;
    QSet<qint64> m_alertValues;
    int m_toolTipField = -1;
    std::function<void(const QString&)> m_onError;
};

} // namespace varnelo::ui
