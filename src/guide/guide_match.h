#pragma once
// Relating provider live streams to the channels of the open programme guide: exact identifier
// matches, then the closest channel name by Jaro-Winkler similarity of the matching keys; and
// the search and list of guide channels for picking one by hand. Read-only.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/sqlite.h"

namespace zx {

class GuideStore;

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
