#include "guide/xmltv_load.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "guide/guide_damage.h"
#include "guide/xmltv_parse.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

// Under AddressSanitizer freed memory is held back and every block carries the sanitizer's own:
// the peak then says nothing of the program's.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZX_ADDRESS_SANITIZER
#define ZX_ADDRESS_SANITIZER 0
#endif
namespace zx {
namespace {

using test::db_middle_child;
using test::db_overwrite_page;
using test::db_page_size;
using test::db_root_page;
using test::TempDir;
using test::TestResponse;
using test::TestServer;

constexpr int64_t kNow = 1'700'000'000;  // the manual clock's start, in seconds
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

std::string xmltv_time(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S +0000", &tm);
    return buf;
}

struct Xml {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"test\">\n";
    Xml& channel(const std::string& id) {
        body += "<channel id=\"" + id + "\"><display-name>" + id + "</display-name></channel>\n";
        return *this;
    }
    Xml& prog(const std::string& channel, int64_t start, int64_t stop, const std::string& title,
              const std::string& desc = "") {
        body += "<programme start=\"" + xmltv_time(start) + "\" stop=\"" + xmltv_time(stop) + "\" channel=\"" +
                channel + "\"><title lang=\"fr\">" + title + "</title>";
        if (!desc.empty()) body += "<desc>" + desc + "</desc>";
        body += "</programme>\n";
        return *this;
    }
    std::string done() const { return body + "</tv>\n"; }
};

std::string gzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A gzip body of `head`, `unit` `count` times, then `tail`, compressed as it is made: the
// text itself, up to hundreds of mebibytes, is never held.
std::string gzip_repeated(const std::string& head, const std::string& unit, size_t count, const std::string& tail) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    auto push = [&](std::string_view in, int flush) {
        char buf[64 * 1024];
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    };
    push(head, Z_NO_FLUSH);
    const size_t per_block = std::max<size_t>(1, (1 << 20) / unit.size());
    std::string block;
    for (size_t i = 0; i < per_block; ++i) block += unit;
    for (size_t done = 0; done < count; done += per_block)
        push(std::string_view(block).substr(0, std::min(per_block, count - done) * unit.size()), Z_NO_FLUSH);
    push(tail, Z_FINISH);
    deflateEnd(&z);
    return out;
}

class XmltvLoad : public ::testing::Test {
protected:
    TempDir dir;
    ManualClock clock{uint64_t(kNow) * 1000};
    GuideStore store{dir / "data", clock};
    TestServer server;
    std::string guide_body;

    void SetUp() override {
        server.route("/xmltv.php", [this](const test::TestRequest&) {
            TestResponse r;
            r.body = guide_body;
            r.content_type = "application/xml";
            return r;
        });
    }

    XmltvLoadRequest request(bool force = true) {
        XmltvLoadRequest r;
        r.server = server.base_url() + "//";
        r.username = "a b";
        r.password = "p&w=1";
        r.force_refresh = force;
        return r;
    }

    Result<GuideStats> load(XmltvLoadRequest r, XmltvLoadLimits limits = {}) {
        return xmltv_load_into_db(store, r, limits);
    }

    // The next run's first load, not forced, on `next`: the provider's one programme at `start`
    // is what the guide then holds.
    void expect_built_again(GuideStore& next, int64_t start) {
        guide_body = Xml().prog("c", start, start + kHour, "Rebuilt").done();
        auto r = xmltv_load_into_db(next, request(false));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->programs_count, 1);
        auto read = next.with_open([](sqlite::Database& db) { return all_for_channel(db, "c"); });
        ASSERT_TRUE(read && read->ok());
        ASSERT_EQ(read->value().size(), 1u);
        EXPECT_EQ(read->value()[0].title, "Rebuilt");
    }

    std::vector<GuideProgram> stored(const std::string& channel) {
        auto r = store.with_open([&](sqlite::Database& db) { return all_for_channel(db, channel); });
        if (!r || !r->ok()) return {};
        return r->value();
    }

    std::vector<std::string> titles(const std::string& channel) {
        std::vector<std::string> out;
        for (auto& p : stored(channel)) out.push_back(p.title);
        return out;
    }
};

