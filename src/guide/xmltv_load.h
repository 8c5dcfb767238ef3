#pragma once
// Loading the provider's XMLTV guide into the guide database: freshness test, download with the
// reading done as the bytes arrive, time offset, merge with the stored past, cleaning of each
// channel, and the whole-guide write.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "guide/guide_store.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

inline constexpr int64_t kGuideFreshSeconds = 21600;  // six hours
inline constexpr size_t kGuideMaxPerChannel = 400;
// While a guide is read, a channel holding this many programmes is cleaned down to the 400 kept.
inline constexpr size_t kGuideChannelHold = 2 * kGuideMaxPerChannel;
inline constexpr int64_t kGuideDuplicateWindow = 300;

struct XmltvLoadRequest {
    std::string server;
    std::string username;
    std::string password;
    bool force_refresh = false;
    std::optional<int64_t> retention_days;
    std::optional<int32_t> offset_hours;
};

// What the load may be told apart from the defaults: tests shorten the caps and limits.
struct XmltvLoadLimits {
    uint64_t max_body_bytes = 1ull << 30;  // 1 GiB, compressed and decompressed alike
    std::chrono::milliseconds timeout{90'000};
    // Programmes one load holds at most while reading: a download holding more is read up to
    // there, as one that broke off (5,000 channels of 400 programmes each).
    size_t max_programmes = 2'000'000;
    // The clock of `timeout`; empty: std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> steady_now;
};

// Seconds of stored past kept by the merge: 1 to 30 days as asked, else 7 days.
int64_t xmltv_retention_seconds(std::optional<int64_t> retention_days);
// Seconds added to downloaded times: -12 to 12 hours as asked, else none.
int64_t xmltv_offset_seconds(std::optional<int32_t> offset_hours);

// Orders one channel's programmes by start, removes duplicates (same normalised title within
// five minutes) and overlaps, and keeps the last 400.
void xmltv_clean_channel(std::vector<GuideProgram>& programmes);

// The stored programmes the merge may carry over, by channel, in stored order. `min_start`
// gives each downloaded channel's earliest start; with `keep_unreached`, channels the download
// did not carry keep their programmes (a download that stopped early).
struct StoredForMerge {
    std::unordered_map<std::string, std::vector<GuideProgram>> by_channel;
};
Result<StoredForMerge> xmltv_read_stored(sqlite::Database& db,
                                         const std::unordered_map<std::string, int64_t>& min_start, int64_t cutoff,
                                         bool keep_unreached);

// Adds the stored past to the downloaded guide and cleans every channel. Channels come out
// sorted by id, which keeps the database's indexes growing at their ends during the write.
void xmltv_merge_and_clean(Guide& downloaded, StoredForMerge stored, bool keep_unreached);

// The command's body. Runs on the blocking pool (network, parsing and database work).
Result<GuideStats> xmltv_load_into_db(GuideStore& store, const XmltvLoadRequest& request,
                                      const XmltvLoadLimits& limits = {});

}  // namespace zx
