// varneloctl where as a process, for each folder rule: what it prints, and that it makes nothing.
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace Qt::StringLiterals;
using varnelo::test::TempDir;

namespace {

struct CtlRun {
    int exitCode;
    QString out;
    QString err;
};

// The program copied into exeDir: the portable rule looks beside the executable.
CtlRun where(const QString& exeDir, const QStringList& arguments, const TempDir& homes) {
    const QString program = exeDir + u"/varneloctl"_s;
    if (!QFileInfo::exists(program)) {
        EXPECT_TRUE(QFile::copy(QStringLiteral(VARNELOCTL), program));
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_CONFIG_HOME"_s, homes.file(u"config"_s));
    env.insert(u"XDG_DATA_HOME"_s, homes.file(u"data"_s));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, QStringList{u"where"_s} + arguments);
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
}

TEST(Where, EachRuleAndItsReason) {
    TempDir exe;
    TempDir homes;
    TempDir chosen;

    const CtlRun xdg = where(exe.path(), {}, homes);
    EXPECT_EQ(xdg.exitCode, 0) << xdg.err.toStdString();
    EXPECT_EQ(xdg.out, u"Ayarlar: %1/config/varnelo/Varnelo.ini\nVeriler: %1/data/varnelo\n(XDG)\n"_s.arg(
                           homes.path()));
    EXPECT_TRUE(entries(homes.path()).isEmpty()) << entries(homes.path()).join(u' ').toStdString();

    exe.write(u"Varnelo.ini"_s, "[MailSettings]\n");
    const CtlRun portable = where(exe.path(), {}, homes);
    EXPECT_EQ(portable.exitCode, 0) << portable.err.toStdString();
    EXPECT_EQ(
        portable.out,
        u"Ayarlar: %1/Varnelo.ini\nVeriler: %1\n(taşınabilir: Varnelo.ini yürütülebilir dosyanın yanında)\n"_s
            .arg(exe.path()));

    const CtlRun option = where(exe.path(), {u"--dir"_s, chosen.path(), u"--json"_s}, homes);
    EXPECT_EQ(option.exitCode, 0) << option.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(option.out.toUtf8()).object(),
              (QJsonObject{{u"settings"_s, chosen.file(u"Varnelo.ini"_s)},
                           {u"data"_s, chosen.path()},
                           {u"rule"_s, u"dir"_s},
                           {u"reason"_s, u"--dir"_s}}));

    EXPECT_TRUE(entries(homes.path()).isEmpty());
    EXPECT_TRUE(entries(chosen.path()).isEmpty());
    EXPECT_EQ(entries(exe.path()), (QStringList{u"Varnelo.ini"_s, u"varneloctl"_s}));
}

TEST(Where, MissingFolderFailsAndStrayArgumentIsUsage) {
    TempDir exe;
    TempDir homes;
    const QString missing = homes.file(u"nowhere"_s);
    const CtlRun gone = where(exe.path(), {u"--dir"_s, missing}, homes);
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_TRUE(gone.out.isEmpty());
    EXPECT_EQ(gone.err, u"The folder %1 does not exist.\n"_s.arg(missing));

    const CtlRun stray = where(exe.path(), {u"extra"_s}, homes);
    EXPECT_EQ(stray.exitCode, 2);
    EXPECT_TRUE(stray.err.contains(u"\nusage: varneloctl where"_s)) << stray.err.toStdString();
}

// The other commands follow the same rules: over XDG, a write makes the folders and lands there.
TEST(Where, CommandsUseTheXdgFolders) {
    TempDir exe;
    TempDir homes;
    const QString jobs = exe.file(u"jobs.json"_s);
    exe.write(u"jobs.json"_s, R"([{"TANIM": "Gece", "ALICILAR": "ops@example.com"}])");
    where(exe.path(), {}, homes); // puts the program in place
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_CONFIG_HOME"_s, homes.file(u"config"_s));
    env.insert(u"XDG_DATA_HOME"_s, homes.file(u"data"_s));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(exe.file(u"varneloctl"_s), {u"jobs"_s, u"import"_s, jobs});
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_TRUE(QFileInfo::exists(homes.file(u"data/varnelo/DB.dat"_s)));
    EXPECT_EQ(entries(exe.path()), (QStringList{u"jobs.json"_s, u"varneloctl"_s}));
}

} // namespace
