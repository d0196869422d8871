#include "sync/sync_loop.h"

#include "base/logging.h"
#include "sync/records.h"
#include "sync/report.h"
#include "sync/spool.h"

#include <pthread.h>

#include <system_error>

namespace murvello_service::sync {

namespace {

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// Whether the protection is in force, what is missing from it and which rule
// set it enforces, as the heartbeat tells them. The applied rule set's version
// is left out: a new version comes from the app's own apply, and reporting it
// at once is what the app hears back as a change of this device's row. A set
// taking another's place (a child's computer taking its guardian's rules over
// its own) is news for the family, whether or not the protection's state moved.
nlohmann::json reported_state(const Heartbeat& beat) {
    const nlohmann::json body = heartbeat_body(std::string(), beat);
    const auto& state = body.at("p_enforcement_state");
    return nlohmann::json::array({state.at("state"), state.at("reasons"), state.at("service").at("ruleset_id")});
}

bool is_refused_client(const state::ServiceEvent& event) {
    const auto it = event.detail.find("tamper_kind");
    return it != event.detail.end() && *it == "unauthorized_pipe_client";
}

}  // namespace

// ---- tamper inbox ----

state::EventSubscription subscribe_tamper_reports(state::EventBus& bus) {
    return bus.subscribe_internal(state::EventKind::tamper, {&is_refused_client, kRefusalsQueued});
}

TamperInbox::TamperInbox(state::EventBus& bus) : TamperInbox(bus, subscribe_tamper_reports(bus)) {}

TamperInbox::TamperInbox(state::EventBus& bus, state::EventSubscription subscription)
    : bus_(bus), subscription_id_(subscription.id), receiver_(std::move(subscription.receiver)) {}

TamperInbox::~TamperInbox() { bus_.unsubscribe(subscription_id_); }

std::vector<state::ServiceEvent> TamperInbox::take_all() {
    std::vector<state::ServiceEvent> out;
    while (auto event = receiver_.try_receive()) {
        if (event->kind == state::EventKind::tamper) out.push_back(std::move(*event));
    }
    return out;
}

std::vector<state::ServiceEvent> TamperInbox::close() {
    bus_.unsubscribe(subscription_id_);
    return take_all();
}

// ---- loop ----

SyncLoop::SyncLoop(std::shared_ptr<state::ServiceState> state, std::unique_ptr<TamperInbox> inbox,
                   SyncLoopOptions options)
    : state_(std::move(state)), inbox_(std::move(inbox)), options_(options) {}

SyncLoop::~SyncLoop() = default;

SpoolItem SyncLoop::tamper_item(const state::ServiceEvent& event) const {
    const nlohmann::json& d = event.detail;
    std::string kind = "unknown";
    if (d.is_object()) {
        if (auto it = d.find("tamper_kind"); it != d.end() && it->is_string()) kind = it->get<std::string>();
    }
    Uuid id{};
    std::optional<Uuid> given;
    if (d.is_object()) {
        if (auto it = d.find("event_id"); it != d.end() && it->is_string()) given = parse_uuid(it->get<std::string>());
    }
    id = given ? *given : random_uuid();
    nlohmann::json detail = nlohmann::json::object();
    if (d.is_object()) {
        if (auto it = d.find("detail"); it != d.end()) detail = *it;
    }
    return new_tamper_event(id, kind, std::move(detail), state_->clock->utc_now());
}

void SyncLoop::handle_tamper(const state::ServiceEvent& event) {
    const SpoolItem item = tamper_item(event);
    const auto path = spool_path(state_->config.data_dir);
    if (!client_) {
        try {
            spool_line(path, item);
        } catch (const std::exception& e) {
            logging::error(kLogTarget, "falha ao gravar item no spool", {{"error", logging::display(e.what())}});
        }
        return;
    }
    deliver_or_spool(*client_, path, item);
}

void SyncLoop::run_pass() {
    auto& s = *state_;
    const std::uint64_t generation = s.cloud_generation.load();
    if (first_pass_ || generation != seen_generation_) {
        first_pass_ = false;
        // Read the counter first: a credential stored after this read bumps
        // it again, so the next pass picks that one up.
        seen_generation_ = generation;
        client_.reset();
        client_ = supabase_client::connect(state::cloud_credential(s), options_.client);
        next_heartbeat_ = s.clock->monotonic_now();
        if (client_) {
            if (auto failed = supabase_client::probe(*client_)) {
                logging::warn(kLogTarget,
                              "não foi possível alcançar o Supabase agora; os envios serão tentados mesmo assim e "
                              "ficam no spool se falharem",
                              {{"error", logging::display(failed->text())}});
            } else {
                logging::info(kLogTarget, "PostgREST alcançável; o token do dispositivo será provado no primeiro heartbeat");
            }
        }
    }

    if (inbox_) {
        for (const auto& event : inbox_->take_all()) handle_tamper(event);
    }
    if (!client_) return;

    // A change in the protection (rules first applied or cleared, a part of it
    // going down or back) goes out on this pass: waiting for the interval would
    // leave the guardian showing the state before the change. A new version of
    // the rules goes with the next heartbeat due.
    const Heartbeat beat = build_heartbeat(s);
    nlohmann::json reported = reported_state(beat);
    if (s.clock->monotonic_now() >= next_heartbeat_ || reported != last_reported_) {
        deliver_or_spool(*client_, spool_path(s.config.data_dir), beat);
        last_reported_ = std::move(reported);
        next_heartbeat_ = s.clock->monotonic_now() + s.config.heartbeat_secs;
    }
    drain_spool(*client_, spool_path(s.config.data_dir));
}

void SyncLoop::run() {
    while (!state_->shutdown.is_set()) {
        run_pass();
        if (state_->shutdown.wait_timeout(options_.pass_wait)) break;
    }
    if (inbox_) {
        // An event raised just before the stop is neither sent nor lost: it
        // waits in the spool for the next start. Sending now could hold the
        // stop up on the network.
        const auto path = spool_path(state_->config.data_dir);
        for (const auto& event : inbox_->close()) {
            try {
                spool_line(path, tamper_item(event));
            } catch (const std::exception& e) {
                logging::error(kLogTarget, "falha ao gravar item no spool", {{"error", logging::display(e.what())}});
            }
        }
    }
    inbox_.reset();
    logging::info(kLogTarget, "thread de sincronização encerrada");
    client_.reset();
}

void sync_loop(std::shared_ptr<state::ServiceState> state, std::unique_ptr<TamperInbox> inbox,
               SyncLoopOptions options) {
    SyncLoop loop(std::move(state), std::move(inbox), options);
    loop.run();
}

namespace {

std::thread spawn_loop(std::shared_ptr<state::ServiceState> state, std::unique_ptr<TamperInbox> inbox,
                       SyncLoopOptions options) {
    // The thread owns the inbox once it runs; if it never starts, the inbox
    // (and with it the subscription) goes away here.
    auto shared_inbox = std::make_shared<std::unique_ptr<TamperInbox>>(std::move(inbox));
    return std::thread([state = std::move(state), shared_inbox, options]() mutable {
        name_thread("murvello-sync");
        sync_loop(std::move(state), std::move(*shared_inbox), options);
    });
}

}  // namespace

std::thread start_sync_thread(std::shared_ptr<state::ServiceState> state, SyncLoopOptions options) {
    if (!state::cloud_credential_complete(*state)) {
        logging::warn(kLogTarget,
                      "sincronização aguardando pareamento: sem credencial de nuvem ainda. O bloqueio continua "
                      "funcionando normalmente offline; heartbeats e eventos de adulteração vão para o spool até o "
                      "dispositivo ser pareado.");
    }
    try {
        auto inbox = std::make_unique<TamperInbox>(state->events);
        return spawn_loop(std::move(state), std::move(inbox), options);
    } catch (const std::system_error&) {
        return std::thread();
    }
}

std::thread start_sync_thread(std::shared_ptr<state::ServiceState> state, state::EventSubscription subscription,
                              SyncLoopOptions options) {
    auto inbox = std::make_unique<TamperInbox>(state->events, std::move(subscription));
    return spawn_loop(std::move(state), std::move(inbox), options);
}

}  // namespace murvello_service::sync
