// The pipe transport: instances, client checks, request lines and reply lines.
#include "ipc/pipe_server.h"

#include "ipc/log.h"
#include "ipc/text.h"
#include "dns/threads.h"
#include "platform/process.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <map>
#include <tuple>
#include <system_error>

namespace murvello_service::ipc::pipe_server {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool dev_build() {
#if defined(MURVELLO_DEV_BUILD) && MURVELLO_DEV_BUILD
    return true;
#else
    return false;
#endif
}

struct Connection {
    std::thread thread;
    std::uint32_t uid = 0;  // the client's user
    std::shared_ptr<platform::PipeConnection> pipe;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<ConnectionActivity> activity;
};

// Where a newcomer of user `newcomer` finds its place when every place is
// taken. The user holding the most places gives one up, if it holds more
// than the newcomer's user; otherwise the newcomer's own user does. So a user
// who floods the pipe with connections, silent, speaking or kept busy, makes
// room from its own, and the links of a user holding a fair share keep
// working, silent ones too (that user's newcomer is silent until its first
// request is read).
// The place given up is one that may go at once: first a connection that
// never sent a request, then one that asked, then an event link; within
// each, one with nothing unread before one whose client has just sent a
// request, and the one that has gone longest without a request first. When
// every connection of that user is handling a request, one is asked to leave
// after its reply (an event link last, then the one busy longest, whose reply
// comes soonest), and the newcomer waits for that one: clients that keep their
// connections busy (PIN hashes wait their turn, holding their places) cannot
// keep a newcomer out for as long as they like.
struct Room {
    std::list<Connection>::iterator connection;  // end(): none now, the newcomer waits
    bool after_reply = false;
};

Room room_for(std::list<Connection>& connections, std::uint32_t newcomer) {
    std::map<std::uint32_t, std::size_t> held;
    auto leaving = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        ++held[it->uid];
        if (it->activity->leaving() && !it->finished->load()) leaving = it;
    }
    // One asked before makes the room, and no other goes meanwhile: once its
    // reply is out, it goes.
    if (leaving != connections.end()) {
        return Room{leaving->activity->without_request_since() ? leaving : connections.end()};
    }
    std::uint32_t giver = newcomer;
    std::size_t most = held[newcomer];
    for (const auto& [uid, holds] : held) {
        if (holds > most) {
            giver = uid;
            most = holds;
        }
    }

    using IdleRank = std::tuple<int, bool, ConnectionActivity::Clock::time_point>;
    using BusyRank = std::tuple<bool, ConnectionActivity::Clock::time_point>;
    Room idle{connections.end()};
    Room busy{connections.end(), true};
    std::optional<IdleRank> idle_rank;
    std::optional<BusyRank> busy_rank;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->uid != giver) continue;
        if (const auto since = it->activity->without_request_since()) {
            const bool spoken = it->activity->has_spoken();
            const int kind = !spoken ? 0 : it->activity->is_subscribed() ? 2 : 1;
            const IdleRank rank{kind, it->pipe->input_waiting(), *since};
            if (!idle_rank || rank < *idle_rank) {
                idle.connection = it;
                idle_rank = rank;
            }
        } else if (const auto busy_since = it->activity->handling_since()) {
            const BusyRank rank{it->activity->is_subscribed(), *busy_since};
            if (!busy_rank || rank < *busy_rank) {
                busy.connection = it;
                busy_rank = rank;
            }
        }
    }
    if (idle.connection != connections.end()) return idle;
    return busy;
}

// Joins and forgets every connection whose thread has ended, so that its
// instance is free for the next client.
void reap(std::list<Connection>& connections) {
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->finished->load()) {
            if (it->thread.joinable()) it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

std::string system_error_text(const std::exception& e) { return e.what(); }

using Clock = std::chrono::steady_clock;

// Appends a part of a line. Past the size of a large line, the buffer is
// made as large as the line limit at once (only the pages written become
// resident): growing it step by step would leave each step's freed buffer
// resident in the reading thread's heap, and doubling would take the last
// step to 8 MiB, twice over for each connection that keeps such a line begun.
void append_within_limit(std::string& line, std::string_view part) {
    const std::size_t needed = line.size() + part.size();
    if (needed > line.capacity() && needed > kLargeLineBytes) {
        // A fresh string reserves exactly; reserve() on the old one could
        // still double.
        std::string grown;
        grown.reserve(std::max(needed, kMaxLineBytes));
        grown.append(line);
        line.swap(grown);
    }
    line.append(part);
}

}  // namespace

