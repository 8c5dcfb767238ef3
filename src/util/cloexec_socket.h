#pragma once
// Boost.Asio opens its sockets with socket(2) and accepts with accept(2), both without
// close-on-exec. Any child started meanwhile (WebKit starts a web process for every new window
// and keeps the descriptors it inherits) would then hold the socket: a listener stays bound
// after the program closed it, a connection stays open after the program let it go. These open
// and accept the socket close-on-exec from its creation, then hand it to Asio.

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>

namespace zx {

// Opens `socket` (an Asio socket or acceptor, closed) for `protocol`, close-on-exec.
template <typename Socket, typename Protocol>
void open_cloexec(Socket& socket, const Protocol& protocol, boost::system::error_code& ec) {
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec.assign(errno, boost::asio::error::get_system_category());
        return;
    }
    socket.assign(protocol, fd, ec);
    if (ec) ::close(fd);
}

}  // namespace zx
