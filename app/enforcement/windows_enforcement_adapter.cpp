/*
 * Carries out the app's enforcement calls on Windows by sending requests to the service over a
 * pipe, and answers some locally by running system tools or walking directories. Commands share
 * one connection, opened on first need, greeted with hello and replaced once when an exchange
 * fails as unavailable; events use a second connection with its own reconnect loop. Failures
 * surface as exceptions whose code decides whether a request is tried again. Coroutines that
 * resume after a wait use alive_ and stopped_ to learn whether the adapter may still be touched.
 */
#include "enforcement/windows_enforcement_adapter.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "app_version.h"
#include "enforcement/wire_decoding.h"

namespace murvello {

using platform::Completer;

namespace {

// request() tries again on this code alone, so throwing it from an exchange causes a second send.
const QString kServiceUnavailable = QStringLiteral("service_unavailable");

// The argument completes the sentence, so it is a lower-case noun phrase without a full stop.
EnforcementException unsupported(const QString& what) {
    return EnforcementException(QStringLiteral("unsupported"),
                                QStringLiteral("O serviço do Windows não tem ") + what + QLatin1Char('.'));
}

// The service answered, and refused the request as one it does not know.
bool servicoNaoConhece(const ServicePipeError& error) {
    // This is the code as the service sent it. code() holds the folded one, which need not tell an
    // unknown request from other refusals.
    return error.serviceCode() == QStringLiteral("invalid_request");
}

Json text(const QString& value) { return Json(value.toStdString()); }

// Callers look names up in lower case and as a whole, so an entry with a capital letter, or one
// without the extension its process shows, would not match.
const QStringList& skippedNames() {
    static const QStringList names = {
        "system",          "system idle process", "registry",         "smss.exe",
        "csrss.exe",       "wininit.exe",         "winlogon.exe",     "services.exe",
        "lsass.exe",       "svchost.exe",         "fontdrvhost.exe",  "dwm.exe",
        "ctfmon.exe",      "sihost.exe",          "taskhostw.exe",    "runtimebroker.exe",
        "searchhost.exe",  "startmenuexperiencehost.exe", "shellexperiencehost.exe", "textinputhost.exe",
        "explorer.exe",    "conhost.exe",         "dllhost.exe",      "wmiprvse.exe",
        "audiodg.exe",     "spoolsv.exe",         "memory compression", "securityhealthservice.exe",
        "securityhealthsystray.exe", "msmpeng.exe", "nissrv.exe",      "wudfhost.exe",
        "tasklist.exe",    "cmd.exe"};
    return names;
}

// "Chess.EXE" becomes "Chess". A name that is just ".exe" is kept, since cutting it would leave an
// empty label.
QString labelFor(const QString& name) {
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) && name.size() > 4) return name.left(name.size() - 4);
    return name;
}

void collectExecutable(std::vector<InstalledApp>& out, const std::filesystem::path& file) {
    const QString name = QString::fromStdString(file.filename().string());
    const QString lower = name.toLower();
    if (!lower.endsWith(QLatin1String(".exe"))) return;
    if (skippedNames().contains(lower) || lower.startsWith(QLatin1String("unins"))) return;
    // These words match anywhere in the name, so "GameUpdater.exe" is left out as well as
    // "update.exe".
    for (const char* word : {"update", "setup", "crashpad", "helper"}) {
        if (lower.contains(QLatin1String(word))) return;
    }
    out.push_back(InstalledApp{name, labelFor(name)});
}

// The directory's entries without following links; a failure lists nothing.
std::vector<std::filesystem::directory_entry> safeList(const std::filesystem::path& dir) {
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return {};
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        entries.push_back(*it);
    }
    return entries;
}

bool isFile(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    // is_regular_file looks through a link at its target, so links need the second test. The
    // error_code overloads keep an entry that vanished meanwhile from throwing.
    return entry.is_regular_file(ec) && !entry.is_symlink(ec);
}

bool isDirectory(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    // Leaving out symbolic links keeps them from leading the directory walk to another place or
    // round in a circle.
    return entry.is_directory(ec) && !entry.is_symlink(ec);
}

}  // namespace

// Whatever is not a PIN is taken to be a friction token, and std::get throws if it is not. A new
// kind of proof needs its own branch here.
Json encodeProof(const UnlockProof& proof) {
    if (const auto* pin = std::get_if<PinProof>(&proof)) return Json{{"kind", "pin"}, {"pin", pin->pin.toStdString()}};
    return Json{{"kind", "friction"}, {"token", std::get<FrictionProof>(proof).token.toStdString()}};
}

