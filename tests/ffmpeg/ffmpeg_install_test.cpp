// Installing ffmpeg from an archive served on loopback: the events of a whole install, the
// failures and what they leave on disk, cancels, the one-at-a-time slot and the states on disk.

#include "ffmpeg/ffmpeg_install.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "ffmpeg/ffmpeg_manifest.h"
#include "ffmpeg/zip_maker.h"
#include "support/test_server.h"
#include "util/digest.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTag = "n7.1.4-test";
const std::string kExe = kFfmpegExecutableName;

struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<FfmpegDownloadProgress> list;
    void add(const FfmpegDownloadProgress& p) {
        std::lock_guard lock(mutex);
        list.push_back(p);
        cv.notify_all();
    }
    std::vector<FfmpegDownloadProgress> snapshot() {
        std::lock_guard lock(mutex);
        return list;
    }
    // Waits until an event with `phase` and at least `bytes` was sent.
    bool wait_for(const std::string& phase, uint64_t bytes = 0) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] {
            for (const auto& e : list)
                if (e.phase == phase && e.bytes_done >= bytes) return true;
            return false;
        });
    }
};

// An archive laid out as a release ships it: one top folder with bin/<exe>, padded so that the
// transfer takes several progress steps.
std::string make_archive(const fs::path& dir, bool real_ffmpeg) {
    std::vector<test::ZipEntry> entries;
    if (real_ffmpeg)
        entries.push_back({"ffmpeg-build/bin/" + kExe, "", false, "/usr/bin/ffmpeg"});
    else
        entries.push_back({"ffmpeg-build/bin/" + kExe, "#!/bin/sh\nexit 0\n"});
    std::string pad(1'200'000, '\0');
    std::mt19937 random(37);  // bytes that do not compress
    for (char& c : pad) c = static_cast<char>(random());
    entries.push_back({"ffmpeg-build/doc/padding.bin", pad});
    test::make_zip(dir / "archive.zip", entries);
    return test::read_file(dir / "archive.zip");
}

struct Rig {
    test::TempDir dir;
    fs::path data = dir.path() / "data";
    test::TestServer server;
    Events events;
    std::string zip;
    FfmpegBuild build;
    std::unique_ptr<FfmpegInstaller> installer;

    explicit Rig(bool real_ffmpeg = false) {
        zip = make_archive(dir.path(), real_ffmpeg);
        build.version = kTag;
        build.archive_url = server.base_url() + "/ffmpeg.zip";
        build.archive_sha256 = sha256_hex(zip);
        build.size_fallback = 61'723'961;
        remake();
        test::TestResponse ok;
        ok.body = zip;
        ok.content_type = "application/zip";
        ok.chunk_size = 64 * 1024;
        server.route("/ffmpeg.zip", ok);
    }
    void remake() {
        installer =
            std::make_unique<FfmpegInstaller>(data, build, [this](const FfmpegDownloadProgress& p) { events.add(p); });
    }
    void serve(test::TestResponse r) { server.route("/ffmpeg.zip", std::move(r)); }
    fs::path tmp() const { return data / "bin" / (".ffmpeg-" + kTag + ".zip.tmp"); }
    fs::path folder() const { return data / "bin" / ("ffmpeg-" + kTag); }
};

TEST(FfmpegInstall, WholeInstallOfDebiansFfmpeg) {
    Rig rig(true);
    auto before = rig.installer->status();
    EXPECT_FALSE(before.installed);
    EXPECT_FALSE(before.installed_version);
    EXPECT_TRUE(fs::is_directory(rig.data / "bin"));  // a fresh profile gets "bin"

    auto r = rig.installer->download();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->installed);
    EXPECT_FALSE(r->download_in_progress);
    ASSERT_TRUE(r->exe_path);
    EXPECT_EQ(fs::path(*r->exe_path), rig.folder() / "ffmpeg-build" / "bin" / kExe);
    EXPECT_EQ(std::system((*r->exe_path + " -hide_banner -version >/dev/null 2>&1").c_str()), 0);
    EXPECT_FALSE(fs::exists(rig.tmp()));
    auto m = ffmpeg_manifest_read(rig.data);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, kTag);

    const auto ev = rig.events.snapshot();
    const uint64_t size = rig.zip.size();
    ASSERT_GE(ev.size(), 5u);
    EXPECT_EQ(ev.front().phase, "download");
    EXPECT_EQ(ev.front().bytes_done, 0u);
    EXPECT_EQ(ev.front().bytes_total, size);
    EXPECT_EQ(ev.front().message, "Téléchargement de ffmpeg…");
    uint64_t last = 0;
    for (size_t i = 1; i + 3 < ev.size(); ++i) {
        EXPECT_EQ(ev[i].phase, "download");
        EXPECT_GE(ev[i].bytes_done - last, kFfmpegProgressStep);
        last = ev[i].bytes_done;
    }
    EXPECT_GT(last, 0u);
    const auto& verify = ev[ev.size() - 3];
    EXPECT_EQ(verify.phase, "verify");
    EXPECT_EQ(verify.bytes_done, size);
    EXPECT_EQ(ev[ev.size() - 2].phase, "extract");
    EXPECT_EQ(ev.back().phase, "done");
    EXPECT_EQ(ev.back().message, "ffmpeg " + kTag + " installé");

    // Installed: one "done" event and no request.
    const size_t requests = rig.server.request_count();
    auto again = rig.installer->download();
    ASSERT_TRUE(again);
    EXPECT_EQ(rig.server.request_count(), requests);
    EXPECT_EQ(rig.events.snapshot().back().message, "ffmpeg " + kTag + " déjà installé");
}

