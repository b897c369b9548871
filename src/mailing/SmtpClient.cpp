#include "mailing/SmtpClient.h"

#include "common/Error.h"
#include "mailing/SaslOAuth.h"

#include <cstring>
#include <exception>
#include <QHostAddress>
#include <QHostInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSysInfo>

namespace varnelo::mailing {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kSendWindow = 512 * 1024;  // bytes queued on the socket before we wait
constexpr qint64 kProgressStep = 64 * 1024; // bytes sent between two progress reports
constexpr int kQuitTimeoutMs = 10'000;      // a lost QUIT costs nothing: do not wait long
constexpr int kProbeTimeoutMs = 10'000;     // only to name a failure already certain

QString seconds(int ms) {
    return QString::number((ms + 999) / 1000);
}

// The message travels through this device into the socket: RFC 5321 4.5.2 transparency doubles
// a "." at the start of a line, and the socket's queue is drained as we go, so a file of any
// size passes with a bounded buffer.
class DataStream final : public QIODevice {
public:
    DataStream(QSslSocket& socket, int timeoutMs, const std::function<void(qint64)>& progress)
        : m_socket(socket), m_timeoutMs(timeoutMs), m_progress(progress) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    // Ends the data: the last line is closed and the lone "." follows (RFC 5321 4.1.1.4). The last
    // report comes first, so a hook that throws there still leaves the message unfinished.
    bool finish() {
        if (!drain(0) || !report(true)) return false;
        const QByteArray tail = m_lineStart ? QByteArrayLiteral(".\r\n") : QByteArrayLiteral("\r\n.\r\n");
        if (m_socket.write(tail) != tail.size()) return failed();
        return drain(0);
    }

