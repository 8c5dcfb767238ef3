#include "support/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace zx::test {

namespace {

// The lowest port the kernel gives to outgoing connections (32768 unless set otherwise).
int outgoing_range_start() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    if (in >> low >> high && low > 1024) return low;
    return 32768;
}

bool can_listen(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int free_loopback_port() {
    const int high = outgoing_range_start() - 1;
    const int low = high > 12000 ? 10000 : 1025;
    // Drawn at random, so that tests running side by side seldom try the same ports.
    std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(draw);
        if (can_listen(port)) return port;
    }
    return -1;
}

}  // namespace zx::test
