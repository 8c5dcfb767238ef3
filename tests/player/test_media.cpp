#include "player/test_media.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace zx::test {

namespace {

Result<void> ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        return make_error("ffmpeg introuvable");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error("ffmpeg a échoué");
    return {};
}

}  // namespace

Result<TestMedia> make_test_media(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    TestMedia media{dir / "clip.ts", dir / "tracks.mkv"};
    ZX_TRY_VOID(ffmpeg({"-f",
                        "lavfi",
                        "-i",
                        "testsrc2=size=320x180:rate=25",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=48000",
                        "-t",
                        "8",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-g",
                        "25",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "aac",
                        "-f",
                        "mpegts",
                        media.ts.string()}));
    const auto srt = dir / "subs.srt";
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:05,000\nBonjour\n";
    ZX_TRY_VOID(ffmpeg({"-f",
                        "lavfi",
                        "-i",
                        "testsrc2=size=320x180:rate=25",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=48000",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=880:sample_rate=48000",
                        "-i",
                        srt.string(),
                        "-t",
                        "5",
                        "-map",
                        "0:v",
                        "-map",
                        "1:a",
                        "-map",
                        "2:a",
                        "-map",
                        "3:s",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "aac",
                        "-ac:a:0",
                        "2",
                        "-ac:a:1",
                        "1",
                        "-c:s",
                        "srt",
                        "-metadata:s:a:0",
                        "language=eng",
                        "-metadata:s:a:1",
                        "language=fra",
                        "-metadata:s:a:1",
                        "title=Commentaire",
                        "-disposition:a:0",
                        "default",
                        "-disposition:a:1",
                        "0",
                        "-disposition:s:0",
                        "0",
                        media.mkv.string()}));
    return media;
}

}  // namespace zx::test
