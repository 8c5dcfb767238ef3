#include "guide/guide_match.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iostream>

#include "guide/guide_store.h"
#include "storage/settings_store.h"
#include "text/text_normalise.h"
#include "util/json.h"

namespace zx {

namespace {

void report(std::string_view context, const std::string& error) {
    std::cerr << "[epg-db] query : " << context << error << "\n";
}

uint8_t score_of(double similarity) {
    const long rounded = std::lround(similarity * 100.0);
    return static_cast<uint8_t>(std::clamp<long>(rounded, 0, 255));
}

std::vector<std::string> parse_display_names(std::string_view text) {
    std::vector<std::string> names;
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_array()) return names;
    for (const auto& item : *parsed) {
        if (!item.is_string()) return {};
        names.push_back(item.get<std::string>());
    }
    return names;
}

// One matching key with what bounds its similarity cheaply: its length and how many of its
// characters fall in each of 64 buckets. Two keys can share at most the bucket-wise smaller
// counts of characters, which bounds the Jaro-Winkler similarity from above.
struct Key {
    std::u32string text;
    uint64_t mask = 0;
    std::array<uint8_t, 64> counts{};
};

unsigned bucket_of(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - U'a';
    if (c >= U'0' && c <= U'9') return 26 + (c - U'0');
    if (c == U' ') return 36;
    return 37 + c % 27;
}

Key make_key(std::string_view name) {
    Key key;
    key.text = utf8_to_u32(normalise_channel_name(name));
    for (char32_t c : key.text) {
        const unsigned b = bucket_of(c);
        key.mask |= uint64_t{1} << b;
        if (key.counts[b] < 255) ++key.counts[b];
    }
    return key;
}

double similarity_bound(const Key& a, const Key& b) {
    uint64_t common = a.mask & b.mask;
    unsigned shared = 0;
    while (common) {
        const int bit = __builtin_ctzll(common);
        shared += std::min(a.counts[bit], b.counts[bit]);
        common &= common - 1;
    }
    if (shared == 0) return 0.0;
    const double m = static_cast<double>(shared);
    const double jaro = (m / static_cast<double>(a.text.size()) + m / static_cast<double>(b.text.size()) + 1.0) / 3.0;
    size_t prefix = 0;
    while (prefix < 4 && prefix < a.text.size() && prefix < b.text.size() && a.text[prefix] == b.text[prefix]) ++prefix;
    // The Winkler bonus grows with the Jaro similarity's bound, so the bonus on the bound bounds it.
    const double bounded = std::min(jaro, 1.0);
    return bounded + static_cast<double>(prefix) * 0.1 * (1.0 - bounded);
}

constexpr double kWeak = 0.7;
constexpr double kStrong = 0.92;
constexpr double kSearchFloor = 0.3;
constexpr double kSlack = 1e-9;

std::vector<EpgChannelRow> pseudo_rows(GuideStore& store) {
    std::vector<EpgChannelRow> rows;
    for (auto& id : guide_programme_channel_ids(store)) rows.push_back(EpgChannelRow{id, {}, std::nullopt, 0});
    return rows;
}

}  // namespace

const char* match_method_name(MatchMethod method) {
    switch (method) {
    case MatchMethod::Exact:
        return "exact";
    case MatchMethod::FuzzyWeak:
        return "fuzzy_weak";
    case MatchMethod::FuzzyStrong:
        return "fuzzy_strong";
    case MatchMethod::None:
        break;
    }
    return "none";
}

std::pair<MatchMethod, uint8_t> classify_similarity(double similarity) {
    if (similarity < kWeak) return {MatchMethod::None, 0};
    return {similarity >= kStrong ? MatchMethod::FuzzyStrong : MatchMethod::FuzzyWeak, score_of(similarity)};
}

