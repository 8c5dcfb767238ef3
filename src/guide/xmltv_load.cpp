#include "guide/xmltv_load.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <limits>

#include "guide/guide_match.h"
#include "guide/gzip_stream.h"
#include "guide/xmltv_parse.h"
#include "util/http_client.h"
#include "xtream/xtream_client.h"

namespace zx {

namespace {

struct Download {
    Guide guide;
    std::vector<int64_t> earliest;  // by channel of `guide`
    std::vector<GuideChannel> channels;
    size_t count = 0;
    bool partial = false;
    std::string stop_reason;
};

std::string xmltv_url(const XmltvLoadRequest& request) {
    return guide_normalize_server(request.server) + "/xmltv.php?username=" + xtream_percent_encode(request.username) +
           "&password=" + xtream_percent_encode(request.password);
}

// Downloads and reads the guide in one pass: each piece of the body goes through the gzip
// decoder into the XML reader as it arrives, so the document itself is never held whole, and
// the reader keeps only what the cleaning could keep.
Result<Download> download_and_parse(const std::string& url, const XmltvLoadLimits& limits,
                                    XmltvParseLimits parse_limits) {
    XmltvParser parser(std::move(parse_limits));
    std::string task_failure;
    // The reader stopping on malformed input ends the transfer early: the rest is not read.
    static constexpr std::string_view kReaderStopped = "lecture XML arrêtée";
    // One piece from the network can inflate into mebibytes of reading: the time limit is
    // checked as each decompressed piece is read, not only between pieces.
    auto now = [&] { return limits.steady_now ? limits.steady_now() : std::chrono::steady_clock::now(); };
    const auto deadline = now() + limits.timeout;
    GzipStream gzip(
        [&](std::string_view bytes) -> Result<void> {
            if (now() > deadline)
                return make_error(fmt::format("Operation timed out after {} milliseconds", limits.timeout.count()));
            parser.feed(bytes);
            if (parser.failed()) return make_error(std::string(kReaderStopped));
            return {};
        },
        limits.max_body_bytes);

    XtreamCallOptions options;
    options.time_limit = limits.timeout;
    HttpRequest request = ZX_TRY(xtream_http_request(url, "Erreur réseau XMLTV", options));
    // Asked for explicitly rather than through curl's decoding: a guide stored as a .gz file is
    // often served without a Content-Encoding, and both cases go through the same decoder.
    request.headers.emplace_back("Accept-Encoding", "gzip");
    request.max_body_bytes = limits.max_body_bytes;
    request.on_chunk = [&](std::string_view chunk) -> Result<void> {
        try {
            ZX_TRY_VOID(gzip.feed(chunk));
        } catch (const std::exception& e) {
            task_failure = e.what();
            return make_error(task_failure);
        }
        if (parser.failed()) return make_error(std::string(kReaderStopped));
        return {};
    };

    auto response = http_perform(request);
    if (!task_failure.empty()) return make_error("Parse XMLTV : tâche annulée : " + task_failure);
    const long status = response.value.status;
    // The head of the final answer arrived when a status is known that is not a redirect on its
    // way to another hop.
    const bool head_arrived = status != 0 && !(status >= 300 && status < 400 && !response.ok());
    const bool reader_stopped =
        !response.ok() && response.error.kind == HttpFailure::Consumer && response.error.message == kReaderStopped;
    // A token or a nesting past the reader's limits is no guide: the load ends as for a broken
    // download, and the stored guide stays.
    if (reader_stopped && parser.over_limit())
        return make_error(xtream_describe_network_error("Lecture XMLTV", parser.error()));
    if (!response.ok() && !reader_stopped) {
        if (response.error.curl_code == CURLE_FAILED_INIT)
            return make_error("Erreur client HTTP : " + response.error.chain());
        if (!head_arrived)
            return make_error(xtream_describe_network_error("Erreur réseau XMLTV",
                                                            xtream_transport_error_chain(response.error, url)));
    }
    if (status < 200 || status > 299) return make_error(fmt::format("HTTP {}", status));
    if (!response.ok() && !reader_stopped) {
        // The body broke off (connection lost, time limit, size cap, bad compression).
        std::string chain = response.error.kind == HttpFailure::Transport
                                ? xtream_transport_error_chain(response.error, url)
                                : response.error.message;
        return make_error(xtream_describe_network_error("Lecture XMLTV", chain));
    }
    try {
        if (!reader_stopped) {
            if (auto r = gzip.finish(); !r)
                return make_error(xtream_describe_network_error("Lecture XMLTV", r.error()));
        }
        parser.finish();
    } catch (const std::exception& e) {
        return make_error(std::string("Parse XMLTV : tâche annulée : ") + e.what());
    }
    Download out;
    out.count = parser.programme_count();
    out.partial = parser.stopped_early() || gzip.truncated();
    if (parser.failed())
        out.stop_reason = parser.error();
    else if (out.partial)
        out.stop_reason = "fin des données avant la fin du document";
    out.earliest = parser.take_earliest_starts();
    out.guide = parser.take_guide();
    out.channels = parser.take_channels();
    return out;
}

}  // namespace

int64_t xmltv_retention_seconds(std::optional<int64_t> retention_days) {
    if (retention_days && *retention_days >= 1 && *retention_days <= 30) return 86400 * *retention_days;
    return 604800;
}

int64_t xmltv_offset_seconds(std::optional<int32_t> offset_hours) {
    if (offset_hours && *offset_hours >= -12 && *offset_hours <= 12) return 3600 * int64_t(*offset_hours);
    return 0;
}

void xmltv_clean_channel(std::vector<GuideProgram>& list) {
    if (list.size() < 2) return;
    std::stable_sort(list.begin(), list.end(),
                     [](const GuideProgram& a, const GuideProgram& b) { return a.start < b.start; });

    // Duplicates: the same programme announced twice within five minutes, often once with a
    // "LIVE:" prefix. The prefixed one goes; otherwise the shorter, or the later of equals.
    std::vector<std::string> normalised;
    normalised.reserve(list.size());
    for (const auto& p : list) normalised.push_back(xmltv_normalize_title(p.title));
    std::vector<char> removed(list.size(), 0);
    for (size_t i = 0; i < list.size(); ++i) {
        if (removed[i]) continue;
        for (size_t j = i + 1; j < list.size() && list[j].start - list[i].start <= kGuideDuplicateWindow; ++j) {
            if (removed[j] || normalised[i] != normalised[j]) continue;
            bool live_i = xmltv_has_live_prefix(list[i].title);
            bool live_j = xmltv_has_live_prefix(list[j].title);
            size_t loser;
            if (live_i != live_j)
                loser = live_i ? i : j;
            else
                loser = (list[j].stop - list[j].start) <= (list[i].stop - list[i].start) ? j : i;
            removed[loser] = 1;
            if (loser == i) break;
        }
    }
    normalised.clear();
    normalised.shrink_to_fit();

    // Overlaps: a programme cut short by the next one ends where it starts; a programme that
    // ends inside the previous one goes.
    std::vector<GuideProgram> kept;
    kept.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (removed[i]) continue;
        GuideProgram& current = list[i];
        if (!kept.empty()) {
            GuideProgram& previous = kept.back();
            if (previous.stop > current.start) {
                if (current.stop > previous.stop)
                    previous.stop = current.start;
                else
                    continue;
            }
        }
        kept.push_back(std::move(current));
    }

