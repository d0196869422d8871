#pragma once

// The few socket calls that differ between the systems, under one name each,
// so that dns/socket.cpp holds the Socket logic both share. linux/socket.cpp and
// windows/socket.cpp implement them.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/net.h"

namespace murvello_service::dns_proxy::sys {

#ifdef _WIN32
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif

inline NativeSocket native(int fd) { return static_cast<NativeSocket>(fd); }

// A system error code as the errno value the proxy compares against.
int from_native(int code);
// The last socket call's error, as above.
int last_error();
// What connect() fails with while a non-blocking connection goes on.
extern const int kConnectPending;

// The backlog that asks listen() for the longest queue the system allows.
extern const int kWidestBacklog;

// Waits at most `timeout_ms` for `fd` to be readable (or writable): above 0
// when it is, 0 at the time-out, below 0 on an error (last_error()).
int wait_ready(int fd, bool writable, int timeout_ms);
// One send or receive: the byte count, or below 0 on an error (last_error()).
// `dont_wait` asks the receive not to block where the system can tell it so.
long send_some(int fd, const std::uint8_t* data, std::size_t size);
long recv_some(int fd, std::uint8_t* buffer, std::size_t size, bool dont_wait);
// SO_RCVTIMEO or SO_SNDTIMEO in the system's own form; false on an error.
bool set_timeout(int fd, int option, std::chrono::milliseconds timeout);

}  // namespace murvello_service::dns_proxy::sys