TEST_F(XmltvLoad, DownloadsStoresAndAnswersStats) {
    guide_body = Xml()
                     .channel("c1")
                     .prog("c1", kNow, kNow + kHour, "One", "First &amp; best")
                     .prog("c1", kNow + kHour, kNow + 2 * kHour, "Two")
                     .prog("c2", kNow, kNow + kHour, "<![CDATA[Three]]>")
                     .done();
    auto stats = load(request());
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->programs_count, 3);
    EXPECT_EQ(stats->channels_count, 1);  // the guide's one channel element
    EXPECT_EQ(stats->updated_at, kNow);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/xmltv.php?username=a%20b&password=p%26w%3D1");
    EXPECT_EQ(requests[0].header("User-Agent"), "TiviMate/4.7.0 (Linux; Android 11; TV Box Build/RTM1.1)");
    EXPECT_NE(requests[0].header("Accept-Encoding").find("gzip"), std::string::npos);

    auto c1 = stored("c1");
    ASSERT_EQ(c1.size(), 2u);
    EXPECT_EQ(c1[0], (GuideProgram{"c1", kNow, kNow + kHour, "One", "First & best"}));
    EXPECT_EQ(titles("c2"), std::vector<std::string>{"Three"});
}

TEST_F(XmltvLoad, FreshGuideIsServedWithoutDownload) {
    guide_body = Xml().prog("c", kNow, kNow + kHour, "A").done();
    ASSERT_TRUE(load(request()).ok());
    clock.advance(std::chrono::seconds(21599));
    auto fresh = load(request(false));
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->updated_at, kNow);
    EXPECT_EQ(server.request_count(), 1u);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(load(request(false)).ok());
    EXPECT_EQ(server.request_count(), 2u);

    // A stored guide without programmes is never fresh.
    store.with_open([](sqlite::Database& db) {
        return replace_all(db, kNow * 1000 + 21600'000, std::vector<GuideProgram>{}).ok();
    });
    ASSERT_TRUE(load(request(false)).ok());
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(XmltvLoad, MergesStoredPastWithinRetention) {
    // First guide: channel A every 12 hours from now - 10 days to now + 1 day, channel B.
    Xml first;
    for (int64_t t = kNow - 10 * kDay; t <= kNow + kDay; t += 12 * kHour)
        first.prog("A", t, t + kHour, "old" + std::to_string((t - kNow) / kHour));
    first.prog("B", kNow, kNow + kHour, "b");
    guide_body = first.done();
    ASSERT_TRUE(load(request()).ok());

    // The new download of A starts at now - 2 hours and no longer carries B.
    guide_body = Xml().prog("A", kNow - 2 * kHour, kNow + kHour, "new").done();
    auto r = request();
    ASSERT_TRUE(load(r).ok());
    auto a = stored("A");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back().title, "new");
    // Kept: stored programmes starting within 7 days and ending at or before now - 2 hours.
    EXPECT_EQ(a.front().start, kNow - 7 * kDay);
    for (size_t i = 0; i + 1 < a.size(); ++i) EXPECT_LE(a[i].stop, kNow - 2 * kHour) << a[i].title;
    EXPECT_EQ(a.size(), 15u);  // -7d .. -12h every 12 hours, then the new one
    EXPECT_TRUE(stored("B").empty());
}

TEST_F(XmltvLoad, RetentionDecidesHowFarBackTheStoredPastIsKept) {
    guide_body = Xml().prog("A", kNow - kHour, kNow + kHour, "new").done();
    ASSERT_TRUE(load(request()).ok());
    struct Case {
        std::optional<int64_t> days;
        int64_t earliest;
    };
    const Case cases[] = {
        {30, kNow - 30 * kDay}, {1, kNow - kDay},      {31, kNow - 7 * kDay},
        {0, kNow - 7 * kDay},   {-1, kNow - 7 * kDay}, {std::nullopt, kNow - 7 * kDay},
    };
    for (const auto& c : cases) {
        // The stored past: one programme a day, from 40 days ago to yesterday.
        std::vector<GuideProgram> past;
        for (int64_t t = kNow - 40 * kDay; t < kNow; t += kDay) past.push_back({"A", t, t + kHour, "past", ""});
        store.with_open([&](sqlite::Database& db) { return replace_all(db, kNow * 1000, past).ok(); });
        auto r = request();
        r.retention_days = c.days;
        ASSERT_TRUE(load(r).ok());
        auto a = stored("A");
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a.front().start, c.earliest) << c.days.value_or(-99);
        EXPECT_EQ(a.back().title, "new");
    }
}

// Every load that answers statistics, fresh or written, counts one successful read: the count
// that lets the legacy cache file go.
TEST_F(XmltvLoad, EveryAnsweredLoadCountsOneRead) {
    auto reads = [this] {
        auto marks = store.with_open([](sqlite::Database& db) { return guide_db_read_marks(db); });
        return marks && marks->ok() ? (*marks)->successful_db_reads_count : -1;
    };
    guide_body = Xml().prog("c", kNow, kNow + kHour, "A").done();
    ASSERT_TRUE(load(request()).ok());
    EXPECT_EQ(reads(), 1);
    ASSERT_TRUE(load(request(false)).ok());  // fresh: no download
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(reads(), 2);
    TestResponse not_found;
    not_found.status = 404;
    server.route("/xmltv.php", not_found);
    ASSERT_FALSE(load(request()).ok());
    EXPECT_EQ(reads(), 2);
    server.route("/xmltv.php", TestResponse{.body = guide_body});
    ASSERT_TRUE(load(request()).ok());
    EXPECT_EQ(reads(), 3);
}

