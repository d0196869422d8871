// The DNS proxy's UDP side on Windows, kept plain: one reader hands
// datagrams to kWorkers workers through bounded queues (a full queue drops
// the datagram, as on Linux), and each worker answers its queries one at a
// time, waiting on the upstream for an allowed one.
#include "dns/udp_side.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "logging.h"

namespace murvello_service::dns_proxy {

namespace {

class PacketQueue {
public:
    bool try_push(const std::uint8_t* data, std::size_t size, const SocketAddress& from) {
        {
            std::lock_guard lock(mutex_);
            if (packets_.size() >= kQueueCapacity) return false;
            packets_.push_back({Bytes(data, data + size), from});
        }
        ready_.notify_one();
        return true;
    }

    // Waits for a packet; false once the reader has gone and the queue is empty.
    bool pop(Packet& out) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !packets_.empty() || closed_; });
        if (packets_.empty()) return false;
        out = std::move(packets_.front());
        packets_.pop_front();
        return true;
    }

    // The reader has gone: the worker ends once the queue is empty.
    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Packet> packets_;
    bool closed_ = false;
};

using Queues = std::vector<std::shared_ptr<PacketQueue>>;

void udp_worker_loop(std::shared_ptr<PacketQueue> queue, std::shared_ptr<ProxyHost> host,
                     std::shared_ptr<Socket> socket, ProxyTimings timings) {
    Packet packet;
    while (queue->pop(packet)) {
        // Packets taken after the shutdown flag is set are dropped unanswered.
        if (host->shutdown_requested()) break;
        host->count(DnsCounter::queries);
        Bytes reply;
        const auto parsed = parse_query(packet.bytes);
        if (!parsed.ok()) {
            host->count(DnsCounter::malformed);
            reply = malformed_query_reply(packet.bytes, parsed.error());
        } else {
            reply = answer_query(*host, packet.bytes, parsed.question(), false, timings);
        }
        if (reply.empty()) continue;
        if (const int err = socket->send_to_shared(reply.data(), reply.size(), packet.from)) {
            logging::debug(kLogTarget, "falha ao responder consulta UDP",
                           {{"error", logging::display(system_error_text(err))}});
        }
    }
}

void udp_reader_loop(const Queues& queues, const std::shared_ptr<ProxyHost>& host,
                     const std::shared_ptr<Socket>& socket) {
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    std::size_t next = 0;
    while (!host->shutdown_requested()) {
        SocketAddress from;
        const auto received = socket->recv_from(buffer.data(), buffer.size(), from);
        if (!received) {
            note_receive_failure(*socket);
            continue;
        }
        if (!hand_to_worker(queues, next, buffer.data(), *received, from)) host->count(DnsCounter::upstream_errors);
    }
}

}  // namespace

void start_udp_side(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> udp, ProxyTimings timings,
                    std::vector<std::thread>& threads) {
    start_udp_threads<PacketQueue>(threads, std::move(host), std::move(udp), timings, udp_worker_loop, udp_reader_loop);
}

}  // namespace murvello_service::dns_proxy
