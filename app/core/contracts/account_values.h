#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace murvello {

// Whether the account may leave supervision: the applied document is not
// parental (or there is none); it is parental; still undetermined (loading or
// failed to load).
enum class AccountExitLock { liberado, supervisionado, indeterminado };

QString toString(AccountExitLock lock);

struct AccountProfile {
    QString id;
    QString email;  // empty when the account has none
    std::optional<QString> displayName;

    friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};

// Deletion refused while supervised devices remain in the family.
class AccountDeletionRefused : public std::runtime_error {
public:
    explicit AccountDeletionRefused(qint64 supervisedDevices);
    qint64 supervisedDevices() const { return supervisedDevices_; }
    // "AccountDeletionRefused(2)"
    QString toString() const;

private:
    qint64 supervisedDevices_;
};

// Codes of the authentication failures the account contracts raise.
inline constexpr const char* kDeleteProofFailedCode = "delete_proof_failed";
inline constexpr const char* kOfflineCode = "offline";

// The message for a deletion proof that does not match: a proof without "@"
// was a password, one with "@" an e-mail address.
QString deleteProofFailureMessage(const QString& proof);

// "Para <action> é preciso estar conectado à internet. Suas regras continuam
// valendo neste aparelho."
QString offlineActionMessage(const QString& action);

}  // namespace murvello