// What the database refuses is told by the load's answer or its diagnostic lines.
TEST_F(XmltvLoad, DatabaseFailuresAreWorded) {
    const char* refuse =
        "CREATE TRIGGER refuse BEFORE INSERT ON epg_programs BEGIN SELECT RAISE(FAIL, 'disque plein'); END;";
    const char* corrupt =
        "CREATE TABLE junk(x, y); CREATE INDEX junk_i ON junk(x); INSERT INTO junk VALUES (1, 9);"
        "PRAGMA writable_schema = ON;"
        "UPDATE sqlite_master SET sql = 'CREATE INDEX junk_i ON junk(y)' WHERE name = 'junk_i';";
    struct Case {
        const char* name;
        const char* sql;
        bool legacy;
        std::string answer;  // empty: the load succeeds
        std::string log;
    };
    const Case cases[] = {
        {"write refused", refuse, false, "Échec persist DB EPG", "[epg-db] write : Insert program : "},
        {"migration refused", refuse, true, "Échec persist DB EPG", "[epg-db] Migration échouée : Insert program : "},
        {"corrupt after migration", corrupt, true, "",
         "[epg-db] integrity_check post-migration : EPG DB corrompue : row 1 missing from index junk_i"},
    };
    guide_body = Xml().prog("c", kNow, kNow + kHour, "A").done();
    for (const auto& c : cases) {
        TempDir data;
        GuideStore fresh_store{data / "data", clock};
        const auto file = data / "data" / "epg-db" / guide_db_file_name(guide_normalize_server(request().server));
        std::filesystem::create_directories(file.parent_path());
        {
            auto db = guide_db_open_file(file);
            ASSERT_TRUE(db.ok()) << db.error();
            auto done = db->exec(c.sql);
            ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
        }
        if (c.legacy) {
            test::write_file(
                data / "data" / "epg-cache.json",
                R"({"server":")" + server.base_url() +
                    R"(","fetched_at":5,"programs_by_channel":{"m":[{"channelId":"m","start":1,"stop":2,"title":"M"}]}})");
        }
        testing::internal::CaptureStderr();
        auto r = xmltv_load_into_db(fresh_store, request(false));
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.answer.empty()) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), c.answer) << c.name;
        }
        EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
        if (!c.answer.empty()) {
            EXPECT_NE(log.find("disque plein"), std::string::npos) << c.name << ": " << log;
        }
    }
}

// While a guide is read, a channel holds at most the cleaning buffer: its earliest programmes
// beyond the 400 kept go as the reading goes on, and the result is the one of cleaning it whole.
TEST(XmltvRead, AChannelHoldsAtMostTheCleaningBuffer) {
    std::string doc = "<tv>";
    size_t read = 0;
    for (int64_t i = 0; i < 20000; ++i) {
        const int64_t t = kNow + i * kHour;
        auto prog = [&](const std::string& title) {
            doc += "<programme start=\"" + xmltv_time(t) + "\" stop=\"" + xmltv_time(t + kHour) +
                   "\" channel=\"many\"><title>" + title + "</title></programme>";
            ++read;
        };
        prog("p" + std::to_string(i));
        if (i % 5 == 0) prog("LIVE: p" + std::to_string(i));  // the duplicate that goes
    }
    doc += "</tv>";
    XmltvParseLimits limits;
    limits.channel_hold = kGuideChannelHold;
    limits.clean = xmltv_clean_channel;
    XmltvParser parser(limits);
    size_t peak = 0;
    for (size_t at = 0; at < doc.size(); at += 4096) {
        parser.feed(std::string_view(doc).substr(at, 4096));
        peak = std::max(peak, parser.held_count());
    }
    parser.finish();
    EXPECT_LE(peak, kGuideChannelHold);
    EXPECT_EQ(parser.programme_count(), read);
    auto guide = parser.take_guide();
    ASSERT_EQ(guide.size(), 1u);
    xmltv_clean_channel(guide[0].programmes);
    auto whole = xmltv_parse_programmes(doc);
    xmltv_clean_channel(whole[0].programmes);
    EXPECT_EQ(guide[0].programmes, whole[0].programmes);
    ASSERT_EQ(guide[0].programmes.size(), kGuideMaxPerChannel);
    EXPECT_EQ(guide[0].programmes.front().title, "p19600");
}

