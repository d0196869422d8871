#pragma once

// The UDP side of the DNS proxy: what both systems share here, and the start
// of the reader and workers that each system implements its own way
// (udp_side_linux.cpp, udp_side_windows.cpp).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "dns/proxy.h"

namespace murvello_service::dns_proxy {

// Starts the reader and the kWorkers workers of `udp`, appending their
// threads; they end once the host's shutdown is requested.
void start_udp_side(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> udp, ProxyTimings timings,
                    std::vector<std::thread>& threads);

// Logs that a proxy thread could not be started and ends the process.
[[noreturn]] void thread_failed(const char* message, const std::exception& e);

// ---- shared by the two implementations --------------------------------------

// A datagram on its way from the reader to a worker.
struct Packet {
    Bytes bytes;
    SocketAddress from;
};

// Starts the workers "murvello-dns-udp-0".."-7", each running `worker(i)`,
// then the reader "murvello-dns-udp"; a thread that cannot start ends the process.
void spawn_udp_threads(std::vector<std::thread>& threads, const std::function<std::function<void()>(std::size_t)>& worker,
                       std::function<void()> reader);

// After a failed receive on the proxy's socket: a timeout or an interrupted
// call is nothing; anything else is logged.
void note_receive_failure(const Socket& socket);

// A datagram too long for the reader's buffer, logged as the system reports it.
void note_oversized_datagram();

// The answer to a datagram that is not a well-formed query (logged): an error
// reply when it holds a whole header, else nothing.
Bytes malformed_query_reply(const Bytes& datagram, DnsParseError error);

// Logs that the reader has stopped.
void note_reader_end();

// Makes kWorkers queues of type Queue and starts the threads over them: a
// worker runs `worker(queue, host, udp, timings)`; the reader runs
// `reader(queues, host, udp)` and, once it returns, closes every queue.
template <typename Queue, typename Worker, typename Reader>
void start_udp_threads(std::vector<std::thread>& threads, std::shared_ptr<ProxyHost> host,
                       std::shared_ptr<Socket> udp, ProxyTimings timings, Worker worker, Reader reader) {
    std::vector<std::shared_ptr<Queue>> queues;
    for (std::size_t i = 0; i < kWorkers; ++i) queues.push_back(std::make_shared<Queue>());
    spawn_udp_threads(
        threads,
        [&](std::size_t i) -> std::function<void()> {
            return [q = queues[i], host, udp, timings, worker] { worker(q, host, udp, timings); };
        },
        [queues, host, udp, reader] {
            reader(queues, host, udp);
            note_reader_end();
            for (const auto& q : queues) q->close_sender();
        });
}

// Hands a datagram to the first queue with room, going round from `next`;
// the index of the queue that took it, or nothing when every queue is full.
template <typename Queue>
std::optional<std::size_t> hand_to_worker(const std::vector<std::shared_ptr<Queue>>& queues, std::size_t& next,
                                          const std::uint8_t* data, std::size_t size, const SocketAddress& from) {
    for (std::size_t j = 0; j < queues.size(); ++j) {
        const auto index = (next + j) % queues.size();
        if (queues[index]->try_push(data, size, from)) {
            next = index + 1;
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace murvello_service::dns_proxy
