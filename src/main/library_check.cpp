#include "main/library_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/digest.h"

namespace zx {

namespace {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Reads the whole file; the error is the system's text.
bool read_whole(const std::filesystem::path& path, std::string& out, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = os_error_text(errno);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A folder opens but fails here, with "Is a directory".
            error = os_error_text(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace

std::optional<std::string> check_player_library(const std::filesystem::path& exe_dir, std::string_view expected) {
    const auto path = exe_dir / kPlayerLibraryName;
    struct stat st {};
    // No such file (or no way to see it): the library found by the loader is used unchecked.
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    std::string data, error;
    if (!read_whole(path, data, error)) return fmt::format("Lecture {} : {}", kPlayerLibraryName, error);
    std::string actual = sha256_hex(data);
    if (actual.size() == 64 && actual == expected) return std::nullopt;
    return fmt::format(
        "{} altérée — substitution potentielle détectée.\nHash attendu : {}\nHash réel    : {}\n\n"
        "Refusez de continuer et reinstallez Zephyrix Desktop depuis la source officielle.",
        kPlayerLibraryName, expected, actual);
}

}  // namespace zx
