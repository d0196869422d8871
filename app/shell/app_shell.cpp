/*
 * Takes the state the root screens read into members and holds the Portuguese texts of the failure
 * screen.
 */
#include "shell/app_shell.h"

namespace murvello {

// The damaged and read-only flags start false; their properties are CONSTANT, so call their
// setters before QML reads them.
AppShell::AppShell(bool storageEphemeral, QStringList pendingServices, QString failureError, QObject* parent)
    : QObject(parent),
      storageEphemeral_(storageEphemeral),
      pendingServices_(std::move(pendingServices)),
      failureError_(std::move(failureError)) {}

QString AppShell::failureTitle() const { return QStringLiteral("Não foi possível abrir os dados do aplicativo"); }

QString AppShell::failureBody() const {
    return QStringLiteral("Suas regras continuam salvas. Feche e abra o aplicativo; se continuar assim, reinstale-o "
                          "— o bloqueio no aparelho segue valendo enquanto isso.");
}

}  // namespace murvello
