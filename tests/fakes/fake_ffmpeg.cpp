// A stand-in for ffmpeg in the recording tests. It takes ffmpeg's command line, writes bytes to
// the output (the last argument) at a set rate as ffmpeg -y does (the file opened for writing,
// truncated), and exits with a chosen code after a set time or on SIGTERM, unless told to ignore
// SIGTERM. What it does is read from "fake-ffmpeg.conf" in the folder of the path it was started
// by (one "key=value" a line):
//   rate=<bytes per second>   0 writes nothing and leaves the output alone (default 18800)
//   run_ms=<milliseconds>     exits on its own after this time (default: only on a signal)
//   exit_code=<n>             the code of an exit on its own (default 0)
//   ignore_term=1             SIGTERM is ignored (only SIGKILL ends it)
// Once its signals are set up, it writes its arguments, one a line, to "fake-ffmpeg.args.<pid>"
// beside the configuration, so that a test knows it runs and what it was given.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t g_terminated = 0;

void on_term(int) { g_terminated = 1; }

}  // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    const auto slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    std::map<std::string, std::string> conf;
    std::ifstream in(dir + "/fake-ffmpeg.conf");
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) conf[line.substr(0, eq)] = line.substr(eq + 1);
    }
    auto number = [&](const char* key, long fallback) {
        const auto it = conf.find(key);
        return it == conf.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
    };
    const long rate = number("rate", 18800);
    const long run_ms = number("run_ms", -1);
    const int exit_code = static_cast<int>(number("exit_code", 0));

    struct sigaction sa {};
    sa.sa_handler = number("ignore_term", 0) ? SIG_IGN : on_term;
    sigaction(SIGTERM, &sa, nullptr);

    {
        const std::string args_path = dir + "/fake-ffmpeg.args." + std::to_string(getpid());
        const std::string tmp = args_path + ".tmp";
        std::ofstream out(tmp);
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
        out.close();
        std::rename(tmp.c_str(), args_path.c_str());
    }

    int fd = -1;
    if (rate > 0 && argc > 1) fd = ::open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto start = std::chrono::steady_clock::now();
    long written = 0;
    std::string chunk(188, 'G');
    while (!g_terminated) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (run_ms >= 0 && elapsed >= run_ms) {
            if (fd >= 0) ::close(fd);
            return exit_code;
        }
        if (fd >= 0) {
            const long due = rate * elapsed / 1000;
            while (written < due) {
                if (::write(fd, chunk.data(), chunk.size()) < 0) break;
                written += 188;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd >= 0) ::close(fd);
    // ffmpeg's code when it ends on a signal.
    return 255;
}
