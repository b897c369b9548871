// Helpers for the engine and export tests: a sales table in SQLite or PostgreSQL, templates
// written from XML text, and the PDF tools of poppler and qpdf as independent readers.
#pragma once

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <vector>

namespace varnelo::test {

struct ToolResult {
    int exitCode = -1;
    QString out;
    QString err;
};

inline ToolResult runTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Page texts of a PDF as pdftotext -layout gives them (pages split at form feeds).
inline QStringList pdfPages(const QString& path) {
    QStringList pages =
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")})
            .out.split(QChar(u'\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

// The words of a PDF where pdftotext -bbox places them: points from the page's top-left corner.
struct PdfWord {
    int page = 0; // from 1
    double x = 0, y = 0;
    QString text;
};

inline std::vector<PdfWord> pdfWords(const QString& pdf) {
    const QString html =
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}).out;
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>)re"));
    std::vector<PdfWord> words;
    int page = 0;
    for (const QString& line : html.split(u'\n')) {
        if (line.contains(QStringLiteral("<page "))) ++page;
        if (const auto m = word.match(line); m.hasMatch())
            words.push_back({page, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3)});
    }
    return words;
}

inline int pdfPageCount(const QString& path) {
    const QString info = runTool(QStringLiteral("pdfinfo"), {path}).out;
    for (const QString& line : info.split(u'\n'))
        if (line.startsWith(QStringLiteral("Pages:"))) return line.mid(6).trimmed().toInt();
    return -1;
}

// Every font in the document embedded: pdffonts' "emb" column says yes on each row.
inline bool allFontsEmbedded(const QString& path, int* fontCount = nullptr) {
    const QStringList lines =
        runTool(QStringLiteral("pdffonts"), {path}).out.split(u'\n', Qt::SkipEmptyParts);
    int count = 0;
    bool all = true;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        ++count;
        // name type encoding emb sub uni object ID
        const QStringList cols = lines[i].split(u' ', Qt::SkipEmptyParts);
        all = all && cols.size() >= 6 && cols[cols.size() - 5] == QStringLiteral("yes");
    }
    if (fontCount) *fontCount = count;
    return all;
}

// 60 sales in three regions of 20: amount = id * 10.25.
inline void fillSales(QSqlDatabase db) {
    QSqlQuery q(db);
    q.exec(QStringLiteral(
        "CREATE TABLE sales(id INTEGER, region VARCHAR(40), customer VARCHAR(60), amount NUMERIC(12,2))"));
    q.exec(QStringLiteral("CREATE TABLE items(sale_id INTEGER, item VARCHAR(60), qty INTEGER)"));
    db.transaction();
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT INTO sales VALUES (?, ?, ?, ?)"));
    for (int i = 1; i <= 60; ++i) {
        ins.addBindValue(i);
        ins.addBindValue(QStringLiteral("Region %1").arg((i - 1) / 20 + 1));
        ins.addBindValue(QStringLiteral("Customer %1").arg(i, 3, 10, QChar(u'0')));
        ins.addBindValue(i * 10.25);
        ins.exec();
    }
    QSqlQuery items(db);
    items.prepare(QStringLiteral("INSERT INTO items VALUES (?, ?, ?)"));
    for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= i; ++k) {
            items.addBindValue(i);
            items.addBindValue(QStringLiteral("Item %1.%2").arg(i).arg(k));
            items.addBindValue(k * 2);
            items.exec();
        }
    db.commit();
}

// A SQLite file at path holding fillSales's rows; returns its connection string.
inline QString writeSalesDatabase(const QString& path) {
    const QString connection = QStringLiteral("sales-fill:") + path;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (db.open())
            fillSales(db);
        else
            ADD_FAILURE() << "cannot create " << path.toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return QStringLiteral("Data Source=") + path;
}

} // namespace varnelo::test
