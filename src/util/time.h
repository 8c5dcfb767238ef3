#pragma once
#include <cstdint>

namespace zx {

// Whole seconds since 1970-01-01T00:00:00 UTC; 0 when the system clock reads earlier.
uint64_t now_unix_secs();
// The same in milliseconds.
uint64_t now_unix_ms();
// Nanoseconds since the epoch (0 before 1970); used for unique temporary names.
unsigned __int128 now_unix_nanos();

}  // namespace zx