// A load keeps only what the caps leave while it reads: programmes older than the retention,
// a channel's earliest beyond 400, and everything past the programmes one load may hold.
TEST_F(XmltvLoad, ReadingKeepsWhatTheCapsLeave) {
    Xml x;
    x.prog("old", kNow - 8 * kDay, kNow - 8 * kDay + kHour, "too old");
    x.prog("old", kNow - 6 * kDay, kNow - 6 * kDay + kHour, "kept");
    for (int64_t i = 0; i < 3000; ++i)
        x.prog("many", kNow + i * kHour, kNow + (i + 1) * kHour, "p" + std::to_string(i));
    guide_body = x.done();
    auto stats = load(request());
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(titles("old"), std::vector<std::string>{"kept"});
    auto many = stored("many");
    ASSERT_EQ(many.size(), kGuideMaxPerChannel);
    EXPECT_EQ(many.front().title, "p2600");
    EXPECT_EQ(stats->programs_count, 401);

    // Past the programmes one load may hold, the reading ends as for a download that broke off:
    // the channels not reached keep their stored guide.
    Xml wide;
    for (int i = 0; i < 80; ++i) wide.prog("w" + std::to_string(i), kNow, kNow + kHour, "w");
    guide_body = wide.done();
    XmltvLoadLimits limits;
    limits.max_programmes = 50;
    testing::internal::CaptureStderr();
    auto capped = load(request(), limits);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(capped.ok()) << capped.error();
    EXPECT_NE(log.find("[epg-db] guide partiel : lecture arrêtée après 50 programmes (plus de 50 programmes)"),
              std::string::npos)
        << log;
    EXPECT_EQ(capped->programs_count, 50 + 401);
    EXPECT_EQ(titles("w49"), std::vector<std::string>{"w"});
    EXPECT_TRUE(titles("w50").empty());
    EXPECT_EQ(stored("many").size(), kGuideMaxPerChannel);

    // Channels count too, even those whose programmes are all too old to keep.
    Xml stale;
    for (int i = 0; i < 80; ++i) stale.prog("s" + std::to_string(i), kNow - 9 * kDay, kNow - 9 * kDay + kHour, "s");
    guide_body = stale.done();
    testing::internal::CaptureStderr();
    auto none = load(request(), limits);
    const std::string stale_log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().starts_with("Guide XMLTV vide")) << none.error();
    EXPECT_NE(stale_log.find("[epg-db] guide illisible : plus de 50 chaînes"), std::string::npos) << stale_log;
    EXPECT_EQ(stored("many").size(), kGuideMaxPerChannel);
}

TEST_F(XmltvLoad, OffsetShiftsDownloadedTimes) {
    guide_body = Xml().prog("c", kNow, kNow + kHour, "A").done();
    auto r = request();
    r.offset_hours = -2;
    ASSERT_TRUE(load(r).ok());
    EXPECT_EQ(stored("c").front().start, kNow - 2 * kHour);
    r.offset_hours = 13;  // out of range: no shift
    ASSERT_TRUE(load(r).ok());
    EXPECT_EQ(stored("c").back().start, kNow);
}

TEST_F(XmltvLoad, AcceptsGzipWithOrWithoutContentEncoding) {
    std::string xml = Xml().prog("c", kNow, kNow + kHour, "Zipped").done();
    for (bool header : {true, false}) {
        server.route("/xmltv.php", [xml, header](const test::TestRequest&) {
            TestResponse r;
            r.body = gzip(xml) + (header ? "" : gzip(""));  // a second, empty member too
            r.content_type = header ? "application/xml" : "application/octet-stream";
            if (header) r.headers.emplace_back("Content-Encoding", "gzip");
            r.chunk_size = 7;  // the magic bytes and the stream arrive in pieces
            return r;
        });
        auto stats = load(request());
        ASSERT_TRUE(stats.ok()) << stats.error();
        EXPECT_EQ(titles("c"), std::vector<std::string>{"Zipped"});
    }
}

