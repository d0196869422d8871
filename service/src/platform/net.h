#pragma once

// The socket headers of the system: Winsock on Windows, BSD sockets elsewhere.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace murvello_service::system {

// Starts the socket library once per process (WSAStartup); nothing to do elsewhere.
void start_sockets();

}  // namespace murvello_service::system