// Fills the unset fields of the setup with the system's own services. The sleeper is built before
// the body runs, so it chooses its fall-back timers itself; it also reads setup_, which must
// therefore be initialised first.
WindowsEnforcementAdapter::WindowsEnforcementAdapter(WindowsAdapterSetup setup)
    : setup_(std::move(setup)), reconnectSleeper_(setup_.timers ? setup_.timers : platform::systemTimerSource()) {
    if (setup_.clientVersion.isEmpty()) setup_.clientVersion = QString::fromLatin1(kAppVersionText);
    if (!setup_.opener) setup_.opener = platform::systemPipeOpener();
    if (!setup_.timers) setup_.timers = platform::systemTimerSource();
    // Copies timers, so it must stay below the line that gives timers its default.
    if (!setup_.pollTimers) setup_.pollTimers = setup_.timers;
    if (!setup_.newRequestId) setup_.newRequestId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    if (!setup_.now) setup_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!setup_.random) {
        // A new, unseeded generator for each draw.
        setup_.random = [] { return QRandomGenerator::securelySeeded().generateDouble(); };
    }
    if (!setup_.processes) setup_.processes = platform::systemProcessRunner();
    if (!setup_.environment) setup_.environment = platform::systemEnvironment();
}

WindowsEnforcementAdapter::~WindowsEnforcementAdapter() {
    // Coroutines still waiting on a link or a back-off resume here, see the
    // stop flag and end before the members go.
    stopped_ = true;
    // A coroutine that resumes after the destructor may not even read stopped_. It holds a weak
    // copy of alive_ and tests that first.
    alive_.reset();
    for (const auto& weak : links_) {
        if (auto link = weak.lock()) link->close();
    }
    if (commandLink_) commandLink_->close();
    reconnectSleeper_.wake();
}

// Both the command link and the event link are opened here, so the destructor can find and close
// them through links_. The list holds them weakly and drops expired entries at each call, which
// keeps it from growing over many reconnects.
std::shared_ptr<PipeLink> WindowsEnforcementAdapter::openLink() {
    if (stopped_) throw EnforcementException(kServiceUnavailable, defaultMessageForCode(kServiceUnavailable));
    std::unique_ptr<FfiPipeTransport> transport;
    try {
        transport = FfiPipeTransport::open(setup_.pipeName, setup_.opener, setup_.pollTimers);
    } catch (const PipeTransportException& error) {
        // The opener's message is kept, but the code becomes the one that callers read as an
        // unreachable service.
        throw EnforcementException(kServiceUnavailable, error.message());
    }
    auto link = std::make_shared<PipeLink>(std::move(transport), setup_.timers);
    std::erase_if(links_, [](const auto& weak) { return weak.expired(); });
    links_.push_back(link);
    return link;
}

// Requests that arrive while the link is down share one connection attempt: the first starts it,
// and the others wait on the same completer and get the same link or the same failure.
QCoro::Task<std::shared_ptr<PipeLink>> WindowsEnforcementAdapter::ensureCommandLink() {
    if (commandLink_ && !commandLink_->isClosed()) {
        // A copy: g++ 12 moves from a member named in co_return.
        std::shared_ptr<PipeLink> current = commandLink_;
        co_return current;
    }
    std::shared_ptr<LinkCompleter> attempt = pendingConnect_;
    if (!attempt) {
        attempt = LinkCompleter::create();
        // Stored before the connect coroutine is called, because that runs at once up to its first
        // wait. If the open fails straight away, it clears this field itself, and the local copy
        // still holds the result.
        pendingConnect_ = attempt;
        connectCommandLink(attempt, alive_);
    }
    co_return co_await *attempt;
}

// Settles the attempt whether it succeeds or fails, so those waiting in ensureCommandLink are
// released. Everything that can throw lies inside the try block, and the outcome is passed on
// once, at the end.
QCoro::Task<void> WindowsEnforcementAdapter::connectCommandLink(std::shared_ptr<LinkCompleter> attempt,
                                                               std::weak_ptr<int> alive) {
    std::shared_ptr<PipeLink> link;
    std::exception_ptr failure;
    try {
        link = openLink();
        // Reading must begin before the greeting, or its reply would not be picked up.
        link->start();
        auto greeting = handshake(link);
        Json hello = co_await greeting;
        // The adapter may have been destroyed during the greeting, so this test stands before the
        // members below are touched.
        if (alive.expired() || stopped_) {
            throw EnforcementException(kServiceUnavailable, defaultMessageForCode(kServiceUnavailable));
        }
        // Stored before the waiters are released, because capabilities() reads it as soon as it
        // has the link.
        helloReply_ = std::move(hello);
        commandLink_ = link;
        lastLinkError_.reset();
        // The event loop shares this delay, so a command that gets through also shortens the
        // loop's next back-off.
        reconnectDelay_ = std::chrono::milliseconds(1000);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && link) link->close();
    // Cleared before the completer settles. A waiter that resumes and asks for a link again then
    // starts a new attempt instead of joining this finished one.
    if (!alive.expired() && pendingConnect_ == attempt) pendingConnect_.reset();
    if (failure) {
        attempt->fail(failure);
    } else {
        attempt->complete(link);
    }
}

