// Exports into a file system without room: the reason in the message, and neither a cut file nor
// a temporary file left behind, so that no cut PDF or workbook is ever mailed.
#include "common/Error.h"
#include "report/ExportTestUtil.h"
#include "report/export/HtmlExport.h"
#include "report/export/PdfExport.h"
#include "report/export/XlsExport.h"
#include "support/ErrorOf.h"
#include "support/SmallFileSystem.h"

#include <functional>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

// A picture beside the title: the HTML export writes PNGs before its document.
const QString kPicture =
    uR"(<TfrxShapeView Name="SH" Left="560" Top="0" Width="100" Height="50" Shape="skEllipse" Fill.BackColor="255"/>)"_s;

class FullDiskExportTest : public test::ExportTest {};

using varnelo::test::errorOf;

// Room for half of the export (a write cut short in the middle), then none at all.
TEST_F(FullDiskExportTest, ExportWithoutRoomLeavesNothing) {
    ReportRun r = run(test::exportTemplate(kPicture));
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    struct Format {
        QString extension;
        QString message; // a pattern; PATH is the file system's folder
        std::function<QStringList(const QString&)> write;
    };
    const Format formats[] = {
        {u"pdf"_s, uR"(Cannot write file "PATH/Sales\.pdf"\. No space left on device)"_s,
         [&](const QString& path) {
             exportPdf(r.prepared, path);
             return QStringList{path};
         }},
        {u"xls"_s, uR"(Cannot create file "PATH/Sales\.xls"\. No space left on device)"_s,
         [&](const QString& path) {
             exportXls(r.prepared, path, r.format);
             return QStringList{path};
         }},
        {u"html"_s, uR"re(Cannot create file "PATH/Sales\.(html|img\d+\.png)"\. No space left on device)re"_s,
         [&](const QString& path) { return exportHtml(r.prepared, path); }},
    };
    for (const Format& f : formats) {
        test::SmallFileSystem fs(1024);
        if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
        const QString path = fs.file(u"Sales."_s + f.extension);
        const QRegularExpression message(QRegularExpression::anchoredPattern(
            QString(f.message).replace(u"PATH"_s, QRegularExpression::escape(fs.path()))));

        // With room the export is written; its size sets the room of the failing ones.
        const QStringList files = f.write(path);
        ASSERT_EQ(files.first(), path);
        qint64 size = 0;
        for (const QString& file : files) {
            size += QFileInfo(file).size();
            ASSERT_TRUE(QFile::remove(file));
        }
        ASSERT_GE(size, 8 * 1024) << f.extension.toStdString(); // half of it is a page at least
        const qint64 free = fs.fill();
        fs.unfill();

        for (const qint64 room : {size / 2, qint64(0)}) {
            ASSERT_TRUE(fs.write(test::SmallFileSystem::kFiller, QByteArray(free - room, 'f')));
            const QString error = errorOf([&] { f.write(path); });
            EXPECT_TRUE(message.match(error).hasMatch()) << error.toStdString();
            EXPECT_EQ(fs.entries(), QStringList{test::SmallFileSystem::kFiller})
                << f.extension.toStdString() << " with room for " << room;
            fs.unfill();
        }
    }
}

// Through the mail's run: the message goes to the run's errors and no file is given, under the
// template's name or under a fresh "fr" name.
TEST_F(FullDiskExportTest, RunPdfWithoutRoomGivesNothing) {
    test::SmallFileSystem fs;
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    ReportRun named = run(test::exportTemplate());
    ReportRun unnamed = runReport(dir.file(u"missing.fr3"_s), database);
    ASSERT_GT(fs.fill(), 0);
    for (ReportRun* r : {&named, &unnamed}) {
        EXPECT_FALSE(exportRunPdf(*r, fs.path()));
        ASSERT_EQ(r->errors.size(), 1);
        EXPECT_TRUE(r->errors[0].startsWith(u"Cannot write file \""_s + fs.path() + u'/'))
            << r->errors[0].toStdString();
        EXPECT_TRUE(r->errors[0].endsWith(u"\". No space left on device"_s)) << r->errors[0].toStdString();
        EXPECT_EQ(fs.entries(), QStringList{test::SmallFileSystem::kFiller});
    }
    EXPECT_TRUE(named.errors[0].contains(u"/Sales.pdf\""_s)) << named.errors[0].toStdString();
}

} // namespace
