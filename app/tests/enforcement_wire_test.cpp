/*
 * Checks how loosely typed JSON from the protection service turns into typed values. It starts
 * with the readers for a single field and the synonym parsers, goes on to whole documents (state
 * object, service status reply, pushed event, error code), and ends with what the model types
 * write out themselves. Inputs are built from literals inside the tests, with no shared state, so
 * the tests can run in any order. The recurring question is what a missing, empty or wrongly typed
 * value becomes: a default, an unset optional, or a dropped event.
 */
#include <gtest/gtest.h>

#include "core/contracts/enforcement_models.h"
#include "enforcement/wire_decoding.h"

namespace murvello {
namespace {

Json j(const char* text) { return Json::parse(text); }

TEST(EnforcementWire, ReadKeyFindsEitherCaseForm) {
    // The four values differ, so the number returned shows which spelling was matched.
    const Json camel = j(R"({"appliedVersion":3})");
    const Json snake = j(R"({"applied_version":4})");
    const Json both = j(R"({"applied_version":5,"appliedVersion":6})");
    EXPECT_EQ(*readKey(camel, "applied_version"), 3);
    EXPECT_EQ(*readKey(snake, "appliedVersion"), 4);
    // When both spellings are present, the one asked for wins: 5 for the snake form, 6 for the
    // camel form. The other spelling is only a fallback.
    EXPECT_EQ(*readKey(both, "applied_version"), 5);
    EXPECT_EQ(*readKey(both, "appliedVersion"), 6);
    // A missing key and a value that is not an object both give a null pointer, so callers must
    // check before dereferencing or pass the pointer to a reader that accepts null.
    EXPECT_EQ(readKey(snake, "other"), nullptr);
    EXPECT_EQ(readKey(Json(3), "x"), nullptr);
}

TEST(EnforcementWire, LenientValueReaders) {
    // Letter case is ignored for words, and a number other than zero counts as true.
    const Json yes = "YES", two = 2, maybe = "maybe", zero = 0.0, no = "no";
    EXPECT_TRUE(asBool(&yes));
    EXPECT_TRUE(asBool(&two));
    // "maybe" is no recognised answer, so the caller's default decides, and that is false when
    // omitted. Zero and "no" are real answers and override a default of true.
    EXPECT_TRUE(asBool(&maybe, true));
    EXPECT_FALSE(asBool(&maybe));
    EXPECT_FALSE(asBool(&zero, true));
    EXPECT_FALSE(asBool(&no, true));
    EXPECT_TRUE(asBool(nullptr, true));

    // Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3, not -4. Text holding a
    // number is accepted, while other text gives no value rather than 0.
    const Json f = 3.9, neg = -3.9, t = "12", x = "x", big = 7;
    EXPECT_EQ(asOptionalInt(&f), 3);
    EXPECT_EQ(asOptionalInt(&neg), -3);
    EXPECT_EQ(asOptionalInt(&t), 12);
    EXPECT_EQ(asOptionalInt(&x), std::nullopt);
    EXPECT_EQ(asOptionalInt(&big), 7);
    EXPECT_EQ(asOptionalInt(nullptr), std::nullopt);

    // Empty text counts as absent, just like null, while a number is turned into its text.
    const Json empty = "", number = 5, null = nullptr;
    EXPECT_EQ(asOptionalString(&empty), std::nullopt);
    EXPECT_EQ(asOptionalString(&number), QStringLiteral("5"));
    EXPECT_EQ(asOptionalString(&null), std::nullopt);

    // Null and empty entries are dropped and 3 becomes "3", so four entries shrink to two and
    // positions are not kept.
    const Json list = j(R"(["a", null, "", 3])");
    EXPECT_EQ(asStringList(&list), (QStringList{"a", "3"}));
    // A value of the wrong type reads as an empty list or object, not as an error.
    EXPECT_EQ(asStringList(&number), QStringList{});
    EXPECT_EQ(asJsonMap(&number), Json::object());

    // 10:00 at three hours behind UTC is 13:00 UTC, so the offset must be applied and not just cut
    // off.
    const Json instant = "2026-03-01T10:00:00-03:00";
    EXPECT_EQ(parseInstant(&instant), QDateTime(QDate(2026, 3, 1), QTime(13, 0), Qt::UTC));
    // The fallback time comes from a function, and a fixed one lets the unreadable case be
    // compared exactly.
    const QDateTime fixed(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    const Json garbage = "yesterday";
    EXPECT_EQ(parseInstant(&garbage, [&] { return fixed; }), fixed);
}

TEST(EnforcementWire, EnumerationSynonyms) {
    // An unknown word falls back to inactive, so a status nobody recognises is not shown as
    // working protection.
    const Json partial = "partial", active = "ACTIVE", other = "x";
    EXPECT_EQ(parseEnforcementStatus(&partial), EnforcementStatus::degraded);
    EXPECT_EQ(parseEnforcementStatus(&active), EnforcementStatus::active);
    EXPECT_EQ(parseEnforcementStatus(&other), EnforcementStatus::inactive);
    const Json none = "NONE", basic = "basic";
    // A missing tier reads as hardened, which differs from the explicit word "NONE", read as
    // unavailable.
    EXPECT_EQ(parseTier(nullptr), EnforcementTier::hardened);
    EXPECT_EQ(parseTier(&none), EnforcementTier::unavailable);
    EXPECT_EQ(parseTier(&basic), EnforcementTier::standard);
    // Unlike status, an unknown permission has no default. The event decoder relies on that to
    // drop a revocation it cannot name.
    const Json service = "service", draw = "draw_overlays", unknown = "camera";
    EXPECT_EQ(parsePermission(&service), EnforcementPermission::windowsService);
    EXPECT_EQ(parsePermission(&draw), EnforcementPermission::overlay);
    EXPECT_EQ(parsePermission(&unknown), std::nullopt);
    // The surface field is used when there is no target_type. With both present target_type wins,
    // so dns beside app gives domain.
    EXPECT_EQ(parseBlockHitTargetType(j(R"({"surface":"executable"})")), BlockHitTargetType::app);
    EXPECT_EQ(parseBlockHitTargetType(j(R"({"target_type":"dns","surface":"app"})")), BlockHitTargetType::domain);
    EXPECT_EQ(parseBlockHitTargetType(j(R"({})")), std::nullopt);
}

TEST(EnforcementWire, DecodesTheStateObject) {
    // A completely empty object means the state was not asked for yet, and it gets a reason saying
    // so. An object with only unrelated keys is also inactive but carries no reason.
    EnforcementState empty = decodeEnforcementState(Json::object());
    EXPECT_EQ(empty.status, EnforcementStatus::inactive);
    EXPECT_EQ(empty.reasons, QStringList{"Estado ainda não consultado."});

    EXPECT_EQ(decodeEnforcementState(j(R"({"status":"partial"})")).status, EnforcementStatus::degraded);

    EnforcementState bare = decodeEnforcementState(j(R"({"unrelated":1})"));
    EXPECT_EQ(bare.status, EnforcementStatus::inactive);
    EXPECT_TRUE(bare.reasons.isEmpty());
    // Absent fields stay unset, which keeps "not reported" apart from false or an empty list.
    EXPECT_FALSE(bare.appliedVersion || bare.usageAccessGranted || bare.telemetryGate || bare.parental ||
                 bare.activeGrants || bare.categoriesInUse);

    // One document mixes both key spellings, uses "state" where the earlier one used "status", and
    // gives the version as text. The repeated "adult" is kept once, with the order of first
    // appearance.
    EnforcementState full = decodeEnforcementState(j(R"({"state":"active","appliedVersion":"9","reasons":["r"],
        "usage_access_granted":true,"telemetry_gate":"g","active_grants":["c1"],
        "categories_in_use":["adult","adult","games"],"parental_rule_set_id":"p","parental_version":3})"));
    EXPECT_EQ(full.status, EnforcementStatus::active);
    EXPECT_EQ(full.appliedVersion, 9);
    EXPECT_EQ(full.reasons, QStringList{"r"});
    EXPECT_EQ(full.usageAccessGranted, true);
    EXPECT_EQ(full.telemetryGate, QStringLiteral("g"));
    EXPECT_EQ(full.activeGrants, QStringList{"c1"});
    EXPECT_EQ(full.categoriesInUse, (QStringList{"adult", "games"}));
    // Stops here if the value is unset, because the next line dereferences it.
    ASSERT_TRUE(full.parental);
    EXPECT_EQ(std::get<ParentalApplied>(*full.parental).parentalVersion, 3);

    // The parental field has three outcomes: unset, explicitly none, and applied with an id and
    // version. A null id is the explicit none.
    auto parental = [](const char* text) { return decodeEnforcementState(j(text)).parental; };
    EXPECT_TRUE(std::holds_alternative<NoParentalApplied>(*parental(R"({"parental_rule_set_id":null})")));
    // An empty id, or a version sent as text, leaves the field unset. This is stricter than
    // appliedVersion, which accepted "9" above.
    EXPECT_FALSE(parental(R"({"parental_rule_set_id":"","parental_version":3})"));
    EXPECT_FALSE(parental(R"({"parental_rule_set_id":"p","parental_version":"3"})"));
    // One entry that is not text discards the whole list, whereas asStringList would have turned
    // the 1 into "1".
    EXPECT_FALSE(decodeEnforcementState(j(R"({"categories_in_use":["a",1]})")).categoriesInUse);
}

// The Windows service's own status document, as get_state returns it.
Json serviceStatus(bool enforcing, const char* wfpLastError, bool dnsRunning) {
    // Fields the three parameters do not control stay constant, so a difference between two
    // results comes from those parameters alone.
    Json doc = j(R"({"service_version":"0.2.1","protocol_version":1,"uptime_seconds":12,
        "started_at":"2026-01-01T00:00:00Z","pin_set":false,"cloud_configured":false,
        "dns_proxy":{"listen":"127.0.0.1:53","upstream_primary":"127.0.0.1:5300",
                     "upstream_secondary":"127.0.0.1:5301","block_response":"nxdomain"},
        "wfp":{"installed":true,"filter_count":3,"blocked_apps":[],"blocked_names":[],"unresolved_apps":[],
               "quic_blocked":true,"doh_blocked":true,"dns_pinned":true,"last_applied_at":null},
        "blocklists":[],"rejected_blocklists":[],"category_sizes":{},"counters":{},
        "unlock":{"pending":[],"failed_attempts":0,"locked_for_seconds":null}})");
    // The flag and the rule set change together: version 42 when enforcing, a null rule set
    // otherwise.
    doc["enforcing"] = enforcing;
    doc["ruleset"] = enforcing ? j(R"({"ruleset_id":"r","version":42,"mode":"personal","rules_count":2,
        "default_action":"allow","friction":{"type":"none","seconds":null},"updated_at":null})")
                               : Json(nullptr);
    doc["wfp"]["last_error"] = wfpLastError ? Json(wfpLastError) : Json(nullptr);
    doc["dns_proxy"]["running"] = dnsRunning;
    return doc;
}

TEST(EnforcementWire, MapsTheServiceStatusDocument) {
    // Active needs all three at once: enforcing, no filter error, and a running DNS proxy. The
    // version is taken from the nested rule set.
    EnforcementState active = enforcementStateFromReply(serviceStatus(true, nullptr, true));
    EXPECT_EQ(active.status, EnforcementStatus::active);
    EXPECT_EQ(active.appliedVersion, 42);
    EXPECT_TRUE(active.reasons.isEmpty());
    // The status document has no parental or category fields, so these stay unset instead of
    // reading as none.
    EXPECT_FALSE(active.parental || active.categoriesInUse);

    // The service's own error text becomes the reason, word for word.
    EnforcementState filters = enforcementStateFromReply(serviceStatus(true, "filtros WFP não puderam ser aplicados: x", true));
    EXPECT_EQ(filters.status, EnforcementStatus::degraded);
    EXPECT_EQ(filters.reasons, QStringList{"filtros WFP não puderam ser aplicados: x"});

    // The document only has a flag for the proxy, so here the reason is a fixed sentence supplied
    // by the decoder.
    EnforcementState dns = enforcementStateFromReply(serviceStatus(true, nullptr, false));
    EXPECT_EQ(dns.status, EnforcementStatus::degraded);
    EXPECT_EQ(dns.reasons, QStringList{"O proxy DNS do serviço de proteção não está em execução."});

    // Not enforcing outweighs a healthy proxy and error-free filters. The null rule set leaves the
    // version unset.
    EnforcementState idle = enforcementStateFromReply(serviceStatus(false, nullptr, true));
    EXPECT_EQ(idle.status, EnforcementStatus::inactive);
    EXPECT_EQ(idle.appliedVersion, std::nullopt);
    EXPECT_EQ(idle.reasons, QStringList{"Nenhum conjunto de regras está aplicado no serviço de proteção."});

    // A reply in the state object's own form is read as such.
    EXPECT_EQ(enforcementStateFromReply(j(R"({"state":"degraded","enforcing":true})")).status, EnforcementStatus::degraded);
}

TEST(EnforcementWire, DecodesPushedEvents) {
    auto decode = [](const char* text) { return decodeEnforcementEvent(j(text)); };
    // The target may arrive as a hostname, and the type goes through the same synonyms as before,
    // so dns becomes domain.
    auto hit = decode(R"({"kind":"block_hit","occurred_at":"2026-01-01T00:00:05Z",
                          "detail":{"hostname":"bad.example","target_type":"dns"}})");
    ASSERT_TRUE(hit);
    const auto& block = std::get<BlockHitEvent>(*hit);
    EXPECT_EQ(block.target, QStringLiteral("bad.example"));
    EXPECT_EQ(block.targetType, BlockHitTargetType::domain);
    EXPECT_FALSE(block.ruleId);
    EXPECT_EQ(block.occurredAt, QDateTime(QDate(2026, 1, 1), QTime(0, 0, 5), Qt::UTC));

