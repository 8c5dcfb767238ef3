#include "updater/version.h"

#include <gtest/gtest.h>

TEST(Version, ComparisonTable) {
    struct Case {
        const char* offered;
        const char* running;
        bool newer;
    };
    const Case cases[] = {
        {"0.1.9", "0.1.10", false},   // numeric, not textual, order
        {"0.1.10", "0.1.10", false},  // equal is no update
        {"0.1.11", "0.1.10", true},
        {"0.2", "0.1.10", true},       // shorter list padded with zeros
        {"0.1.10.1", "0.1.10", true},  // longer list
        {"1.0", "1.0.0", false},       // 1.0 equals 1.0.0
        {"1.0.0", "1.0", false},
        {"3-beta", "2", true},  // suffix after the digits ignored
        {"3-beta", "3", false},
        {"beta.1", "0.1", false},  // a part without digits counts as 0
        {"", "0.1.10", false},     // empty texts are never newer
        {"0.1.11", "", false},
        {"10.0.0", "9.99.99", true},
        {"99999999999999999999999.0", "1.0", true},  // saturates instead of wrapping
    };
    for (const auto& c : cases)
        EXPECT_EQ(zx::version_is_newer(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
}