TEST_F(XmltvLoad, FailuresKeepTheStoredGuide) {
    guide_body = Xml().prog("keep", kNow, kNow + kHour, "Kept").done();
    ASSERT_TRUE(load(request()).ok());

    struct Case {
        const char* name;
        TestResponse response;
        std::string error_start;
    };
    TestResponse not_found;
    not_found.status = 404;
    not_found.body = "<html>nope</html>";
    TestResponse empty;
    empty.body = "<?xml version=\"1.0\"?><tv></tv>";
    TestResponse html;
    html.body = "<html><body>Just a moment</body></html>";
    TestResponse none_valid;
    none_valid.body = "<tv><programme start=\"x\" stop=\"y\" channel=\"c\"><title>t</title></programme></tv>";
    TestResponse bad_gzip;
    bad_gzip.body = std::string("\x1f\x8b\x08\x00garbage-garbage-garbage", 27);
    const Case cases[] = {
        {"404", not_found, "HTTP 404"},
        {"empty guide", empty, "Guide XMLTV vide"},
        {"html page", html, "Guide XMLTV vide"},
        {"no valid programme", none_valid, "Guide XMLTV vide"},
        {"broken gzip", bad_gzip, "Lecture XMLTV : gzip"},
    };
    for (const auto& c : cases) {
        server.route("/xmltv.php", c.response);
        auto r = load(request());
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.name << ": " << r.error();
        EXPECT_EQ(titles("keep"), std::vector<std::string>{"Kept"}) << c.name;
    }
}

// The guide database is a copy of the provider's guide: a file that cannot be opened or read is
// set aside (one copy, the latest) and built again by the load, in the next run as in this one.
TEST_F(XmltvLoad, ADamagedDatabaseIsSetAsideAndBuiltAgain) {
    const auto folder = dir / "data" / "epg-db";
    const auto file = folder / guide_db_file_name(guide_normalize_server(request().server));
    auto copy = file;
    copy += ".damaged";
    auto count_copies = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            n += entry.path().filename().string().find(".damaged") != std::string::npos &&
                 !entry.path().filename().string().ends_with("-shm") &&
                 !entry.path().filename().string().ends_with("-wal");
        return n;
    };
    auto write_file = [](const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"cut short", [&] { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); }},
        {"cut inside its first page", [&] { std::filesystem::resize_file(file, 1000); }},
        {"random bytes",
         [&] {
             std::string bytes(64 * 1024, '\0');
             uint32_t x = 12345;
             for (auto& c : bytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
             write_file(file, bytes);
         }},
        // SQLite answers a FIFO it may write with an error, but waits for ever on one it may only
        // read; the superuser, who may write any file, meets only the error.
        {"a FIFO it may only read",
         [&] {
             std::filesystem::remove(file);
             ASSERT_EQ(mkfifo(file.c_str(), 0400), 0);
         }},
        {"a folder",
         [&] {
             std::filesystem::remove(file);
             std::filesystem::create_directories(file / "inside");
         }},
        {"mode 000", [&] { std::filesystem::permissions(file, std::filesystem::perms::none); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The superuser reads a file whatever its mode: that case only means something for others.
        if (std::string_view(c.name) == "mode 000" && geteuid() == 0) continue;
        // A guide of many pages, written and closed as the end of a run leaves it.
        {
            GuideStore first{dir / "data", clock};
            Xml x;
            for (int i = 0; i < 3000; ++i)
                x.prog("ch" + std::to_string(i % 30), kNow + i * 600, kNow + i * 600 + 600, "Old",
                       std::string(200, 'd'));
            guide_body = x.done();
            ASSERT_TRUE(xmltv_load_into_db(first, request()).ok());
        }
        c.damage();

        // The next run: its first load, not forced, builds the guide again.
        GuideStore next{dir / "data", clock};
        expect_built_again(next, kNow);
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(copy)));
        EXPECT_EQ(count_copies(), 1);
    }
}

