// Our stand-in for the data link dialog: pick a kind of database, fill its fields, test the
// connection; OK gives the string (password included), Cancel the current one unchanged.
#pragma once

#include <functional>
#include <QDialog>
#include <QHash>

namespace varnelo::reportdb {
class ConnectionString;
}

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace varnelo::ui {

class ConnectionDialog : public QDialog {
    Q_OBJECT
public:
    enum Kind { SqliteFile, PostgreSql, SqlServer, Odbc, Raw };

    explicit ConnectionDialog(const QString& current, QWidget* parent = nullptr);

    // Shows the dialog modally; the answer for the database choice.
    static QString ask(const QString& current, QWidget* parent);

    QString connectionString() const;
    Kind kind() const;
    void setKind(Kind kind);
    QLineEdit* edit(const QString& objectName) const; // "file", "host", "port", "database", ...
    QPushButton* testButton() const { return m_test; }

    // Runs the connection test and reports through showResult (a message box unless replaced).
    void testConnection();
    std::function<void(bool ok, const QString& message)> showResult;

    static QString quoteValue(const QString& value);

private:
    // An editor of a page and the keys the connection layer reads it from: within a group the
    // first key present wins; the next group is read only when that one is missing or empty.
    // The very first key is the one a new pair is written with.
    struct Key {
        QString editor;
        QList<QList<QString>> names;
    };
    static QList<Key> keysOf(Kind kind);
    // The pair the connection layer takes the editor's value from, or -1.
    static qsizetype pairOf(const reportdb::ConnectionString& cs, const Key& key);

    void load(const QString& current);
    QString changedString() const;
    QString freshString() const;

    // What the dialog opened on: OK without a change gives it back byte for byte, and a change
    // edits only the pairs behind the changed editors, keeping those no editor shows.
    QString m_original;
    Kind m_loadedKind = SqliteFile;
    QHash<QString, QString> m_loaded;

    QComboBox* m_kind;
    QStackedWidget* m_pages;
    QPushButton* m_test;
};

} // namespace varnelo::ui