    // With both target and identifier present, target is taken. The missing time does not make the
    // event invalid.
    auto preferred = decode(R"({"kind":"block_hit","detail":{"target":"t","identifier":"i","rule_id":"r9"}})");
    EXPECT_EQ(std::get<BlockHitEvent>(*preferred).target, QStringLiteral("t"));
    EXPECT_EQ(std::get<BlockHitEvent>(*preferred).ruleId, QStringLiteral("r9"));

    // These decode to nothing: a hit that names no target, a kind that has no event here, no kind
    // at all, an unlock without its token, and a permission nobody knows.
    EXPECT_FALSE(decode(R"({"kind":"block_hit","detail":{"rule_id":"r"}})"));
    EXPECT_FALSE(decode(R"({"kind":"blocklist_updated","detail":{"category":"adult"}})"));
    EXPECT_FALSE(decode(R"({"detail":{}})"));
    EXPECT_FALSE(decode(R"({"kind":"unlock_ready","detail":{}})"));
    EXPECT_FALSE(decode(R"({"kind":"permission_revoked","detail":{"permission":"camera"}})"));

    // Without detail the service counts as up. When both spellings of the flag are given, is_up
    // beats up.
    EXPECT_TRUE(std::get<ServiceHealthEvent>(*decode(R"({"kind":"service_health"})")).isUp);
    EXPECT_FALSE(std::get<ServiceHealthEvent>(*decode(R"({"kind":"service_health","detail":{"up":"no"}})")).isUp);
    EXPECT_FALSE(std::get<ServiceHealthEvent>(*decode(R"({"kind":"service_health","detail":{"is_up":false,"up":true}})")).isUp);