// Damage that SQLite does not see when it opens the file is found by the guide: by its open for
// the pages its first reads reach, by the next load's write for the others. Until then the guide
// answers what it can read and never an error, a failed download says a stored guide was kept
// only while the guide still answers it, and the next load builds the guide again, with the
// damaged file kept aside as it was.
TEST_F(XmltvLoad, DamageSqliteMissesAtOpenIsFoundAndTheGuideBuiltAgain) {
    constexpr int kChannels = 30;
    Xml old_guide;
    for (int i = 0; i < 3000; ++i)
        old_guide.prog("ch" + std::to_string(i % kChannels), kNow + i * 600, kNow + i * 600 + 600, "Old",
                       std::string(200, 'd'));
    const std::string file_name = guide_db_file_name(guide_normalize_server(request().server));

    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& data_dir, const std::filesystem::path& file)> damage;
        bool kept;  // the guide still answers the stored programmes until the next load
    };
    const Case cases[] = {
        // Without a journal SQLite itself compares the header's page count with the file; with
        // one, it takes the count from the journal and reads the missing pages as empty ones.
        {"cut short at a page boundary, with the journal of a run stopped without closing the guide",
         [&](const std::filesystem::path& data_dir, const std::filesystem::path& file) {
             auto journal = file;
             journal += "-wal";
             // The run counts a read of the fresh guide, a change that only the journal holds:
             // its files are taken as they are before it closes, as a stopped run leaves them.
             std::string db_bytes, journal_bytes;
             {
                 ManualClock run_clock{uint64_t(kNow) * 1000};
                 GuideStore running{data_dir, run_clock};
                 ASSERT_TRUE(xmltv_load_into_db(running, request(false)).ok());
                 db_bytes = test::read_file(file);
                 journal_bytes = test::read_file(journal);
             }
             ASSERT_GT(journal_bytes.size(), 32u);  // more than its header: it holds the change
             const uint32_t page_size = db_page_size(file);
             test::write_file(file, db_bytes.substr(0, db_bytes.size() / page_size / 2 * page_size));
             test::write_file(journal, journal_bytes);
         },
         false},
        {"the programmes table's first page overwritten",
         [](const std::filesystem::path&, const std::filesystem::path& file) {
             db_overwrite_page(file, db_root_page(file, "epg_programs"));
         },
         false},
        // A page that neither the open's reads nor the programme lists reach; the load's write does.
        {"a page of the (channel, end) index away from its first rows overwritten",
         [](const std::filesystem::path&, const std::filesystem::path& file) {
             const uint32_t page = db_middle_child(file, db_root_page(file, "idx_epg_programs_channel_end"));
             ASSERT_NE(page, 0u);
             db_overwrite_page(file, page);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        ManualClock run_clock{uint64_t(kNow) * 1000};
        const auto folder = data / "epg-db";
        const auto file = folder / file_name;
        auto copy = file;
        copy += ".damaged";
        auto count_copies = [&] {
            int n = 0;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                n += entry.path().filename().string().ends_with(".damaged");
            return n;
        };
        // A guide of many pages, written and closed as the end of a run leaves it.
        {
            GuideStore first{data.path(), run_clock};
            guide_body = old_guide.done();
            ASSERT_TRUE(xmltv_load_into_db(first, request()).ok());
        }
        c.damage(data.path(), file);
        if (testing::Test::HasFatalFailure()) return;
        const std::string damaged = test::read_file(file);

        // The next run, when the stored guide is due for a refresh and the provider's guide cannot
        // be read.
        run_clock.advance(std::chrono::seconds(kGuideFreshSeconds));
        GuideStore next{data.path(), run_clock};
        guide_body = "<tv></tv>";
        auto failed = xmltv_load_into_db(next, request(false));
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), c.kept ? "Guide XMLTV vide : aucun programme lisible, guide enregistré conservé"
                                         : "Guide XMLTV vide : aucun programme lisible");
        for (int i = 0; i < kChannels; ++i) {
            auto read =
                next.with_open([&](sqlite::Database& db) { return all_for_channel(db, "ch" + std::to_string(i)); });
            ASSERT_TRUE(read.has_value());
            ASSERT_TRUE(read->ok()) << read->error();
            EXPECT_EQ(read->value().size(), c.kept ? 100u : 0u);
        }
        EXPECT_EQ(count_copies(), c.kept ? 0 : 1);

        // The next load stores the provider's guide, into a new file when the write finds damage.
        expect_built_again(next, kNow + 7 * kHour);
        auto check = next.with_open([](sqlite::Database& db) { return guide_db_quick_check(db); });
        ASSERT_TRUE(check.has_value());
        EXPECT_TRUE(check->ok()) << check->error();
        EXPECT_EQ(count_copies(), 1);
        EXPECT_TRUE(test::read_file(copy) == damaged) << "the copy is not the damaged file as it was";
    }
}

// Whether the stored guide was kept is said only when it holds programmes: not before the first
// load, and not for a stored guide that is only its meta row.
TEST_F(XmltvLoad, AnEmptyDownloadSaysWhatWasKept) {
    guide_body = "<tv></tv>";
    auto r = load(request());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Guide XMLTV vide : aucun programme lisible");
    auto emptied = store.with_open(
        [&](sqlite::Database& db) { return replace_all(db, store.now_unix_ms(), std::vector<GuideProgram>{}); });
    ASSERT_TRUE(emptied && emptied->ok());
    ASSERT_TRUE(store.stats().has_value());
    r = load(request());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Guide XMLTV vide : aucun programme lisible");
    guide_body = Xml().prog("keep", kNow, kNow + kHour, "Kept").done();
    ASSERT_TRUE(load(request()).ok());
    guide_body = "<tv></tv>";
    r = load(request());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Guide XMLTV vide : aucun programme lisible, guide enregistré conservé");
}

