// What the two UDP sides of the DNS proxy share: their threads' start, the
// workers' handling of queries and upstream exchanges, and how a failed
// receive or a malformed query is reported.
#include "dns/udp_side.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "dns/threads.h"
#include "base/logging.h"

namespace murvello_service::dns_proxy {

void spawn_udp_threads(std::vector<std::thread>& threads, const std::function<std::function<void()>(std::size_t)>& worker,
                       std::function<void()> reader) {
    for (std::size_t i = 0; i < kWorkers; ++i) {
        try {
            threads.push_back(threads::spawn("murvello-dns-udp-" + std::to_string(i), worker(i)));
        } catch (const std::exception& e) {
            thread_failed("falha ao criar trabalhador de DNS UDP", e);
        }
    }
    try {
        threads.push_back(threads::spawn("murvello-dns-udp", std::move(reader)));
    } catch (const std::exception& e) {
        thread_failed("falha ao criar leitor de DNS UDP", e);
    }
}

void note_reader_end() { logging::info(kLogTarget, "leitor UDP do proxy DNS encerrado"); }

void note_receive_failure(const Socket& socket) {
    const int err = socket.last_error();
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
    logging::debug(kLogTarget, "erro lendo socket UDP do proxy DNS",
                   {{"error", logging::display(socket.last_error_text())}});
}

void note_oversized_datagram() {
    logging::debug(kLogTarget, "erro lendo socket UDP do proxy DNS",
                   {{"error", logging::display(system_error_text(EMSGSIZE))}});
}

Bytes malformed_query_reply(const Bytes& datagram, DnsParseError error) {
    logging::debug(kLogTarget, "consulta DNS malformada", {{"error", logging::display(display_text(error))}});
    if (datagram.size() < 12) return {};
    return format_error_reply(datagram);
}

UdpWorker::UdpWorker(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> socket, ProxyTimings timings)
    : host_(std::move(host)),
      socket_(std::move(socket)),
      timings_(timings),
      keys_(timings.socket_owner, timings.now),
      buffer_(kMaxDatagram) {
    const auto& cfg = host_->config();
    upstreams_[0] = SocketAddress::from_config(cfg.dns_upstream_primary);
    upstreams_[1] = SocketAddress::from_config(cfg.dns_upstream_secondary);
    for (std::size_t i = 0; i < kInFlightPerWorker; ++i) free_.push_back(kInFlightPerWorker - 1 - i);
    server_ = socket_->local_address().value_or(SocketAddress());
    wildcard_ = server_.is_unspecified();
}

void UdpWorker::run() {
    // At shutdown, exchanges still waiting for an upstream are dropped
    // unanswered, like the packets still queued.
    while (!stopping_ && !host_->shutdown_requested()) {
        take_from_queue();
        flush();
        if (stopping_ || (in_flight_ == 0 && waiting_.empty() && queue_finished())) break;
        wait();
    }
    flush();
    close_queue();
}

// Takes bursts of packets, counts each burst as taken up together, then
// answers them. The queue is read whether or not an exchange is free, so
// blocked and local names never wait behind a silent upstream; a queue's
// worth at most, so upstream replies are read in between.
void UdpWorker::take_from_queue() {
    for (std::size_t total = 0; total < kQueueCapacity;) {
        const std::size_t taken = take(batch_);
        if (taken == 0) return;
        total += taken;
        // Packets taken after the shutdown flag is set are dropped unanswered.
        if (host_->shutdown_requested()) {
            stopping_ = true;
            return;
        }
        host_->add_count(DnsCounter::queries, taken);
        for (std::size_t i = 0; i < taken; ++i) {
            handle(batch_[i]);
            if (outbox_used_ >= kBurst) flush();
        }
    }
}

void UdpWorker::handle(Packet& packet) {
    const auto parsed = parse_query(packet.bytes);
    if (!parsed.ok()) {
        tally(DnsCounter::malformed);
        reply(malformed_query_reply(packet.bytes, parsed.error()), packet);
        return;
    }
    auto verdict = decide_query(*host_, packet.bytes, parsed.question());
    if (!verdict.forward) {
        if (verdict.blocked) {
            tally(DnsCounter::blocked);
            note_block_hit(parsed.question().name, std::move(verdict.matched_id));
        }
        reply(std::move(verdict.reply), packet);
        return;
    }
    tally(DnsCounter::allowed);
    forward(packet, parsed.question());
}

void UdpWorker::forward(Packet& packet, const DnsQuestion& question) {
    // Those already waiting go first.
    admit_waiting();
    std::optional<std::string> client;
    if (free_.empty()) {
        client = key_of(packet);
        if (const auto taken = over_share(*client)) {
            shed(exchanges_[*taken].packet, exchanges_[*taken].question, exchanges_[*taken].client);
            finish(*taken);
        }
    }
    if (!free_.empty()) {
        start_exchange(packet, question, std::move(client));
        return;
    }
    if (waiting_.size() >= kWaitingCapacity) {
        shed(packet, question, client);
        return;
    }
    waiting_.push_back({std::move(packet), question, timings_.now() + timings_.exchange_wait, std::move(client)});
}

void UdpWorker::start_exchange(Packet& packet, const DnsQuestion& question, std::optional<std::string> client) {
    const std::size_t slot = free_.back();
    free_.pop_back();
    ++in_flight_;
    auto& ex = exchanges_[slot];
    ex.busy = true;
    std::swap(ex.packet, packet);
    ex.question = question;
    ex.attempt = 0;
    ex.error.clear();
    ex.started = started_++;
    ex.client = std::move(client);
    start_attempt(slot);
}

// The sender is found by the address it sent to, where the reader learnt it
// (a wildcard listener's own address would not find a connected socket).
std::string UdpWorker::key_of(const Packet& packet) {
    if (packet.to.family() == AF_UNSPEC) return keys_.key(packet.from, server_);
    return keys_.key(packet.from, packet.to.with_port(server_.port()));
}

// The oldest exchange of the client holding most, when `client` holds fewer
// than that client less one: shares even out, and a lone client may take
// every exchange.
std::optional<std::size_t> UdpWorker::over_share(const std::string& client) {
    holders_.clear();
    for (auto& ex : exchanges_) {
        if (!ex.busy) continue;
        if (!ex.client) ex.client = key_of(ex.packet);
        auto it = std::find_if(holders_.begin(), holders_.end(), [&](const auto& h) { return *h.first == *ex.client; });
        if (it == holders_.end()) {
            holders_.emplace_back(&*ex.client, 1);
        } else {
            ++it->second;
        }
    }
    std::size_t mine = 0;
    const std::pair<const std::string*, std::size_t>* most = nullptr;
    for (const auto& h : holders_) {
        if (*h.first == client) mine = h.second;
        if (!most || h.second > most->second) most = &h;
    }
    if (!most || most->second <= mine + 1) return std::nullopt;
    std::optional<std::size_t> oldest;
    for (std::size_t slot = 0; slot < kInFlightPerWorker; ++slot) {
        const auto& ex = exchanges_[slot];
        if (ex.busy && *ex.client == *most->first && (!oldest || ex.started < exchanges_[*oldest].started)) {
            oldest = slot;
        }
    }
    return oldest;
}

// A query failed for want of room, counted apart from the upstreams' failures.
void UdpWorker::shed(const Packet& packet, const DnsQuestion& question, const std::optional<std::string>& client) {
    tally(DnsCounter::shed);
    if (client && !shed_reply_allowed(*client)) return;
    reply(server_failure_reply(packet.bytes, question), packet);
}

// A reply costs the system more the more sockets share its destination's
// port, and anyone may bind thousands there: a client whose queries keep
// failing for want of room hears of it a few times a second, and its other
// failures go unanswered, so that a flood cannot turn each worker into a
// deliverer of failures.
bool UdpWorker::shed_reply_allowed(const std::string& client) {
    const auto now = timings_.now();
    auto it = std::find_if(shed_replies_.begin(), shed_replies_.end(), [&](const auto& b) { return b.client == client; });
    if (it == shed_replies_.end()) {
        // Clients are local users and the one key of those with no owner:
        // few. Windows long past are let go.
        std::erase_if(shed_replies_, [&](const auto& b) { return now - b.since >= std::chrono::seconds(1); });
        it = shed_replies_.insert(shed_replies_.end(), ShedReplies{client, now, 0});
    }
    if (now - it->since >= std::chrono::seconds(1)) {
        it->since = now;
        it->sent = 0;
    }
    if (it->sent >= kShedRepliesPerSecond) return false;
    ++it->sent;
    return true;
}

void UdpWorker::admit_waiting() {
    while (!free_.empty() && !waiting_.empty()) {
        start_exchange(waiting_.front().packet, waiting_.front().question, std::move(waiting_.front().client));
        waiting_.pop_front();
    }
}

void UdpWorker::expire_waiting() {
    const auto now = timings_.now();
    while (!waiting_.empty() && waiting_.front().deadline <= now) {
        shed(waiting_.front().packet, waiting_.front().question, waiting_.front().client);
        waiting_.pop_front();
    }
}

// Counters and block hits wait for the burst's replies: they reach the
// shared state in one go, before the replies leave.
void UdpWorker::note_block_hit(const std::string& name, std::optional<std::string> rule_id) {
    if (hits_used_ == hits_.size()) hits_.emplace_back();
    auto& hit = hits_[hits_used_++];
    hit.name.assign(name);
    hit.rule_id = std::move(rule_id);
}

void UdpWorker::settle() {
    for (std::size_t i = 0; i < tallies_.size(); ++i) {
        if (tallies_[i] == 0) continue;
        host_->add_count(static_cast<DnsCounter>(i), tallies_[i]);
        tallies_[i] = 0;
    }
    if (hits_used_ > 0) {
        host_->record_block_hits(std::span<const BlockHit>(hits_.data(), hits_used_));
        hits_used_ = 0;
    }
}

// Opens a fresh socket to the current upstream and sends the query; moves on
// to the next upstream (or gives up) when that fails.
void UdpWorker::start_attempt(std::size_t slot) {
    auto& ex = exchanges_[slot];
    while (ex.attempt < 2) {
        const auto& upstream = upstreams_[static_cast<std::size_t>(ex.attempt)];
        ex.upstream = Socket::udp_nonblocking(upstream.family());
        ex.discarded = 0;
        // The wait runs from before the query leaves.
        ex.deadline = timings_.now() + timings_.upstream;
        if (ex.upstream.valid() && ex.upstream.connect(upstream) &&
            ex.upstream.send(ex.packet.bytes.data(), ex.packet.bytes.size())) {
            const int err = watch(slot, ex.upstream);
            if (err == 0) return;
            ex.error = system_error_text(err);
        } else {
            ex.error = ex.upstream.last_error_text();
        }
        ex.upstream.close();
        ++ex.attempt;
    }
    give_up(slot);
}

void UdpWorker::attempt_failed(std::size_t slot, std::string error) {
    auto& ex = exchanges_[slot];
    ex.error = std::move(error);
    ex.upstream.close();  // closing also stops the watch
    ++ex.attempt;
    start_attempt(slot);
}

void UdpWorker::give_up(std::size_t slot) {
    auto& ex = exchanges_[slot];
    tally(DnsCounter::upstream_errors);
    logging::debug(kLogTarget, "falha ao consultar o upstream", {{"error", logging::display(ex.error)}});
    reply(server_failure_reply(ex.packet.bytes, ex.question), ex.packet);
    finish(slot);
}

void UdpWorker::finish(std::size_t slot) {
    auto& ex = exchanges_[slot];
    ex.upstream.close();
    ex.busy = false;
    ex.client.reset();
    if (ex.packet.bytes.capacity() > kKeptCapacity) ex.packet.bytes = Bytes();
    free_.push_back(slot);
    --in_flight_;
}

void UdpWorker::readable(std::size_t slot) {
    auto& ex = exchanges_[slot];
    if (!ex.busy || !ex.upstream.valid()) return;
    for (;;) {
        const auto n = ex.upstream.recv(buffer_.data(), buffer_.size());
        if (!n) {
            const int err = ex.upstream.last_error();
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
            attempt_failed(slot, ex.upstream.last_error_text());
            return;
        }
        if (const auto size = matched_reply_size(ex.packet.bytes, ex.question, ByteView(buffer_.data(), *n))) {
            reply(ByteView(buffer_.data(), size), ex.packet);
            finish(slot);
            return;
        }
        // The attempt's wait is not started again: datagrams that do not
        // answer cannot hold the exchange longer.
        if (++ex.discarded >= 4) {
            attempt_failed(slot, kWrongReply);
            return;
        }
    }
}

int UdpWorker::upstream_fd(std::size_t slot) const {
    const auto& ex = exchanges_[slot];
    return ex.busy && ex.upstream.valid() ? ex.upstream.fd() : -1;
}

void UdpWorker::expire() {
    const auto now = timings_.now();
    for (std::size_t slot = 0; slot < kInFlightPerWorker; ++slot) {
        auto& ex = exchanges_[slot];
        if (ex.busy && ex.upstream.valid() && ex.deadline <= now) attempt_failed(slot, system_error_text(EAGAIN));
    }
}

void UdpWorker::wait() {
    std::optional<std::chrono::milliseconds> timeout;
    if (in_flight_ > 0 || !waiting_.empty()) {
        auto earliest = std::chrono::steady_clock::time_point::max();
        for (const auto& ex : exchanges_) {
            if (ex.busy && ex.deadline < earliest) earliest = ex.deadline;
        }
        // The waiting queue is in order of arrival, each with the same wait.
        if (!waiting_.empty()) earliest = std::min(earliest, waiting_.front().deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - timings_.now());
        timeout = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(60'000));
    }
    sleep(timeout);
    if (in_flight_ > 0) expire();
    admit_waiting();
    expire_waiting();
}

// Replies wait in the outbox, whose buffers are kept from burst to burst.
void UdpWorker::reply(ByteView bytes, const Packet& query) {
    if (bytes.empty()) return;
    if (outbox_used_ == outbox_.size()) outbox_.emplace_back();
    auto& out = outbox_[outbox_used_++];
    out.bytes.resize(bytes.size());
    std::memcpy(out.bytes.data(), bytes.data(), bytes.size());
    out.to = query.from;
    out.from = query.to;
}

void UdpWorker::flush() {
    settle();
    if (outbox_used_ == 0) return;
    outgoing_.clear();
    for (std::size_t i = 0; i < outbox_used_; ++i) {
        const auto& out = outbox_[i];
        // A wildcard listener answers from the address it was asked on.
        const bool from_asked = wildcard_ && out.from.family() != AF_UNSPEC;
        outgoing_.push_back({out.bytes.data(), out.bytes.size(), &out.to, from_asked ? &out.from : nullptr});
    }
    socket_->send_many_shared(std::span<const Socket::Outgoing>(outgoing_), [](std::size_t, int err) {
        logging::debug(kLogTarget, "falha ao responder consulta UDP",
                       {{"error", logging::display(system_error_text(err))}});
    });
    for (std::size_t i = 0; i < outbox_used_; ++i) {
        if (outbox_[i].bytes.capacity() > kKeptCapacity) outbox_[i].bytes = Bytes();
    }
    outbox_used_ = 0;
}

}  // namespace murvello_service::dns_proxy
