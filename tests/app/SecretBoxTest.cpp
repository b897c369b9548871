#include "app/SecretBox.h"

#include "common/Error.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using varnelo::app::SecretBox;
using varnelo::test::TempDir;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(SecretBox, KeyFileIsMadeOnFirstUseUnderXdgConfigHomeOwnerOnly) {
    TempDir dir;
    const ScopedEnv env("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString keyPath = dir.file(u"varnelo/secret.key"_s);
    EXPECT_EQ(SecretBox::defaultKeyPath(), keyPath);

    const SecretBox box;
    EXPECT_EQ(box.keyPath(), keyPath);
    EXPECT_FALSE(QFile::exists(keyPath)) << "nothing is made before it is needed";
    EXPECT_EQ(box.unprotect(u"enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_s), QString());
    EXPECT_FALSE(QFile::exists(keyPath)) << "reading never makes a key";

    const QString stored = box.protect(u"s3cret"_s);
    EXPECT_EQ(modeOf(keyPath), 0600u);
    EXPECT_EQ(modeOf(dir.file(u"varnelo"_s)), 0700u);
    EXPECT_EQ(QFileInfo(keyPath).size(), 32);
    EXPECT_EQ(box.unprotect(stored), u"s3cret"_s);
    EXPECT_EQ(QDir(dir.file(u"varnelo"_s)).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"secret.key"_s});

    // The key stays: a second box on the same file reads what the first one wrote.
    const QByteArray key = dir.read(u"varnelo/secret.key"_s);
    EXPECT_EQ(SecretBox().unprotect(SecretBox().protect(u"x"_s)), u"x"_s);
    EXPECT_EQ(dir.read(u"varnelo/secret.key"_s), key);
}

TEST(SecretBox, ProtectedValuesRoundTripAndHideTheSecret) {
    TempDir dir;
    const SecretBox box(dir.file(u"k/secret.key"_s));
    const QString values[] = {
        u""_s, u"s3cret"_s, u"Şifre İğdır ğüşıöç"_s,
        u"Provider=SQLOLEDB.1;Password=p@ss;Persist Security Info=True;User ID=sa;Initial Catalog=Rapor;"
        u"Data Source=10.0.0.5"_s};
    for (const QString& plain : values) {
        const QString stored = box.protect(plain);
        EXPECT_TRUE(SecretBox::isProtected(stored)) << stored.toStdString();
        EXPECT_TRUE(stored.startsWith(u"enc1:"_s));
        if (!plain.isEmpty()) {
            EXPECT_FALSE(stored.contains(plain));
        }
        EXPECT_EQ(stored.size(), 5 + (12 + plain.toUtf8().size() + 16 + 2) / 3 * 4);
        EXPECT_NE(box.protect(plain), stored) << "each value gets a fresh nonce";
        EXPECT_EQ(box.unprotect(stored), plain);
    }
    EXPECT_FALSE(box.protect(u"p@ss"_s).contains(u"p@ss"_s));
}

TEST(SecretBox, ValuesThatDoNotDecryptReadEmptyAndPlainTextPassesThrough) {
    TempDir dir;
    const SecretBox box(dir.file(u"a/secret.key"_s));
    const SecretBox other(dir.file(u"b/secret.key"_s));
    const SecretBox keyless(dir.file(u"c/secret.key"_s));
    const QString stored = box.protect(u"s3cret"_s);
    ASSERT_FALSE(other.protect(u"warm up"_s).isEmpty());

    QString flipped = stored;
    flipped[10] = flipped[10] == u'A' ? u'B' : u'A';
    const QString cases[] = {stored,         u"enc1:"_s, u"enc1:not*base64"_s,
                             u"enc1:AAAA"_s, flipped,    stored.left(stored.size() - 4)};
    for (const QString& s : cases)
        EXPECT_EQ(other.unprotect(s), QString()) << s.toStdString();
    EXPECT_EQ(keyless.unprotect(stored), QString());
    EXPECT_EQ(box.unprotect(flipped), QString());
    EXPECT_FALSE(QFile::exists(keyless.keyPath()));

    for (const QString& plain : {u"typed by hand"_s, u""_s, u"ENC1:upper case is no prefix"_s})
        EXPECT_EQ(box.unprotect(plain), plain);
}

TEST(SecretBox, BrokenKeyFileIsAnErrorNotANewKey) {
    TempDir dir;
    dir.write(u"secret.key"_s, "short");
    const SecretBox box(dir.file(u"secret.key"_s));
    EXPECT_THROW(box.protect(u"x"_s), varnelo::Error);
    EXPECT_EQ(dir.read(u"secret.key"_s), "short");
}

// The stored form is plain AES-256-GCM: another implementation opens it with the key file.
TEST(SecretBox, StoredFormOpensWithAnIndependentAesGcm) {
    QProcess probe;
    probe.start(u"/usr/bin/python3"_s,
                {u"-c"_s, u"from cryptography.hazmat.primitives.ciphers.aead import AESGCM"_s});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "python3-cryptography is not installed";

    TempDir dir;
    const SecretBox box(dir.file(u"secret.key"_s));
    const QString stored = box.protect(u"Şifre p@ss"_s);
    const QString script = u"import base64,sys\n"
                           u"from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                           u"key = open(sys.argv[1], 'rb').read()\n"
                           u"blob = base64.b64decode(sys.argv[2][5:], validate=True)\n"
                           u"sys.stdout.buffer.write(AESGCM(key).decrypt(blob[:12], blob[12:], None))\n"_s;
    QProcess python;
    python.start(u"/usr/bin/python3"_s, {u"-c"_s, script, box.keyPath(), stored});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()), u"Şifre p@ss"_s);
}

} // namespace