// Greets the service and checks that both sides share a protocol version. It goes through
// exchange() directly, since request() would ask for a command link and so wait on this very
// greeting.
QCoro::Task<Json> WindowsEnforcementAdapter::handshake(std::shared_ptr<PipeLink> link) {
    Json payload = Json::object();
    payload["client"] = kClientName;
    payload["client_version"] = setup_.clientVersion.toStdString();
    payload["protocol_version"] = kPipeProtocolVersion;
    payload["min_version"] = 1;
    payload["max_version"] = 1;
    Json reply = co_await exchange(link, QStringLiteral("hello"), payload, kDefaultTimeout);
    const auto minimum = asOptionalInt(readKey(reply, QStringLiteral("min_version")));
    auto maximum = asOptionalInt(readKey(reply, QStringLiteral("max_version")));
    if (!maximum) maximum = asOptionalInt(readKey(reply, QStringLiteral("protocol_version")));
    // A bound the service does not send sets no limit. With version 1 here, a range of 1 to 3 is
    // accepted, and a minimum of 2 is refused. Without max_version, the reply's protocol_version
    // serves as the upper bound.
    const bool accepted = (!minimum || *minimum <= kPipeProtocolVersion) && (!maximum || *maximum >= kPipeProtocolVersion);
    if (!accepted) {
        auto bound = [](const std::optional<std::int64_t>& v) { return v ? QString::number(*v) : QStringLiteral("null"); };
        throw EnforcementException(kServiceUnavailable,
                                   QStringLiteral("O serviço instalado fala outra versão do protocolo (aceita ") +
                                       bound(minimum) + QStringLiteral("–") + bound(maximum) +
                                       QStringLiteral(", este app fala v") + QString::number(kPipeProtocolVersion) +
                                       QStringLiteral("). Atualize o aplicativo ou o serviço."));
    }
    co_return reply;
}

// Makes a single try on the given link and translates its outcome: the payload on success,
// EnforcementException when the link fails, ServicePipeError when the service refuses. A caller
// that passes onceId marks the request as repeatable under that id; the greeting and the event
// subscription pass none.
QCoro::Task<Json> WindowsEnforcementAdapter::exchange(std::shared_ptr<PipeLink> link, QString type,
                                                      std::optional<Json> payload, std::chrono::milliseconds timeout,
                                                      std::optional<QString> onceId) {
    PipeRequest request{kPipeProtocolVersion, onceId ? *onceId : setup_.newRequestId(), type, std::move(payload)};
    request.once = onceId.has_value();
    PipeResponse response;
    try {
        response = co_await link->send(std::move(request), timeout);
    } catch (const PipeProtocolException& error) {
        throw EnforcementException(QStringLiteral("internal"), error.message());
    } catch (const PipeClosedException&) {
        throw EnforcementException(kServiceUnavailable,
                                   QStringLiteral("A conexão com o serviço de proteção caiu durante a operação."));
    } catch (const PipeTimeoutException&) {
        throw EnforcementException(kServiceUnavailable, QStringLiteral("O serviço de proteção não respondeu a tempo."));
    }
    if (response.ok) co_return response.payload.is_object() ? response.payload : Json::object();
    std::optional<QString> code;
    std::optional<QString> message;
    // A refusal may come without an error object. Both values then stay unset, and
    // enforcementErrorFrom settles the code and the text.
    if (response.error) {
        code = response.error->code;
        message = response.error->message;
    }
    const EnforcementException folded = enforcementErrorFrom(code, message);
    // Carries two codes: the folded one for general callers, and the service's own for
    // servicoNaoConhece.
    throw ServicePipeError(folded.code(), folded.message(), code);
}

QCoro::Task<Json> WindowsEnforcementAdapter::request(QString type, std::optional<Json> payload,
                                                     std::chrono::milliseconds timeout) {
    // One id for both tries: a request whose reply was lost may have run, and
    // the service answers the second try with the first one's reply.
    const QString id = setup_.newRequestId();
    // This stands outside the try block, so a failure to connect goes straight to the caller. Only
    // an exchange on a link that was already open gets a second try.
    std::shared_ptr<PipeLink> link = co_await ensureCommandLink();
    try {
        // The payload is copied into this try, because the second one needs it again.
        co_return co_await exchange(link, type, payload, timeout, id);
    } catch (const EnforcementException& error) {
        // A refusal with another code is final: the service was reached and gave its answer.
        if (error.code() != kServiceUnavailable || stopped_) throw;
    }
    // The link dropped, the write failed, the time-out passed or the service
    // said it is going away: once more on a fresh connection. Only the link
    // that failed is dropped, so a concurrent request's fresh link survives.
    if (commandLink_ == link) {
        commandLink_->close();
        commandLink_.reset();
    }
    // If another request has reconnected meanwhile, this gives its link rather than opening one
    // more.
    std::shared_ptr<PipeLink> fresh = co_await ensureCommandLink();
    // A failure here reaches the caller, so a request is sent at most twice.
    co_return co_await exchange(fresh, type, payload, timeout, id);
}

