/*
 * Makes the random values, token digests and password hashes of the backend. Tokens, keys, UUIDs
 * and salts draw on randomBytes(), while randomCode() asks the system generator for a number
 * directly. hashPassword() and passwordMatches() are a pair: the first writes cost and salt into
 * the string it returns, and the second reads them back from there, so the shared cost values
 * matter to new hashes alone. Failures come back as an empty string, false or nullopt, which
 * callers must check.
 */
#include "servers/auth/backend_secrets.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <argon2.h>

#include <atomic>
#include <vector>

namespace murvello::local_backend::secrets {

namespace {

// One lane; memory and passes as setPasswordHashCost() left them.
constexpr uint32_t kLanes = 1;
// Atomic, so that one thread can set the cost while another hashes. The two values are stored and
// loaded one by one, not as a unit.
std::atomic<uint32_t> costMemoryKiB{PasswordHashCost{}.memoryKiB};
std::atomic<uint32_t> costPasses{PasswordHashCost{}.passes};
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// The buffer may start uninitialized because the loop overwrites all of it, keeping the low 8 bits
// of one 32-bit draw per byte.
QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    auto* words = QRandomGenerator::system();
    for (int i = 0; i < count; ++i) out[i] = static_cast<char>(words->generate() & 0xff);
    return out;
}

}  // namespace

QString randomToken(int bytes) {
    return QString::fromLatin1(
        randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray randomKey(int bytes) { return randomBytes(bytes); }

namespace {

constexpr int kSigningKeyBytes = 32;

bool keyFileFailure(QString* error, const QString& reason) {
    if (error) *error = reason;
    return false;
}

}  // namespace

std::optional<QByteArray> loadOrCreateKeyFile(const QString& path, QString* error) {
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    // Made with its final permissions at once, and only if it is not there:
    // no moment in which another user could open it.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly)) {
        const QByteArray key = randomBytes(kSigningKeyBytes);
        // 32 bytes become 44 base64 characters, 45 with the newline.
        const QByteArray text = key.toBase64() + '\n';
        // flush() brings out a write error that buffering would hide until close(). A half-written
        // file has to go: the next start would find it, take it for the key file and refuse it as
        // too short.
        if (file.write(text) != text.size() || !file.flush()) {
            keyFileFailure(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
            file.close();
            file.remove();
            return std::nullopt;
        }
        file.close();
        return key;
    }
    // The exclusive open fails both when the file is there and when it cannot be made; exists()
    // tells the two apart.
    if (!file.exists()) {
        keyFileFailure(error, QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // Qt may report the current user's rights beside the owner's, so those bits are masked out
    // too. A file of mode 0644 still has its group and other read bits left and is narrowed.
    if ((file.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0 &&
        !file.setPermissions(ownerOnly)) {
        keyFileFailure(error, QStringLiteral("cannot make %1 its owner's alone: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        keyFileFailure(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // Trimming takes off the newline, which strict decoding would reject. A key longer than 32
    // bytes is accepted and returned whole.
    const auto key = QByteArray::fromBase64Encoding(file.read(4096).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() < kSigningKeyBytes) {
        keyFileFailure(error, QStringLiteral("%1 does not hold a key of %2 bytes").arg(path).arg(kSigningKeyBytes));
        return std::nullopt;
    }
    return key.decoded;
}

QString randomUuid() {
    QByteArray bytes = randomBytes(16);
    // Sets the version and variant bits: a byte 6 of 0xa7 becomes 0x47, and a byte 8 of 0xff
    // becomes 0xbf. The other 122 bits stay random.
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
                               hex.mid(20));
}

QString randomCode() {
    // The upper bound is exclusive, so the range is 100000 to 999999 and no code starts with a
    // zero.
    return QString::number(QRandomGenerator::system()->bounded(100000, 1000000));
}

QString digest(const QString& token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void setPasswordHashCost(PasswordHashCost cost) {
    costMemoryKiB = cost.memoryKiB;
    costPasses = cost.passes;
}

QString hashPassword(const QString& password) {
    // Loaded once, so that the buffer length and the hash are worked out from the same cost even
    // if it changes meanwhile.
    const uint32_t memoryKiB = costMemoryKiB;
    const uint32_t passes = costPasses;
    const QByteArray typed = password.toUtf8();
    const QByteArray salt = randomBytes(kSaltBytes);
    const std::size_t length =
        argon2_encodedlen(passes, memoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id);
    std::vector<char> encoded(length);
    const int rc = argon2id_hash_encoded(passes, memoryKiB, kLanes, typed.constData(), std::size_t(typed.size()),
                                         salt.constData(), kSaltBytes, kHashBytes, encoded.data(), length);
    // The empty string stands for failure; passwordMatches() refuses it for any password.
    if (rc != ARGON2_OK) return {};
    return QString::fromLatin1(encoded.data());
}

bool isLegacyHash(const QString& stored) { return !stored.startsWith(QLatin1String("$argon2")); }

bool passwordMatches(const QString& stored, const QString& typed) {
    if (stored.isEmpty()) return false;
    const QByteArray password = typed.toUtf8();
    if (!isLegacyHash(stored)) {
        const QByteArray encoded = stored.toLatin1();
        return argon2id_verify(encoded.constData(), password.constData(), std::size_t(password.size())) == ARGON2_OK;
    }
    // In "ab12$<hex>" the cut is 4 and the salt is the text "ab12" itself, not decoded. No "$", or
    // nothing before it, is no match.
    const qsizetype cut = stored.indexOf(QLatin1Char('$'));
    if (cut <= 0) return false;
    const QByteArray derived = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password,
                                                                  stored.left(cut).toUtf8(), 1000, 32);
    const QByteArray expected = stored.mid(cut + 1).toLatin1();
    const QByteArray got = derived.toHex();
    if (got.size() != expected.size()) return false;
    // Differences are gathered over the whole length instead of stopping at the first, so the time
    // taken does not tell how many leading characters agree.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < got.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ expected[i]);
    return diff == 0;
}

}  // namespace murvello::local_backend::secrets