protocol::Reply OnceReplies::run(const std::string& key, const std::function<protocol::Reply()>& body) {
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock lock(mutex_);
        const auto now = now_();
        // Expired replies go at every request, not only when room runs out.
        forget_expired(now);
        if (auto it = entries_.find(key); it != entries_.end()) {
            const auto first = it->second;
            finished_.wait(lock, [&] { return first->done; });
            return first->reply;
        }
        make_room(now);
        entry = std::make_shared<Entry>();
        entries_.emplace(key, entry);
    }
    std::optional<protocol::Reply> reply;
    try {
        reply = body();
    } catch (...) {
        // No reply to keep: the request is forgotten, and those waiting on it
        // get the same failure.
        std::lock_guard lock(mutex_);
        entries_.erase(key);
        entry->done = true;
        entry->reply = protocol::failure("", protocol::code::internal, "falha interna ao tratar a requisição");
        finished_.notify_all();
        throw;
    }
    const std::size_t bytes = key.size() + protocol::reply_line(*reply).size();
    std::lock_guard lock(mutex_);
    entry->reply = *reply;
    entry->done = true;
    entry->finished = now_();
    finished_.notify_all();
    if (auto it = entries_.find(key); it != entries_.end() && it->second == entry) {
        entry->bytes = bytes;
        bytes_ += bytes;
        // The oldest replies make way for this one; one too large on its own
        // is answered but not kept.
        while (bytes_ > kMaxKeptBytes) {
            auto oldest = entries_.end();
            for (auto e = entries_.begin(); e != entries_.end(); ++e) {
                if (e->second->done && (oldest == entries_.end() || e->second->finished < oldest->second->finished ||
                                        (e->second->finished == oldest->second->finished && oldest->second == entry))) {
                    oldest = e;
                }
            }
            if (oldest == entries_.end()) break;
            drop(oldest);
        }
    }
    return std::move(*reply);
}

std::size_t OnceReplies::kept() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e.second->done; }));
}

std::size_t OnceReplies::kept_bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void OnceReplies::drop(std::map<std::string, std::shared_ptr<Entry>>::iterator it) {
    bytes_ -= it->second->bytes;
    entries_.erase(it);
}

void OnceReplies::forget_expired(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        if (it->second->done && now - it->second->finished > kKept) drop(it);
        it = next;
    }
}

void OnceReplies::make_room(Clock::time_point now) {
    forget_expired(now);
    while (entries_.size() >= kMaxKept) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second->done && (oldest == entries_.end() || it->second->finished < oldest->second->finished)) {
                oldest = it;
            }
        }
        if (oldest == entries_.end()) return;  // all running: at most one per connection
        drop(oldest);
    }
}