// Does not pass on an EnforcementException. A failed request becomes an inactive state whose
// reasons say what went wrong, so a caller can show it like any other state.
QCoro::Task<EnforcementState> WindowsEnforcementAdapter::state() {
    std::optional<QString> failure;
    try {
        const Json payload = co_await request(QStringLiteral("get_state"), std::nullopt);
        co_return enforcementStateFromReply(payload);
    } catch (const EnforcementException& error) {
        failure = error.message();
    }
    EnforcementState folded;
    folded.status = EnforcementStatus::inactive;
    folded.serviceReachable = false;
    folded.reasons.push_back(*failure);
    // Adds the stored link error only when it says something else, so the same text is not listed
    // twice.
    if (lastLinkError_ && *lastLinkError_ != *failure) folded.reasons.push_back(*lastLinkError_);
    co_return folded;
}

// Sends no request of its own: it makes sure a greeted link exists and reads the reply to that
// greeting. The values are therefore as old as the command connection.
QCoro::Task<Capabilities> WindowsEnforcementAdapter::capabilities() {
    std::optional<QString> failure;
    try {
        co_await ensureCommandLink();
    } catch (const EnforcementException& error) {
        failure = error.message();
    }
    if (failure) {
        // Kept for state(), which lists it as a further reason. The next successful connect clears
        // it.
        lastLinkError_ = *failure;
        Capabilities none;
        none.tier = EnforcementTier::unavailable;
        none.limitations = {*failure, QStringLiteral("Instale o serviço do Murvello para que o bloqueio continue "
                                                     "valendo com o aplicativo fechado e após reiniciar o computador.")};
        co_return none;
    }
    Json source = asJsonMap(readKey(helloReply_, QStringLiteral("capabilities")));
    // A reply without a capabilities object, or with an empty one, is searched itself.
    if (source.empty()) source = helloReply_;
    // The service sends "tier" and "limitations" beside its capabilities
    // object, not inside it; a key the object lacks is read from the reply's
    // top level, or the user would never see the service's limitations.
    auto read = [&](const char* key) {
        const QString name = QString::fromLatin1(key);
        if (const Json* value = readKey(source, name)) return value;
        return readKey(helloReply_, name);
    };
    Capabilities caps;
    caps.limitations = asStringList(read("limitations"));
    caps.canBlockApps = asBool(read("can_block_apps"), true);
    caps.canBlockDomains = asBool(read("can_block_domains"), true);
    caps.canBlockCategories = asBool(read("can_block_categories"), true);
    caps.resistsUninstall = asBool(read("resists_uninstall"), true);
    caps.survivesReboot = asBool(read("survives_reboot"), true);
    caps.tier = parseTier(read("tier"));
    co_return caps;
}

// Granted means that the service answered the greeting. One that is missing, stopped or speaks
// another protocol version shows as denied.
QCoro::Task<PermissionStatus> WindowsEnforcementAdapter::permissionStatus() {
    PermissionStatus status;
    try {
        co_await ensureCommandLink();
        status.states[EnforcementPermission::windowsService] = PermissionState::granted;
    } catch (const EnforcementException&) {
        status.states[EnforcementPermission::windowsService] = PermissionState::denied;
    }
    co_return status;
}

// The reply's payload is dropped: returning without an exception is the sign that the service took
// the document. Arguments are taken by value because the coroutine can outlive the caller's own
// copies.
QCoro::Task<void> WindowsEnforcementAdapter::applyRuleSet(RuleSetDocument document) {
    Json payload = Json::object();
    payload["document"] = document.toJson();
    co_await request(QStringLiteral("apply_ruleset"), std::move(payload), kLongTimeout);
}

QCoro::Task<void> WindowsEnforcementAdapter::clearRuleSet(UnlockProof proof) {
    Json payload = Json::object();
    // The proof is passed on unchecked. The service judges it, and a rejected one comes back as a
    // thrown refusal.
    payload["proof"] = encodeProof(proof);
    co_await request(QStringLiteral("clear_ruleset"), std::move(payload));
}

QCoro::Task<void> WindowsEnforcementAdapter::beginUnlock() {
    co_await request(QStringLiteral("begin_unlock"), std::nullopt);
}

