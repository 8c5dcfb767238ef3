#pragma once
// A loopback port for a test server that is started, stopped and started again on the same port.

namespace zx::test {

// A port on 127.0.0.1 that nobody listens on now, below the kernel's range for outgoing
// connections (/proc/sys/net/ipv4/ip_local_port_range): a port taken with port 0 lies in that
// range, and any process's next connection may take it as its own end while the test has let it
// go. Gives -1 when none is found.
int free_loopback_port();

}  // namespace zx::test