    if (kept.size() > kGuideMaxPerChannel) kept.erase(kept.begin(), kept.end() - kGuideMaxPerChannel);
    list = std::move(kept);
}

Result<StoredForMerge> xmltv_read_stored(sqlite::Database& db,
                                         const std::unordered_map<std::string, int64_t>& min_start, int64_t cutoff,
                                         bool keep_unreached) {
    auto stmt = db.prepare(
        "SELECT channel_id, start, \"end\", title, COALESCE(desc_text, '') FROM epg_programs "
        "WHERE start < ?1 AND \"end\" > ?2 ORDER BY channel_id, start");
    if (!stmt) return make_error("Prepare in_window : " + stmt.error());
    if (auto r = stmt->bind(1, std::numeric_limits<int64_t>::max()); !r)
        return make_error("Query in_window : " + r.error());
    if (auto r = stmt->bind(2, int64_t{0}); !r) return make_error("Query in_window : " + r.error());

    // Rows come grouped by channel: the channel's rule is looked up once per group, and only
    // the rows the merge keeps are copied out.
    StoredForMerge out;
    std::string channel;
    bool have_channel = false;
    bool reached = false;
    int64_t limit = 0;
    std::vector<GuideProgram>* target = nullptr;
    for (;;) {
        auto row = stmt->step();
        if (!row) return make_error("Query in_window : " + row.error());
        if (!*row) break;
        if (!stmt->column_is_text(0) || !stmt->column_is_integer(1) || !stmt->column_is_integer(2)) {
            auto bad = guide_db_row_to_program(*stmt);
            return make_error("Row in_window : " + bad.error());
        }
        std::string_view id = stmt->column_text(0);
        if (!have_channel || id != channel) {
            channel.assign(id);
            have_channel = true;
            auto it = min_start.find(channel);
            reached = it != min_start.end();
            limit = reached ? it->second : 0;
            target = nullptr;
        }
        int64_t start = stmt->column_int64(1);
        int64_t stop = stmt->column_int64(2);
        if (start < cutoff) continue;
        if (reached ? stop > limit : !keep_unreached) continue;
        auto program = guide_db_row_to_program(*stmt);
        if (!program) return make_error("Row in_window : " + program.error());
        if (!target) target = &out.by_channel[channel];
        program->channel.clear();
        target->push_back(std::move(program.value()));
    }
    return out;
}