QCoro::Task<QString> WindowsEnforcementAdapter::setParentalPin(QString pin, std::optional<UnlockProof> currentProof) {
    Json payload = Json::object();
    payload["pin"] = text(pin);
    // Left out, rather than sent as null, when the caller has no proof.
    if (currentProof) payload["current_proof"] = encodeProof(*currentProof);
    const Json reply = co_await request(QStringLiteral("set_pin"), std::move(payload), kLongTimeout);
    // The service has accepted the PIN by now. The exception below reports the missing hash and
    // does not take the new PIN back.
    const Json* hash = readKey(reply, QStringLiteral("argon2_hash"));
    if (!hash || !hash->is_string() || hash->get_ref<const std::string&>().empty()) {
        throw EnforcementException(QStringLiteral("internal"),
                                   QStringLiteral("O serviço aceitou o PIN mas não devolveu o hash para sincronizar."));
    }
    co_return QString::fromStdString(hash->get<std::string>());
}

// Gets the hash through a request separate from set_pin. A service that does not know this request
// is reported as unsupported, so the caller can tell that from a failed call.
QCoro::Task<QString> WindowsEnforcementAdapter::parentalPinHash(QString pin) {
    Json payload = Json::object();
    payload["pin"] = text(pin);
    Json reply;
    try {
        reply = co_await request(QStringLiteral("hash_pin"), std::move(payload), kLongTimeout);
    } catch (const ServicePipeError& error) {
        // Only an unknown request is reworded; other refusals pass unchanged, and link failures
        // are not caught here.
        if (!servicoNaoConhece(error)) throw;
        throw EnforcementException(QStringLiteral("unsupported"),
                                   QStringLiteral("O serviço instalado é anterior a esta versão do aplicativo e não "
                                                  "sabe calcular o hash sem trocar o PIN deste computador."));
    }
    const Json* hash = readKey(reply, QStringLiteral("argon2_hash"));
    if (!hash || !hash->is_string() || hash->get_ref<const std::string&>().empty()) {
        throw EnforcementException(QStringLiteral("internal"), QStringLiteral("O serviço não devolveu o hash do PIN."));
    }
    co_return QString::fromStdString(hash->get<std::string>());
}

// Has three outcomes: true for a confirmed PIN, false only when the service answers proof_invalid,
// and an exception for the rest. A lost connection is thus not mistaken for a wrong PIN.
QCoro::Task<bool> WindowsEnforcementAdapter::verifyParentalPin(QString pin) {
    Json payload = Json::object();
    payload["pin"] = text(pin);
    Json reply;
    try {
        reply = co_await request(QStringLiteral("verify_pin"), std::move(payload), kLongTimeout);
    } catch (const EnforcementException& error) {
        if (error.code() != QLatin1String("proof_invalid")) throw;
        co_return false;
    }
    const Json* verified = readKey(reply, QStringLiteral("verified"));
    // Acceptance alone is not enough. A reply in which verified is absent, false or not a boolean
    // ends in the exception below.
    if (verified && verified->is_boolean() && verified->get<bool>()) co_return true;
    throw EnforcementException(QStringLiteral("internal"),
                               QStringLiteral("O serviço aceitou o PIN sem dizer que ele confere."));
}

// Only the path and the sha256 go over the pipe, not the list's content, so the size of the list
// does not affect the message.
QCoro::Task<void> WindowsEnforcementAdapter::updateBlocklist(QString category, QString path, QString sha256,
                                                             QString version) {
    Json payload = Json::object();
    payload["category"] = text(category);
    payload["version"] = text(version);
    payload["path"] = text(path);
    payload["sha256"] = text(sha256);
    co_await request(QStringLiteral("update_blocklist"), std::move(payload), kLongTimeout);
}

QCoro::Task<void> WindowsEnforcementAdapter::configureCloudSync(QString supabaseUrl, QString supabaseAnonKey,
                                                                QString deviceToken) {
    Json payload = Json::object();
    payload["supabase_url"] = text(supabaseUrl);
    payload["supabase_anon_key"] = text(supabaseAnonKey);
    payload["device_token"] = text(deviceToken);
    try {
        co_await request(QStringLiteral("set_cloud_config"), std::move(payload));
    } catch (const ServicePipeError& error) {
        // Just as for the PIN hash, only a request the service does not know becomes unsupported;
        // other refusals keep their code and message.
        if (!servicoNaoConhece(error)) throw;
        throw EnforcementException(QStringLiteral("unsupported"),
                                   QStringLiteral("O serviço instalado é anterior a esta versão do aplicativo e não "
                                                  "sabe sincronizar diretamente com a nuvem."));
    }
}

// ---- event link

Stream<EnforcementEvent> WindowsEnforcementAdapter::events() {
    // Nothing connects yet: the work begins when someone listens to the returned stream. The first
    // listener starts the event loop, and later ones share it through eventSource_.
    eventsCreated_ = true;
    std::weak_ptr<int> alive = alive_;
    return Stream<EnforcementEvent>([this, alive](Stream<EnforcementEvent>::Listener listener) -> std::shared_ptr<void> {
        // The stream can outlive the adapter, so this test must come before any use of the
        // captured pointer.
        if (alive.expired()) return nullptr;
        // Subscribed before the loop starts, because the loop runs at once up to its first wait. A
        // failed open can report bad health in that very call, and the listener should hear it.
        auto subscription = std::make_shared<Subscription>(eventSource_.stream().listen(std::move(listener)));
        startEventLoop();
        return subscription;
    });
}

