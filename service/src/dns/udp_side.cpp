// What the two UDP sides of the DNS proxy share: their threads' start, and
// how a failed receive or a malformed query is reported.
#include "dns/udp_side.h"

#include <cerrno>
#include <string>
#include <utility>

#include "dns/threads.h"
#include "logging.h"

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

}  // namespace murvello_service::dns_proxy