std::vector<EpgChannelRow> read_channel_rows(sqlite::Database& db) {
    std::vector<EpgChannelRow> rows;
    auto stmt = db.prepare("SELECT id, display_names, icon, seq FROM epg_channels");
    if (!stmt) {
        report("prepare epg_channels : ", stmt.error());
        return rows;
    }
    for (;;) {
        auto more = stmt->step();
        if (!more) {
            report("query epg_channels : ", more.error());
            return {};
        }
        if (!*more) break;
        if (!stmt->column_is_text(0)) continue;  // a row that can't be read is passed over
        EpgChannelRow row;
        row.id = std::string(stmt->column_text(0));
        if (stmt->column_is_text(1)) row.display_names = parse_display_names(stmt->column_text(1));
        if (stmt->column_is_text(2)) row.icon = std::string(stmt->column_text(2));
        if (stmt->column_is_integer(3)) row.seq = stmt->column_int64(3);
        rows.push_back(std::move(row));
    }
    return rows;
}

// One seek in a (channel, ...) index per channel, from each id to the next one: only the index
// pages on the way are read, not the whole index as a DISTINCT scan would.
std::unordered_set<std::string> read_programme_channel_ids(sqlite::Database& db) {
    std::unordered_set<std::string> ids;
    auto stmt = db.prepare("SELECT channel_id FROM epg_programs WHERE channel_id > ?1 ORDER BY channel_id LIMIT 1");
    if (!stmt) {
        report("prepare distinct channel_id : ", stmt.error());
        return ids;
    }
    // Text sorts after every number and before every blob: from "" on, the seeks meet every text
    // id; ids stored as other values are never asked for by text, and are not listed.
    std::string last;
    for (;;) {
        stmt->reset();
        if (auto bound = stmt->bind(1, std::string_view(last)); !bound) {
            report("query distinct channel_id : ", bound.error());
            return {};
        }
        auto more = stmt->step();
        if (!more) {
            report("query distinct channel_id : ", more.error());
            return {};
        }
        if (!*more || !stmt->column_is_text(0)) break;
        last.assign(stmt->column_text(0));
        ids.insert(last);
    }
    return ids;
}

std::vector<EpgChannelRow> guide_channel_rows(GuideStore& store) {
    return store.with_open([](sqlite::Database& db) { return read_channel_rows(db); })
        .value_or(std::vector<EpgChannelRow>{});
}

std::unordered_set<std::string> guide_programme_channel_ids(GuideStore& store) {
    return store.with_open([](sqlite::Database& db) { return read_programme_channel_ids(db); })
        .value_or(std::unordered_set<std::string>{});
}

// One grouped count for all channels: the same numbers as one count per channel, read under
// one taking of the lock.
std::unordered_map<std::string, int64_t> guide_programme_counts(GuideStore& store) {
    auto read = [](sqlite::Database& db) {
        std::unordered_map<std::string, int64_t> counts;
        auto stmt = db.prepare("SELECT channel_id, COUNT(*) FROM epg_programs GROUP BY channel_id");
        if (!stmt) {
            report("count programs : ", stmt.error());
            return counts;
        }
        for (;;) {
            auto more = stmt->step();
            if (!more) {
                report("count programs : ", more.error());
                return std::unordered_map<std::string, int64_t>{};
            }
            if (!*more) break;
            if (stmt->column_is_text(0)) counts.emplace(stmt->column_text(0), stmt->column_int64(1));
        }
        return counts;
    };
    return store.with_open(read).value_or(std::unordered_map<std::string, int64_t>{});
}

GuideIdLookup::GuideIdLookup(const GuideChannels& guide) : m_programme_ids(guide.programme_ids) {
    for (const auto& row : guide.rows) m_row_by_lower.emplace(unicode_lower(row.id), row.id);
    for (const auto& id : guide.programme_ids) m_programme_by_lower.emplace(unicode_lower(id), id);
}

std::optional<std::string> GuideIdLookup::find(const std::string& id) const {
    const std::string lower = unicode_lower(id);
    if (auto row = m_row_by_lower.find(lower); row != m_row_by_lower.end()) return row->second;
    if (m_programme_ids.contains(id)) return id;
    if (auto programme = m_programme_by_lower.find(lower); programme != m_programme_by_lower.end())
        return programme->second;
    return std::nullopt;
}

std::string epg_override_prefix(std::string_view server) {
    const std::string normalised = guide_normalize_server(server);
    std::string key = guide_db_file_name(normalised);
    key.resize(key.size() - std::string_view(".sqlite").size());
    return "epg_override." + key + ".";
}

