#pragma once
// Relating provider live streams to the channels of the open programme guide: exact identifier
// matches, then the closest channel name by Jaro-Winkler similarity of the matching keys; and
// the search and list of guide channels for picking one by hand. Read-only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/sqlite.h"

namespace zx {

class GuideStore;
class SettingsStore;

struct StreamForMatch {
    int64_t stream_id = 0;
    std::string name;
    std::optional<std::string> epg_channel_id;
};

enum class MatchMethod { None, Exact, FuzzyWeak, FuzzyStrong };
const char* match_method_name(MatchMethod method);

struct EpgMatchResult {
    int64_t stream_id = 0;
    MatchMethod method = MatchMethod::None;
    uint8_t score = 0;
    std::optional<std::string> matched_channel_id;
};

struct EpgChannelRow {
    std::string id;
    std::vector<std::string> display_names;
    std::optional<std::string> icon;
    int64_t seq = 0;
};

struct EpgChannelCandidate {
    std::string channel_id;
    std::string display_name;
    uint8_t score = 0;
    int64_t programs_count = 0;
};

// What the matching reads of the guide once per call.
struct GuideChannels {
    std::vector<EpgChannelRow> rows;                // the channel table, in its own order
    std::unordered_set<std::string> programme_ids;  // distinct channel ids of the programmes
};

// The exact step of the matching: the guide channel of a stream's own guide id, found as a channel
// of the guide's list with that id in any letter case, else as a programme's channel id as it is,
// else in any letter case. Built once for a whole list of streams.
class GuideIdLookup {
public:
    GuideIdLookup() = default;
    explicit GuideIdLookup(const GuideChannels& guide);
    std::optional<std::string> find(const std::string& id) const;

private:
    std::unordered_map<std::string, std::string> m_row_by_lower;
    std::unordered_set<std::string> m_programme_ids;
    std::unordered_map<std::string, std::string> m_programme_by_lower;
};

// How the pages relate a live stream to its guide channel: the guide channel chosen by hand for
// the stream when there is one, else its own guide id; that id found by `GuideIdLookup`, or kept
// as it is when the guide does not know it. "" for a stream with neither.
class GuideRelation {
public:
    // The choices by hand are those kept for the provider `server` in `settings` (none without).
    GuideRelation(GuideChannels guide, const SettingsStore* settings, std::string_view server);
    // Relates to the open guide through the store's lookup, worked out once per guide.
    GuideRelation(GuideStore& store, const SettingsStore* settings, std::string_view server);

    std::string guide_id(std::optional<int64_t> stream_id, const std::string& own_id) const;

private:
    GuideRelation(std::shared_ptr<const GuideIdLookup> lookup, const SettingsStore* settings, std::string_view server);

    std::shared_ptr<const GuideIdLookup> m_lookup;
    std::unordered_map<int64_t, std::string> m_chosen;
};

// The settings-store prefix of the guide channels chosen by hand for the streams of a provider
// server: "epg_override.", the server's key (that of its guide database) and ".". Each key goes on
// with a stream id in decimal; its value is the chosen guide channel id.
std::string epg_override_prefix(std::string_view server);

// Method and score of a best similarity: "none" below 0.7, "fuzzy_strong" from 0.92.
std::pair<MatchMethod, uint8_t> classify_similarity(double similarity);

// The readers; each takes the guide lock for its one statement. A failing statement writes a
// line to stderr and gives an empty answer; so does a closed guide.
std::vector<EpgChannelRow> guide_channel_rows(GuideStore& store);
std::unordered_set<std::string> guide_programme_channel_ids(GuideStore& store);
std::unordered_map<std::string, int64_t> guide_programme_counts(GuideStore& store);
// The same reads on a connection the caller holds.
std::vector<EpgChannelRow> read_channel_rows(sqlite::Database& db);
std::unordered_set<std::string> read_programme_channel_ids(sqlite::Database& db);

std::vector<EpgMatchResult> compute_epg_matches(const GuideChannels& guide, const std::vector<StreamForMatch>& streams);
std::vector<EpgMatchResult> compute_epg_matches(GuideStore& store, const std::vector<StreamForMatch>& streams);

constexpr size_t kSearchCandidatesMax = 30;
constexpr size_t kListChannelsMax = 500;
std::vector<EpgChannelCandidate> search_epg_candidates(GuideStore& store, const std::string& query);
std::vector<EpgChannelCandidate> list_all_epg_channels(GuideStore& store, std::optional<uint64_t> limit);

}  // namespace zx
