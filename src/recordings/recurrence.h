#pragma once
// When the next occurrence of a recurring scheduled recording starts. Occurrences follow the
// local wall clock of the system's time zone (TZ honoured): each keeps the local time of day of
// the one before it, and the days of a rule are local weekdays, so a 20:00 programme stays at
// 20:00 across the changes of summer time. A time of day that a clock change skips moves forward
// by the gap (02:30 becomes 03:30); one that occurs twice takes the first.

#include <cstdint>
#include <optional>

#include "recordings/scheduled_recordings.h"

namespace zx {

// The first start after `start` that `rule` allows, looking up to 14 days ahead; none for a
// weekly rule without a day from 1 to 7.
std::optional<int64_t> recurrence_next_start(const Recurrence& rule, int64_t start);

}  // namespace zx