TEST_F(XmltvLoad, BodyAndDecompressedSizeAreCapped) {
    std::string xml = Xml().prog("c", kNow, kNow + kHour, std::string(5000, 'x')).done();
    XmltvLoadLimits limits;
    limits.max_body_bytes = 2000;
    guide_body = xml;
    auto r = load(request(), limits);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Lecture XMLTV : ")) << r.error();
    EXPECT_NE(r.error().find("Réponse trop volumineuse (> 2000 octets)"), std::string::npos) << r.error();

    // A small compressed body that expands past the cap stops too.
    guide_body = gzip(xml);
    ASSERT_LT(guide_body.size(), 2000u);
    r = load(request(), limits);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Réponse trop volumineuse (> 2000 octets)"), std::string::npos) << r.error();
}

TEST_F(XmltvLoad, EarlyStopKeepsChannelsNotReached) {
    guide_body = Xml()
                     .prog("A", kNow, kNow + kHour, "a-old")
                     .prog("B", kNow, kNow + kHour, "b-old")
                     .prog("C", kNow, kNow + kHour, "c-old")
                     .done();
    ASSERT_TRUE(load(request()).ok());

    // The new document breaks after channel A's programme: B and C keep their stored guide.
    guide_body = Xml().prog("A", kNow, kNow + kHour, "a-new").body + "<programme start=\"2023\"></title>";
    testing::internal::CaptureStderr();
    auto r = load(request());
    auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(log.find("[epg-db] guide partiel"), std::string::npos) << log;
    EXPECT_EQ(titles("A"), std::vector<std::string>{"a-new"});
    EXPECT_EQ(titles("B"), std::vector<std::string>{"b-old"});
    EXPECT_EQ(titles("C"), std::vector<std::string>{"c-old"});

    // A complete document drops channels it no longer carries.
    guide_body = Xml().prog("A", kNow, kNow + kHour, "a-new").done();
    ASSERT_TRUE(load(request()).ok());
    EXPECT_TRUE(titles("B").empty());
}

TEST_F(XmltvLoad, NetworkFailureIsWorded) {
    XmltvLoadRequest r = request();
    r.server = "http://127.0.0.1:1";
    auto out = load(r);
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Erreur réseau XMLTV : ")) << out.error();
    EXPECT_EQ(out.error().find("p%26w"), std::string::npos) << "password shown: " << out.error();
}

TEST_F(XmltvLoad, AddressWithoutSchemeIsRefusedLikeTheCatalogue) {
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string server;
        std::string problem;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, "relative URL without a base"},
        {"ftp://127.0.0.1:" + port, "URL scheme is not allowed"},
        {"http://", "empty host"},
    };
    for (const auto& c : cases) {
        XmltvLoadRequest r = request();
        r.server = c.server;
        auto out = load(r);
        ASSERT_FALSE(out.ok()) << c.server;
        EXPECT_TRUE(out.error().starts_with("Erreur réseau XMLTV : builder error for url (" +
                                            guide_normalize_server(c.server) +
                                            "/xmltv.php?username=***&password=***) → "))
            << out.error();
        EXPECT_TRUE(out.error().ends_with(c.problem)) << out.error();
        EXPECT_EQ(out.error().find("p%26w"), std::string::npos) << "password shown: " << out.error();
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(XmltvLoad, MigratedLegacyGuideCountsAsFresh) {
    std::filesystem::create_directories(dir / "data");
    test::write_file(
        dir / "data" / "epg-cache.json",
        R"({"server":")" + server.base_url() +
            R"(/","fetched_at":5,"programs_by_channel":{"m":[{"channelId":"m","start":1,"stop":2,"title":"Migrated"}]}})");
    auto stats = load(request(false));
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->programs_count, 1);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(titles("m"), std::vector<std::string>{"Migrated"});
}

}  // namespace
}  // namespace zx

