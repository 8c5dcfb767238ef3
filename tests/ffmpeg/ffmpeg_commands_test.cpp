// The three ffmpeg commands through the routing table: what they answer, the download slot seen
// from two pages at once, and a build without a pinned archive.

#include "ffmpeg/ffmpeg_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <random>

#include "ffmpeg/ffmpeg_install.h"
#include "ffmpeg/ffmpeg_manifest.h"
#include "ffmpeg/zip_maker.h"
#include "support/app_fixture.h"
#include "support/test_server.h"
#include "util/digest.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTag = "n7.1.4-test";

struct Rig {
    test::AppFixture f{register_ffmpeg_commands};
    std::string zip;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<FfmpegDownloadProgress> events;
    // Stopped before the members its answers read.
    test::TestServer server;
    std::unique_ptr<FfmpegInstaller> installer;

    explicit Rig(bool pinned = true) {
        std::string pad(600'000, '\0');
        std::mt19937 random(7);  // bytes that do not compress: the body comes in several pieces
        for (char& c : pad) c = static_cast<char>(random());
        test::make_zip(f.dir / "a.zip",
                       {{"top/bin/" + std::string(kFfmpegExecutableName), "#!/bin/sh\n"}, {"top/doc/pad.bin", pad}});
        zip = test::read_file(f.dir / "a.zip");
        FfmpegBuild build;
        build.version = kTag;
        build.size_fallback = 61'723'961;
        if (pinned) {
            build.archive_url = server.base_url() + "/ffmpeg.zip";
            build.archive_sha256 = sha256_hex(zip);
        }
        server.route("/ffmpeg.zip", test::TestResponse{.body = zip});
        installer = std::make_unique<FfmpegInstaller>(f.app.paths.data_dir, build, [this](const auto& p) {
            std::lock_guard lock(mutex);
            events.push_back(p);
            cv.notify_all();
        });
        f.app.ffmpeg = installer.get();
    }
    std::vector<FfmpegDownloadProgress> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool wait_for_event(const std::string& phase) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] {
            return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.phase == phase; });
        });
    }
};

TEST(FfmpegCommands, StatusAndInstallAnswers) {
    Rig rig;
    // No arguments are read: whatever the page sends along is left alone.
    for (const char* args : {"{}", R"({"force":true,"url":"http://127.0.0.1:1/x.zip"})"}) {
        auto status = rig.f.invoke("ffmpeg_status", args);
        ASSERT_TRUE(status.ok) << status.error;
        EXPECT_EQ(status.value.dump(), R"({"installed":false,"installedVersion":null,"targetVersion":")" + kTag +
                                           R"(","exePath":null,"downloadInProgress":false})");
    }
    auto done = rig.f.invoke("ffmpeg_download", R"({"url":"http://127.0.0.1:1/x.zip"})");
    ASSERT_TRUE(done.ok) << done.error;
    const std::string exe =
        (rig.f.app.paths.data_dir / "bin" / ("ffmpeg-" + kTag) / "top" / "bin" / kFfmpegExecutableName).string();
    EXPECT_EQ(done.value.dump(), R"({"installed":true,"installedVersion":")" + kTag + R"(","targetVersion":")" + kTag +
                                     R"(","exePath":")" + exe + R"(","downloadInProgress":false})");
    EXPECT_EQ(rig.server.request_count(), 1u);
    EXPECT_EQ(rig.seen().back().phase, "done");
    auto status = rig.f.invoke("ffmpeg_status");
    EXPECT_EQ(status.value, done.value);
    auto cancel = rig.f.invoke("ffmpeg_cancel_download");  // nothing running
    ASSERT_TRUE(cancel.ok);
    EXPECT_TRUE(cancel.value.is_null());
}

TEST(FfmpegCommands, OneDownloadAtATimeAndCancel) {
    Rig rig;
    // The first piece of the body, then nothing until the test lets the rest go.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    size_t sent = 0;
    rig.server.route("/ffmpeg.zip", test::TestResponse{.stream = [&rig, released, sent](std::string& piece) mutable {
                         if (sent >= rig.zip.size()) return false;
                         if (sent == 64 * 1024) released.wait_for(30s);  // once per request
                         piece = rig.zip.substr(sent, 64 * 1024);
                         sent += piece.size();
                         return true;
                     }});
    auto first = std::async(std::launch::async, [&] { return rig.f.invoke("ffmpeg_download"); });
    ASSERT_TRUE(rig.wait_for_event("download"));
    EXPECT_TRUE(rig.f.invoke("ffmpeg_status").value["downloadInProgress"].get<bool>());
    const size_t events_before = rig.seen().size();
    auto second = rig.f.invoke("ffmpeg_download");
    ASSERT_FALSE(second.ok);
    EXPECT_EQ(second.error, "Un téléchargement est déjà en cours");
    // The refused call sent nothing: every event since belongs to the running transfer.
    for (size_t i = events_before; i < rig.seen().size(); ++i) EXPECT_EQ(rig.seen()[i].phase, "download");

    auto cancel = rig.f.invoke("ffmpeg_cancel_download");
    ASSERT_TRUE(cancel.ok) << cancel.error;
    EXPECT_TRUE(cancel.value.is_null());
    auto cancelled = first.get();
    release.set_value();
    ASSERT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, "Téléchargement annulé");
    EXPECT_EQ(rig.seen().back().phase, "cancelled");
    EXPECT_FALSE(rig.f.invoke("ffmpeg_status").value["downloadInProgress"].get<bool>());
    EXPECT_EQ(rig.server.request_count(), 1u);
}

TEST(FfmpegCommands, BuildWithoutPinnedArchiveDownloadsNothing) {
    Rig rig(false);
    auto r = rig.f.invoke("ffmpeg_download");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "Installation de ffmpeg indisponible : cette version du programme a été construite sans adresse ni "
              "empreinte d'archive");
    ASSERT_EQ(rig.seen().size(), 1u);
    EXPECT_EQ(rig.seen()[0].phase, "error");
    EXPECT_EQ(rig.seen()[0].message, r.error);
    EXPECT_EQ(rig.server.request_count(), 0u);
    EXPECT_FALSE(fs::exists(rig.f.app.paths.data_dir / "bin" / (".ffmpeg-" + kTag + ".zip.tmp")));
    auto status = rig.f.invoke("ffmpeg_status");
    EXPECT_FALSE(status.value["installed"].get<bool>());
    EXPECT_FALSE(status.value["downloadInProgress"].get<bool>());
}

}  // namespace
}  // namespace zx
