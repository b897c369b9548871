// varneloctl settings as a process: values checked, secrets never in clear and read back by the
// program as it reads them, and every other byte of the file kept.
#include "app/Shell.h"
#include "cli/CtlProcess.h"
#include "cli/SettingKeys.h"
#include "cli/StreamPrompter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::test;

namespace {

class SettingsCommandTest : public ::testing::Test {
protected:
    // The key file lives in the test's folder, as XDG_CONFIG_HOME puts it.
    Result settings(const QStringList& arguments, const QByteArray& input = {}) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, dir.file(u"config"_s));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VARNELOCTL),
                      QStringList{u"settings"_s} + arguments + QStringList{u"--dir"_s, dir.path()});
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }
    // What the window and the scheduler read.
    QString programReads(const QString& section, const QString& key) const {
        cli::StreamPrompter prompter(m_err);
        const app::Shell shell(app::Folders::single(dir.appDir()), prompter,
                               app::Shell::Options{.keyPath = dir.file(u"config/varnelo/secret.key"_s),
                                                   .clock = nullptr,
                                                   .dateTimeText = std::nullopt});
        return shell.readSetting(section, key);
    }

    TempDir dir;

private:
    mutable QString m_errText;
    mutable QTextStream m_err{&m_errText};
};

constexpr char kFile[] = "\xEF\xBB\xBF; Varnelo ayarlar\xC4\xB1\r\n"
                         "[MailSettings]\r\n"
                         "Host = eski.firma.com.tr\r\n"
                         "; 587: STARTTLS\r\n"
                         "Port=25\r\n"
                         "\r\n"
                         "[Arayuz]\r\n"
                         "RaporKlasoru=/srv/raporlar\r\n";