TEST(FfmpegInstall, Failures) {
    struct Case {
        std::string name;
        std::function<void(Rig&)> arrange;
        std::string error;  // prefix
        bool tmp_left;
    };
    const Case cases[] = {
        {"404", [](Rig& r) { r.serve({.status = 404, .body = "none"}); }, "HTTP 404 Not Found", false},
        {"digest differs", [](Rig& r) { r.build.archive_sha256 = std::string(64, 'a'); },
         "SHA-256 invalide (attendu " + std::string(64, 'a') + ", obtenu ", false},
        // The whole digest is compared: its last character, and its length.
        {"digest differs in its last character",
         [](Rig& r) {
             std::string digest = sha256_hex(r.zip);
             digest.back() = digest.back() == '0' ? '1' : '0';
             r.build.archive_sha256 = digest;
         },
         "SHA-256 invalide (attendu ", false},
        {"digest cut short", [](Rig& r) { r.build.archive_sha256 = sha256_hex(r.zip).substr(0, 32); },
         "SHA-256 invalide (attendu ", false},
        {"stalled body",
         [](Rig& r) {
             r.build.total_timeout = 1500ms;
             r.serve({.body = r.zip.substr(0, 1000), .stall_after_headers = true});
         },
         "Erreur réseau : ", true},
        {"no archive address", [](Rig& r) { r.build.archive_url.clear(); }, "Installation de ffmpeg indisponible",
         false},
        {"no digest", [](Rig& r) { r.build.archive_sha256.clear(); }, "Installation de ffmpeg indisponible", false},
        {"plain http elsewhere", [](Rig& r) { r.build.archive_url = "http://192.0.2.1/ffmpeg.zip"; },
         "Adresse de l'archive ffmpeg refusée", false},
        // A failure whose text happens to hold "annul" is no cancel.
        {"unsafe entry named like a cancel",
         [](Rig& r) {
             test::make_zip(r.dir.path() / "evil.zip", {{"../annulation.txt", "x"}});
             r.zip = test::read_file(r.dir.path() / "evil.zip");
             r.build.archive_sha256 = sha256_hex(r.zip);
             r.serve({.body = r.zip});
         },
         "Entrée zip suspecte : ../annulation.txt", true},
        {"redirect to ftp",
         [](Rig& r) {
             r.serve({.status = 302, .headers = {{"Location", "ftp://127.0.0.1/x.zip"}}});
         },
         "Téléchargement ffmpeg : ", false},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.arrange(rig);
        rig.remake();
        auto r = rig.installer->download();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
        const auto ev = rig.events.snapshot();
        ASSERT_FALSE(ev.empty()) << c.name;
        EXPECT_EQ(ev.back().phase, "error") << c.name;
        EXPECT_EQ(ev.back().message, r.error()) << c.name;
        EXPECT_EQ(fs::exists(rig.tmp()), c.tmp_left) << c.name;
        EXPECT_FALSE(ffmpeg_manifest_read(rig.data)) << c.name;
        EXPECT_FALSE(rig.installer->status().download_in_progress) << c.name;
    }
    // Without a length the fallback size is shown by every event that carries one.
    Rig rig;
    size_t sent = 0;
    rig.serve({.chunk_delay = 0ms, .stream = [&rig, sent](std::string& piece) mutable {
                   if (sent >= rig.zip.size()) return false;
                   piece = rig.zip.substr(sent, 100'000);
                   sent += piece.size();
                   return true;
               }});
    auto r = rig.installer->download();
    ASSERT_TRUE(r) << r.error();
    for (const auto& e : rig.events.snapshot())
        if (e.phase == "download" || e.phase == "verify" || e.phase == "extract") {
            EXPECT_EQ(e.bytes_total, 61'723'961u) << e.phase;
        }
}

TEST(FfmpegInstall, CancelAndOneAtATime) {
    Rig rig;
    rig.installer->cancel();  // nothing running: no effect
    // A slow transfer: cancelled once some of it arrived.
    rig.serve({.body = rig.zip, .chunk_size = 16 * 1024, .chunk_delay = 20ms});
    auto running = std::async(std::launch::async, [&] { return rig.installer->download(); });
    ASSERT_TRUE(rig.events.wait_for("download", kFfmpegProgressStep)) << [&] {
        std::string all;
        for (const auto& e : rig.events.snapshot())
            all += e.phase + " " + std::to_string(e.bytes_done) + " " + e.message + "\n";
        return all;
    }();
    EXPECT_TRUE(rig.installer->status().download_in_progress);
    auto second = rig.installer->download();  // refused, without an event
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Un téléchargement est déjà en cours");
    const size_t events_before = rig.events.snapshot().size();
    rig.installer->cancel();
    auto refused = rig.installer->download();
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Téléchargement annulé");
    if (!refused) {
        EXPECT_EQ(refused.error(), "Un téléchargement est déjà en cours");
    }
    EXPECT_EQ(rig.events.snapshot().back().phase, "cancelled");
    EXPECT_EQ(rig.events.snapshot().size(), events_before + 1);
    EXPECT_FALSE(fs::exists(rig.tmp()));
    EXPECT_FALSE(rig.installer->status().download_in_progress);

    // Cancelled while the request waits for its answer: seen at the first body piece.
    rig.serve({.body = rig.zip, .delay_before = 300ms});
    running = std::async(std::launch::async, [&] { return rig.installer->download(); });
    while (rig.server.request_count() < 2) std::this_thread::sleep_for(5ms);
    rig.installer->cancel();
    r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Téléchargement annulé");
    EXPECT_FALSE(fs::exists(rig.tmp()));
    const auto ev = rig.events.snapshot();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[ev.size() - 2].phase, "download");  // the answer was still accepted
    EXPECT_EQ(ev[ev.size() - 2].bytes_done, 0u);
    EXPECT_EQ(ev.back().phase, "cancelled");

    // A new download after the cancelled one answered goes through.
    rig.serve({.body = rig.zip});
    auto ok = rig.installer->download();
    EXPECT_TRUE(ok) << ok.error();
}

