// Channel matching of a large provider against a large guide: 5,000 live streams scored against
// a guide of 5,000 channels (one or two display names each), read from the guide database as the
// command reads it. A third of the streams carry the guide id in another case, a third a wrong id
// and a decorated name ("FR| name FHD"), the rest no id and a name the guide may not hold.
// Prints: streams=  channels=  exact=  fuzzy=  none=  seconds=
// Usage: epg_match [streams] [channels]
#include <fmt/format.h>

#include <unistd.h>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "guide/guide_match.h"
#include "guide/guide_store.h"
#include "util/clock.h"
#include "util/json.h"

namespace {

const char* const kWords[] = {"France",  "Sport",   "Cinéma", "Info",    "Canal",    "Ciné",   "Série",
                              "Kids",    "Musique", "Docu",   "Planète", "Histoire", "Action", "Comédie",
                              "Premier", "Nature",  "Auto",   "Golf",    "Télé",     "Monde",  "Jeunesse",
                              "Arte",    "Chérie",  "Paris",  "Europe"};
constexpr size_t kWordCount = std::size(kWords);

std::string guide_name(size_t i) {
    return fmt::format("{} {} {}", kWords[i % kWordCount], kWords[(i / kWordCount) % kWordCount], i / 97);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t streams_count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    const size_t channels_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000;

    auto dir = std::filesystem::temp_directory_path() / fmt::format("zx-bench-epg-match-{}", ::getpid());
    std::filesystem::create_directories(dir);
    zx::SystemClock clock;
    zx::GuideStore store(dir, clock);
    if (auto r = store.open_for_server("http://bench.test"); !r) {
        fmt::print(stderr, "open: {}\n", r.error());
        return 1;
    }
    store.with_open([&](zx::sqlite::Database& db) {
        std::vector<zx::GuideProgram> programmes;
        for (size_t i = 0; i < channels_count; ++i)
            programmes.push_back(zx::GuideProgram{fmt::format("chan{}.fr", i), 1000, 2000, "P", ""});
        (void)zx::replace_all(db, 1000, programmes);
        (void)db.exec("BEGIN");
        auto stmt = db.prepare("INSERT INTO epg_channels (id, display_names, icon, seq) VALUES (?1, ?2, NULL, ?3)");
        for (size_t i = 0; i < channels_count; ++i) {
            zx::json names = zx::json::array({guide_name(i)});
            if (i % 2 == 0) names.push_back(guide_name(i) + " HD");
            stmt->reset();
            (void)stmt->bind(1, fmt::format("chan{}.fr", i));
            (void)stmt->bind(2, names.dump());
            (void)stmt->bind(3, static_cast<int64_t>(i));
            (void)stmt->step();
        }
        (void)db.exec("COMMIT");
        return 0;
    });

    std::vector<zx::StreamForMatch> streams;
    for (size_t i = 0; i < streams_count; ++i) {
        zx::StreamForMatch s;
        s.stream_id = static_cast<int64_t>(i + 1);
        const size_t target = (i * 7) % channels_count;
        switch (i % 3) {
        case 0:
            s.name = guide_name(target);
            s.epg_channel_id = fmt::format("CHAN{}.FR", target);
            break;
        case 1:
            s.name = fmt::format("FR| {} FHD", guide_name(target));
            s.epg_channel_id = fmt::format("old-{}", target);
            break;
        default:
            s.name = fmt::format("{} Plus {}", kWords[i % kWordCount], i);
            break;
        }
        streams.push_back(std::move(s));
    }

    const auto start = std::chrono::steady_clock::now();
    auto results = zx::compute_epg_matches(store, streams);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    size_t exact = 0, fuzzy = 0, none = 0;
    for (const auto& r : results) {
        if (r.method == zx::MatchMethod::Exact)
            ++exact;
        else if (r.method == zx::MatchMethod::None)
            ++none;
        else
            ++fuzzy;
    }
    std::filesystem::remove_all(dir);
    fmt::print("streams={} channels={} exact={} fuzzy={} none={} seconds={:.3f}\n", streams_count, channels_count,
               exact, fuzzy, none, seconds);
    return 0;
}
