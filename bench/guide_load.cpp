// The whole guide load on a large guide: 2,000 channels of 250 programmes (about 300 MB of
// XMLTV), served by the fake provider on loopback and loaded through the real command, then the
// guide query for 200 channels, timed until the reply text the page receives is ready. Prints:
//   programmes=  seconds=  peak_rss_mb=  rss_after_load_mb=  xml_mb=  floor_seconds=  query_ms=
//   answer_mb=
// where floor_seconds is the time a bare prepared-statement loop takes to insert the same rows
// into an empty database of the same schema (what SQLite itself needs for the write).
// Usage: guide_load [channels] [programmes_per_channel]
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_provider.h"
#include "guide/guide_store.h"
#include "main/commands.h"
#include "shell/bridge.h"
#include "storage/settings_store.h"
#include "util/main_loop.h"
#include "util/runtime.h"
#include "util/time.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// write_guide picks from these by `% 20`, so the modulus and the number of entries have to change
// together. Titles go into the XML unescaped: an entry holding `&` or `<` would break the
// document.
const char* const kTitles[] = {
    "Le journal de 20 heures",
    "Météo",
    "Les Experts : Miami",
    "Football : Ligue 1 – 12e journée",
    "Top Chef",
    "Documentaire : La vie sauvage en Patagonie",
    "Questions pour un champion",
    "Le grand débat",
    "Cinéma : Les Tontons flingueurs",
    "Magazine de la santé",
    "Tout le monde veut prendre sa place",
    "Série : Engrenages",
    "Dessins animés",
    "Rugby : Tournoi des Six Nations",
    "C dans l'air",
    "Téléshopping",
    "Des chiffres et des lettres",
    "Envoyé spécial",
    "Journal régional",
    "Thalassa",
};
// Picked by `% 12` in write_guide, so the modulus follows the number of entries. The sixth one
// holds a bare `& `, which puts an entity in the descriptions that use it; write_guide escapes
// that form alone.
const char* const kSentences[] = {
    "Un rendez-vous quotidien avec les titres de l'actualité nationale et internationale, présenté en direct.",
    "Reportages, entretiens et analyses des correspondants permettent de comprendre les enjeux du jour.",
    "Les invités débattent des grandes questions de société avec des experts et des témoins.",
    "Une équipe d'enquêteurs de la police scientifique résout des affaires criminelles complexes.",
    "Les candidats s'affrontent lors d'épreuves culinaires jugées par des chefs étoilés.",
    "Des images rares tournées pendant deux ans au cœur d'une nature préservée & sauvage.",
    "Le match est commenté en direct depuis le stade, avant-match et analyse d'après-match compris.",
    "Un film culte de la comédie française, restauré en haute définition pour l'occasion.",
    "Les médecins répondent aux questions des téléspectateurs sur la prévention et les soins.",
    "Épisode inédit : l'enquête prend un tournant inattendu lorsqu'un témoin se rétracte.",
    "Au programme : la mer, ses métiers, ses paysages et celles et ceux qui en vivent.",
    "Présenté par l'équipe de la rédaction, avec la participation des journalistes en région.",
};

