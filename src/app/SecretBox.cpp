// AES-256-GCM through OpenSSL EVP under a random per-user key; only the key file handling is ours.
#include "app/SecretBox.h"

#include "common/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::app {

namespace {

constexpr QLatin1StringView kPrefix("enc1:");
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Key bytes are wiped when they go out of scope.
struct Key {
    QByteArray bytes;
    ~Key() {
        if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

std::optional<QByteArray> readKey(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.read(kKeySize + 1);
    if (bytes.size() != kKeySize) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return std::nullopt;
    }
    return bytes;
}

[[noreturn]] void failKey(const QString& path) {
    throw Error(u"Unable to create the key file "_s + path);
}

// The key is written to a private temporary file (0600 from its creation) and linked into place,
// so that no reader ever sees a partial key and two first uses at once agree on one key.
QByteArray createKey(const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) failKey(path);
        // A folder we made is ours alone; one that existed is left as its owner set it.
        if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0) failKey(path);
    }

    Key key;
    key.bytes.resize(kKeySize);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.bytes.data()), kKeySize) != 1) failKey(path);

    const QByteArray finalName = QFile::encodeName(info.absoluteFilePath());
    const QByteArray tempName =
        finalName + ".tmp" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) failKey(path);
    const bool written = writeAll(fd, key.bytes) && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && ::link(tempName.constData(), finalName.constData()) == 0;
    const int linkError = errno;
    ::unlink(tempName.constData());
    if (!linked) {
        if (written && linkError == EEXIST) {
            if (auto other = readKey(path)) return *other; // made by someone else meanwhile
        }
        failKey(path);
    }
    return key.bytes;
}

} // namespace

SecretBox::SecretBox(QString keyPath)
    : m_keyPath(keyPath.isEmpty() ? defaultKeyPath() : std::move(keyPath)) {}

QString SecretBox::defaultKeyPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) // relative values are to be ignored
        base = QDir::homePath() + u"/.config"_s;
    return base + u"/varnelo/secret.key"_s;
}

bool SecretBox::isProtected(QStringView stored) {
    return stored.startsWith(kPrefix);
}

QString SecretBox::protect(const QString& plain) const {
    Key key;
    if (auto existing = readKey(m_keyPath))
        key.bytes = *existing;
    else if (QFileInfo::exists(m_keyPath))
        throw Error(u"Unable to read the key file "_s + m_keyPath);
    else
        key.bytes = createKey(m_keyPath);

    const QByteArray data = plain.toUtf8();
    QByteArray sealed(kNonceSize + data.size() + kTagSize, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    auto* cipherText = nonce + kNonceSize;
    if (RAND_bytes(nonce, kNonceSize) != 1) throw Error(u"Unable to protect the value: no random numbers"_s);

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0, finalLength = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.bytes.constData()), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipherText, &length,
                          reinterpret_cast<const unsigned char*>(data.constData()), int(data.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), cipherText + length, &finalLength) == 1 &&
        length + finalLength == data.size() &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipherText + data.size()) == 1;
    if (!ok) throw Error(u"Unable to protect the value"_s);
    return kPrefix + QString::fromLatin1(sealed.toBase64());
}

QString SecretBox::unprotect(const QString& stored) const {
    if (!isProtected(stored)) return stored;
    const auto decoded = QByteArray::fromBase64Encoding(QStringView(stored).sliced(kPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize) return {};
    Key key;
    if (auto existing = readKey(m_keyPath))
        key.bytes = *existing;
    else
        return {};

    const QByteArray& sealed = decoded.decoded;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const auto* cipherText = nonce + kNonceSize;
    const int cipherSize = int(sealed.size() - kNonceSize - kTagSize);
    QByteArray tag = sealed.last(kTagSize);
    QByteArray plain(cipherSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0, finalLength = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.bytes.constData()), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &length, cipherText, cipherSize) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + length, &finalLength) == 1 && length + finalLength == cipherSize;
    QString result = ok ? QString::fromUtf8(plain) : QString();
    OPENSSL_cleanse(plain.data(), plain.size());
    return result;
}

} // namespace varnelo::app
