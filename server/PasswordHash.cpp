/*
 * Turns passwords into hash texts and checks them through libsodium. Hashing and verifying both
 * start the library, then encode the password through the same wiped UTF-8 buffer, so the bytes
 * they compare agree. A third path verifies against a decoy and drops the answer.
 */
#include "server/PasswordHash.h"

#include "platform/dataset/Exception.h"

#include <sodium.h>

#include <mutex>

namespace rulfex::server {

namespace {

void startSodium()
{
    // Runs once, even with several threads; a failure is remembered, so later calls throw too.
    static const int result = sodium_init();
    if (result < 0)
        throw Exception(QStringLiteral("No se pudo iniciar la biblioteca criptográfica."));
}

// Keeps a UTF-8 copy of a password and wipes it when done.
class SecretBytes
{
public:
    explicit SecretBytes(const QString &text)
        : m_bytes(text.toUtf8())
    {
    }
    ~SecretBytes() { sodium_memzero(m_bytes.data(), size_t(m_bytes.size())); }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    const char *data() const { return m_bytes.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

} // namespace

QString hashPassword(const QString &password)
{
    startSodium();
    const SecretBytes secret(password);
    char hash[crypto_pwhash_STRBYTES] = {};
    // Draws a new salt on each call, so equal passwords give different texts: compare with
    // verifyPassword(), not by equality.
    if (crypto_pwhash_str(hash,
                          secret.data(),
                          secret.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw Exception(QStringLiteral("No hay memoria suficiente para proteger la clave."));
    return QString::fromLatin1(hash);
}

bool verifyPassword(const QString &hash, const QString &password)
{
    startSodium();
    const QByteArray stored = hash.trimmed().toLatin1();
    // The limit counts the terminating zero, so a text of that length is already too long.
    if (stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    const SecretBytes secret(password);
    return crypto_pwhash_str_verify(stored.constData(), secret.data(), secret.size()) == 0;
}

void spendVerificationTime(const QString &password)
{
    static QString decoy;
    static std::once_flag once;
    // If hashing throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] {
        // A hash of random bytes nobody knows: it stands for no user and never matches.
        unsigned char noise[32];
        startSodium();
        randombytes_buf(noise, sizeof noise);
        decoy = hashPassword(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(noise), sizeof noise).toHex()));
        sodium_memzero(noise, sizeof noise);
    });
    // The decoy is a well-formed hash, so this does the full computation instead of returning
    // early.
    verifyPassword(decoy, password);
}

} // namespace rulfex::server
