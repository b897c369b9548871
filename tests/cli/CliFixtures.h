// What the varneloctl process tests share: a one-line report template and a real SMTP server.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace varnelo::test {

// A report of one memo holding `text`.
inline QByteArray oneLineTemplate(const QByteArray& text) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxReportTitle Name="Title" Top="0" Height="30" Width="718">
      <TfrxMemoView Name="T" Left="0" Top="0" Width="400" Height="20" Text=")" +
           text + R"("/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>
)";
}

// aiosmtpd writing each delivered message to outDir/msg-N.eml; `delay`: seconds each message
// waits for its reply once queued. port is 0 when it did not start.
struct MailServer {
    explicit MailServer(const QString& outDir, double delay = 0) {
        QStringList arguments{QStringLiteral(VARNELO_SOURCE_DIR "/tests/mailing/aiosmtpd_server.py"),
                              QStringLiteral("--mode"), QStringLiteral("plain"), QStringLiteral("--out"),
                              outDir};
        if (delay > 0) arguments << QStringLiteral("--delay") << QString::number(delay);
        process.start(QStringLiteral("/usr/bin/python3"), arguments);
        QByteArray line;
        while (!line.contains('\n') && process.waitForReadyRead(15000))
            line += process.readAllStandardOutput();
        port = line.startsWith("PORT ") ? line.mid(5).trimmed().toInt() : 0;
    }
    ~MailServer() {
        process.kill();
        process.waitForFinished(5000);
    }
    QProcess process;
    int port = 0;
};

} // namespace varnelo::test