// What happens while the archive is unpacked, seen from the "extract" event (sent on the
// download's own thread just before the first entry): a cancel stops before that entry, a new
// download is refused until the cancelled one answered, and an installation that became
// complete meanwhile answers at once although the slot is taken.
TEST(FfmpegInstall, DuringUnpacking) {
    Rig rig;
    std::optional<Result<FfmpegStatus>> refused, already;
    const fs::path other_exe = rig.data / "bin" / "elsewhere" / kExe;
    rig.installer = std::make_unique<FfmpegInstaller>(rig.data, rig.build, [&](const FfmpegDownloadProgress& p) {
        rig.events.add(p);
        if (p.phase != "extract" || refused) return;
        rig.installer->cancel();
        refused = rig.installer->download();
        test::write_file(other_exe, "#!/bin/sh\n");
        ASSERT_TRUE(ffmpeg_manifest_write(rig.data, {kTag, other_exe.string()}));
        already = rig.installer->download();
    });
    auto r = rig.installer->download();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Téléchargement annulé");
    EXPECT_EQ(rig.events.snapshot().back().phase, "cancelled");
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error(), "Un téléchargement est déjà en cours");
    ASSERT_TRUE(already && *already) << (already ? already->error() : "no answer");
    EXPECT_EQ(already->value().exe_path, other_exe.string());
    EXPECT_TRUE(already->value().download_in_progress);
    // Stopped before the first entry: the archive and the empty folder stay until the next one.
    EXPECT_TRUE(fs::exists(rig.tmp()));
    EXPECT_TRUE(fs::is_directory(rig.folder()));
    EXPECT_TRUE(fs::is_empty(rig.folder()));
    const auto ev = rig.events.snapshot();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[ev.size() - 2].message, "ffmpeg " + kTag + " déjà installé");  // the one event of `already`
    EXPECT_EQ(ev[ev.size() - 2].bytes_done, 0u);

    fs::remove(rig.data / "bin" / "ffmpeg-current.json");
    rig.remake();
    auto again = rig.installer->download();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(rig.tmp()));
    EXPECT_TRUE(fs::exists(rig.folder() / "ffmpeg-build" / "bin" / kExe));
}

