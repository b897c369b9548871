// Helpers for the mailing tests: python peers started as child processes, and small files.
#pragma once

#include "mailing/SmtpClient.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace varnelo::test {

using namespace Qt::StringLiterals;

// An absolute path, so the PATH of the test run has no say in which interpreter starts.
inline QString python() {
    return u"/usr/bin/python3"_s;
}
inline QString mailingScript(const QString& name) {
    return QString::fromUtf8(VARNELO_SOURCE_DIR) + u"/tests/mailing/"_s + name;
}

// A python server process that prints "PORT n" when it listens; killed when this goes.
class ServerProcess {
public:
    ServerProcess(const QString& script, const QStringList& args) {
        m_process.setProgram(python());
        m_process.setArguments(QStringList{mailingScript(script)} + args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        QByteArray out;
        // The first line may arrive in pieces, so output is gathered until a line end. The 15
        // seconds bound each wait, not the whole start; a peer that exits or stays silent ends the
        // loop too.
        while (!out.contains('\n') && m_process.waitForReadyRead(15000))
            out += m_process.readAllStandardOutput();
        // "PORT 2525\n" is cut to "2525\n", trimmed and read as 2525. Any other first line leaves
        // 0, which stands for a failed start.
        if (out.startsWith("PORT ")) m_port = out.mid(5).trimmed().toInt();
        // ASSERT_ macros return from the function and cannot be used in a constructor, so the
        // failure is recorded and the object lives on with port 0.
        if (m_port == 0)
            ADD_FAILURE() << "server did not start: " << m_process.readAllStandardError().toStdString();
    }
    ~ServerProcess() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    bool waitFinished(int ms) { return m_process.waitForFinished(ms); }
    // Reading empties the buffer, so each call returns only what arrived since the one before.
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    int m_port = 0;
};

// A non-zero exit fails the calling test even when the caller asks for the code; standard output
// is returned either way.
inline QByteArray runPython(const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(python(), args);
    p.waitForFinished(60000);
    if (exitCode) *exitCode = p.exitCode();
    if (p.exitCode() != 0) ADD_FAILURE() << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Output that is not a JSON object becomes an empty object, so a broken run shows up as missing
// values.
inline QJsonObject parseMail(const QString& path) {
    return QJsonDocument::fromJson(runPython({mailingScript(u"parse_mail.py"_s), path})).object();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // The assertion leaves only this function; the caller runs on with the failure recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A throwaway CA and a server certificate for localhost, made with the openssl command line.
struct TestCertificates {
    QString caPem, serverPem, serverKey;
    QList<QSslCertificate> ca;

    explicit TestCertificates(const QString& dir) {
        caPem = dir + u"/ca.pem"_s;
        serverPem = dir + u"/server.pem"_s;
        serverKey = dir + u"/server.key"_s;
        const QString caKey = dir + u"/ca.key"_s, csr = dir + u"/server.csr"_s, ext = dir + u"/ext.cnf"_s;
        // Only the signing call below reads these extensions. TLS clients match the host against
        // subjectAltName, so localhost has to be named here as well as in the subject.
        writeFile(ext, "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                       "subjectAltName=DNS:localhost\n");
        // Without -nodes openssl would ask for a pass phrase, which nobody is there to type.
        const QStringList ec{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                             u"-nodes"_s};
        // The self-signed CA comes first, because the third call signs the server's request with
        // its certificate and key.
        run(QStringList{u"req"_s, u"-x509"_s} + ec +
            QStringList{u"-keyout"_s, caKey, u"-out"_s, caPem, u"-days"_s, u"2"_s, u"-subj"_s,
                        u"/CN=Varnelo Test CA"_s, u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s,
                        u"-addext"_s, u"keyUsage=critical,keyCertSign,cRLSign"_s});
        run(QStringList{u"req"_s} + ec +
            QStringList{u"-keyout"_s, serverKey, u"-out"_s, csr, u"-subj"_s, u"/CN=localhost"_s});
        run({u"x509"_s, u"-req"_s, u"-in"_s, csr, u"-CA"_s, caPem, u"-CAkey"_s, caKey, u"-CAcreateserial"_s,
             u"-out"_s, serverPem, u"-days"_s, u"2"_s, u"-extfile"_s, ext});
        ca = QSslCertificate::fromPath(caPem);
    }

private:
    static void run(const QStringList& args) {
        QProcess p;
        p.start(u"openssl"_s, args);
        p.waitForFinished(60000);
        if (p.exitCode() != 0) ADD_FAILURE() << "openssl: " << p.readAllStandardError().toStdString();
    }
};

// A suite whose servers speak TLS: one throwaway CA per suite, as making it takes a while.
class CertificateSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_certDir = new QTemporaryDir;
        s_certs = new TestCertificates(s_certDir->path());
    }
    static void TearDownTestSuite() {
        // The paths in s_certs point into s_certDir, whose destructor removes the folder, so the
        // certificates go first. Null pointers let the next suite start afresh on the same
        // statics.
        delete s_certs;
        s_certs = nullptr;
        delete s_certDir;
        s_certDir = nullptr;
    }

    static inline QTemporaryDir* s_certDir = nullptr;
    static inline TestCertificates* s_certs = nullptr;
};

} // namespace varnelo::test