    // A tamper event without a kind is kept as "unknown" instead of being dropped, and its detail
    // is passed on whole.
    auto tamper = std::get<TamperEvent>(*decode(R"({"kind":"tamper","detail":{"event_id":"e"}})"));
    EXPECT_EQ(tamper.kind, QStringLiteral("unknown"));
    EXPECT_EQ(tamper.detail, j(R"({"event_id":"e"})"));
    EXPECT_EQ(std::get<TamperEvent>(*decode(R"({"kind":"tamper","detail":{"tamper_kind":"dns_changed"}})")).kind,
              QStringLiteral("dns_changed"));
    EXPECT_EQ(std::get<UnlockReadyEvent>(*decode(R"({"kind":"unlock_ready","detail":{"token":"tk"}})")).token,
              QStringLiteral("tk"));
    EXPECT_EQ(std::get<PermissionRevokedEvent>(*decode(R"({"kind":"permission_revoked","detail":{"permission":"usagestats"}})"))
                  .permission,
              EnforcementPermission::usageStats);
}

TEST(EnforcementWire, FoldsServiceErrorCodesWithDefaultMessages) {
    struct Case {
        // No code and an empty code are separate rows because both must fold to "internal".
        std::optional<QString> code;
        QString folded;
        QString message;
    };
    // Several service codes fold into one app code, and the default message follows the folded
    // code. Matching is exact, so "Proof_Invalid" is not proof_invalid and ends as internal.
    const Case cases[] = {
        {std::nullopt, "internal", "Não foi possível concluir a operação."},
        {QString(), "internal", "Não foi possível concluir a operação."},
        {"pin_not_set", "proof_required", "Para desativar a proteção é preciso concluir a fricção ou informar o PIN."},
        {"proof_invalid", "proof_invalid", "A prova enviada não foi aceita. Tente novamente."},
        {"unlock_not_ready", "unlock_not_ready", "O tempo de espera ainda não terminou. Aguarde para desativar."},
        {"permission_revoked", "permission_denied", "Falta uma permissão do sistema para esta operação funcionar."},
        {"missing_permission", "permission_denied", "Falta uma permissão do sistema para esta operação funcionar."},
        {"service_stopped", "service_unavailable", "O serviço de proteção não está disponível neste momento."},
        {"unsupported_version", "service_unavailable", "O serviço de proteção não está disponível neste momento."},
        {"pipe_unavailable", "service_unavailable", "O serviço de proteção não está disponível neste momento."},
        {"checksum_mismatch", "invalid_document", "O conjunto de regras recebido é inválido; o anterior continua valendo."},
        {"unsupported_version_document", "invalid_document",
         "O conjunto de regras recebido é inválido; o anterior continua valendo."},
        {"slack_cap", "slack_cap", "O limite de minutos trocados hoje já foi alcançado."},
        {"invalid_request", "internal", "Não foi possível concluir a operação."},
        {"Proof_Invalid", "internal", "Não foi possível concluir a operação."},
    };
    for (const auto& c : cases) {
        // A message of only whitespace counts as none, which is what brings out the default text.
        const auto error = enforcementErrorFrom(c.code, QStringLiteral("  \n"));
        // The original code is printed on failure, since all rows share these two checks.
        EXPECT_EQ(error.code(), c.folded) << c.code.value_or("<none>").toStdString();
        EXPECT_EQ(error.message(), c.message) << c.code.value_or("<none>").toStdString();
    }
    // A message with real text survives even when its code folds to internal.
    const auto own = enforcementErrorFrom(QStringLiteral("unauthorized_pipe_client"), QStringLiteral("cliente não autorizado"));
    EXPECT_EQ(own.code(), QStringLiteral("internal"));
    EXPECT_EQ(own.message(), QStringLiteral("cliente não autorizado"));
}