void WindowsEnforcementAdapter::startEventLoop() {
    // One loop serves the adapter from the first listener on. It goes on reconnecting even when
    // the listeners have left, and ends when the adapter stops.
    if (eventLoopStarted_) return;
    eventLoopStarted_ = true;
    runEventLoop(alive_);
}

// Each round opens a link, greets, subscribes, and delivers pushes until they end, then closes the
// link, reports the loss and waits. The link is separate from the command link, so either can fail
// without closing the other.
QCoro::Task<void> WindowsEnforcementAdapter::runEventLoop(std::weak_ptr<int> alive) {
    // The order matters: with alive expired the adapter is gone, and stopped_ is then not read.
    const auto gone = [&alive, this] { return alive.expired() || stopped_; };
    while (!gone()) {
        std::shared_ptr<PipeLink> link;
        try {
            link = openLink();
            link->start();
            auto greeting = handshake(link);
            co_await greeting;
            if (gone()) co_return;
            auto subscription = exchange(link, QStringLiteral("subscribe_events"), std::nullopt, kDefaultTimeout);
            co_await subscription;
            if (gone()) co_return;
            // Reset only after the subscription is accepted, so a service that greets but refuses
            // to subscribe does not shorten the waits by this path.
            reconnectDelay_ = std::chrono::milliseconds(1000);
            reportHealth(true);
            while (true) {
                std::optional<PipeEventPush> push = co_await link->nextPush();
                // No push means that the link has closed; the code after the handler then starts
                // over.
                if (!push || gone()) break;
                // A push that decodes to no event is passed over, and the link stays in use.
                if (auto event = decodeEnforcementEvent(push->event, setup_.now)) eventSource_.add(*event);
                // A listener may have ended the adapter while it handled the event, hence another
                // test before the next wait.
                if (gone()) break;
            }
        } catch (...) {
            // Every failure of the event link stays here; listeners only see health events.
        }
        // The link is held by a local and can be closed even when the adapter is gone. The calls
        // further down use members and cannot.
        if (gone()) {
            if (link) link->close();
            co_return;
        }
        if (link) link->close();
        reportHealth(false);
        auto pause = waitBeforeReconnect(alive);
        co_await pause;
    }
}

namespace {
// Caps the doubling in waitBeforeReconnect: the base delay runs 1000, 2000, 4000 and then stays at
// 4000.
constexpr std::chrono::milliseconds kLongestReconnectWait{4000};
}  // namespace

QCoro::Task<void> WindowsEnforcementAdapter::waitBeforeReconnect(std::weak_ptr<int> alive) {
    const double r = setup_.random();
    // Spreads the delay by a factor from 0.8 to 1.2. At 2000 ms, a draw of 0.25 gives 0.9 and so
    // 1800 ms. The cap applies to the base delay before the spread, so a wait can come near 4800
    // ms.
    const auto wait = std::chrono::milliseconds(
        std::llround(static_cast<double>(reconnectDelay_.count()) * (0.8 + 0.4 * r)));
    auto sleeping = reconnectSleeper_.sleep(wait);
    co_await sleeping;
    // The destructor wakes the sleeper early, and the delay below is a member, so this test comes
    // first.
    if (alive.expired() || stopped_) co_return;
    // A local pipe costs nothing to try: a service that comes back is seen
    // within a few seconds, not after a minute's back-off.
    reconnectDelay_ = std::min(reconnectDelay_ * 2, kLongestReconnectWait);
}

void WindowsEnforcementAdapter::reportHealth(bool up) {
    // Only changes are reported: a run of failed reconnects gives a single event, and so does the
    // recovery after it.
    if (up == lastReportedHealth_) return;
    lastReportedHealth_ = up;
    // An error already stored is kept, since it may name the cause more exactly than this general
    // text.
    if (!up && !lastLinkError_) {
        lastLinkError_ = QStringLiteral("O serviço de proteção parou de responder. Tentando reconectar.");
    }
    if (eventsCreated_) eventSource_.add(ServiceHealthEvent{setup_.now().toUTC(), up});
}

// ---- local operations

QCoro::Task<bool> WindowsEnforcementAdapter::serviceIsRegistered() {
    try {
        const QStringList arguments{QStringLiteral("query"), QString::fromLatin1(kServiceName)};
        const auto result = co_await setup_.processes->run(QStringLiteral("sc"), arguments);
        // The exit code tells whether the service is known to Windows. A stopped service still
        // counts as registered, and requestPermission can then try to start it.
        co_return result.exitCode == 0;
    } catch (const platform::ProcessFailure&) {
        // Benefit of the doubt: the query itself could not run.
        co_return true;
    }
}

