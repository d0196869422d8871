#pragma once

// The secrets the backend hands out and keeps: session tokens, e-mail codes
// and link tokens from the system's CSPRNG, stored only as digests, and
// account passwords as Argon2id.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace murvello::local_backend::secrets {

// `bytes` random bytes from the operating system's generator, base64url
// without padding (32 bytes: 43 characters, 256 bits).
QString randomToken(int bytes = 32);
// `bytes` raw random bytes from the operating system's generator: a signing key.
QByteArray randomKey(int bytes = 32);
// The signing key kept in the file at `path`, made (random, 32 bytes) when the
// file does not exist yet. The file is the owner's alone (0600): it is made so
// and narrowed so if it was not. None, with the reason, when it cannot be read
// or written, or holds too short a key.
std::optional<QByteArray> loadOrCreateKeyFile(const QString& path, QString* error = nullptr);
// A random (version 4) UUID, lower case, without braces.
QString randomUuid();
// A six-digit e-mail code, uniformly drawn.
QString randomCode();
// What is stored in place of a token: SHA-256, lower-case hex.
QString digest(const QString& token);

// The Argon2id cost of the password hashes made from here on: OWASP's first
// setting (19 MiB, two passes) unless a program lowers it. Only a test program
// that signs many accounts up and studies no hash should: each hash costs tens
// of milliseconds at full cost. A stored hash keeps its own cost, so hashes
// of either cost keep verifying.
struct PasswordHashCost {
    std::uint32_t memoryKiB = 19456;
    std::uint32_t passes = 2;
};
void setPasswordHashCost(PasswordHashCost cost);

// An Argon2id encoded hash ("$argon2id$v=19$...") of the password.
QString hashPassword(const QString& password);
// Whether the typed password matches a stored hash: Argon2id, or the
// "salt$hex" PBKDF2 form of data files written before.
bool passwordMatches(const QString& stored, const QString& typed);
// Whether a stored hash is of the old form and should be replaced.
bool isLegacyHash(const QString& stored);

}  // namespace murvello::local_backend::secrets
