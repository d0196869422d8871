#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace murvello_service::threads {

// Starts a thread under a name. The system keeps at most 15 bytes of it
// ("murvello-dns-udp-0" would be cut), so the full name is also kept in a
// registry while the thread runs. Throws std::system_error when the thread
// cannot be created.
std::thread spawn(const std::string& name, std::function<void()> body);

// The full name of the calling thread, empty for a thread not started by spawn.
std::string current_name();

// The full names of the threads started by spawn that are still running.
std::vector<std::string> running_names();

}  // namespace murvello_service::threads