namespace zx {
namespace {

// Small downloads that expand into documents built to hold the load: each ends, as a broken
// download does when it is refused (with the reason, the stored guide kept), and none makes the
// process hold much more than one token. What is checked is the size caps, not the time limit:
// the load gets a limit that a sanitized build on a busy machine meets with room (some cases read
// half a gibibyte), so that the reason given is the cap's and never the clock's.
TEST_F(XmltvLoad, SmallDownloadsThatExpandEndWithinTheLimits) {
    guide_body = Xml().prog("keep", kNow, kNow + kHour, "Kept").done();
    ASSERT_TRUE(load(request()).ok());
    const std::string programme = "<programme start=\"" + xmltv_time(kNow) + "\" stop=\"" + xmltv_time(kNow + kHour) +
                                  "\" channel=\"c\"><title>T</title></programme>";
    const size_t mib = size_t{1} << 20;
    struct Case {
        const char* name;
        std::string head, unit;
        size_t count;
        std::string tail;
        std::string error;  // "" when the load succeeds
    };
    const Case cases[] = {
        {"256 MiB document type", "<?xml version=\"1.0\"?><!DOCTYPE tv [<!ENTITY e \"", "a", 256 * mib,
         "\">]><tv>" + programme + "</tv>", "Lecture XMLTV : markup longer than 16 MiB (byte 21)"},
        {"256 MiB attribute", "<tv><programme x=\"", "a", 256 * mib, "\"/>" + programme + "</tv>",
         "Lecture XMLTV : markup longer than 16 MiB (byte 4)"},
        {"300 MiB of nested elements", "<tv>", "<a>", 100 * mib, "",
         "Lecture XMLTV : elements nested deeper than 64 levels"},
        {"256 MiB of white space in a title",
         "<tv><programme start=\"" + xmltv_time(kNow) + "\" stop=\"" + xmltv_time(kNow + kHour) +
             "\" channel=\"c\"><title>",
         " ", 256 * mib, "T</title></programme></tv>", "Lecture XMLTV : text longer than 16 MiB"},
        // Text the guide does not keep is read past: the load goes on and stores the guide.
        {"512 MiB of white space between programmes", "<tv>" + programme, " ", 512 * mib, programme + "</tv>", ""},
        {"8 million names of one channel", "<tv><channel id=\"c\">", "<display-name>n</display-name>", 8 * mib,
         "</channel>" + programme + "</tv>", ""},
    };
    XmltvLoadLimits limits;
    limits.timeout = std::chrono::minutes(30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guide_body = gzip_repeated(c.head, c.unit, c.count, c.tail);
        ASSERT_LT(guide_body.size(), 2 * mib);
        auto r = load(request(), limits);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(titles("c"), std::vector<std::string>{"T"});
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
            EXPECT_EQ(titles("keep"), std::vector<std::string>{"Kept"});
        }
    }
#if !ZX_ADDRESS_SANITIZER
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "peak resident memory, KiB";
#endif
}

// One piece of the download can inflate into mebibytes of reading: the time limit is checked as
// they are read, not only when the next piece arrives.
TEST_F(XmltvLoad, TimeLimitIsCheckedWhileAPieceIsRead) {
    Xml x;
    for (int64_t i = 0; i < 20000; ++i) x.prog("c" + std::to_string(i % 50), kNow + i * 60, kNow + i * 60 + 60, "p");
    guide_body = gzip(x.done());
    XmltvLoadLimits limits;
    limits.timeout = std::chrono::seconds(30);
    // Each look at the clock finds it ten seconds later.
    auto t = std::chrono::steady_clock::now();
    limits.steady_now = [&t] { return t += std::chrono::seconds(10); };
    auto r = load(request(), limits);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Lecture XMLTV : Operation timed out after 30000 milliseconds — délai dépassé (serveur trop lent ou "
              "injoignable)");
}

// What one channel or programme keeps of a document that repeats or stretches its texts.
TEST(XmltvRead, TextsAndNamesAreCapped) {
    std::string doc = "<tv><channel id=\"c\">";
    for (size_t i = 0; i < kXmltvMaxNames + 5; ++i) doc += "<display-name>n" + std::to_string(i) + "</display-name>";
    doc += "</channel><programme start=\"" + xmltv_time(kNow) + "\" stop=\"" + xmltv_time(kNow + kHour) +
           "\" channel=\"c\"><title>" + std::string(kXmltvMaxText - 1, 't') + "\xC3\xA9tail</title><desc>" +
           std::string(3 * kXmltvMaxText, 'd') + "</desc></programme></tv>";
    XmltvParser parser;
    parser.feed(doc);
    parser.finish();
    const auto channels = parser.take_channels();
    ASSERT_EQ(channels.size(), 1u);
    ASSERT_EQ(channels[0].display_names.size(), kXmltvMaxNames);
    EXPECT_EQ(channels[0].display_names.back(), "n" + std::to_string(kXmltvMaxNames - 1));
    const auto guide = parser.take_guide();
    ASSERT_EQ(guide.size(), 1u);
    ASSERT_EQ(guide[0].programmes.size(), 1u);
    // Cut before the character that crosses the limit.
    EXPECT_EQ(guide[0].programmes[0].title, std::string(kXmltvMaxText - 1, 't'));
    EXPECT_EQ(guide[0].programmes[0].desc, std::string(kXmltvMaxText, 'd'));
}

}  // namespace
}  // namespace zx
