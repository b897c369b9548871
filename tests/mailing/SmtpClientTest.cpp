// The SMTP exchange against a scripted peer that records every line it receives.
#include "common/Error.h"
#include "mailing/MailTestSupport.h"
#include "mailing/SendMail.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace varnelo::mailing;
using varnelo::store::DeliveryForm;
using namespace varnelo::test;

namespace {

// The outcome of one run: a send that returns fills `outcome` and leaves `error` empty, one that
// throws does the reverse. `refusal` stays 0 for a failure that is not an SmtpRefusal.
struct Session {
    QString outcome; // what sendMail returned
    QString error;
    int refusal = 0;            // the code of an SmtpRefusal: the envelope or the message was refused
    QList<QByteArray> wire;     // every line the peer received
    QList<QByteArray> commands; // the same without message lines, EHLO/HELO without their name
};

class SmtpClientTest : public ::testing::Test {
protected:
    // The defaults make a plain send succeed, so a test changes only what it is about. The sender
    // has spaces around it on purpose: the expected MAIL FROM lines have none, so each comparison
    // also checks the trimming.
    SmtpClientTest() {
        dir.write(u"Satis.pdf"_s, "%PDF-1.4\n");
        request.fromAddress = u"  rapor@firma.com.tr "_s;
        request.recipients = u"a@x.com; Ali <b@x.com>"_s;
        request.subject = u"Rapor"_s;
        request.fileNames = {dir.file(u"Satis.pdf"_s) + u"=Aylik Satis.pdf"_s};
        request.smtp.host = u"127.0.0.1"_s;
        request.smtp.replyTimeoutMs = 5000;
    }

    // Plays one whole send: the script goes to a file, a fresh peer process reads it, and sendMail
    // runs on the calling thread. The port comes from the peer, so one that a test sets beforehand
    // is overwritten. Keys absent from the script leave the peer its own replies, and run({}) is
    // therefore a successful delivery.
    Session run(const QJsonObject& script) {
        const QString scriptPath = dir.file(u"script.json"_s), logPath = dir.file(u"wire.log"_s);
        writeFile(scriptPath, QJsonDocument(script).toJson());
        ServerProcess peer(u"scripted_smtp.py"_s, {scriptPath, logPath});
        request.smtp.port = peer.port();
        Session s;
        try {
            s.outcome = sendMail(request);
        } catch (const SmtpRefusal& e) {
            // Handlers are tried in order, so the one that keeps the code stands before the
            // general one, which stores the text alone.
            s.error = e.message();
            s.refusal = e.code();
        } catch (const varnelo::Error& e) {
            s.error = e.message();
        }
        // The log is read only after the wait for the peer to end; read earlier, it could lack the
        // last lines, such as QUIT.
        peer.waitFinished(3000);
        s.wire = readFile(logPath).split('\n');
        // The log ends with a newline, so the split leaves an empty last piece. An empty log also
        // splits into one empty piece, and dropping it gives the empty list that the "nothing was
        // sent" checks look for.
        s.wire.removeLast();
        for (const QByteArray& line : s.wire) {
            // Message lines carry the prefix "D:" in the log. The end mark is logged as a plain
            // "." and so stays among the commands, which lets a test see whether the message was
            // finished.
            if (line.startsWith("D:")) continue;
            // The name after EHLO or HELO is cut off so that the expected lists need not know what
            // the client calls itself.
            s.commands << (line.startsWith("EHLO ") || line.startsWith("HELO ") ? line.left(4) : line);
        }
        return s;
    }

    static QList<QByteArray> lines(std::initializer_list<const char*> list) {
        QList<QByteArray> out;
        for (const char* l : list)
            out << QByteArray(l);
        return out;
    }