    bool timedOut() const { return m_timedOut; }
    // What the progress hook threw travels past QIODevice as a failed write and is raised here.
    void rethrowHookFailure() const {
        if (m_hookFailure) std::rethrow_exception(m_hookFailure);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override {
        qint64 start = 0;
        for (qint64 i = 0; i < len;) {
            if (m_lineStart) {
                m_lineStart = false;
                if (data[i] == '.') {
                    if (!push(data + start, i - start) || !push(".", 1)) return -1;
                    start = i;
                }
            }
            const void* found = std::memchr(data + i, '\n', size_t(len - i));
            if (!found) {
                m_lastWasCr = data[len - 1] == '\r';
                break;
            }
            const qint64 at = static_cast<const char*>(found) - data;
            m_lineStart = at > 0 ? data[at - 1] == '\r' : m_lastWasCr;
            m_lastWasCr = false;
            i = at + 1;
        }
        if (!push(data + start, len - start)) return -1;
        return len;
    }

private:
    bool push(const char* data, qint64 len) {
        if (len == 0) return true;
        if (m_socket.write(data, len) != len) return failed();
        m_pushed += len;
        return drain(kSendWindow) && report(false);
    }
    bool drain(qint64 window) {
        while (m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite() > window) {
            if (!m_socket.waitForBytesWritten(m_timeoutMs)) {
                if (m_socket.error() != QAbstractSocket::SocketTimeoutError) return failed();
                m_timedOut = true;
                setErrorString(u"The SMTP server did not take the message within %1 seconds."_s.arg(
                    seconds(m_timeoutMs)));
                return false;
            }
        }
        return true;
    }
    // Bytes that have left the socket's plain queue; never decreases.
    bool report(bool last) {
        if (!m_progress) return true;
        const qint64 sent = m_pushed - m_socket.bytesToWrite();
        if (sent == m_reported || (!last && sent - m_reported < kProgressStep)) return true;
        m_reported = sent;
        try {
            m_progress(sent);
        } catch (...) {
            m_hookFailure = std::current_exception();
            setErrorString(u"The send was stopped."_s);
            return false;
        }
        return true;
    }
    bool failed() {
        setErrorString(m_socket.errorString());
        return false;
    }

    QSslSocket& m_socket;
    int m_timeoutMs;
    const std::function<void(qint64)>& m_progress;
    qint64 m_pushed = 0;
    qint64 m_reported = 0;
    bool m_lineStart = true;
    bool m_lastWasCr = false;
    bool m_timedOut = false;
    std::exception_ptr m_hookFailure;
};

QString socketErrorText(const QAbstractSocket& socket) {
    // Numbered texts, as the operators have long known these failures from their mail logs.
    switch (socket.error()) {
    case QAbstractSocket::HostNotFoundError:
        return u"Socket Error # 11001\nHost not found."_s;
    case QAbstractSocket::ConnectionRefusedError:
        return u"Socket Error # 10061\nConnection refused."_s;
    case QAbstractSocket::RemoteHostClosedError:
        return u"Socket Error # 10054\nConnection reset by peer."_s;
    case QAbstractSocket::NetworkError:
        return u"Socket Error # 10051\n"_s + socket.errorString();
    default:
        return u"Socket Error # 10053\n"_s + socket.errorString();
    }
}

QString handshakeDetail(const QSslSocket& socket) {
    QStringList texts;
    for (const QSslError& e : socket.sslHandshakeErrors())
        texts << sslErrorText(e);
    if (texts.isEmpty()) texts << socket.errorString();
    return texts.join(u'\n');
}

// Reads one reply off a socket that is only probed, within the deadline.
std::optional<SmtpReply> probeReply(QSslSocket& socket, SmtpReplyReader& reader,
                                    const QDeadlineTimer& deadline) {
    for (;;) {
        if (std::optional<SmtpReply> reply = reader.next()) return reply;
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return std::nullopt;
        reader.feed(socket.readAll());
    }
}

// Servers whose newest TLS is older than 1.2 often just hang up on our handshake, which says
// nothing. A second handshake that allows the old versions tells; it carries nothing, as the
// session is dropped as soon as it stands (or fails), so the certificate does not matter here.
QString oldTlsVersion(const QHostAddress& address, quint16 port, bool startTls, const QByteArray& ehlo,
                      int timeoutMs) {
    try {
        QSslSocket probe;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setProtocol(QSsl::AnyProtocol);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls.setBackendConfigurationOption("MinProtocol", QByteArray("TLSv1"));
        tls.setBackendConfigurationOption("CipherString", QByteArray("DEFAULT:@SECLEVEL=0"));
        probe.setSslConfiguration(tls);
        const QDeadlineTimer deadline(timeoutMs);
        probe.connectToHost(address, port);
        if (!probe.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) return {};
        if (startTls) {
            SmtpReplyReader reader;
            const std::optional<SmtpReply> greeting = probeReply(probe, reader, deadline);
            if (!greeting || greeting->code != 220) return {};
            probe.write("EHLO " + ehlo + "\r\n");
            const std::optional<SmtpReply> hello = probeReply(probe, reader, deadline);
            if (!hello || hello->code != 250) return {};
            probe.write("STARTTLS\r\n");
            const std::optional<SmtpReply> go = probeReply(probe, reader, deadline);
            if (!go || go->code != 220) return {};
        }
        probe.startClientEncryption();
        const bool encrypted = probe.waitForEncrypted(int(std::max<qint64>(1, deadline.remainingTime())));
        const QSsl::SslProtocol protocol = probe.sessionProtocol();
        probe.abort();
        if (!encrypted || protocol == QSsl::TlsV1_2 || protocol == QSsl::TlsV1_3) return {};
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        if (protocol == QSsl::TlsV1_0) return u"TLS 1.0"_s;
        if (protocol == QSsl::TlsV1_1) return u"TLS 1.1"_s;
        QT_WARNING_POP
        return u"TLS 1.2'den eski bir sürüm"_s;
    } catch (const varnelo::Error&) {
        return {}; // a reply past the reader's caps: no answer either way
    }
}

} // namespace

QString ehloName(const QString& localName) {
    QString name = localName;
    if (name.isEmpty()) name = QSysInfo::machineHostName();
    if (name.isEmpty()) name = QHostInfo::localHostName();
    if (name.isEmpty()) name = u"localhost"_s;
    return name;
}

SmtpClient::SmtpClient(SmtpSettings settings) : m_settings(std::move(settings)) {}

SmtpClient::~SmtpClient() {
    try {
        disconnectFromServer();
    } catch (...) {
    }
}

void SmtpClient::fail(const QString& message) {
    // Whatever goes wrong before the end of the data leaves no half message behind: the server
    // drops an unfinished DATA when the connection closes.
    throw varnelo::Error(message);
}

void SmtpClient::refused(const SmtpReply& reply) {
    throw SmtpRefusal(reply);
}

void SmtpClient::handshakeFailed(const QString& headline) {
    m_broken = true;
    QString message = headline + u'\n' + handshakeDetail(*m_socket);
    // A certificate that fails its check is the reason already, and a silent server is not
    // asked twice.
    if (m_socket->sslHandshakeErrors().isEmpty() &&
        m_socket->error() != QAbstractSocket::SocketTimeoutError) {
        const QString old = oldTlsVersion(
            m_address, quint16(m_settings.port), m_settings.tls == TlsMode::Explicit,
            ehloName(m_settings.localName).toUtf8(), std::min(m_settings.replyTimeoutMs, kProbeTimeoutMs));
        if (!old.isEmpty())
            message +=
                u"\nSunucu en çok %1 sunuyor; bu sürüm güvenli değil, en az TLS 1.2 gerekir."_s.arg(old);
    }
    fail(message);
}

void SmtpClient::socketFailure() {
    m_broken = true;
    fail(socketErrorText(*m_socket));
}

void SmtpClient::timeout(const QString& what, int ms) {
    m_broken = true;
    fail(u"The SMTP server %1:%2 did not reply %3 within %4 seconds."_s.arg(m_settings.host)
             .arg(m_settings.port)
             .arg(what, seconds(ms)));
}

void SmtpClient::connectToServer() {
    if (m_settings.host.isEmpty()) fail(u"A Host is required"_s);
    if (m_settings.port == 0) fail(u"A Port is required"_s);
    if (m_settings.port < 0 || m_settings.port > 65535)
        fail(u"Port %1 is out of range: give a port from 1 to 65535."_s.arg(m_settings.port));
    if (m_settings.tls == TlsMode::Implicit && !QSslSocket::supportsSsl())
        fail(u"Could not load SSL library."_s);

    // IPv4 only, as the servers on the operators' networks are reached.
    QHostAddress address;
    if (!address.setAddress(m_settings.host) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        address.clear();
        const QHostInfo info = QHostInfo::fromName(m_settings.host);
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        if (address.isNull()) fail(u"Socket Error # 11001\nHost not found."_s);
    }

    m_address = address;
    m_socket = std::make_unique<QSslSocket>();
    m_reader.clear();
    m_capabilities.clear();
    m_greeting = {};
    m_loggedIn = false;
    m_broken = false;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_settings.extraCaCertificates.isEmpty())
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_settings.extraCaCertificates);
    m_socket->setSslConfiguration(tls);
    // The name the server is reached by: sent as SNI and checked against its certificate.
    m_socket->setPeerVerifyName(m_settings.host);

    try {
        m_socket->connectToHost(address, quint16(m_settings.port));
        if (!m_socket->waitForConnected(m_settings.connectTimeoutMs)) {
            if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
                timeout(u"to the connection request"_s, m_settings.connectTimeoutMs);
            socketFailure();
        }
        if (m_settings.tls == TlsMode::Implicit) {
            m_socket->startClientEncryption();
            if (!m_socket->waitForEncrypted(m_settings.replyTimeoutMs))
                handshakeFailed(u"Error connecting with SSL."_s);
        }
        m_greeting = readReply(u"with its greeting"_s, m_settings.replyTimeoutMs);
        if (m_greeting.code != 220) fail(m_greeting.wireText());
        hello();
    } catch (...) {
        disconnectFromServer();
        throw;
    }
}

