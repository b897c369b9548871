#include "ui/TableModel.h"

#include "common/Error.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QStyle>

using namespace Qt::StringLiterals;
using varnelo::store::FieldType;

namespace varnelo::ui {

TableModel::TableModel(store::MemTable& table, QList<Column> columns, app::DateTimeText dateTimeText,
                       QObject* parent)
    : QAbstractTableModel(parent), m_table(table), m_columns(std::move(columns)),
      m_dateTimeText(std::move(dateTimeText)) {
    for (const Column& c : m_columns)
        m_fieldIndexes << m_table.fieldIndex(c.field);
    connect(&m_table, &store::MemTable::reset, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(&m_table, &store::MemTable::rowInserted, this, [this](int row) {
        beginInsertRows({}, row, row);
        endInsertRows();
    });
    connect(&m_table, &store::MemTable::rowRemoved, this, [this](int row) {
        beginRemoveRows({}, row, row);
        endRemoveRows();
    });
    connect(&m_table, &store::MemTable::rowChanged, this,
            [this](int row) { emit dataChanged(index(row, 0), index(row, columnCount() - 1)); });
}

void TableModel::setValueTexts(const QString& field, QMap<qint64, QString> texts, QString nullText) {
    const int index = m_table.fieldIndex(field);
    m_valueTexts.insert(index, std::move(texts));
    if (!nullText.isEmpty()) m_nullTexts.insert(index, std::move(nullText));
}

void TableModel::setAlertRows(const QString& field, const QSet<qint64>& values) {
    m_alertField = m_table.fieldIndex(field);
    m_alertValues = values;
}

bool TableModel::isAlert(int row) const {
    if (m_alertField < 0 || m_table.isNullAt(row, m_alertField)) return false;
    return m_alertValues.contains(m_table.valueAt(row, m_alertField).toLongLong());
}

QColor TableModel::alertColor(const QPalette& palette, QPalette::ColorRole background) {
    return palette.color(background).lightness() < 128 ? QColor(255, 120, 120) : QColor(190, 0, 0);
}

int TableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_table.isOpen() ? 0 : m_table.recordCount();
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns.size();
}

bool TableModel::isStruckOut(int row) const {
    if (m_strikeOutField < 0 || m_table.isNullAt(row, m_strikeOutField)) return false;
    return !m_table.valueAt(row, m_strikeOutField).toBool();
}

QString TableModel::displayText(int row, int field) const {
    const QVariant value = m_table.valueAt(row, field);
    if (!value.isValid()) return m_nullTexts.value(field);
    if (auto texts = m_valueTexts.constFind(field); texts != m_valueTexts.constEnd())
        return texts->value(value.toLongLong(), value.toString());
    switch (static_cast<FieldType>(m_table.fields().at(field).type)) {
    case FieldType::Date:
        return m_dateTimeText.formatDate(value.toDate());
    case FieldType::Time: // the grid's narrow columns show hours and minutes
        return value.toTime().toString(u"HH:mm"_s);
    case FieldType::DateTime:
        return m_dateTimeText.format(value.toDateTime());
    case FieldType::Boolean:
        return QString();
    default:
        return value.toString();
    }
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int field = fieldOf(index.column());
    if (field < 0) return {};
    const bool flag = m_table.fields().at(field).type == qint16(FieldType::Boolean);
    switch (role) {
    case Qt::DisplayRole:
        return displayText(index.row(), field);
    case Qt::EditRole: {
        const QVariant v = m_table.valueAt(index.row(), field);
        return v.typeId() == QMetaType::QDateTime ? QVariant(displayText(index.row(), field)) : v;
    }
    case SortRole:
        if (m_valueTexts.contains(field)) return displayText(index.row(), field);
        return m_table.valueAt(index.row(), field);
    case Qt::CheckStateRole:
        if (!flag) return {};
        return m_table.valueAt(index.row(), field).toBool() ? Qt::Checked : Qt::Unchecked;
    case Qt::FontRole:
        if (isStruckOut(index.row())) {
            QFont font;
            font.setStrikeOut(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        if (isAlert(index.row())) return alertColor(QApplication::palette());
        return {};
    case Qt::DecorationRole:
        if (index.column() == 0 && isAlert(index.row()))
            return QIcon::fromTheme(u"dialog-error"_s,
                                    QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical));
        return {};
    case Qt::ToolTipRole: {
        if (m_toolTipField < 0) return {};
        const QString tip = m_table.valueAt(index.row(), m_toolTipField).toString();
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    default:
        return {};
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= m_columns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    const Column& column = m_columns.at(section);
    if (!column.caption.isEmpty()) return column.caption;
    const int field = fieldOf(section);
    return field < 0 ? column.field : m_table.fields().at(field).displayName();
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (m_editable && index.isValid() && index.column() < m_columns.size() &&
        !m_columns.at(index.column()).readOnly)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!(flags(index) & Qt::ItemIsEditable) || role != Qt::EditRole) return false;
    const int field = fieldOf(index.column());
    if (field < 0) return false;
    QVariant stored = value;
    if (m_table.fields().at(field).type == qint16(FieldType::DateTime) &&
        value.typeId() == QMetaType::QString) {
        const auto parsed = m_dateTimeText.parseLenient(value.toString());
        if (!parsed) return false;
        stored = *parsed;
    }
    // The post saves the table (its after-post handler); a failed save reaches the caller.
    try {
        m_table.setValueAt(index.row(), field, stored);
    } catch (const Error& e) {
        if (m_onError) m_onError(e.message());
    }
    return true;
}

} // namespace varnelo::ui
