// varneloctl smtp-test as a process against aiosmtpd: one line a step, exit 0 only when no step
// failed.
#include "mailing/MailTestSupport.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

using namespace Qt::StringLiterals;
using namespace varnelo::test;

namespace {

struct CtlRun {
    int exitCode;
    QStringList lines;
    QByteArray out;
    QString err;
};

class SmtpTestCommandTest : public ::testing::Test {
protected:
    void writeSettings(const QByteArray& mailSettings) {
        dir.write(u"Varnelo.ini"_s, "[MailSettings]\nHost=127.0.0.1\n" + mailSettings);
    }
    CtlRun smtpTest(const QStringList& extra = {}) {
        QProcess process;
        process.start(QStringLiteral(VARNELOCTL),
                      QStringList{u"smtp-test"_s, u"--dir"_s, dir.path()} + extra);
        process.waitForFinished(60000);
        const QByteArray out = process.readAllStandardOutput();
        return {process.exitCode(), QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts), out,
                QString::fromUtf8(process.readAllStandardError())};
    }

    TempDir dir;
};

TEST_F(SmtpTestCommandTest, PrintsOneLinePerStepAndPassesWithoutSignIn) {
    ServerProcess server(u"aiosmtpd_server.py"_s, {u"--mode"_s, u"plain"_s});
    writeSettings("Port=" + QByteArray::number(server.port()) + '\n');
    const CtlRun r = smtpTest();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(r.lines.size(), 4) << r.out.constData();
    EXPECT_TRUE(r.lines[0].startsWith(u"Bağlantı: tamam — 220 aiosmtpd.test"_s)) << r.out.constData();
    EXPECT_EQ(r.lines[1], u"TLS: atlandı — TLS kapalı"_s);
    EXPECT_EQ(r.lines[2], u"Oturum açma: atlandı — Kullanıcı adı yok"_s);
    EXPECT_TRUE(r.lines[3].startsWith(u"Çıkış: tamam — 221"_s)) << r.out.constData();

    const CtlRun json = smtpTest({u"--json"_s});
    EXPECT_EQ(json.exitCode, 0);
    const QJsonArray steps = QJsonDocument::fromJson(json.out).object().value(u"steps"_s).toArray();
    ASSERT_EQ(steps.size(), 4) << json.out.constData();
    EXPECT_EQ(steps[2].toObject(), (QJsonObject{{u"step"_s, u"Oturum açma"_s},
                                                {u"state"_s, u"atlandı"_s},
                                                {u"text"_s, u"Kullanıcı adı yok"_s}}));
}

TEST_F(SmtpTestCommandTest, FailuresExitOne) {
    ServerProcess server(u"aiosmtpd_server.py"_s, {u"--mode"_s, u"plain"_s, u"--auth"_s, u"ali:doğru"_s});
    writeSettings("Port=" + QByteArray::number(server.port()) + "\nUser=ali\nPass=yanlış\n");
    CtlRun r = smtpTest();
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.lines.size(), 4) << r.out.constData();
    EXPECT_EQ(r.lines[2], u"Oturum açma: başarısız — 535 5.7.8 Authentication credentials invalid"_s);
    EXPECT_EQ(r.lines[3], u"Çıkış: atlandı — Önceki adım başarısız oldu"_s);

    QTcpServer probe; // a port that was free a moment ago
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    writeSettings("Port=" + QByteArray::number(probe.serverPort()) + '\n');
    probe.close();
    r = smtpTest();
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.lines.size(), 4) << r.out.constData();
    EXPECT_TRUE(r.lines[0].startsWith(u"Bağlantı: başarısız — Socket Error # 10061"_s)) << r.out.constData();

    // A port that is no number stops before any step.
    writeSettings("Port=2x5\n");
    r = smtpTest();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    EXPECT_TRUE(r.err.contains(u"SMTP Port: '2x5' is not a valid integer value"_s)) << r.err.toStdString();
}

TEST_F(SmtpTestCommandTest, HelpAndUsage) {
    const CtlRun help = smtpTest({u"--help"_s});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("usage: varneloctl smtp-test [--json]\n")) << help.out.constData();
    EXPECT_TRUE(help.out.contains("--dir DIR"));

    const CtlRun extra = smtpTest({u"surplus"_s});
    EXPECT_EQ(extra.exitCode, 2);
    EXPECT_TRUE(extra.err.contains(u"usage: varneloctl smtp-test"_s)) << extra.err.toStdString();
}

} // namespace