TEST(EnforcementModels, PermissionStatusAndMissingEssentials) {
    // A permission without an entry is not applicable rather than denied, so an empty status
    // reports nothing missing.
    PermissionStatus empty;
    EXPECT_EQ(empty.of(EnforcementPermission::vpn), PermissionState::notApplicable);
    EXPECT_TRUE(empty.missingEssential().empty());
    for (auto state : {PermissionState::denied, PermissionState::permanentlyDenied}) {
        // Both kinds of denial count as missing. The VPN entry is denied too but is not reported,
        // as it is not essential here.
        PermissionStatus status{{{EnforcementPermission::windowsService, state}, {EnforcementPermission::vpn, state}}};
        EXPECT_EQ(status.missingEssential(), std::vector{EnforcementPermission::windowsService});
    }
    PermissionStatus granted{{{EnforcementPermission::windowsService, PermissionState::granted}}};
    EXPECT_TRUE(granted.missingEssential().empty());
    // The result lists accessibility first although the entries are given the other way round.
    PermissionStatus several{{{EnforcementPermission::windowsService, PermissionState::denied},
                              {EnforcementPermission::accessibility, PermissionState::denied}}};
    EXPECT_EQ(several.missingEssential(),
              (std::vector{EnforcementPermission::accessibility, EnforcementPermission::windowsService}));
}