void SmtpClient::hello() {
    const QByteArray domain = ehloName(m_settings.localName).toUtf8();
    const SmtpReply ehlo = command("EHLO " + domain, {});
    if (ehlo.code == 250) {
        m_capabilities = ehlo.lines.mid(1);
        return;
    }
    command("HELO " + domain, {250});
    m_capabilities.clear();
}

void SmtpClient::startTls() {
    bool offered = false;
    for (const QString& line : m_capabilities)
        if (line.trimmed().compare(u"STARTTLS"_s, Qt::CaseInsensitive) == 0) offered = true;
    if (!offered) fail(u"SSL is not available on this server."_s);
    const SmtpReply reply = command("STARTTLS", {});
    if (reply.code != 220) fail(u"Start SSL negotiation command failed.\n"_s + reply.wireText());
    // Nothing read before the handshake may pass for a protected reply (RFC 3207 6).
    m_reader.clear();
    m_broken = true; // until the handshake is done, nothing plain may follow
    if (!QSslSocket::supportsSsl()) fail(u"SSL negotiation failed."_s);
    m_socket->startClientEncryption();
    if (!m_socket->waitForEncrypted(m_settings.replyTimeoutMs)) handshakeFailed(u"SSL negotiation failed."_s);
    m_broken = false;
    hello();
}