TEST(FfmpegInstall, StatesOnDisk) {
    // Executable deleted: downloads again and replaces the folder.
    {
        Rig rig;
        ASSERT_TRUE(rig.installer->download());
        test::write_file(rig.folder() / "stale.txt", "old");
        fs::remove(ffmpeg_manifest_read(rig.data)->exe_path);
        auto s = rig.installer->status();
        EXPECT_FALSE(s.installed);
        EXPECT_EQ(s.installed_version, kTag);
        EXPECT_FALSE(s.exe_path);
        ASSERT_TRUE(rig.installer->download());
        EXPECT_FALSE(fs::exists(rig.folder() / "stale.txt"));
        EXPECT_TRUE(rig.installer->status().installed);
    }
    // A path relative to the working folder names no installed copy, even when it leads to the
    // executable from there: the status says so and a download installs again.
    {
        Rig rig;
        ASSERT_TRUE(rig.installer->download());
        const fs::path exe = ffmpeg_manifest_read(rig.data)->exe_path;
        ASSERT_TRUE(ffmpeg_manifest_write(rig.data, {kTag, fs::relative(exe, fs::current_path()).string()}));
        auto s = rig.installer->status();
        EXPECT_FALSE(s.installed);
        EXPECT_EQ(s.installed_version, kTag);
        EXPECT_FALSE(s.exe_path);
        const size_t requests = rig.server.request_count();
        auto again = rig.installer->download();
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(rig.server.request_count(), requests + 1);
        EXPECT_TRUE(again->installed);
        EXPECT_EQ(fs::path(*again->exe_path), exe);
    }
    // Another version present: kept on disk, manifest rewritten; a folder as exePath counts.
    {
        Rig rig;
        const fs::path old = rig.data / "bin" / "ffmpeg-old";
        fs::create_directories(old);
        ASSERT_TRUE(ffmpeg_manifest_write(rig.data, {"old", old.string()}));
        auto s = rig.installer->status();
        EXPECT_TRUE(s.installed);
        EXPECT_EQ(s.installed_version, "old");
        ASSERT_TRUE(rig.installer->download());
        EXPECT_TRUE(fs::is_directory(old));
        EXPECT_EQ(ffmpeg_manifest_read(rig.data)->version, kTag);
    }
}

// The release's packing script on a shared-library build (a library reached through a symbolic
// link): what it prints matches the archive, and the archive installs into a runnable ffmpeg
// whose libraries are files.
TEST(FfmpegInstall, PackedReleaseArchiveInstalls) {
    test::TempDir dir;
    const fs::path build = dir.path() / "ffmpeg-n7.1-linux64-lgpl-shared";
    fs::create_directories(build / "bin");
    fs::create_directories(build / "lib");
    fs::copy_file("/usr/bin/ffmpeg", build / "bin" / "ffmpeg");
    test::write_file(build / "lib" / "libavcodec.so.61", "library");
    fs::create_symlink("libavcodec.so.61", build / "lib" / "libavcodec.so");
    ASSERT_EQ(std::system(("tar -C '" + dir.path().string() + "' -cJf '" + (dir.path() / "build.tar.xz").string() +
                           "' ffmpeg-n7.1-linux64-lgpl-shared")
                              .c_str()),
              0);
    const fs::path printed = dir.path() / "printed.txt";
    ASSERT_EQ(std::system((std::string("'") + ZX_PACK_FFMPEG_SCRIPT + "' '" + (dir.path() / "build.tar.xz").string() +
                           "' " + kTag + " '" + (dir.path() / "out").string() + "' >'" + printed.string() + "'")
                              .c_str()),
              0);
    std::map<std::string, std::string> values;
    std::istringstream lines(test::read_file(printed));
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos && line.find(' ') > eq)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    const fs::path archive = dir.path() / "out" / ("ffmpeg-" + kTag + "-linux64.zip");
    EXPECT_EQ(fs::path(values["archive"]), archive);
    const std::string zip = test::read_file(archive);
    EXPECT_EQ(values["sha256"], sha256_hex(zip));
    EXPECT_EQ(values["size"], std::to_string(zip.size()));

    test::TestServer server;
    server.route("/release.zip", test::TestResponse{.body = zip});
    FfmpegBuild pinned{kTag, server.base_url() + "/release.zip", values["sha256"], zip.size()};
    FfmpegInstaller installer(dir.path() / "data", pinned, {});
    auto r = installer.download();
    ASSERT_TRUE(r) << r.error();
    const fs::path top = dir.path() / "data" / "bin" / ("ffmpeg-" + kTag) / ("ffmpeg-" + kTag);
    EXPECT_EQ(fs::path(*r->exe_path), top / "bin" / kExe);
    EXPECT_EQ(std::system(("'" + *r->exe_path + "' -hide_banner -version >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(top / "lib" / "libavcodec.so")));
    EXPECT_EQ(test::read_file(top / "lib" / "libavcodec.so"), "library");
}

}  // namespace
}  // namespace zx