// Writes the guide to `file`; answers its size in bytes.
uint64_t write_guide(const std::filesystem::path& file, int channels, int per_channel, int64_t now) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    // A file that cannot be opened counts as a guide of 0 bytes.
    if (!out) return 0;
    // The 1 MiB buffer keeps the many small writes cheap; setvbuf has to come before the first
    // write to the stream.
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    uint64_t bytes = 0;
    // The size is summed from the strings handed over, in UTF-8 bytes, so an accented letter
    // counts as two.
    auto put = [&](const std::string& s) {
        std::fwrite(s.data(), 1, s.size(), out);
        bytes += s.size();
    };
    put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
        "<tv generator-info-name=\"bench\" source-info-name=\"fake-provider\">\n");
    for (int c = 0; c < channels; ++c)
        put(
            fmt::format("  <channel id=\"chan{0}.fr\">\n    <display-name>Chaîne {0}</display-name>\n"
                        "    <icon src=\"http://img.example/logos/{0}.png\"/>\n  </channel>\n",
                        c));
    // The six lengths add up to 360 minutes, an hour on average, so a channel's programmes span
    // about as many hours as there are programmes.
    static const int kMinutes[] = {30, 60, 90, 60, 45, 75};
    std::string buf;
    for (int c = 0; c < channels; ++c) {
        // Half of the programmes lie before now, at an hour each on average: with 250, the first
        // starts 125 hours back. The integer division then multiplication rounds down to a whole
        // hour.
        int64_t start = (now - int64_t(per_channel / 2) * 3600) / 3600 * 3600;
        for (int i = 0; i < per_channel; ++i) {
            // Adding the channel number shifts the pattern of lengths, so neighbouring channels do
            // not change programme in step: channel 0 opens with 30 minutes, channel 1 with 60.
            const int64_t stop = start + kMinutes[(c + i) % 6] * 60;
            // XMLTV time in UTC, hence gmtime_r and the fixed offset: 0 gives `19700101000000
            // +0000`.
            auto when = [](int64_t t) {
                std::time_t tt = t;
                std::tm tm{};
                gmtime_r(&tt, &tm);
                char b[32];
                std::strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", &tm);
                return std::string(b);
            };
            std::string desc;
            // Steps of 5 modulo 12 give the offsets 0, 5, 10 and 3, so the four sentences of a
            // description always differ. For channel 0, programme 0 they are those very indexes.
            for (int s = 0; s < 4; ++s) {
                if (s) desc += ' ';
                desc += kSentences[(c * 7 + i * 3 + s * 5) % 12];
            }
            // Replaces the ampersand alone and keeps its space. The loop ends because `&amp; ` no
            // longer contains `& `: the character before the space is now a semicolon.
            size_t amp;
            while ((amp = desc.find("& ")) != std::string::npos) desc.replace(amp, 1, "&amp;");
            buf = fmt::format(
                "  <programme start=\"{}\" stop=\"{}\" channel=\"chan{}.fr\">\n"
                "    <title lang=\"fr\">{}</title>\n    <sub-title lang=\"fr\">Épisode {}</sub-title>\n"
                "    <desc lang=\"fr\">{}</desc>\n    <category lang=\"fr\">Magazine</category>\n"
                "  </programme>\n",
                when(start), when(stop), c, kTitles[(c + i) % 20], i + 1, desc);
            put(buf);
            // Each programme starts where the one before stopped, so a channel has neither gaps
            // nor overlaps.
            start = stop;
        }
    }
    put("</tv>\n");
    std::fclose(out);
    return bytes;
}

// Makes a blocking call out of a command that answers through a callback: the responder fulfils a
// promise and the caller waits on its future. `app` is borrowed; it must be set before the first
// call and outlive the last.
struct Invoker {
    zx::CommandTable table = zx::build_command_table();
    zx::App* app;
    zx::Result<zx::json> operator()(const std::string& command, const std::string& args) {
        // The parse result is dereferenced without a test, so `args` must be valid JSON.
        auto parsed = zx::parse_json_strict(args);
        // Shared with the callback, so the promise lives as long as either side needs it. It takes
        // one value: a second answer to the same invocation would throw.
        auto promise = std::make_shared<std::promise<zx::Result<zx::json>>>();
        auto future = promise->get_future();
        zx::Invocation inv{
            command, std::move(*parsed), "main",
            zx::Responder(command, [promise](zx::Result<zx::json> r) { promise->set_value(std::move(r)); })};
        zx::command_invoke(table, *app, std::move(inv));
        // Waits here with no time limit and without running the main loop, so the answer has to
        // come from another thread or before command_invoke returns.
        return future.get();
    }
    // The reply text of the invocation as the shell hands it to the page.
    std::string reply_text(const std::string& command, const std::string& args) {
        auto parsed = zx::parse_json_strict(args);
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        // Two callbacks, one for a reply given as a JSON value and one for a reply that is already
        // JSON text. Both go through bridge_reply before the promise is set, so the time the
        // caller measures includes building the final text.
        zx::Invocation inv{
            command, std::move(*parsed), "main",
            zx::Responder(
                command, [promise](zx::Result<zx::json> r) { promise->set_value(zx::bridge_reply(r)); },
                [promise](zx::Result<zx::JsonText> r) { promise->set_value(zx::bridge_reply(std::move(r))); })};
        zx::command_invoke(table, *app, std::move(inv));
        return future.get();
    }
};