bool SmtpClient::authOffered(QLatin1StringView mechanism) const {
    static const QRegularExpression auth(u"^AUTH[ =](.*)$"_s, QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : m_capabilities) {
        const QRegularExpressionMatch m = auth.match(line.trimmed());
        if (!m.hasMatch()) continue;
        const QStringList mechanisms = m.captured(1).split(u' ', Qt::SkipEmptyParts);
        for (const QString& offered : mechanisms)
            if (offered.compare(mechanism, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

void SmtpClient::authenticate() {
    if (m_settings.accessToken) return authenticateOAuth();
    // Without a mechanism we know the session goes on unauthenticated: the server may still
    // relay, or refuse the sender with its own reason.
    if (m_settings.userName.isEmpty()) return;
    const bool login = authOffered("LOGIN"_L1);
    if (!login && !authOffered("PLAIN"_L1)) return;
    // Base64 is no protection: whoever sees the connection reads the password.
    if (!m_socket->isEncrypted() && !m_settings.allowPlainAuth && !m_socket->peerAddress().isLoopback())
        fail(u"Parola şifrelenmemiş bağlantı üzerinden gönderilmez: SMTP ayarlarında SSL'i açın. "
             "Yalnız güvenilir bir ağda [MailSettings] AllowPlainAuth=1 ile izin verilebilir."_s);
    if (login) {
        command("AUTH LOGIN", {334});
        const SmtpReply user =
            command(m_settings.userName.toUtf8().toBase64(), {235, 334}, u"the user name"_s);
        if (user.code == 334) command(m_settings.password.toUtf8().toBase64(), {235}, u"the password"_s);
    } else {
        // RFC 4616 2: no authorization identity, then the user name and the password.
        const QByteArray message = '\0' + m_settings.userName.toUtf8() + '\0' + m_settings.password.toUtf8();
        command("AUTH PLAIN " + message.toBase64(), {235}, u"AUTH PLAIN"_s);
    }
}

void SmtpClient::authenticateOAuth() {
    // A bearer token is as good as a password to whoever reads it: refused before it is fetched.
    if (!m_socket->isEncrypted()) fail(u"OAuth 2.0 yalnız TLS üzerinden kullanılır."_s);
    // OAUTHBEARER is the standard one (RFC 7628); XOAUTH2 is what most providers offer.
    const bool bearer = authOffered("OAUTHBEARER"_L1);
    if (!bearer && !authOffered("XOAUTH2"_L1))
        fail(u"SMTP sunucusu OAuth 2.0 ile oturum açmayı (XOAUTH2, OAUTHBEARER) sunmuyor."_s);
    const QString token = m_settings.accessToken();
    const QByteArray mechanism = bearer ? "OAUTHBEARER" : "XOAUTH2";
    const QByteArray response =
        bearer ? oauthBearerResponse(m_settings.userName, m_settings.host, m_settings.port, token)
               : xoauth2Response(m_settings.userName, token);
    // The label names the step in a time-out message; the line itself holds the token.
    const QString label = u"AUTH "_s + QString::fromLatin1(mechanism);
    const SmtpReply reply = command("AUTH " + mechanism + ' ' + response.toBase64(), {}, label);
    if (reply.code == 235) return;
    if (reply.code == 535) throw TokenRefused(reply.wireText(), token);
    if (reply.code != 334) fail(reply.wireText());
    // A refusal comes as a challenge holding the error; the client ends the exchange with an
    // empty answer (XOAUTH2) or a lone ^A (RFC 7628 3.2.3), and the server's final reply follows.
    const QString detail = oauthChallengeError(reply.lines.value(0));
    const SmtpReply end = command(bearer ? QByteArrayLiteral("AQ==") : QByteArray(), {}, label);
    const QString message = detail.isEmpty() ? end.wireText() : end.wireText() + u'\n' + detail;
    if (end.code == 535) throw TokenRefused(message, token);
    fail(message);
}

void SmtpClient::requireOpen() {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || m_broken)
        fail(u"The SMTP connection is not open."_s);
}

void SmtpClient::secure() {
    requireOpen();
    if (m_settings.tls == TlsMode::Explicit && !m_socket->isEncrypted()) startTls();
}

void SmtpClient::login() {
    if (m_loggedIn) return;
    secure();
    authenticate();
    m_loggedIn = true;
}

QString SmtpClient::tlsDescription() const {
    if (!m_socket || !m_socket->isEncrypted()) return {};
    QString protocol;
    switch (m_socket->sessionProtocol()) {
    case QSsl::TlsV1_2:
        protocol = u"TLS 1.2"_s;
        break;
    case QSsl::TlsV1_3:
        protocol = u"TLS 1.3"_s;
        break;
    default:
        protocol = m_socket->sessionCipher().protocolString();
    }
    const QString cipher = m_socket->sessionCipher().name();
    return cipher.isEmpty() ? protocol : protocol + u", "_s + cipher;
}

SmtpReply SmtpClient::sendMail(const QString& sender, const QStringList& recipients,
                               const std::function<void(QIODevice&)>& writeMessage) {
    requireOpen();
    login();

    const SmtpReply from = command("MAIL FROM:<" + sender.trimmed().toUtf8() + '>', {});
    if (from.code != 250) refused(from);
    for (const QString& recipient : recipients) {
        const SmtpReply reply = command("RCPT TO:<" + recipient.toUtf8() + '>', {});
        if (reply.code != 250 && reply.code != 251) {
            reset();
            refused(reply);
        }
    }
    const SmtpReply data = command("DATA", {});
    if (data.code != 354) {
        reset();
        refused(data);
    }
    {
        DataStream stream(*m_socket, m_settings.replyTimeoutMs, m_settings.progress);
        try {
            writeMessage(stream);
            if (!stream.finish()) fail(stream.errorString());
        } catch (...) {
            m_broken = true; // mid-message: any command now would be taken as message text
            stream.rethrowHookFailure();
            // A lost connection reads as it does at any other step.
            if (!stream.timedOut() && m_socket->error() != QAbstractSocket::UnknownSocketError)
                socketFailure();
            throw;
        }
    }
    const SmtpReply end = readReply(u"to the end of the message"_s, m_settings.replyTimeoutMs);
    if (end.code != 250) {
        reset();
        refused(end);
    }
    return end;
}

void SmtpClient::reset() {
    try {
        command("RSET", {});
    } catch (const varnelo::Error&) {
        // The refusal that led here is the message to show.
    }
}

void SmtpClient::disconnectFromServer() {
    if (!m_socket) return;
    if (!m_broken && m_socket->state() == QAbstractSocket::ConnectedState) {
        try {
            sendLine("QUIT");
            readReply(u"to QUIT"_s, std::min(m_settings.replyTimeoutMs, kQuitTimeoutMs));
        } catch (const varnelo::Error&) {
            // A failed QUIT changes nothing: the message is delivered or it is not.
        }
    }
    m_socket->abort();
    m_socket.reset();
    m_reader.clear();
}

SmtpReply SmtpClient::quit() {
    requireOpen();
    SmtpReply reply;
    try {
        reply = command("QUIT", {221});
    } catch (...) {
        m_broken = true; // no second QUIT from disconnectFromServer
        disconnectFromServer();
        throw;
    }
    m_broken = true;
    disconnectFromServer();
    return reply;
}

void SmtpClient::sendLine(const QByteArray& line) {
    // The last guard: no CR, LF or NUL inside a command, whatever the caller handed in.
    if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
        fail(u"An SMTP command may not hold a line break."_s);
    const QByteArray bytes = line + "\r\n";
    if (m_socket->write(bytes) != bytes.size()) socketFailure();
    m_socket->flush();
}

SmtpReply SmtpClient::command(const QByteArray& line, std::initializer_list<int> accepted,
                              const QString& what) {
    sendLine(line);
    const QString label =
        what.isEmpty() ? QString::fromUtf8(line.left(line.indexOf(':') < 0 ? line.size() : line.indexOf(':')))
                       : what;
    const SmtpReply reply = readReply(u"to "_s + label, m_settings.replyTimeoutMs);
    if (accepted.size() > 0 && std::find(accepted.begin(), accepted.end(), reply.code) == accepted.end())
        fail(reply.wireText());
    return reply;
}

SmtpReply SmtpClient::readReply(const QString& what, int timeoutMs) {
    m_deadline = QDeadlineTimer(timeoutMs);
    for (;;) {
        try {
            if (std::optional<SmtpReply> reply = m_reader.next()) {
                m_lastReply = *reply;
                return std::move(*reply);
            }
        } catch (const varnelo::Error&) {
            m_broken = true;
            throw;
        }
        if (m_socket->bytesAvailable() > 0) {
            m_reader.feed(m_socket->readAll());
            continue;
        }
        if (m_deadline.hasExpired()) timeout(what, timeoutMs);
        if (!m_socket->waitForReadyRead(int(std::max<qint64>(1, m_deadline.remainingTime())))) {
            if (m_socket->bytesAvailable() > 0) continue;
            if (m_deadline.hasExpired() || m_socket->error() == QAbstractSocket::SocketTimeoutError)
                timeout(what, timeoutMs);
            socketFailure();
        }
    }
}

QString sslErrorText(const QSslError& error) {
    // The certificate's name tells the operator which CA to trust (CaFile) or which name to use.
    const QStringList subject = error.certificate().subjectInfo(QSslCertificate::CommonName);
    const QStringList issuer = error.certificate().issuerInfo(QSslCertificate::CommonName);
    if (subject.isEmpty()) return error.errorString();
    return u"%1 (certificate \"%2\", issued by \"%3\")"_s.arg(error.errorString(), subject.join(u", "_s),
                                                              issuer.join(u", "_s));
}

} // namespace varnelo::mailing
