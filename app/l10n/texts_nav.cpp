// Texts of the navigation: tab labels, the rail's protection status, the back button.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Registers the navigation wording in two calls, one for fixed texts and one for a text that
// depends on a count. The off and partial protection states have both title and detail among the
// fixed rows, but the active state has only its title there, because its detail names a number of
// rules and so is registered as a plural.
const bool registered_nav = registerTexts({
    {"navHome", "Home", "Início"},
    {"navBlocking", "Blocking", "Bloqueio"},
    {"navStats", "Stats", "Estatísticas"},
    {"navTasks", "Tasks", "Tarefas"},
    {"navProfile", "Profile", "Perfil"},
    {"navAlerts", "Alerts", "Alertas"},
    {"navLessons", "Lessons", "Lições"},
    {"navGames", "Games", "Jogos"},
    {"navBack", "Back", "Voltar"},
    {"navProtectionOffTitle", "Protection off", "Proteção desligada"},
    {"navProtectionOffDetail", "Nothing is being blocked on this computer",
     "Nada está sendo bloqueado neste computador"},
    {"navProtectionPartialTitle", "Partial protection", "Proteção parcial"},
    {"navProtectionPartialDetail", "Part of the protection dropped — see the limits under Blocking",
     "Parte da proteção caiu — veja os limites no Bloqueio"},
    {"navProtectionOnTitle", "Protection on", "Proteção ativa"},
});

// Each language supplies three forms in the order zero, one, other, English first. One rule
// selects a form with the 1 already written in it, and five rules fill %1 to give "System service
// running · 5 rules · offline-first". The nullptr means there is no wording of its own for zero.
const bool plurals_nav = registerPlurals({
    {"navProtectionOnDetail",
     {nullptr, "System service running · 1 rule · offline-first", "System service running · %1 rules · offline-first"},
     {nullptr, "Serviço do sistema rodando · 1 regra · offline-first",
      "Serviço do sistema rodando · %1 regras · offline-first"}},
});

}  // namespace
}  // namespace murvello::l10n