TEST_F(SettingsCommandTest, SetGetAndUnsetKeepEveryOtherByteAndSecretsProtected) {
    dir.write(u"Varnelo.ini"_s, kFile);
    QByteArray expected = kFile;

    Result r = settings({u"set"_s, u"mailsettings.host"_s, u"smtp.firma.com.tr"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    expected.replace("Host = eski.firma.com.tr", "Host=smtp.firma.com.tr");
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), expected);
    EXPECT_EQ(settings({u"get"_s, u"MailSettings.Host"_s}).out, "smtp.firma.com.tr\n");

    // Secrets come on standard input, a line end and all, and never reach the file in clear.
    const QString password = u"şifre; \"tırnaklı\" = 1"_s;
    r = settings({u"set"_s, u"MailSettings.Pass"_s}, password.toUtf8() + "\r\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString connection =
        u"Provider=PostgreSQL;Host=db.firma;Database=satis;User ID=rapor;Password=Gizli;1"_s;
    r = settings({u"set"_s, u"DB.ConStr"_s}, connection.toUtf8());
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QByteArray file = dir.read(u"Varnelo.ini"_s);
    EXPECT_TRUE(file.contains("\r\nPass=enc1:")) << file.constData();
    EXPECT_TRUE(file.contains("\r\n[DB]\r\nConStr=enc1:")) << file.constData();
    EXPECT_FALSE(file.contains("Gizli") || file.contains(password.toUtf8()));
    EXPECT_EQ(programReads(u"MailSettings"_s, u"Pass"_s), password);
    EXPECT_EQ(programReads(u"DB"_s, u"ConStr"_s), connection);

    // A connection string without a password may be typed on the line.
    const QString sqlite = u"Provider=SQLite;Data Source=/srv/veri/satis.db"_s;
    ASSERT_EQ(settings({u"set"_s, u"DB.ConStr"_s, sqlite}).exitCode, 0);
    EXPECT_EQ(programReads(u"DB"_s, u"ConStr"_s), sqlite);

    // The listing says a secret is set; it never shows one.
    r = settings({u"list"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("MailSettings.Pass               set, protected\n")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("MailSettings.OAuthClientSecret  unset\n")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Reports.TimeLimitSeconds        (default: 600)\n")) << r.out.constData();
    EXPECT_FALSE(r.out.contains("Gizli") || r.out.contains(password.toUtf8()));
    EXPECT_EQ(settings({u"get"_s, u"MailSettings.Pass"_s}).out, "set, protected\n");
    const QByteArray json = settings({u"list"_s, u"--json"_s}).out;
    EXPECT_FALSE(json.contains("Gizli") || json.contains("enc1:")) << json.constData();

    // Unset takes the line out and nothing else.
    ASSERT_EQ(settings({u"set"_s, u"MailSettings.Port"_s, u"587"_s}).exitCode, 0);
    r = settings({u"unset"_s, u"MailSettings.Host"_s});
    EXPECT_EQ(r.out, "MailSettings.Host: removed\n");
    QByteArray after = dir.read(u"Varnelo.ini"_s);
    EXPECT_TRUE(after.startsWith(
        "\xEF\xBB\xBF; Varnelo ayarlar\xC4\xB1\r\n[MailSettings]\r\n; 587: STARTTLS\r\nPort=587\r\n"))
        << after.constData();
    EXPECT_TRUE(after.contains("\r\n\r\n[Arayuz]\r\nRaporKlasoru=/srv/raporlar\r\n"));
    EXPECT_EQ(settings({u"unset"_s, u"MailSettings.Host"_s}).out, "MailSettings.Host: was not set\n");
}

TEST_F(SettingsCommandTest, BadValuesAndSecretsOnTheLineAreRefusedAndChangeNothing) {
    dir.write(u"Varnelo.ini"_s, kFile);
    dir.write(u"not-a-ca.pem"_s, "-----BEGIN NOTHING-----\n");
    struct Case {
        QStringList arguments;
        QByteArray input;
        int exitCode;
        const char* message;
    };
    const QList<Case> cases{
        {{u"set"_s, u"MailSettings.Port"_s, u"0"_s},
         {},
         2,
         "MailSettings.Port takes a whole number from 1 to 65535"},
        {{u"set"_s, u"MailSettings.Port"_s, u"65536"_s}, {}, 2, "from 1 to 65535, not \"65536\""},
        {{u"set"_s, u"MailSettings.Port"_s, u"25x"_s}, {}, 2, "not \"25x\""},
        {{u"set"_s, u"MailSettings.SSL"_s, u"2"_s}, {}, 2, "MailSettings.SSL takes 0, 1"},
        {{u"set"_s, u"MailSettings.OAuthProvider"_s, u"yahoo"_s}, {}, 2, "microsoft, google, other"},
        {{u"set"_s, u"MailSettings.OAuthTokenUrl"_s, u"http://login.firma/token"_s}, {}, 2, "https://"},
        {{u"set"_s, u"MailSettings.OAuthMailbox"_s, u"rapor"_s}, {}, 2, "one mail address"},
        {{u"set"_s, u"MailSettings.Host"_s, u"smtp firma"_s}, {}, 2, "a host name"},
        {{u"set"_s, u"Reports.TimeLimitSeconds"_s, u"1.5"_s}, {}, 2, "Reports.TimeLimitSeconds takes"},
        {{u"set"_s, u"DB.ConStr"_s, u"Provider=OraOLEDB.Oracle;Data Source=x"_s},
         {},
         2,
         "SQLite, PostgreSQL or SQL Server"},
        {{u"set"_s, u"DB.ConStr"_s, u"Provider=SQLOLEDB;Data Source=db;Password=x"_s},
         {},
         2,
         "DB.ConStr is a secret"},
        {{u"set"_s, u"MailSettings.Pass"_s, u"açık"_s}, {}, 2, "MailSettings.Pass is a secret"},
        {{u"set"_s, u"MailSettings.Pass"_s}, {}, 1, "No value was given"},
        {{u"set"_s, u"MailSettings.Pass"_s}, "a\nb\n", 1, "one line"},
        {{u"set"_s, u"MailSettings.CaFile"_s, dir.file(u"none.pem"_s)}, {}, 2, "is no file"},
        {{u"set"_s, u"MailSettings.CaFile"_s, dir.file(u"not-a-ca.pem"_s)},
         {},
         2,
         "holds no PEM certificate"},
        {{u"set"_s, u"MailSettings.Hots"_s, u"x"_s}, {}, 2, "unknown setting \"MailSettings.Hots\""},
        {{u"set"_s, u"Port"_s, u"25"_s}, {}, 2, "unknown setting"},
        {{u"set"_s, u"LastEvents.{0c1d}"_s, u"x"_s}, {}, 2, "kept by the scheduler"},
        {{u"unset"_s, u"Scheduler.LastPass"_s}, {}, 2, "kept by the scheduler"},
        {{u"set"_s, u"MailSettings.Host"_s}, {}, 2, "missing VALUE"},
        {{u"frob"_s}, {}, 2, "unknown action 'frob'"},
    };
    for (const Case& c : cases) {
        const Result r = settings(c.arguments, c.input);
        const std::string what = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.message)) << what << ": " << r.err.constData();
        EXPECT_EQ(dir.read(u"Varnelo.ini"_s), QByteArray(kFile)) << what;
    }
    EXPECT_FALSE(dir.exists(u"config/varnelo/secret.key"_s));
}

TEST_F(SettingsCommandTest, ProtectSealsSecretsTypedInClear) {
    const QByteArray file =
        "[MailSettings]\nHost=smtp.firma\nPass=elle yazıldı\nOAuthClientSecret=\"s3cr3t\"\n"
        "OAuthRefreshToken=\n[DB]\nConStr=Provider=SQLite;Data Source=/srv/a.db\n";
    dir.write(u"Varnelo.ini"_s, file);
    EXPECT_TRUE(settings({u"list"_s}).out.contains("MailSettings.Pass               set, IN CLEAR"));
    const Result r = settings({u"protect"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(
        r.out,
        "MailSettings.Pass: protected\nMailSettings.OAuthClientSecret: protected\nDB.ConStr: protected\n");
    const QByteArray sealed = dir.read(u"Varnelo.ini"_s);
    EXPECT_FALSE(sealed.contains("elle") || sealed.contains("s3cr3t") || sealed.contains("a.db"))
        << sealed.constData();
    EXPECT_TRUE(sealed.startsWith("[MailSettings]\nHost=smtp.firma\nPass=enc1:"));
    EXPECT_TRUE(sealed.contains("\nOAuthRefreshToken=\n[DB]\nConStr=enc1:"));
    EXPECT_EQ(programReads(u"MailSettings"_s, u"Pass"_s), u"elle yazıldı"_s);
    EXPECT_EQ(programReads(u"MailSettings"_s, u"OAuthClientSecret"_s), u"s3cr3t"_s);
    EXPECT_EQ(programReads(u"DB"_s, u"ConStr"_s), u"Provider=SQLite;Data Source=/srv/a.db"_s);
    EXPECT_EQ(settings({u"protect"_s}).out, "No secret is in clear.\n");
}

// Several writers at once (the window, a timer, an operator): each key written arrives.
TEST_F(SettingsCommandTest, WritersAtOnceLoseNoKey) {
    const QStringList keys{u"Reports.TimeLimitSeconds"_s, u"Reports.MemoryLimitMB"_s, u"History.KeepDays"_s,
                           u"MailSettings.Port"_s, u"MailSettings.User"_s};
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < keys.size(); ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(VARNELOCTL),
                       {u"settings"_s, u"set"_s, keys[i], QString::number(100 + i), u"--dir"_s, dir.path()});
        processes.push_back(std::move(process));
    }
    QTextStream err(stderr);
    cli::StreamPrompter prompter(err);
    const app::Shell shell(app::Folders::single(dir.appDir()), prompter);
    for (int i = 0; i < 20; ++i)
        shell.writeSetting(u"LastEvents"_s, u"{job-%1}"_s.arg(i), u"2026-01-01 08:00"_s);
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().constData();
    }
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(shell.readSetting(keys[i].section(u'.', 0, 0), keys[i].section(u'.', 1)),
                  QString::number(100 + i))
            << keys[i].toStdString();
    EXPECT_EQ(shell.readSetting(u"LastEvents"_s, u"{job-19}"_s), u"2026-01-01 08:00"_s);
}

// The table's secrets are exactly the values the program keeps protected.
TEST(SettingKeys, SecretsAreTheProgramsProtectedKeys) {
    for (const cli::SettingKey& key : cli::settingKeys())
        EXPECT_EQ(key.secret, app::Shell::isProtectedSetting(key.section, key.perJob() ? u"x"_s : key.name))
            << key.id().toStdString();
}

} // namespace
