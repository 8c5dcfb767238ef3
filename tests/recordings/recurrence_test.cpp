// Next occurrences of recurring scheduled recordings, in the local time of several zones, across
// the changes of summer time, and under UTC.

#include "recordings/recurrence.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

namespace zx {
namespace {

// One row of the table: `zone` goes into TZ, `rule` and `start` into the call, and `next` is the
// expected answer. `start` and `next` are Unix seconds, and an empty `next` means that the rule
// has no next occurrence. `what` is printed when the row fails.
struct Case {
    const char* zone;
    Recurrence rule;
    int64_t start;
    std::optional<int64_t> next;
    const char* what;
};

Recurrence daily() { return {Recurrence::Kind::Daily, {}}; }
Recurrence weekdays() { return {Recurrence::Kind::Weekdays, {}}; }
// Days are numbered from 1 for Monday to 7 for Sunday. Values outside that range can be passed
// too, and a list with no valid day is expected to give no occurrence.
Recurrence weekly(std::vector<uint8_t> days) { return {Recurrence::Kind::Weekly, std::move(days)}; }

TEST(Recurrence, NextStartKeepsTheLocalTimeOfDay) {
    // The expected instants are absolute, so a change of summer time shows in their difference:
    // 1774807200 - 1774724400 = 82800 s is 23 hours, and 1792954800 - 1792864800 = 90000 s is 25
    // hours. An implementation that just added 86400 would fail both rows.
    const Case cases[] = {
        // Paris: summer time starts on 29 March 2026 (02:00 -> 03:00), ends on 25 October (03:00 -> 02:00).
        {"Europe/Paris", daily(), 1774724400, 1774807200, "Sat 28 Mar 20:00 -> Sun 20:00 CEST, 23 h later"},
        {"Europe/Paris", daily(), 1774661400, 1774747800, "02:30 skipped on 29 Mar -> 03:30"},
        {"Europe/Paris", daily(), 1792801800, 1792888200, "02:30 twice on 25 Oct -> the first"},
        {"Europe/Paris", daily(), 1792864800, 1792954800, "Sat 24 Oct 20:00 -> Sun 20:00 CET, 25 h later"},
        {"Europe/Paris", weekdays(), 1774638000, 1774893600, "Fri 27 Mar 20:00 CET -> Mon 20:00 CEST"},
        {"Europe/Paris", weekly({3}), 1792605600, 1793214000, "Wed 21 Oct 20:00 CEST -> Wed 28 Oct 20:00 CET"},
        // New York: summer time from 8 March 2026, ends on 1 November.
        {"America/New_York", weekdays(), 1772852400, 1773108000, "Fri 22:00 local (Sat UTC) -> Mon 22:00 EDT"},
        {"America/New_York", weekly({1, 5}), 1793671200, 1794016800, "Mon 2 Nov 21:00 (Tue UTC) -> Fri 21:00"},
        {"America/New_York", daily(), 1793424600, 1793511000, "01:30 twice on 1 Nov -> the first"},
        // Auckland: Monday morning there is Sunday in UTC; summer time ends 5 April, starts 27 September.
        {"Pacific/Auckland", weekly({1}), 1767553200, 1768158000, "Mon 08:00 NZDT -> next Mon 08:00"},
        {"Pacific/Auckland", weekdays(), 1775152800, 1775415600, "Fri 3 Apr 07:00 NZDT -> Mon 07:00 NZST"},
        {"Pacific/Auckland", daily(), 1790345700, 1790432100, "02:15 skipped on 27 Sep -> 03:15"},
        // UTC: the plain day arithmetic.
        {"UTC", daily(), 1767816000, 1767816000 + 86400, "daily"},
        {"UTC", weekly({3}), 1767816000, 1767816000 + 7 * 86400, "weekly [3] from a Wednesday"},
        {"UTC", weekly({1, 5}), 1767643200, 1767643200 + 4 * 86400, "weekly [1, 5] from a Monday"},
        {"UTC", weekly({1, 5}), 1767988800, 1767988800 + 3 * 86400, "weekly [1, 5] from a Friday"},
        {"UTC", weekly({5, 1, 1}), 1767643200, 1767643200 + 4 * 86400, "order and repeats carry no meaning"},
        {"UTC", weekdays(), 1767988800, 1767988800 + 3 * 86400, "weekdays from a Friday"},
        {"UTC", weekdays(), 1768075200, 1768075200 + 2 * 86400, "weekdays from a Saturday"},
        {"UTC", weekdays(), 1767729600, 1767729600 + 86400, "weekdays from a Tuesday"},
        {"UTC", weekly({}), 1767729600, std::nullopt, "weekly []"},
        {"UTC", weekly({9}), 1767729600, std::nullopt, "weekly [9]"},
        {"UTC", weekly({0, 8, 255}), 1767729600, std::nullopt, "weekly without a day from 1 to 7"},
        {"UTC", daily(), -86400 - 3600, -3600, "before 1970"},
    };
    const char* saved = std::getenv("TZ");
    // The value is copied because a later setenv may invalidate what getenv returned. After the
    // loop the pointer is compared with null and not read.
    const std::string before = saved ? saved : "";
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        // The C library takes up a changed TZ at tzset; without this call a row could be computed
        // in the zone of the row before.
        tzset();
        EXPECT_EQ(recurrence_next_start(c.rule, c.start), c.next) << c.zone << ": " << c.what;
    }
    // An unset TZ and an empty one are different settings, so an unset variable is removed and not
    // written back as "".
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace zx