TEST(EnforcementModels, StateJsonForTheHeartbeat) {
    // Comparing the dumped text fixes the key order as well as the values. An explicit "no
    // parental rules" writes both parental keys as null, an unset version is still written as
    // null, and the categories are left out.
    EnforcementState state;
    state.status = EnforcementStatus::degraded;
    state.reasons = {"r"};
    state.parental = NoParentalApplied{};
    state.categoriesInUse = QStringList{"adult"};
    EXPECT_EQ(state.toJson().dump(),
              R"({"state":"degraded","reasons":["r"],"applied_version":null,"parental_rule_set_id":null,"parental_version":null})");
    // With the parental field unset, both its keys disappear instead of turning null. A false
    // usage access is still written, because the test is whether it is set, not whether it is
    // true.
    state.parental.reset();
    state.appliedVersion = 4;
    state.usageAccessGranted = false;
    state.telemetryGate = QStringLiteral("g");
    state.activeGrants = QStringList{"c"};
    EXPECT_EQ(state.toJson().dump(),
              R"({"state":"degraded","reasons":["r"],"applied_version":4,"usage_access_granted":false,"telemetry_gate":"g","active_grants":["c"]})");
    state.parental = ParentalApplied{QStringLiteral("p"), 2};
    EXPECT_EQ(state.toJson()["parental_rule_set_id"], "p");
    EXPECT_EQ(state.toJson()["parental_version"], 2);
}

TEST(EnforcementModels, ExceptionTextForm) {
    // Handlers that know only the standard exception interface get the same text, code included.
    EnforcementException error(QStringLiteral("unsupported"), QStringLiteral("x"));
    EXPECT_EQ(error.toString(), QStringLiteral("EnforcementException(unsupported): x"));
    EXPECT_STREQ(error.what(), "EnforcementException(unsupported): x");
}

}  // namespace
}  // namespace murvello
