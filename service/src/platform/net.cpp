/*
 * Starts Winsock 2.2 on Windows; concurrent callers wait for the first, and a failure aborts the
 * process.
 */
#include "platform/net.h"

#include <cstdlib>
#include <mutex>

namespace murvello_service::system {

void start_sockets() {
#ifdef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) std::abort();
    });
#endif
}

}  // namespace murvello_service::system
