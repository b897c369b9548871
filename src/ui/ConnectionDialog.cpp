#include "ui/ConnectionDialog.h"

#include "common/Error.h"
#include "reportdb/ConnectionString.h"
#include "reportdb/ReportDatabase.h"

#include <algorithm>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

namespace {

QLineEdit* named(const QString& name, bool password = false) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    if (password) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

bool sameKey(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

ConnectionDialog::ConnectionDialog(const QString& current, QWidget* parent) : QDialog(parent) {
    setWindowTitle(u"Veritabanı Seç"_s);

    m_kind = new QComboBox;
    m_kind->addItems(
        {u"SQLite dosyası"_s, u"PostgreSQL"_s, u"SQL Server"_s, u"Diğer ODBC"_s, u"Bağlantı metni"_s});
    m_pages = new QStackedWidget;

    auto* sqlite = new QWidget;
    auto* sqliteForm = new QFormLayout(sqlite);
    auto* fileRow = new QHBoxLayout;
    QLineEdit* file = named(u"file"_s);
    auto* browse = new QToolButton;
    browse->setText(u"..."_s);
    connect(browse, &QToolButton::clicked, this, [this, file] {
        const QString path =
            QFileDialog::getOpenFileName(this, u"Veritabanı Dosyası Seç"_s, file->text(),
                                         u"SQLite (*.db *.sqlite *.sqlite3);;Tüm dosyalar (*)"_s);
        if (!path.isEmpty()) file->setText(path);
    });
    fileRow->addWidget(file, 1);
    fileRow->addWidget(browse);
    sqliteForm->addRow(u"Dosya :"_s, fileRow);
    m_pages->addWidget(sqlite);

    auto serverPage = [](const QString& prefix, bool withPort) {
        auto* page = new QWidget;
        auto* form = new QFormLayout(page);
        form->addRow(u"Sunucu :"_s, named(prefix + u"host"_s));
        if (withPort) form->addRow(u"Port :"_s, named(prefix + u"port"_s));
        form->addRow(u"Veritabanı :"_s, named(prefix + u"database"_s));
        form->addRow(u"Kullanıcı :"_s, named(prefix + u"user"_s));
        form->addRow(u"Parola :"_s, named(prefix + u"password"_s, true));
        return page;
    };
    m_pages->addWidget(serverPage(u"pg-"_s, true));
    m_pages->addWidget(serverPage(u"mssql-"_s, false));

    auto* odbc = new QWidget;
    auto* odbcForm = new QFormLayout(odbc);
    odbcForm->addRow(u"ODBC (DSN=... / Driver=...) :"_s, named(u"odbc"_s));
    m_pages->addWidget(odbc);
    auto* raw = new QWidget;
    auto* rawForm = new QFormLayout(raw);
    rawForm->addRow(u"Bağlantı metni :"_s, named(u"raw"_s));
    m_pages->addWidget(raw);
    connect(m_kind, &QComboBox::currentIndexChanged, m_pages, &QStackedWidget::setCurrentIndex);

    m_test = new QPushButton(u"Bağlantıyı Sına"_s);
    connect(m_test, &QPushButton::clicked, this, &ConnectionDialog::testConnection);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(u"Tamam"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"İptal"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    top->addRow(u"Tür :"_s, m_kind);
    layout->addLayout(top);
    layout->addWidget(m_pages);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_test);
    bottom->addStretch();
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    showResult = [this](bool ok, const QString& message) {
        if (ok)
            QMessageBox::information(this, windowTitle(), message);
        else
            QMessageBox::critical(this, windowTitle(), message);
    };
    load(current);
}

QString ConnectionDialog::ask(const QString& current, QWidget* parent) {
    ConnectionDialog dialog(current, parent);
    return dialog.exec() == QDialog::Accepted ? dialog.connectionString() : current;
}

QLineEdit* ConnectionDialog::edit(const QString& objectName) const {
    return findChild<QLineEdit*>(objectName);
}

ConnectionDialog::Kind ConnectionDialog::kind() const {
    return static_cast<Kind>(m_kind->currentIndex());
}

void ConnectionDialog::setKind(Kind kind) {
    m_kind->setCurrentIndex(kind);
}

QString ConnectionDialog::quoteValue(const QString& value) {
    // A leading brace or quote would be read as an opening one.
    if (!value.contains(u';') && !value.contains(u'"') && !value.contains(u'\'') && !value.startsWith(u'{') &&
        value.trimmed() == value)
        return value;
    QString quoted = value;
    quoted.replace(u"\""_s, u"\"\""_s);
    return u'"' + quoted + u'"';
}

QList<ConnectionDialog::Key> ConnectionDialog::keysOf(Kind kind) {
    switch (kind) {
    case SqliteFile:
        return {{u"file"_s, {{u"Data Source"_s, u"DataSource"_s}, {u"Database"_s}}}};
    case PostgreSql:
        return {{u"pg-host"_s, {{u"Host"_s, u"Server"_s, u"Data Source"_s}}},
                {u"pg-port"_s, {{u"Port"_s}}},
                {u"pg-database"_s, {{u"Database"_s, u"Initial Catalog"_s}}},
                {u"pg-user"_s, {{u"User ID"_s, u"UID"_s, u"Username"_s, u"User"_s}}},
                {u"pg-password"_s, {{u"Password"_s, u"PWD"_s}}}};
    case SqlServer:
        return {{u"mssql-host"_s, {{u"Data Source"_s, u"DataSource"_s}}},
                {u"mssql-database"_s, {{u"Initial Catalog"_s, u"Database"_s}}},
                {u"mssql-user"_s, {{u"User ID"_s, u"UID"_s}}},
                {u"mssql-password"_s, {{u"Password"_s, u"PWD"_s}}}};
    case Odbc:
        return {{u"odbc"_s, {}}};
    case Raw:
        return {{u"raw"_s, {}}};
    }
    return {};
}

qsizetype ConnectionDialog::pairOf(const reportdb::ConnectionString& cs, const Key& key) {
    const QList<reportdb::ConnectionString::Pair>& pairs = cs.pairs();
    qsizetype empty = -1;
    for (const QList<QString>& group : key.names) {
        qsizetype found = -1;
        for (qsizetype n = 0; n < group.size() && found < 0; ++n)
            for (qsizetype i = 0; i < pairs.size() && found < 0; ++i)
                if (sameKey(pairs.at(i).key, group.at(n))) found = i;
        if (found < 0) continue;
        if (!pairs.at(found).value.isEmpty()) return found;
        if (empty < 0) empty = found;
    }
    return empty;
}

QString ConnectionDialog::connectionString() const {
    bool changed = kind() != m_loadedKind;
    for (const Key& key : keysOf(kind()))
        changed = changed || edit(key.editor)->text() != m_loaded.value(key.editor);
    if (!changed) return m_original;
    if (kind() == m_loadedKind && kind() != Odbc && kind() != Raw && !m_original.trimmed().isEmpty())
        return changedString();
    return freshString();
}

namespace {

bool looksLikeSqliteFile(const QString& path) {
    return path.endsWith(u".db"_s, Qt::CaseInsensitive) || path.endsWith(u".sqlite"_s, Qt::CaseInsensitive) ||
           path.endsWith(u".sqlite3"_s, Qt::CaseInsensitive);
}

} // namespace

// Splices the changed values into the text it opened on, so every other byte (letter case,
// quotes, spaces, keys no editor shows) stays as the operator wrote it.
QString ConnectionDialog::changedString() const {
    const reportdb::ConnectionString cs = reportdb::ConnectionString::parse(m_original);
    struct Splice {
        qsizetype from, to;
        QString text;
    };
    QList<Splice> splices;
    QStringList added;
    for (const Key& key : keysOf(kind())) {
        const QString text = edit(key.editor)->text();
        if (text == m_loaded.value(key.editor)) continue;
        const qsizetype at = pairOf(cs, key);
        if (at < 0) {
            if (!text.isEmpty()) added << key.names.first().first() + u'=' + quoteValue(text);
            continue;
        }
        const reportdb::ConnectionString::Pair& pair = cs.pairs().at(at);
        if (!text.isEmpty())
            splices.append({pair.valueFrom, pair.valueTo, quoteValue(text)});
        else if (pair.to < m_original.size())
            splices.append({pair.from, pair.to + 1, QString()});
        else
            splices.append({std::max<qsizetype>(pair.from - 1, 0), pair.to, QString()});
    }
    std::sort(splices.begin(), splices.end(),
              [](const Splice& a, const Splice& b) { return a.from > b.from; });
    QString result = m_original;
    for (const Splice& s : splices)
        result.replace(s.from, s.to - s.from, s.text);
    for (const QString& pair : added) {
        if (!result.trimmed().isEmpty() && !result.trimmed().endsWith(u';')) result += u';';
        result += pair;
    }
    // Without a provider only the file's ending says SQLite; a renamed file must not lose that.
    if (kind() == SqliteFile && !cs.has(u"Provider") && !looksLikeSqliteFile(edit(u"file"_s)->text()))
        result.prepend(u"Provider=SQLite;"_s);
    return result;
}

QString ConnectionDialog::freshString() const {
    auto v = [this](const QString& name) { return edit(name)->text(); };
    auto pairs = [](std::initializer_list<std::pair<QString, QString>> list) {
        QStringList parts;
        for (const auto& [key, value] : list)
            if (!value.isEmpty()) parts << key + u'=' + quoteValue(value);
        return parts.join(u';');
    };
    switch (kind()) {
    case SqliteFile:
        return pairs({{u"Provider"_s, u"SQLite"_s}, {u"Data Source"_s, v(u"file"_s)}});
    case PostgreSql:
        return pairs({{u"Provider"_s, u"PostgreSQL"_s},
                      {u"Host"_s, v(u"pg-host"_s)},
                      {u"Port"_s, v(u"pg-port"_s)},
                      {u"Database"_s, v(u"pg-database"_s)},
                      {u"User ID"_s, v(u"pg-user"_s)},
                      {u"Password"_s, v(u"pg-password"_s)}});
    case SqlServer:
        return pairs({{u"Provider"_s, u"SQLOLEDB.1"_s},
                      {u"Data Source"_s, v(u"mssql-host"_s)},
                      {u"Initial Catalog"_s, v(u"mssql-database"_s)},
                      {u"User ID"_s, v(u"mssql-user"_s)},
                      {u"Password"_s, v(u"mssql-password"_s)}});
    case Odbc:
        return v(u"odbc"_s);
    case Raw:
        return v(u"raw"_s);
    }
    return QString();
}

// Which page a string opens on follows the connection layer's own choice of driver.
void ConnectionDialog::load(const QString& current) {
    const reportdb::ConnectionString cs = reportdb::ConnectionString::parse(current);
    const QString provider = cs.value(u"Provider");
    const QString source = cs.valueOf({u"Data Source", u"DataSource"});
    const bool sqliteFile = looksLikeSqliteFile(source);
    Kind kind = Raw;
    if (current.trimmed().isEmpty())
        kind = SqliteFile;
    else if (cs.has(u"Driver") || cs.has(u"DSN"))
        kind = Odbc;
    else if (sameKey(provider, u"SQLite") || (provider.isEmpty() && sqliteFile))
        kind = SqliteFile;
    else if (sameKey(provider, u"PostgreSQL") || sameKey(provider, u"PostgreSQL OLE DB Provider") ||
             sameKey(provider, u"PGNP"))
        kind = PostgreSql;
    else if (sameKey(provider, u"SQLOLEDB") || provider.startsWith(u"SQLOLEDB."_s, Qt::CaseInsensitive) ||
             provider.startsWith(u"MSOLEDBSQL"_s, Qt::CaseInsensitive) ||
             provider.startsWith(u"SQLNCLI"_s, Qt::CaseInsensitive))
        kind = SqlServer;

    edit(u"raw"_s)->setText(current);
    if (kind == Odbc) edit(u"odbc"_s)->setText(current);
    if (kind != Odbc && kind != Raw)
        for (const Key& key : keysOf(kind))
            if (const qsizetype at = pairOf(cs, key); at >= 0)
                edit(key.editor)->setText(cs.pairs().at(at).value);
    setKind(kind);
    m_original = current;
    m_loadedKind = kind;
    for (QLineEdit* e : findChildren<QLineEdit*>())
        if (!e->objectName().isEmpty()) m_loaded.insert(e->objectName(), e->text());
}

void ConnectionDialog::testConnection() {
    try {
        reportdb::ReportDatabase db(connectionString());
        db.database();
        showResult(true, u"Bağlantı başarılı."_s);
    } catch (const Error& e) {
        showResult(false, e.message());
    }
}

} // namespace varnelo::ui
