// Recordings by Debian's ffmpeg: the fake provider's live stream, recorded by a background job,
// stopped, indexed, and read back by ffprobe; once with /usr/bin/ffmpeg registered by hand, once
// with the copy that `ffmpeg_download` installed from an archive of it served on loopback.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_provider.h"
#include "fakes/ffmpeg_archive.h"
#include "ffmpeg/ffmpeg_commands.h"
#include "ffmpeg/ffmpeg_install.h"
#include "ffmpeg/ffmpeg_manifest.h"
#include "recordings/index/recordings_index.h"
#include "recordings/recording_jobs.h"
#include "recordings/recordings_commands.h"
#include "support/app_fixture.h"

extern char** environ;

namespace zx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program to its end; its exit code.
int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Five seconds of the provider's first live channel with the ffmpeg of the manifest, stopped by
// the user, then checked in the index and by ffprobe.
void record_five_seconds(test::AppFixture& f, test::FakeProvider& provider) {
    RecordingJobs jobs(*f.runtime, {f.app.paths.data_dir, {}, 5s});
    f.app.recording_jobs = &jobs;

    const std::string url = provider.server() + "/live/demo/demo/1.ts";
    auto job = f.invoke("recording_parallel_start", R"({"url":")" + url + R"(","channelName":"Démo 1"})");
    ASSERT_TRUE(job.ok) << job.error;
    const fs::path output = f.app.paths.data_dir / "Recordings" / job.value["fileName"].get<std::string>();

    // Five seconds of the stream, paced in real time, then the user's stop.
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    while (std::chrono::steady_clock::now() - started < 5s || fs::file_size(output, ec) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, 60s) << "ffmpeg wrote nothing";
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(f.invoke("recording_parallel_stop", R"({"id":")" + job.value["id"].get<std::string>() + "\"}").ok);
    bool indexed = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!indexed && std::chrono::steady_clock::now() < deadline) {
        indexed = !recordings_index_load(f.app.paths.data_dir).sessions.empty();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(indexed);
    const auto entry = recordings_index_load(f.app.paths.data_dir).sessions.at(0);
    EXPECT_EQ(entry.file_name, output.filename().string());
    EXPECT_EQ(entry.size_bytes, fs::file_size(output));

    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const fs::path probe = f.dir / "probe.txt";
    ASSERT_EQ(run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=format_name:stream=codec_type", "-of",
                   "default=noprint_wrappers=1", "-o", probe.string(), output.string()}),
              0);
    const std::string probed = test::read_file(probe);
    EXPECT_NE(probed.find("format_name=mpegts"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_type=video"), std::string::npos) << probed;
    f.app.recording_jobs = nullptr;
}

TEST(RecordingRealFfmpeg, RecordsTheProvidersLiveStream) {
    test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    test::AppFixture f({register_recordings_commands});
    ASSERT_TRUE(ffmpeg_manifest_write(f.app.paths.data_dir, {"debian", "/usr/bin/ffmpeg"}));
    record_five_seconds(f, provider);
}

TEST(RecordingRealFfmpeg, RecordsWithTheFfmpegItInstalled) {
    test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    test::AppFixture f({register_recordings_commands, register_ffmpeg_commands});
    std::string error;
    auto archive = test::make_debian_ffmpeg_archive(f.dir / "ffmpeg.zip", &error);
    ASSERT_TRUE(archive) << error;
    FfmpegBuild build = ffmpeg_pinned_build();
    build.archive_url = test::serve_ffmpeg_archive(provider.http(), *archive);
    build.archive_sha256 = archive->sha256;
    FfmpegInstaller installer(f.app.paths.data_dir, build, {});
    f.app.ffmpeg = &installer;

    auto installed = f.invoke("ffmpeg_download");
    ASSERT_TRUE(installed.ok) << installed.error;
    ASSERT_TRUE(installed.value["installed"].get<bool>());
    const fs::path exe = installed.value["exePath"].get<std::string>();
    EXPECT_EQ(exe.parent_path().parent_path().parent_path(),
              f.app.paths.data_dir / "bin" / ("ffmpeg-" + build.version));
    EXPECT_EQ(ffmpeg_manifest_read(f.app.paths.data_dir)->exe_path, exe);
    record_five_seconds(f, provider);
}

}  // namespace
}  // namespace zx