// Works in steps: checks the registration, tries to start the service with raised rights, and
// otherwise opens the services console. Finishing without an exception does not prove that the
// service runs; permissionStatus() answers that.
QCoro::Task<void> WindowsEnforcementAdapter::requestPermission(EnforcementPermission permission) {
    // Other permissions are accepted without doing anything.
    if (permission != EnforcementPermission::windowsService) co_return;
    if (!co_await serviceIsRegistered()) {
        throw EnforcementException(
            QStringLiteral("service_not_installed"),
            QStringLiteral("O serviço do Murvello não está instalado neste computador. Execute o instalador do "
                           "Murvello novamente — é ele quem registra o serviço que aplica as regras."));
    }
    bool started = false;
    try {
        // RunAs raises the elevation prompt, and -Wait holds PowerShell until sc.exe has ended. A
        // declined prompt makes the command fail and leads to the fall-back below. The service
        // name is written out in this text, so renaming the service means changing it here as well
        // as in kServiceName.
        const QStringList arguments{
            QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
            QStringLiteral("Start-Process sc.exe -ArgumentList 'start','Murvello' -Verb RunAs -Wait")};
        const auto result = co_await setup_.processes->run(QStringLiteral("powershell"), arguments);
        started = result.exitCode == 0;
    } catch (const platform::ProcessFailure&) {
        started = false;
    }
    if (started) co_return;
    try {
        const QStringList arguments{QStringLiteral("/c"), QStringLiteral("start"), QString(),
                                    QStringLiteral("services.msc")};
        // Launched without waiting for an exit code: what the user then does in the console is not
        // followed. Only a launch that fails outright is reported.
        setup_.processes->start(QStringLiteral("cmd"), arguments);
    } catch (const platform::ProcessFailure& failure) {
        throw EnforcementException(QStringLiteral("permission_denied"),
                                   QStringLiteral("Não foi possível iniciar o serviço nem abrir o gerenciador de "
                                                  "serviços do Windows: ") +
                                       failure.message());
    }
}

// A tool that cannot run or that fails gives an empty list, so listInstalledApps() still has the
// programs found on disk.
QCoro::Task<std::vector<InstalledApp>> WindowsEnforcementAdapter::runningProcesses() {
    platform::ProcessResult result;
    try {
        const QStringList arguments{QStringLiteral("/fo"), QStringLiteral("csv"), QStringLiteral("/nh")};
        result = co_await setup_.processes->run(QStringLiteral("tasklist"), arguments);
    } catch (const platform::ProcessFailure&) {
        co_return std::vector<InstalledApp>{};
    }
    std::vector<InstalledApp> apps;
    if (result.exitCode != 0) co_return apps;
    QString output = QString::fromLocal8Bit(result.standardOutput);
    // CR LF pairs go first; replacing a lone CR first would turn each pair into two line ends.
    output.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // Rows of this format begin with a quote, so a plain message from the tool is passed over.
        if (!line.startsWith(QLatin1Char('"'))) continue;
        const qsizetype close = line.indexOf(QLatin1Char('"'), 1);
        // In a row that starts "chess.exe","4120" the closing quote is at 10, so nine characters
        // from position 1 give chess.exe. Without a closing quote, the rest of the line is taken.
        const QString name = close < 0 ? line.mid(1) : line.mid(1, close - 1);
        if (name.isEmpty()) continue;
        const QString lower = name.toLower();
        if (!lower.endsWith(QLatin1String(".exe")) || skippedNames().contains(lower)) continue;
        // A program with several processes is added several times here; listInstalledApps()
        // removes the repeats.
        apps.push_back(InstalledApp{name, labelFor(name)});
    }
    co_return apps;
}

// Walks the usual install folders without yielding, so the fixed depth also limits how long the
// caller is held up. An unset variable or a root that is not a directory just adds nothing.
std::vector<InstalledApp> WindowsEnforcementAdapter::installedExecutables() const {
    std::vector<QString> roots;
    if (auto value = setup_.environment->value(QStringLiteral("ProgramFiles"))) roots.push_back(*value);
    if (auto value = setup_.environment->value(QStringLiteral("ProgramFiles(x86)"))) roots.push_back(*value);
    if (auto value = setup_.environment->value(QStringLiteral("LOCALAPPDATA"))) {
        roots.push_back(QDir(*value).filePath(QStringLiteral("Programs")));
    }
    std::vector<InstalledApp> apps;
    for (const QString& root : roots) {
        const std::filesystem::path base = root.toStdString();
        std::error_code ec;
        if (!std::filesystem::is_directory(base, ec)) continue;
        // Looks three levels deep: Vendor/App/app.exe below a root is found,
        // Vendor/App/bin/app.exe is not.
        for (const auto& first : safeList(base)) {
            if (isFile(first)) {
                collectExecutable(apps, first.path());
            } else if (isDirectory(first)) {
                for (const auto& second : safeList(first.path())) {
                    if (isFile(second)) {
                        collectExecutable(apps, second.path());
                    } else if (isDirectory(second)) {
                        for (const auto& third : safeList(second.path())) {
                            if (isFile(third)) collectExecutable(apps, third.path());
                        }
                    }
                }
            }
        }
    }
    return apps;
}

