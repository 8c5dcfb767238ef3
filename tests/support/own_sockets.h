#pragma once
// The IP sockets this process holds now, and whether a child it starts would inherit them: the
// check that a socket the program opened is close-on-exec from its creation.

#include <cstdint>
#include <vector>

namespace zx::test {

struct OwnSocket {
    int fd = -1;
    int type = 0;  // SOCK_STREAM, SOCK_DGRAM
    uint16_t local_port = 0;
    uint16_t peer_port = 0;  // 0 when not connected
    bool inheritable = false;
};

std::vector<OwnSocket> own_ip_sockets();

}  // namespace zx::test
