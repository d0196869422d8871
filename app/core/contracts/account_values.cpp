/*
 * Builds the texts of the account contracts: lock names, the refusal of a deletion and messages
 * for the user.
 */
#include "core/contracts/account_values.h"

namespace murvello {

QString toString(AccountExitLock lock) {
    switch (lock) {
        case AccountExitLock::liberado: return QStringLiteral("liberado");
        case AccountExitLock::supervisionado: return QStringLiteral("supervisionado");
        // Leaves the switch for the shared return, which also covers a value outside the
        // enumerators.
        case AccountExitLock::indeterminado: break;
    }
    return QStringLiteral("indeterminado");
}

// The count goes into the exception text, which toString() reads back through what(), so both stay
// the same.
AccountDeletionRefused::AccountDeletionRefused(qint64 supervisedDevices)
    : std::runtime_error(QStringLiteral("AccountDeletionRefused(%1)").arg(supervisedDevices).toStdString()),
      supervisedDevices_(supervisedDevices) {}

QString AccountDeletionRefused::toString() const { return QString::fromStdString(what()); }

// The proof itself never appears in the message.
QString deleteProofFailureMessage(const QString& proof) {
    if (proof.contains(QLatin1Char('@'))) return QStringLiteral("O e-mail digitado não confere com o desta conta.");
    return QStringLiteral("Senha incorreta.");
}

QString offlineActionMessage(const QString& action) {
    return QStringLiteral("Para ") + action +
           QStringLiteral(" é preciso estar conectado à internet. Suas regras continuam valendo neste aparelho.");
}

}  // namespace murvello