QCoro::Task<std::vector<InstalledApp>> WindowsEnforcementAdapter::listInstalledApps() {
    std::vector<InstalledApp> found = co_await runningProcesses();
    // Running programs stand first on purpose of the filter below, which keeps the first entry of
    // a name. One that is both running and on disk keeps the spelling of its process.
    for (auto& app : installedExecutables()) found.push_back(std::move(app));
    std::vector<InstalledApp> unique;
    QSet<QString> seen;
    for (auto& app : found) {
        // "Chess.exe" and "CHESS.EXE" count as one program, even when they lie in different
        // folders.
        const QString key = app.identifier.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        unique.push_back(std::move(app));
    }
    // Comparing in lower case puts "apple" before "Banana"; a plain comparison would sort capitals
    // first.
    std::stable_sort(unique.begin(), unique.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return a.label.toLower() < b.label.toLower();
    });
    co_return unique;
}

// This call and those down to pendingLaunchAction() give an empty or unavailable answer instead of
// throwing, so shared code can ask without testing for the platform first.
QCoro::Task<std::optional<DeviceInfo>> WindowsEnforcementAdapter::deviceInfo() { co_return std::nullopt; }

QCoro::Task<std::optional<UsageConsent>> WindowsEnforcementAdapter::usageConsent() { co_return std::nullopt; }

// Completes without storing anything, so usageConsent() goes on answering with none.
QCoro::Task<void> WindowsEnforcementAdapter::recordUsageConsent(UsageConsentAudience) { co_return; }

QCoro::Task<UsageHistoryResult> WindowsEnforcementAdapter::usageHistory(UsageSpan) {
    // Gives a reason, so the caller can tell a missing feature from a history that is merely
    // empty.
    co_return UsageHistoryUnavailable{UsageHistoryUnavailableReason::unsupported};
}

Stream<LaunchAction> WindowsEnforcementAdapter::launchActions() { return Stream<LaunchAction>(); }

QCoro::Task<std::optional<LaunchAction>> WindowsEnforcementAdapter::pendingLaunchAction() { co_return std::nullopt; }

QCoro::Task<std::optional<AckError>> WindowsEnforcementAdapter::applyGrant(TimeGrant) {
    // The co_return after the throw is not reached, but it makes this function a coroutine. The
    // exception is therefore kept in the task and appears when the caller awaits it, not at the
    // call. The functions below rely on the same pattern, so their last lines must stay.
    throw EnforcementException(QStringLiteral("unsupported"),
                               QStringLiteral("O serviço do Windows não aplica liberação de tempo fora do documento."));
    co_return std::nullopt;
}

QCoro::Task<GuardedDay> WindowsEnforcementAdapter::localDay() {
    throw unsupported(QStringLiteral("o dia local guardado"));
    co_return GuardedDay{};
}

QCoro::Task<RulesetPullOutcome> WindowsEnforcementAdapter::pullRulesetsNow() {
    // Thrown rather than returned as failed, which a caller could take for a pull worth repeating.
    throw unsupported(QStringLiteral("a busca de regras por token"));
    co_return RulesetPullOutcome::failed;
}

QCoro::Task<void> WindowsEnforcementAdapter::markKidPaired(QString) {
    throw unsupported(QStringLiteral("a marca de aparelho de criança"));
    co_return;
}

QCoro::Task<void> WindowsEnforcementAdapter::addQuotaSlack(std::int64_t) {
    throw unsupported(QStringLiteral("a folga do limite diário"));
    co_return;
}

QCoro::Task<std::optional<AckError>> WindowsEnforcementAdapter::grantByPin(QString, AppGrantTarget, std::int64_t) {
    // The PIN is neither checked nor sent anywhere before this refusal.
    throw unsupported(QStringLiteral("a liberação por PIN"));
    co_return std::nullopt;
}

QCoro::Task<void> WindowsEnforcementAdapter::disableDeviceAdmin() {
    throw unsupported(QStringLiteral("administração de dispositivo"));
    co_return;
}

// The empty setup leaves it to the constructor to fill in the system's services. No connection is
// opened here; the first request or the first event listener does that.
std::shared_ptr<EnforcementAdapter> createEnforcementAdapter() {
    return std::make_shared<WindowsEnforcementAdapter>(WindowsAdapterSetup{});
}

}  // namespace murvello