// The second figure of statm is the resident size in pages: 25,600 pages of 4,096 bytes give 100
// MiB. Answers 0 when the file cannot be opened or parsed.
double current_rss_mb() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (f && std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    if (f) std::fclose(f);
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Linux gives ru_maxrss in KiB. It is the highest value since the process started and never falls,
// so it must be read before later steps allocate more.
double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int channels = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int per_channel = argc > 2 ? std::atoi(argv[2]) : 250;
    // The process id keeps simultaneous runs out of each other's directory.
    const auto work = std::filesystem::temp_directory_path() / fmt::format("zx-guide-bench-{}", getpid());
    std::filesystem::create_directories(work / "data");
    const int64_t now = static_cast<int64_t>(zx::now_unix_secs());

    const auto xml_file = work / "guide.xml";
    const uint64_t xml_bytes = write_guide(xml_file, channels, per_channel, now);

    zx::test::FakeProviderOptions options;
    // The load command below sends this same pair in its `creds`.
    options.username = "bench";
    options.password = "bench";
    options.size.live_channels = 4;
    zx::test::FakeProvider provider(options);
    // The guide is sent from the file in pieces, so the server side holds no copy of it.
    provider.http().route("/xmltv.php", [xml_file](const zx::test::TestRequest&) {
        zx::test::TestResponse r;
        r.content_type = "application/xml";
        // Opened anew for each request, so each reads from the start. Copies of the stream
        // callback share one handle, closed with the last of them. A shared_ptr calls its deleter
        // even for a null pointer, hence the test.
        std::shared_ptr<std::FILE> in(std::fopen(xml_file.c_str(), "rb"), [](std::FILE* f) {
            if (f) std::fclose(f);
        });
        // Each call fills up to 256 KiB, then cuts the piece to what was read; an empty piece ends
        // the reply. A 600 KiB file goes out as 256, 256 and 88 KiB, then the end.
        r.stream = [in](std::string& piece) {
            piece.resize(256 * 1024);
            size_t n = in ? std::fread(piece.data(), 1, piece.size(), in.get()) : 0;
            piece.resize(n);
            return n > 0;
        };
        return r;
    });

    auto runtime = zx::Runtime::create();
    zx::QueueMainLoop loop;
    zx::SettingsStore settings(*runtime, work / "data");
    zx::GuideStore guide(work / "data", runtime->clock());
    // App is given plain pointers to the locals above, which must outlive every command run
    // through it.
    zx::App app;
    app.runtime = runtime.get();
    app.main_loop = &loop;
    app.paths.data_dir = work / "data";
    app.settings = &settings;
    app.guide = &guide;
    Invoker invoke{.app = &app};

    const auto started = Clock::now();
    auto loaded =
        invoke("xtream_load_xmltv_epg",
               fmt::format(R"({{"creds":{{"server":"{}","username":"bench","password":"bench"}},"forceRefresh":true}})",
                           provider.server()));
    const double seconds = seconds_since(started);
    // Both memory figures are taken before the queries and the floor's copy of the rows, which
    // would otherwise count as the load's.
    const double rss = peak_rss_mb();
    const double rss_after = current_rss_mb();
    if (!loaded) {
        std::fprintf(stderr, "load failed: %s\n", loaded.error().c_str());
        return 1;
    }

    // Query: the guide of 200 channels, as the guide page asks for one category.
    std::string ids;
    // Builds the inside of a JSON array, with no comma before the first: `"chan0.fr","chan1.fr"`.
    // A guide of fewer than 200 channels is asked for whole.
    for (int c = 0; c < std::min(200, channels); ++c) ids += fmt::format("{}\"chan{}.fr\"", c ? "," : "", c);
    std::vector<double> query_ms;
    size_t answer_bytes = 0;
    for (int run = 0; run < 5; ++run) {
        const auto t = Clock::now();
        auto reply = invoke.reply_text("xtream_epg_for_channels", R"({"channelIds":[)" + ids + "]}");
        query_ms.push_back(seconds_since(t) * 1000);
        if (!reply.starts_with(R"({"ok":true,)")) return 1;
        answer_bytes = reply.size();
    }
    std::sort(query_ms.begin(), query_ms.end());

    // Floor: the same rows, written by a bare prepared-statement loop into an empty database.
    std::vector<zx::GuideProgram> rows;
    // The rows are copied to memory before the floor's clock starts, so reading them is not part
    // of its time. COALESCE turns a missing description into an empty string, which the insert
    // loop turns back into NULL.
    guide.with_open([&](zx::sqlite::Database& db) {
        auto stmt = db.prepare("SELECT channel_id, start, \"end\", title, COALESCE(desc_text, '') FROM epg_programs");
        while (*stmt->step()) rows.push_back(*zx::guide_db_row_to_program(*stmt));
        return 0;
    });
    auto floor_db = zx::guide_db_open_file(work / "floor.sqlite");
    // The clock covers BEGIN to COMMIT. Without the single transaction SQLite would commit after
    // every row, and the floor would measure commits rather than inserts.
    const auto floor_started = Clock::now();
    (void)floor_db->exec("BEGIN");
    auto insert = floor_db->prepare(
        "INSERT INTO epg_programs (channel_id, start, \"end\", title, desc_text, category, subtitle) "
        "VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL)");
    for (const auto& p : rows) {
        (void)insert->bind(1, std::string_view(p.channel));
        (void)insert->bind(2, p.start);
        (void)insert->bind(3, p.stop);
        (void)insert->bind(4, std::string_view(p.title));
        if (p.desc.empty())
            (void)insert->bind_null(5);
        else
            (void)insert->bind(5, std::string_view(p.desc));
        (void)insert->step();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert->reset();
    }
    (void)floor_db->exec("COMMIT");
    const double floor_seconds = seconds_since(floor_started);

    const double xml_mb = xml_bytes / 1048576.0;
    std::printf("programmes=%lld\n", static_cast<long long>((*loaded)["totalPrograms"].get<int64_t>()));
    std::printf("seconds=%.2f\n", seconds);
    std::printf("peak_rss_mb=%.0f\n", rss);
    std::printf("rss_after_load_mb=%.0f\n", rss_after);
    std::printf("xml_mb=%.0f\n", xml_mb);
    std::printf("floor_seconds=%.2f\n", floor_seconds);
    // Sorted above, so index 5 / 2 = 2 is the median of the five runs.
    std::printf("query_ms=%.1f\n", query_ms[query_ms.size() / 2]);
    std::printf("answer_mb=%.1f\n", answer_bytes / 1048576.0);
    std::printf("ratio_to_floor=%.2f peak_rss_to_xml=%.2f\n", seconds / floor_seconds, rss / xml_mb);

    // The runtime's threads end before the directory is removed and before the objects that App
    // points to are destroyed.
    runtime->stop_and_join();
    // With an error code remove_all reports a failure instead of throwing, so a leftover file does
    // not spoil a finished run.
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