bool ConnectionWriter::write_line(std::string_view line, std::string* error) {
    std::lock_guard lock(mutex_);
    try {
        connection_->write_all(line);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

std::string write_response_line(const protocol::Reply& reply) { return protocol::reply_line(reply); }

void send_response(ConnectionWriter& writer, const protocol::Reply& reply) {
    std::string line;
    try {
        line = write_response_line(reply);
    } catch (const std::exception& e) {
        log::error(log::kPipeServer, "falha ao serializar resposta", {{"error", e.what()}});
        return;
    }
    std::string error;
    if (!writer.write_line(line, &error)) {
        log::debug(log::kPipeServer, "falha ao escrever no pipe", {{"error", error}});
    }
}

std::string normalise_client_path(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(fs::path(path), ec);
    std::string out = ec ? path : resolved.string();
    out = text::utf8_lossy(out);
    if (out.rfind("\\\\?\\", 0) == 0) out.erase(0, 4);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string> allowed_clients(const ServiceHost& host, const ServerOptions& options) {
    std::vector<std::string> list = host.allowed_client_paths();
    const fs::path own = options.own_image ? *options.own_image : platform::own_image_path();
    if (!own.empty() && own.has_parent_path()) {
        list.push_back((own.parent_path() / "Murvello").string());
        list.push_back((own.parent_path() / "murvello").string());
        list.push_back(own.string());
    }
    return list;
}

std::vector<std::string> normalised_allowed_clients(const ServiceHost& host, const ServerOptions& options) {
    std::vector<std::string> out;
    for (const auto& entry : allowed_clients(host, options)) out.push_back(normalise_client_path(entry));
    return out;
}

std::optional<ConnectionContext> admit_client(ServiceHost& host, platform::PipeConnection& pipe,
                                             const ServerOptions& options, const std::vector<std::string>* allowed_list) {
    ConnectionContext context;
    try {
        context.peer = pipe.peer();
    } catch (const std::exception& e) {
        log::debug(log::kPipeServer, "conexão do pipe encerrada",
                   {{"error", std::string("não foi possível obter o PID do cliente: ") + e.what()}});
        return std::nullopt;
    }
    const auto pid = context.peer.pid;
    const auto image = platform::process_image_path(pid);
    if (!image) {
        host.count_rejected_peer();
        log::debug(log::kPipeServer, "conexão do pipe encerrada",
                   {{"error", "não foi possível identificar o executável do PID " + std::to_string(pid) +
                                  ": processo não encontrado"}});
        return std::nullopt;
    }
    const std::string image_text = text::utf8_lossy(image->string());

    bool allowed = false;
    if (dev_build() && host.dev_allow_any_client()) {
        log::warn(log::kPipeServer, "MODO DE DEPURAÇÃO: validação de cliente do pipe desativada",
                  {{"pid", pid}, {"executavel", image_text}});
        allowed = true;
    } else {
        const std::string client = normalise_client_path(image->string());
        const auto list = allowed_list ? *allowed_list : normalised_allowed_clients(host, options);
        allowed = std::find(list.begin(), list.end(), client) != list.end();
    }
    if (!allowed) {
        host.count_rejected_peer();
        host.emit_tamper("unauthorized_pipe_client", json{{"image", image_text}, {"pid", pid}});
        log::warn(log::kPipeServer, "cliente do pipe recusado: executável fora da lista autorizada",
                  {{"pid", pid}, {"executavel", image_text}});
        // A fresh connection's outgoing buffer takes the one line without waiting
        // for the client to read it.
        try {
            pipe.write_all(write_response_line(protocol::transport_error(std::string(protocol::msg::client_not_allowed))));
        } catch (const std::exception& e) {
            log::debug(log::kPipeServer, "falha ao escrever no pipe", {{"error", e.what()}});
        }
        pipe.disconnect();
        return std::nullopt;
    }
    context.client_image = image_text;
    return context;
}

LineBudget::Clock::time_point LineBudget::wait_from(Clock::time_point now) {
    waiting_ = true;
    waited_from_ = now;
    left_ = std::min(limit_, left_ + (now - last_end_));
    return now + left_;
}

void LineBudget::line_ended(Clock::time_point now) {
    last_end_ = now;
    if (waiting_) left_ = std::max(Clock::duration::zero(), left_ - (now - waited_from_));
    waiting_ = false;
}

void serve_connection(ServiceHost& host, const std::shared_ptr<platform::PipeConnection>& pipe,
                      const ServerOptions& options, ConnectionContext context, ConnectionActivity* activity,
                      SharedByConnections* shared) {
    const auto pid = context.peer.pid;
    const std::string image_text = context.client_image;
    if (shared) context.once_replies = &shared->once_replies;
    log::info(log::kPipeServer, "cliente conectado ao pipe", {{"pid", pid}, {"executavel", image_text}});
    auto writer = std::make_shared<ConnectionWriter>(pipe);
    std::thread event_thread;

    std::string pending;  // bytes read past the end of the current line
    std::string buffer(kReadBufferBytes, '\0');
    bool end_of_stream = false;
    LineBudget budget(options.line_deadline, Clock::now());
    while (!host.shutdown_requested()) {
        // Collect one line, up to and including its line feed.
        std::string line;
        bool complete = false;
        bool too_long = false;
        bool stalled = false;
        std::optional<Clock::time_point> line_deadline;
        while (true) {
            const std::size_t lf = pending.find('\n');
            const std::size_t room = kMaxLineBytes - line.size();
            if (lf != std::string::npos && lf + 1 <= room) {
                append_within_limit(line, std::string_view(pending).substr(0, lf + 1));
                pending.erase(0, lf + 1);
                complete = true;
                break;
            }
            if (pending.size() >= room) {
                too_long = true;
                break;
            }
            append_within_limit(line, pending);
            pending.clear();
            if (end_of_stream) break;
            std::size_t got = 0;
            try {
                if (line.empty()) {
                    got = pipe->read(buffer.data(), buffer.size());
                } else {
                    if (!line_deadline) line_deadline = budget.wait_from(Clock::now());
                    const auto read = pipe->read_until(buffer.data(), buffer.size(), *line_deadline);
                    if (!read) {
                        stalled = true;
                        break;
                    }
                    got = *read;
                }
            } catch (const std::exception& e) {
                log::debug(log::kPipeServer, "leitura do pipe terminou", {{"error", e.what()}});
                end_of_stream = true;
                line.clear();
                break;
            }
            if (got == 0) {
                end_of_stream = true;
                break;
            }
            pending.append(buffer.data(), got);
        }
        if (too_long) {
            send_response(*writer, protocol::transport_error(std::string(protocol::msg::line_too_long)));
            break;
        }
        if (stalled) {
            log::warn(log::kPipeServer, "linha incompleta parada; conexão encerrada",
                      {{"executavel", context.client_image}, {"bytes", line.size()}});
            break;
        }
        if (!complete && line.empty()) break;  // the client has closed
        budget.line_ended(Clock::now());

        // A large line is read as a document many times its size: such lines
        // take turns, so that concurrent ones wait instead of each holding its own.
        std::unique_lock<std::mutex> turn;
        if (shared && line.size() > kLargeLineBytes) {
            // Whole, so it counts as handled while it waits its turn.
            if (activity && !activity->request_started()) break;
            turn = std::unique_lock(shared->large_line);
        }
        const std::string decoded = text::utf8_lossy(line);
        std::string().swap(line);
        const std::string_view trimmed = text::trim_unicode(decoded);
        if (!trimmed.empty()) {
            // The connection is being closed to make room: the request does not
            // run, so the client's resend is its only run.
            if (activity && !activity->request_started()) break;
            host.count_pipe_request();
            DispatchResult result = dispatch(host, context, trimmed);
            send_response(*writer, result.reply);
            if (turn.owns_lock()) {
                platform::release_free_memory();
                turn.unlock();
            }
            // Asked to make room: the reply is out, and the connection ends
            // before it reads another request.
            if (activity && activity->request_finished()) break;
            if (result.start_events && !event_thread.joinable()) {
                auto [id, receiver] = host.subscribe();
                context.subscription = id;
                if (activity) activity->subscribed();
                try {
                    std::shared_ptr<EventReceiver> shared(std::move(receiver));
                    event_thread = threads::spawn("murvello-pipe-events",
                                                  [shared, &host, writer] { stream_events(shared, host, writer); });
                } catch (const std::system_error&) {
                    // No events for this client; the replay below still empties the queue.
                }
                host.replay_missed_blocks();
            }
        }
        if (turn.owns_lock()) turn.unlock();
        if (activity && activity->request_finished()) break;
        if (end_of_stream && pending.empty()) break;
    }

    if (context.subscription) host.unsubscribe(*context.subscription);
    pipe->disconnect();
    if (event_thread.joinable()) event_thread.join();
    log::info(log::kPipeServer, "cliente desconectado do pipe", {{"executavel", context.client_image}});
}

void accept_loop(ServiceHost& host, const ServerOptions& options) {
    std::unique_ptr<platform::PipeListener> listener;
    try {
        listener = std::make_unique<platform::PipeListener>(options.pipe_path);
    } catch (const std::exception& e) {
        log::error(log::kPipeServer, "laço de aceitação do pipe terminou com erro",
                   {{"error", std::string("falha ao montar a DACL do pipe: ") + e.what()}});
        return;
    }
    if (!dev_build() && host.dev_allow_any_client()) {
        log::warn(log::kPipeServer,
                  "MURVELLO_DEV_ALLOW_ANY_CLIENT ignorado: só vale em compilações de desenvolvimento; a validação de "
                  "cliente do pipe continua ativa");
    }
    log::info(log::kPipeServer, "servidor de pipe iniciado", {{"pipe", platform::kPipeName}});

    std::list<Connection> connections;
    auto shared = std::make_shared<SharedByConnections>();
    std::vector<std::string> allowed_configured, allowed_list;
    Clock::time_point allowed_resolved_at{};
    // A client the system has connected and the check has let in, waiting for
    // a place to be served.
    std::unique_ptr<platform::PipeConnection> waiting;
    ConnectionContext waiting_context;
    // While no instance can be made, or no place is free, the loop pauses
    // between tries and logs the trouble once, not at every try.
    bool in_trouble = false;
    const auto pause_for_instance = [&](const std::string& error,
                                        std::chrono::milliseconds pause = std::chrono::seconds(1)) {
        if (!in_trouble) {
            log::error(log::kPipeServer, "falha ao criar instância do pipe; tentando de novo em 1s", {{"error", error}});
        }
        in_trouble = true;
        return host.wait_shutdown(pause);
    };
    while (!host.shutdown_requested()) {
        reap(connections);
        if (!waiting) {
            try {
                waiting = listener->accept(std::chrono::milliseconds(500));
            } catch (const platform::PipeInstanceError& e) {
                if (pause_for_instance(system_error_text(e))) break;
                continue;
            } catch (const std::exception& e) {
                log::error(log::kPipeServer, "erro esperando cliente no pipe", {{"error", system_error_text(e)}});
                continue;
            }
            in_trouble = false;  // an instance could be made
            if (!waiting) continue;
            // Clients are checked here, not on a thread of their own: a flood of
            // refused clients costs no thread each and takes no place, and the
            // loop is back at accept at once.
            // The allowed list is resolved anew when it changes and at most
            // once a second otherwise (a link in it may have moved), not for
            // every client: resolving its paths is most of a refusal's cost.
            if (auto configured = host.allowed_client_paths();
                configured != allowed_configured || Clock::now() - allowed_resolved_at > std::chrono::seconds(1)) {
                allowed_list = normalised_allowed_clients(host, options);
                allowed_configured = std::move(configured);
                allowed_resolved_at = Clock::now();
            }
            auto admitted = admit_client(host, *waiting, options, &allowed_list);
            if (!admitted) {
                waiting.reset();
                continue;
            }
            waiting_context = std::move(*admitted);
        }
        // With every place taken, the client is served in place of one that
        // may go (room_for); while none may, it waits.
        if (connections.size() >= kMaxInstances) {
            const Room room = room_for(connections, waiting_context.peer.uid);
            auto idle = room.after_reply ? connections.end() : room.connection;
            if (room.after_reply && room.connection != connections.end()) {
                log::info(log::kPipeServer, "conexão ocupada encerrada após a resposta para atender novo cliente");
                // It may have finished its request since: then it goes now.
                if (room.connection->activity->leave_after_reply()) idle = room.connection;
            }
            if (idle == connections.end()) {
                // While one finishes its reply to make room, the loop looks
                // again soon: the newcomer is served as that reply goes out.
                const bool room_coming = std::any_of(connections.begin(), connections.end(), [](const Connection& c) {
                    return c.activity->leaving() && !c.finished->load();
                });
                if (pause_for_instance("todas as 16 instâncias do pipe estão em uso",
                                       room_coming ? std::chrono::milliseconds(20) : std::chrono::seconds(1))) {
                    break;
                }
                continue;
            }
            // It may have started a request since: then it keeps its place.
            if (!idle->activity->close_unless_handling()) continue;
            log::info(log::kPipeServer, "conexão ociosa encerrada para atender novo cliente");
            // Its instance is given back before the next one is made.
            idle->pipe->disconnect();
            if (idle->thread.joinable()) idle->thread.join();
            connections.erase(idle);
        }
        in_trouble = false;
        Connection c;
        c.uid = waiting_context.peer.uid;
        c.pipe = std::shared_ptr<platform::PipeConnection>(std::move(waiting));
        c.finished = std::make_shared<std::atomic<bool>>(false);
        c.activity = std::make_shared<ConnectionActivity>();
        try {
            c.thread = threads::spawn("murvello-pipe-conn", [&host, pipe = c.pipe, finished = c.finished,
                                                             activity = c.activity, options, shared,
                                                             context = std::move(waiting_context)]() mutable {
                serve_connection(host, pipe, options, std::move(context), activity.get(), shared.get());
                finished->store(true);
            });
            connections.push_back(std::move(c));
        } catch (const std::system_error& e) {
            log::error(log::kPipeServer, "falha ao criar thread de conexão", {{"error", e.what()}});
        }
        reap(connections);
    }

    log::info(log::kPipeServer, "servidor de pipe encerrando; derrubando conexões abertas");
    if (waiting) waiting->disconnect();
    for (auto& c : connections) c.pipe->disconnect();
    for (auto& c : connections) {
        if (c.thread.joinable()) c.thread.join();
    }
}

}  // namespace murvello_service::ipc::pipe_server
