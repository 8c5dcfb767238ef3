#include "player/test_media.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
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

// ffmpeg's arguments, written as its command line would be: split at spaces.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

Result<TestMedia> make_test_media(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    TestMedia media{dir / "clip.ts", dir / "tracks.mkv"};
    // A moving picture and a 440 Hz tone; the files' own settings follow.
    const std::string sources =
        "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 ";
    auto ts = words(sources + "-t 8 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -f mpegts");
    ts.push_back(media.ts.string());
    ZX_TRY_VOID(ffmpeg(ts));

    const auto srt = dir / "subs.srt";
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:05,000\nBonjour\n";
    auto mkv = words(sources + "-f lavfi -i sine=frequency=880:sample_rate=48000");
    for (const auto& w : {std::string("-i"), srt.string()}) mkv.push_back(w);
    for (auto& w : words("-t 5 -map 0:v -map 1:a -map 2:a -map 3:s -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p "
                         "-c:a aac -ac:a:0 2 -ac:a:1 1 -c:s srt -metadata:s:a:0 language=eng "
                         "-metadata:s:a:1 language=fra -metadata:s:a:1 title=Commentaire "
                         "-disposition:a:0 default "
                         "-disposition:a:1 0 -disposition:s:0 0"))
        mkv.push_back(std::move(w));
    mkv.push_back(media.mkv.string());
    ZX_TRY_VOID(ffmpeg(mkv));
    return media;
}

Result<std::string> probe_stream_kinds(const std::filesystem::path& file) {
    std::vector<std::string> args = {"ffprobe",           "-v",  "error",   "-show_entries",
                                     "stream=codec_type", "-of", "csv=p=0", file.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return make_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0) return make_error("ffprobe introuvable");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error("ffprobe a échoué : " + text);
    return text;
}

}  // namespace zx::test
