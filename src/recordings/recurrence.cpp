#include "recordings/recurrence.h"

#include <time.h>

#include <algorithm>

namespace zx {

namespace {

// The offset from UTC (seconds) in force at `t`.
long utc_offset_at(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

// The instant at which the local wall clock shows `wall` (date and time of day, read as if
// it were UTC). Clock changes are months apart, so the offsets a day and a half either side
// are the only candidates.
int64_t local_to_instant(int64_t wall) {
    const long before = utc_offset_at(static_cast<time_t>(wall - 129600));
    const long after = utc_offset_at(static_cast<time_t>(wall + 129600));
    std::optional<int64_t> found;
    for (const long offset : {before, after}) {
        const int64_t t = wall - offset;
        if (utc_offset_at(static_cast<time_t>(t)) == offset) found = found ? std::min(*found, t) : t;
    }
    // Nothing matches inside a gap: the offset in force before it moves the time forward.
    return found ? *found : wall - before;
}

// ISO weekday (1 = Monday) of the day that holds `wall`, read as UTC.
int iso_weekday(int64_t wall) {
    const int64_t day = wall >= 0 ? wall / 86400 : -((-wall + 86399) / 86400);
    return static_cast<int>(((day + 3) % 7 + 7) % 7) + 1;
}

bool allowed(const Recurrence& rule, int weekday) {
    switch (rule.kind) {
    case Recurrence::Kind::Daily:
        return true;
    case Recurrence::Kind::Weekdays:
        return weekday <= 5;
    case Recurrence::Kind::Weekly:
        return std::find(rule.days.begin(), rule.days.end(), weekday) != rule.days.end();
    }
    return false;
}

}  // namespace

std::optional<int64_t> recurrence_next_start(const Recurrence& rule, int64_t start) {
    if (rule.kind == Recurrence::Kind::Weekly && rule.days.empty()) return std::nullopt;
    // The local wall clock of the first start, as seconds counted like UTC ones.
    const int64_t wall = start + utc_offset_at(static_cast<time_t>(start));
    for (int k = 1; k <= 14; ++k) {
        const int64_t candidate = wall + int64_t{k} * 86400;
        if (allowed(rule, iso_weekday(candidate))) return local_to_instant(candidate);
    }
    return std::nullopt;
}

}  // namespace zx
