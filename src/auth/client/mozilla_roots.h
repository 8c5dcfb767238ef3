#pragma once
// The trust anchors compiled into the program: the roots of Mozilla's CA certificate programme
// for server authentication, as Debian's ca-certificates package ships them, embedded at build
// time by tools/ca_roots_gen (library zx_ca_roots).

#include <cstddef>
#include <string_view>

namespace zx {

// Every root as a PEM certificate, one after the other.
std::string_view mozilla_roots_pem();
// How many roots that is.
size_t mozilla_roots_count();

}  // namespace zx