std::shared_ptr<const GuideIdLookup> GuideStore::id_lookup() {
    std::lock_guard lock(m_lock);
    if (!m_db || !open_is_active()) return std::make_shared<const GuideIdLookup>();
    // Worked out under the lock, once per guide: the readers that come meanwhile wait for it
    // rather than each reading every programme's channel again.
    if (!m_ids || m_ids_generation != m_generation) {
        // Read without the memory map: pages mapped for these reads would stay in the process.
        guide_db_set_mapped(*m_db, false);
        m_ids = std::make_shared<const GuideIdLookup>(
            GuideChannels{read_channel_rows(*m_db), read_programme_channel_ids(*m_db)});
        guide_db_set_mapped(*m_db, true);
        m_ids_generation = m_generation;
    }
    return m_ids;
}

GuideRelation::GuideRelation(GuideChannels guide, const SettingsStore* settings, std::string_view server)
    : GuideRelation(std::make_shared<const GuideIdLookup>(guide), settings, server) {}

GuideRelation::GuideRelation(std::shared_ptr<const GuideIdLookup> lookup, const SettingsStore* settings,
                             std::string_view server)
    : m_lookup(std::move(lookup)) {
    if (!settings || guide_normalize_server(server).empty()) return;
    const std::string prefix = epg_override_prefix(server);
    // As the pages read them: the leading digits of what follows the prefix name the stream; an
    // empty choice is none.
    for (const auto& [key, value] : settings->list(prefix)) {
        if (value.empty() || !key.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(key).substr(prefix.size());
        int64_t id = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
        if (error != std::errc() || end == rest.data() || rest.front() == '-') continue;
        m_chosen[id] = value;
    }
}

GuideRelation::GuideRelation(GuideStore& store, const SettingsStore* settings, std::string_view server)
    : GuideRelation(store.id_lookup(), settings, server) {}

std::string GuideRelation::guide_id(std::optional<int64_t> stream_id, const std::string& own_id) const {
    std::string id = own_id;
    if (stream_id)
        if (auto chosen = m_chosen.find(*stream_id); chosen != m_chosen.end()) id = chosen->second;
    if (id.empty()) return id;
    return m_lookup->find(id).value_or(id);
}

std::vector<EpgMatchResult> compute_epg_matches(const GuideChannels& guide,
                                                const std::vector<StreamForMatch>& streams) {
    std::vector<EpgMatchResult> results;
    results.reserve(streams.size());
    if (streams.empty()) return results;

    // Everything that depends on the guide alone is worked out once for the whole list.
    const GuideIdLookup ids(guide);
    struct NameKey {
        size_t row;
        Key key;
    };
    // A name whose key an earlier name already has can never win (ties go to the earlier one),
    // so only the first of each key is kept.
    std::vector<NameKey> names;
    std::unordered_map<std::u32string, size_t> first_name_with_key;
    for (size_t i = 0; i < guide.rows.size(); ++i) {
        for (const auto& name : guide.rows[i].display_names) {
            Key key = make_key(name);
            if (key.text.empty() || !first_name_with_key.emplace(key.text, names.size()).second) continue;
            names.push_back(NameKey{i, std::move(key)});
        }
    }

    std::array<std::vector<std::pair<uint32_t, double>>, 31> bins;

    for (const auto& stream : streams) {
        EpgMatchResult result;
        result.stream_id = stream.stream_id;
        if (stream.epg_channel_id) {
            if (auto found = ids.find(*stream.epg_channel_id)) {
                result.method = MatchMethod::Exact;
                result.score = 100;
                result.matched_channel_id = std::move(found);
                results.push_back(std::move(result));
                continue;
            }
        }
        const Key key = make_key(stream.name);
        if (!key.text.empty() && !guide.rows.empty()) {
            // The outcome is that of walking every name in order and keeping the first one with
            // the highest similarity; it is reached without comparing most names. A name equal to
            // the key is the best possible. Else the names that might reach the threshold are put
            // in bins by their upper bound and compared from the highest bin down, until no bin
            // can beat the best; ties go to the earlier name.
            double best = 0.0;
            size_t best_index = names.size();
            if (auto same = first_name_with_key.find(key.text); same != first_name_with_key.end()) {
                best = 1.0;
                best_index = same->second;
            } else {
                for (auto& bin : bins) bin.clear();
                for (size_t i = 0; i < names.size(); ++i) {
                    const double bound = similarity_bound(key, names[i].key);
                    if (bound < kWeak - kSlack) continue;
                    const auto level = static_cast<size_t>(std::clamp((bound - kWeak) * 100.0, 0.0, 30.0));
                    bins[level].push_back({static_cast<uint32_t>(i), bound});
                }
                for (size_t level = bins.size(); level-- > 0;) {
                    if (kWeak + static_cast<double>(level + 2) / 100.0 < best) break;
                    for (auto [i, bound] : bins[level]) {
                        if (bound < best - kSlack) continue;
                        const double similarity = jaro_winkler(key.text, names[i].key.text);
                        if (similarity > best || (similarity == best && i < best_index)) {
                            best = similarity;
                            best_index = i;
                        }
                    }
                }
            }
            std::optional<size_t> best_row;
            if (best_index < names.size()) best_row = names[best_index].row;
            auto [method, score] = classify_similarity(best);
            if (method != MatchMethod::None && best_row) {
                result.method = method;
                result.score = score;
                result.matched_channel_id = guide.rows[*best_row].id;
            }
        }
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<EpgMatchResult> compute_epg_matches(GuideStore& store, const std::vector<StreamForMatch>& streams) {
    GuideChannels guide;
    guide.rows = guide_channel_rows(store);
    guide.programme_ids = guide_programme_channel_ids(store);
    return compute_epg_matches(guide, streams);
}

std::vector<EpgChannelCandidate> search_epg_candidates(GuideStore& store, const std::string& query) {
    std::vector<EpgChannelCandidate> out;
    const std::u32string query_key = utf8_to_u32(normalise_channel_name(query));
    if (query_key.empty()) return out;
    std::vector<EpgChannelRow> rows = guide_channel_rows(store);
    if (rows.empty()) rows = pseudo_rows(store);

    struct Hit {
        const EpgChannelRow* row;
        double similarity;
        std::string label;
    };
    std::vector<Hit> hits;
    for (const auto& row : rows) {
        double best = 0.0;
        std::string label;
        const std::u32string id_key = utf8_to_u32(normalise_channel_name(row.id));
        if (!id_key.empty()) {
            const double similarity = jaro_winkler(query_key, id_key);
            if (similarity > 0.0) {
                best = similarity;
                label = row.id;
            }
        }
        for (const auto& name : row.display_names) {
            const std::u32string name_key = utf8_to_u32(normalise_channel_name(name));
            if (name_key.empty()) continue;
            const double similarity = jaro_winkler(query_key, name_key);
            if (similarity > best) {
                best = similarity;
                label = name;
            }
        }
        if (best >= kSearchFloor) hits.push_back(Hit{&row, best, std::move(label)});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.similarity > b.similarity; });
    if (hits.size() > kSearchCandidatesMax) hits.resize(kSearchCandidatesMax);
    if (hits.empty()) return out;

    const auto counts = guide_programme_counts(store);
    for (auto& hit : hits) {
        auto count = counts.find(hit.row->id);
        out.push_back(EpgChannelCandidate{hit.row->id, std::move(hit.label), score_of(hit.similarity),
                                          count == counts.end() ? 0 : count->second});
    }
    return out;
}

std::vector<EpgChannelCandidate> list_all_epg_channels(GuideStore& store, std::optional<uint64_t> limit) {
    const size_t cap = limit && *limit < kListChannelsMax ? static_cast<size_t>(*limit) : kListChannelsMax;
    std::vector<EpgChannelCandidate> out;
    if (cap == 0) return out;
    std::vector<EpgChannelRow> rows = guide_channel_rows(store);
    if (rows.empty()) rows = pseudo_rows(store);
    const auto counts = guide_programme_counts(store);
    out.reserve(rows.size());
    for (auto& row : rows) {
        auto count = counts.find(row.id);
        std::string label = row.display_names.empty() ? row.id : row.display_names.front();
        out.push_back(EpgChannelCandidate{row.id, std::move(label), 0, count == counts.end() ? 0 : count->second});
    }
    std::stable_sort(out.begin(), out.end(), [](const EpgChannelCandidate& a, const EpgChannelCandidate& b) {
        return a.programs_count > b.programs_count;
    });
    if (out.size() > cap) out.resize(cap);
    return out;
}

}  // namespace zx
