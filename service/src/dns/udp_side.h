#pragma once

// The UDP side of the DNS proxy, one implementation per system.

#include <exception>
#include <memory>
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

}  // namespace murvello_service::dns_proxy