void xmltv_merge_and_clean(Guide& guide, StoredForMerge stored, bool keep_unreached) {
    for (auto& channel : guide) {
        auto it = stored.by_channel.find(channel.channel);
        if (it == stored.by_channel.end()) continue;
        for (auto& p : it->second) channel.programmes.push_back(std::move(p));
        stored.by_channel.erase(it);
    }
    if (keep_unreached) {
        for (auto& [id, programmes] : stored.by_channel)
            guide.push_back(GuideChannelPrograms{id, std::move(programmes)});
    }
    for (auto& channel : guide) xmltv_clean_channel(channel.programmes);
    std::sort(guide.begin(), guide.end(),
              [](const GuideChannelPrograms& a, const GuideChannelPrograms& b) { return a.channel < b.channel; });
}

Result<GuideStats> xmltv_load_into_db(GuideStore& store, const XmltvLoadRequest& request,
                                      const XmltvLoadLimits& limits) {
    const int64_t retention = xmltv_retention_seconds(request.retention_days);
    const int64_t offset = xmltv_offset_seconds(request.offset_hours);
    const std::string server = guide_normalize_server(request.server);

    ZX_TRY_VOID(store.open_for_server(server));

    if (!request.force_refresh) {
        const int64_t now = store.now_unix_ms() / 1000;
        auto fresh = store.with_server(server, [&](sqlite::Database& db) -> std::optional<GuideStats> {
            auto stats = guide_db_read_stats(db);
            if (!stats || stats->programs_count == 0 || now - stats->updated_at >= kGuideFreshSeconds)
                return std::nullopt;
            (void)bump_read_success(db, store.now_unix_ms());
            return stats;
        });
        if (fresh && *fresh) {
            // The relation of guide ids is worked out here, off the readers' requests.
            (void)store.id_lookup();
            return **fresh;
        }
    }

    // Programmes older than the stored past that the merge keeps, and a channel's earliest ones
    // beyond the 400 it keeps, go while reading.
    XmltvParseLimits parse_limits;
    parse_limits.offset = offset;
    parse_limits.keep_from = store.now_unix_ms() / 1000 - retention;
    parse_limits.channel_hold = kGuideChannelHold;
    parse_limits.clean = xmltv_clean_channel;
    parse_limits.max_programmes = limits.max_programmes;
    auto download = ZX_TRY(download_and_parse(xmltv_url(request), limits, std::move(parse_limits)));
    if (download.count == 0) {
        // Replacing the stored guide with nothing would lose it for an error page or an empty
        // answer; the user keeps what they had and is told why.
        if (download.partial) std::cerr << "[epg-db] guide illisible : " << download.stop_reason << "\n";
        // What was kept is said only when there is something: after a first load, or once a
        // damaged database was rebuilt, there is none.
        auto kept = store.with_server(server, [](sqlite::Database& db) { return guide_db_read_stats(db); });
        if (kept && *kept && (*kept)->programs_count > 0)
            return make_error("Guide XMLTV vide : aucun programme lisible, guide enregistré conservé");
        return make_error("Guide XMLTV vide : aucun programme lisible");
    }
    if (download.partial) {
        std::cerr << fmt::format(
            "[epg-db] guide partiel : lecture arrêtée après {} programmes ({}), programmes enregistrés conservés "
            "pour les chaînes non atteintes\n",
            download.count, download.stop_reason);
    }

    Guide& guide = download.guide;
    std::unordered_map<std::string, int64_t> min_start;
    min_start.reserve(guide.size());
    for (size_t i = 0; i < guide.size(); ++i) min_start.emplace(guide[i].channel, download.earliest[i]);

    const int64_t cutoff = store.now_unix_ms() / 1000 - retention;
    StoredForMerge stored;
    if (store.open_for_server(server)) {
        auto read = store.with_server(
            server, [&](sqlite::Database& db) { return xmltv_read_stored(db, min_start, cutoff, download.partial); });
        if (read && read->ok()) {
            stored = std::move(read->value());
        } else if (read) {
            std::cerr << "[epg-db] query : " << read->error() << "\n";
            // A stored guide that cannot be read is of no use to the merge; when the file is
            // damaged, the new guide goes into a new one.
            if (auto rebuilt = store.rebuild_if_damaged(server); !rebuilt)
                std::cerr << "[epg-db] " << rebuilt.error() << "\n";
        }
    }
    min_start.clear();
    xmltv_merge_and_clean(guide, std::move(stored), download.partial);

    // Another load may have opened another server's database meanwhile: write only into this
    // server's own file.
    if (!store.open_for_server(server)) return make_error("Échec persist DB EPG");
    auto write = [&] {
        return store.with_server(server, [&](sqlite::Database& db) {
            return replace_all(db, store.now_unix_ms(), guide, download.channels);
        });
    };
    auto written = write();
    if (written && !written->ok()) {
        std::cerr << "[epg-db] write : " << written->error() << "\n";
        // A write that fails on a damaged file goes once more into a new file: the guide is a
        // copy of the provider's, and the damaged one would refuse every later load too.
        auto rebuilt = store.rebuild_if_damaged(server);
        if (!rebuilt) std::cerr << "[epg-db] " << rebuilt.error() << "\n";
        if (rebuilt && *rebuilt) {
            written = write();
            if (written && !written->ok()) std::cerr << "[epg-db] write : " << written->error() << "\n";
        }
    }
    if (!written || !written->ok()) return make_error("Échec persist DB EPG");
    guide.clear();

    auto stats = store.with_server(server, [&](sqlite::Database& db) {
        auto s = guide_db_read_stats(db);
        if (s) (void)bump_read_success(db, store.now_unix_ms());
        return s;
    });
    if (!stats || !*stats) return make_error("Stats DB introuvables après replace_all");
    // The relation of guide ids is worked out here, off the readers' requests.
    (void)store.id_lookup();
    return **stats;
}

}  // namespace zx
