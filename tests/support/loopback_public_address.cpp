// The test programs' public address echo service: a loopback port where nothing listens, so that
// no test ever asks an outside service. Tests that need an answer pass their own address.
#include "xtream/diagnostics.h"

namespace zx {
const char* const kPublicAddressEchoUrl = "http://127.0.0.1:1/";
}  // namespace zx
