/*
 * Walks the process's own descriptors in /proc/self/fd and keeps those that are IPv4 or IPv6
 * sockets, with their ports and close-on-exec state. The list is a snapshot: other threads may
 * open or close descriptors during the walk, so a failed query skips the entry.
 */
#include "support/own_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zx::test {

namespace {

// The port of an IPv4 or IPv6 address; nothing for other families.
bool port_of(const sockaddr_storage& address, uint16_t& port) {
    if (address.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        return true;
    }
    return false;
}

}  // namespace

std::vector<OwnSocket> own_ip_sockets() {
    std::vector<OwnSocket> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        OwnSocket s;
        s.fd = std::atoi(entry.path().filename().c_str());
        socklen_t size = sizeof s.type;
        // This also drops the descriptor that the directory walk itself holds open.
        if (::getsockopt(s.fd, SOL_SOCKET, SO_TYPE, &s.type, &size) != 0) continue;  // not a socket
        sockaddr_storage local{};
        socklen_t local_size = sizeof local;
        if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        // Leaves out Unix and other non-IP sockets, for which `port_of` gives false.
        if (!port_of(local, s.local_port)) continue;
        sockaddr_storage peer{};
        socklen_t peer_size = sizeof peer;
        // Fails on a listening or unconnected socket, and `peer_port` then stays 0.
        if (::getpeername(s.fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0) port_of(peer, s.peer_port);
        const int flags = ::fcntl(s.fd, F_GETFD);
        if (flags < 0) continue;  // closed meanwhile
        s.inheritable = (flags & FD_CLOEXEC) == 0;
        out.push_back(s);
    }
    return out;
}

}  // namespace zx::test