    TempDir dir;
    // Each test gets its own fixture, but the runs inside one test share this request, so a change
    // made for one case stays until the next case overwrites or restores it.
    MailRequest request;
};

TEST_F(SmtpClientTest, DeliversWithTheExpectedExchange) {
    request.cc = u"c@x.com"_s;
    request.bcc = u"gizli@x.com"_s;
    const Session s = run({});
    EXPECT_EQ(s.error, QString());
    EXPECT_EQ(s.outcome, u"250 2.0.0 Ok: queued as 1"_s);
    // The envelope takes To, Cc and Bcc in that order, with one RCPT per address and display names
    // removed.
    EXPECT_EQ(s.commands,
              lines({"EHLO", "MAIL FROM:<rapor@firma.com.tr>", "RCPT TO:<a@x.com>", "RCPT TO:<b@x.com>",
                     "RCPT TO:<c@x.com>", "RCPT TO:<gizli@x.com>", "DATA", ".", "QUIT"}));
    EXPECT_FALSE(s.wire.contains("!BARE"));
    EXPECT_TRUE(s.wire.contains("D:To: a@x.com, \"Ali\" <b@x.com>"));
    EXPECT_TRUE(s.wire.contains("D:Cc: c@x.com"));
    // The blind recipient may appear in an RCPT command but in no line of the message, where the
    // other recipients could read it.
    for (const QByteArray& line : s.wire)
        EXPECT_FALSE(line.contains("gizli") && line.startsWith("D:"));
}

struct Refusal {
    const char* step;
    const char* script; // JSON object text
    bool user;
    const char* message;
    // An initializer_list only points at its elements. They live as long as the brace-initialised
    // array of cases, so a Refusal copied out of that array would be left with dangling commands.
    std::initializer_list<const char*> commands;
    int refusal = 0; // the envelope's and the message's refusals carry their code
};

// The failure is the reply as the server sent it, codes included, so the history keeps them.
TEST_F(SmtpClientTest, RefusalAtEachStepFailsWithTheServersText) {
    const Refusal cases[] = {
        {"greeting",
         R"({"GREETING": "554 5.3.2 Servis kapali"})",
         false,
         "554 5.3.2 Servis kapali",
         {"QUIT"}},
        {"EHLO and HELO",
         R"({"EHLO": "502 5.5.1 no", "HELO": "501 5.5.4 HELO refused"})",
         false,
         "501 5.5.4 HELO refused",
         {"EHLO", "HELO", "QUIT"}},
        {"AUTH LOGIN",
         R"({"EHLO": "250-p\n250 AUTH PLAIN LOGIN", "AUTH": "504 5.7.4 Unrecognized auth type"})",
         true,
         "504 5.7.4 Unrecognized auth type",
         {"EHLO", "AUTH LOGIN", "QUIT"}},
        {"user name",
         R"({"EHLO": "250-p\n250 AUTH LOGIN", "AUTH_DATA": ["535 5.7.8 Bad user"]})",
         true,
         "535 5.7.8 Bad user",
         {"EHLO", "AUTH LOGIN", "a3VsbGFuxLFjxLE=", "QUIT"}},
        {"password",
         R"({"EHLO": "250-p\n250 AUTH LOGIN", "AUTH_DATA": ["334 UGFzc3dvcmQ6", "535 5.7.8 Bad pass"]})",
         true,
         "535 5.7.8 Bad pass",
         {"EHLO", "AUTH LOGIN", "a3VsbGFuxLFjxLE=", "xZ9pZnJl", "QUIT"}},
        {"AUTH PLAIN",
         R"({"EHLO": "250-p\n250 AUTH PLAIN", "AUTH_PLAIN": "535 5.7.8 Authentication credentials invalid"})",
         true,
         "535 5.7.8 Authentication credentials invalid",
         {"EHLO", "AUTH PLAIN AGt1bGxhbsSxY8SxAMWfaWZyZQ==", "QUIT"}},
        {"MAIL FROM",
         R"({"MAIL": "553 5.7.1 Sender rejected"})",
         false,
         "553 5.7.1 Sender rejected",
         {"EHLO", "MAIL FROM:<rapor@firma.com.tr>", "QUIT"},
         553},
        {"second RCPT",
         R"({"RCPT": ["250 ok", "550 5.1.1 <b@x.com>: Recipient address rejected", "250 ok"]})",
         false,
         "550 5.1.1 <b@x.com>: Recipient address rejected",
         {"EHLO", "MAIL FROM:<rapor@firma.com.tr>", "RCPT TO:<a@x.com>", "RCPT TO:<b@x.com>", "RSET", "QUIT"},
         550},
        {"RCPT, not now",
         R"({"RCPT": "450 4.2.0 Mailbox busy"})",
         false,
         "450 4.2.0 Mailbox busy",
         {"EHLO", "MAIL FROM:<rapor@firma.com.tr>", "RCPT TO:<a@x.com>", "RSET", "QUIT"},
         450},
        {"DATA",
         R"({"DATA": "554 5.5.1 No valid recipients"})",
         false,
         "554 5.5.1 No valid recipients",
         {"EHLO", "MAIL FROM:<rapor@firma.com.tr>", "RCPT TO:<a@x.com>", "RCPT TO:<b@x.com>", "DATA", "RSET",
          "QUIT"},
         554},
        {"end of data",
         R"({".": "552 5.3.4 Message size exceeds fixed limit"})",
         false,
         "552 5.3.4 Message size exceeds fixed limit",
         {"EHLO", "MAIL FROM:<rapor@firma.com.tr>", "RCPT TO:<a@x.com>", "RCPT TO:<b@x.com>", "DATA", ".",
          "RSET", "QUIT"},
         552},
        {"multi-line",
         R"({"MAIL": "550-5.7.1 first line\n550 5.7.1 second line"})",
         false,
         "550-5.7.1 first line\n550 5.7.1 second line",
         {"EHLO", "MAIL FROM:<rapor@firma.com.tr>", "QUIT"},
         550},
        {"bare code",
         R"({"MAIL": "550"})",
         false,
         "550",
         {"EHLO", "MAIL FROM:<rapor@firma.com.tr>", "QUIT"},
         550},
    };
    for (const Refusal& c : cases) {
        // The password is set in each case, so it is the empty user name that keeps AUTH out of
        // the exchange. Both texts hold non-ASCII letters to pin the encoding: UTF-8 first, then
        // base64, which turns the six bytes of "şifre" into xZ9pZnJl.
        request.smtp.userName = c.user ? u"kullanıcı"_s : QString();
        request.smtp.password = u"şifre"_s;
        const Session s = run(QJsonDocument::fromJson(c.script).object());
        EXPECT_EQ(s.error, QString::fromUtf8(c.message)) << c.step;
        EXPECT_EQ(s.commands, lines(c.commands)) << c.step;
        // Refusals before MAIL must give 0 here, since they concern the session and not the mail.
        // A temporary code such as 450 is carried just like a permanent one.
        EXPECT_EQ(s.refusal, c.refusal) << c.step;
    }
}

// LOGIN wins over PLAIN wherever it stands in the list, and keywords match in any case, also in
// the "auth=login" form. AUTHX must not pass for AUTH. With no usable mechanism the mail goes out
// without a login instead of failing.
TEST_F(SmtpClientTest, AuthLoginWhenOfferedElsePlainAndOnlyWithAUser) {
    struct {
        const char* ehlo;
        const char* user;
        std::initializer_list<const char*> auth; // the lines between EHLO and MAIL FROM
    } cases[] = {
        {"250-p\n250 AUTH LOGIN PLAIN", "", {}},
        {"250-p\n250 AUTH CRAM-MD5", "ali", {}},
        {"250-p\n250-AUTHX LOGIN\n250 SIZE 100", "ali", {}},
        {"250-p\n250-auth=login\n250 SIZE 100", "ali", {"AUTH LOGIN", "YWxp", "Z2l6bGk="}},
        {"250-p\n250-AUTH PLAIN\n250 AUTH CRAM-MD5 Login", "ali", {"AUTH LOGIN", "YWxp", "Z2l6bGk="}},
        // RFC 4616: base64 of NUL, user name, NUL, password.
        {"250-p\n250 AUTH CRAM-MD5 plain", "ali", {"AUTH PLAIN AGFsaQBnaXpsaQ=="}},
    };
    for (const auto& c : cases) {
        request.smtp.userName = QString::fromUtf8(c.user);
        request.smtp.password = u"gizli"_s;
        const Session s = run({{u"EHLO"_s, QString::fromUtf8(c.ehlo)}});
        EXPECT_EQ(s.error, QString()) << c.ehlo;
        const qsizetype n = qsizetype(c.auth.size());
        // Index 0 is EHLO, so the login lines start at 1 and MAIL FROM follows them. For
        // "auth=login" n is 3: indexes 1 to 3 are the login and 4 is MAIL FROM. With n at 0, MAIL
        // FROM must come right after EHLO.
        EXPECT_EQ(s.commands.mid(1, n), lines(c.auth)) << c.ehlo;
        // value() gives an empty array past the end, so a send that stopped early is reported as a
        // mismatch and does not abort the test.
        EXPECT_EQ(s.commands.value(1 + n), "MAIL FROM:<rapor@firma.com.tr>") << c.ehlo;
    }
}

// Without TLS the send must stop before AUTH, even though the server offers LOGIN and a user is
// set. Going on in plain text would expose the password.
TEST_F(SmtpClientTest, ExplicitTlsNeedsAnOfferedAndAcceptedStartTls) {
    request.smtp.tls = TlsMode::Explicit;
    request.smtp.userName = u"ali"_s;
    request.smtp.password = u"gizli"_s;
    Session s = run({{u"EHLO"_s, u"250-p\n250 AUTH LOGIN"_s}});
    EXPECT_EQ(s.error, u"SSL is not available on this server."_s);
    EXPECT_EQ(s.commands, lines({"EHLO", "QUIT"}));

    // The lower-case "starttls" counts as offered, so this run gets as far as the command. The
    // server's refusal is kept, below a line of the client's own.
    s = run({{u"EHLO"_s, u"250-p\n250-starttls\n250 AUTH LOGIN"_s}, {u"STARTTLS"_s, u"454 4.7.0 later"_s}});
    EXPECT_EQ(s.error, u"Start SSL negotiation command failed.\n454 4.7.0 later"_s);
    EXPECT_EQ(s.commands, lines({"EHLO", "STARTTLS", "QUIT"}));
}

// The text holds only separators and blanks, so it yields no entry and no RCPT. The client does
// not object itself; it leaves the verdict to the server's answer to DATA.
TEST_F(SmtpClientTest, EmptyRecipientsGoStraightToData) {
    request.recipients = u" ;\n"_s;
    Session s = run({});
    EXPECT_EQ(s.error, QString());
    EXPECT_EQ(s.commands, lines({"EHLO", "MAIL FROM:<rapor@firma.com.tr>", "DATA", ".", "QUIT"}));
}

TEST_F(SmtpClientTest, ASilentServerTimesOut) {
    request.smtp.replyTimeoutMs = 400;
    for (const char* key : {"GREETING", "EHLO", "DATA", "."}) {
        QElapsedTimer clock;
        clock.start();
        const Session s = run({{QString::fromLatin1(key), u"@silent"_s}});
        // The limit covers the whole run, including the start of the peer and the wait for its
        // end, so it is far above the 400 ms timeout.
        EXPECT_LT(clock.elapsed(), 4000) << key;
        EXPECT_TRUE(s.error.startsWith(u"The SMTP server 127.0.0.1:"_s)) << s.error.toStdString();
        // A timeout of 400 ms is reported as 1 seconds, not as 0.
        EXPECT_TRUE(s.error.contains(u"within 1 seconds."_s)) << s.error.toStdString();
        EXPECT_FALSE(s.commands.contains("QUIT")) << key << ": no QUIT into a stalled session";
    }
}

TEST_F(SmtpClientTest, AReplyLineOverTheCapFailsHoweverItArrives) {
    // 100,000 bytes in one write: the line is whole in the first read that holds its end.
    const QString longLine = u"250 "_s + QString(100'000, u'x');
    // The line has 100,004 characters, over the cap of 65,536. It comes once as the whole reply
    // and once after a short continuation line, so the cap must hold for later lines of a reply
    // too.
    for (const QString& ehlo : {longLine, QString(u"250-p\n"_s + longLine)}) {
        const Session s = run({{u"EHLO"_s, ehlo}});
        EXPECT_EQ(s.error, u"The SMTP server sent a reply line longer than 65536 bytes."_s);
        EXPECT_EQ(s.commands, lines({"EHLO"})) << "no QUIT after a broken reply";
    }
}

TEST_F(SmtpClientTest, ALostOrStalledPeerMidMessageFailsWithoutQuit) {
    // 6 MiB is more than the socket buffers of both sides hold, so the client is still writing.
    const int big = 6 * 1024 * 1024;
    // The large file catches the client while it is still writing. The 10-byte file is sent
    // completely, and that connection is lost while the client waits for the reply to the end
    // mark.
    struct {
        const char* script;
        int fileBytes;
        int timeoutMs;
        const char* message;
    } cases[] = {
        {R"({"DATA_CLOSE_AFTER": 20})", big, 5000, "Socket Error # 10054\nConnection reset by peer."},
        {R"({".": "@close"})", 10, 5000, "Socket Error # 10054\nConnection reset by peer."},
        {R"({"DATA_STALL_AFTER": 20, "STALL_SECONDS": 3})", big, 400,
         "The SMTP server did not take the message within 1 seconds."},
    };
    for (const auto& c : cases) {
        // The file is replaced under the same path, so request.fileNames stays valid.
        dir.write(u"Satis.pdf"_s, QByteArray(c.fileBytes, 'p'));
        request.smtp.replyTimeoutMs = c.timeoutMs;
        QElapsedTimer clock;
        clock.start();
        const Session s = run(QJsonDocument::fromJson(c.script).object());
        EXPECT_EQ(s.error, QString::fromUtf8(c.message)) << c.script;
        EXPECT_FALSE(s.commands.contains("QUIT")) << c.script;
        EXPECT_LT(clock.elapsed(), 8000) << c.script;
    }
}

TEST_F(SmtpClientTest, ProgressIsHeardOnTheSendingThreadUpToTheLastByte) {
    dir.write(u"Satis.pdf"_s, QByteArray(1024 * 1024, 'p'));
    QList<qint64> reports;
    QThread* sender = nullptr;
    bool otherThread = false;
    // The hook runs inside sendMail and only records. otherThread stays true once set, so a single
    // report from a wrong thread is enough to fail the test.
    request.smtp.progress = [&](qint64 sent) {
        reports << sent;
        otherThread = otherThread || QThread::currentThread() != sender;
    };
    Session s;
    std::unique_ptr<QThread> worker(QThread::create([&] { s = run({}); }));
    // Set before start(), because the hook reads it on the worker; QThread::create returns a
    // thread that is not running yet.
    sender = worker.get();
    worker->start();
    // Once the wait has succeeded the worker is finished, and what it wrote to `s` and `reports`
    // can be read here without a lock.
    ASSERT_TRUE(worker->wait(60'000));
    EXPECT_EQ(s.error, QString());
    EXPECT_EQ(s.outcome, u"250 2.0.0 Ok: queued as 1"_s);
    EXPECT_FALSE(otherThread);

    // The bytes on the wire: every message line with its CRLF (the end mark "." not counted).
    qint64 wire = 0;
    // The "D:" prefix belongs to the log and is taken off; two bytes are added for the CRLF. A
    // logged "D:abc" counts as 3 + 2 = 5 bytes.
    for (const QByteArray& line : s.wire)
        if (line.startsWith("D:")) wire += line.mid(2).size() + 2;
    // Stops the test here if there are too few reports, since last() must not be called on an
    // empty list.
    ASSERT_GE(reports.size(), 2);
    EXPECT_EQ(reports.last(), wire);
    for (qsizetype i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i], reports[i - 1]);
        // The last step is exempt from the 64 KiB minimum because it covers whatever is left of
        // the message.
        if (i + 1 < reports.size()) {
            EXPECT_GE(reports[i] - reports[i - 1], 64 * 1024);
        }
    }
}

TEST_F(SmtpClientTest, WhatTheProgressHookThrowsEndsTheSend) {
    dir.write(u"Satis.pdf"_s, QByteArray(1024 * 1024, 'p'));
    // Early, or at the last report (the whole message: it holds no line-start dots); either way
    // the end mark never goes out.
    const qint64 whole = composeMessage(request).toBytes().size();
    // A limit of 1 stops at the first report, `whole` at the last. `whole` is measured on a
    // separate composition of the same request, so the second stop relies on both having the same
    // length: a shorter message would never reach it.
    for (qint64 stopAt : {qint64(1), whole}) {
        request.smtp.progress = [&](qint64 sent) {
            if (sent >= stopAt) throw varnelo::Error(u"Stopped by the operator"_s);
        };
        const Session s = run({});
        EXPECT_EQ(s.error, u"Stopped by the operator"_s);
        EXPECT_FALSE(s.commands.contains(".")) << "the message was not finished";
        // After DATA the server reads everything up to the end mark as message text, so a QUIT
        // here would become part of the mail.
        EXPECT_FALSE(s.commands.contains("QUIT"));
    }
}

// The server has already accepted the message when QUIT goes out. Reporting a failure at that
// point would invite a second send of a mail that was delivered.
TEST_F(SmtpClientTest, QuitFailureIsIgnored) {
    request.smtp.replyTimeoutMs = 400;
    for (const char* reply : {"@close", "500 5.5.1 what", "@silent"}) {
        const Session s = run({{u"QUIT"_s, QString::fromLatin1(reply)}});
        EXPECT_EQ(s.error, QString()) << reply;
        EXPECT_EQ(s.commands.last(), "QUIT");
    }
}

TEST_F(SmtpClientTest, ConnectionFailuresNameTheirCause) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Read before close(), since a closed server reports port 0 and the case would then test the
    // missing port instead. After the close nothing listens there, so the connection is refused.
    const int freePort = probe.serverPort();
    probe.close();
    struct {
        QString host;
        int port;
        QString message;
    } cases[] = {
        {QString(), 25, u"A Host is required"_s},
        {u"127.0.0.1"_s, 0, u"A Port is required"_s},
        {u"127.0.0.1"_s, freePort, u"Socket Error # 10061\nConnection refused."_s},
        {u"no-such-host.invalid"_s, 25, u"Socket Error # 11001\nHost not found."_s},
    };
    for (const auto& c : cases) {
        request.smtp.host = c.host;
        request.smtp.port = c.port;
        try {
            // Called directly because run() would replace the port with that of a live peer.
            sendMail(request);
            ADD_FAILURE() << c.message.toStdString();
        } catch (const varnelo::Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST_F(SmtpClientTest, LineStartDotsAreDoubledOnTheWire) {
    // A quoted-printable soft break can also bring a "." to the start of a line.
    const QByteArray longLine = QByteArray(75, 'a') + ".tail";
    // Quoted-printable lines hold at most 76 characters, the closing "=" included. The 75 letters
    // and that "=" fill one line, so ".tail" starts the next one and must go out as "..tail".
    dir.write(u"r.html"_s, "<html>\n.hidden\n.\n..\n" + longLine + "\n</html>\n");
    request.form = DeliveryForm::HtmlBody;
    request.fileNames = {dir.file(u"r.html"_s)};
    const Session s = run({});
    EXPECT_EQ(s.error, QString());
    for (const char* stuffed : {"D:..hidden", "D:..", "D:...", "D:..tail"})
        EXPECT_TRUE(s.wire.contains(QByteArray(stuffed))) << stuffed;
    for (const QByteArray& line : s.wire)
        if (line.startsWith("D:.")) {
            // The receiver strips one leading dot from a line and takes a lone dot as the end of
            // the message. An undoubled dot would therefore lose a character or cut the mail
            // short.
            EXPECT_TRUE(line.startsWith("D:..")) << line.constData();
        }
}

// The unary plus turns each lambda into a plain function pointer. The braced list needs one common
// type, and every lambda has a type of its own.
TEST_F(SmtpClientTest, LineBreaksNeverReachTheWire) {
    // Refused before any connection: the peer never sees a line.
    for (auto set : {+[](MailRequest& r) { r.subject = u"Rapor\r\nBcc: x@evil.com"_s; },
                     +[](MailRequest& r) { r.fromAddress = u"a@x.com>\r\nRCPT TO:<x@evil.com"_s; },
                     +[](MailRequest& r) { r.fromName = u"Ali\nVeli"_s; }}) {
        // Each change is undone after its run; otherwise the first bad field would go on causing
        // the error for the later ones.
        MailRequest saved = request;
        set(request);
        // No client is expected to connect, so the script gives the peer a short limit for
        // accepting one.
        const Session s = run({{u"ACCEPT_TIMEOUT"_s, 0.5}});
        EXPECT_TRUE(s.error.contains(u"holds a line break"_s)) << s.error.toStdString();
        EXPECT_TRUE(s.wire.isEmpty());
        request = saved;
    }
    // In a recipients text a line break separates entries: each becomes its own command, and a
    // quoted name cut by one leaves an entry that is no address.
    request.recipients = u"a@x.com\r\nVeli <v@x.com>"_s;
    Session s = run({});
    EXPECT_EQ(s.error, QString());
    // Skips EHLO and MAIL FROM, which leaves the two RCPT commands.
    EXPECT_EQ(s.commands.mid(2, 2), lines({"RCPT TO:<a@x.com>", "RCPT TO:<v@x.com>"}));
    EXPECT_FALSE(s.wire.contains("!BARE"));
    request.recipients = u"a@x.com\r\n\"Ali\r\nVeli\" <v@x.com>"_s;
    s = run({{u"ACCEPT_TIMEOUT"_s, 0.5}});
    EXPECT_EQ(s.error, u"Alıcılar alanında geçersiz adres: \"\"Ali\""_s);
    EXPECT_TRUE(s.wire.isEmpty());
}

} // namespace
