/*
 * Reads whole files and replaces them atomically. A write goes through a uniquely named temporary
 * file in the target's folder: fill, fsync, close, rename, then sync the folder. That order
 * matters, since a rename before the fsync could leave the target's name on incomplete data after
 * a crash. Every failure once the temporary file is open goes through one cleanup path.
 */
#include "util/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/time.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

namespace {
std::string errno_text(int err) { return std::system_category().message(err) + fmt::format(" (os error {})", err); }

// Digits come out lowest first and are put in front: 120 grows as "0", "20", "120". Zero needs its
// own case because the loop would give an empty text.
std::string u128_decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}
}  // namespace

std::string path_display(const fs::path& p) { return utf8_lossy(p.native()); }

fs::path atomic_temp_path(const fs::path& target, unsigned __int128 nanos) {
    std::string name = target.filename().native();
    if (name.empty() || utf8_first_invalid(name)) name = "file";
    // Same folder as the target, because rename cannot cross file systems. For "/d/a.json", pid 42
    // and nanos 7 this is "/d/.a.json.42.7.tmp".
    return target.parent_path() / ("." + name + "." + std::to_string(getpid()) + "." + u128_decimal(nanos) + ".tmp");
}

Result<std::string> storage_read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error(errno_text(errno));
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, as close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return make_error(errno_text(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<void> storage_write_atomic(const fs::path& target, std::string_view content) {
    fs::path parent = target.parent_path();
    // A bare "a.json" has no parent and "/d/" has no file name; both are refused before anything
    // is created.
    if (parent.empty() || !target.has_filename())
        return make_error(fmt::format("Chemin cible sans parent : {}", path_display(target)));

    std::error_code ec;
    // An error in this test also reads as "missing"; create_directories then decides and reports.
    if (!fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) return make_error(fmt::format("mkdir {} : {}", path_display(parent), ec.message()));
    }

    fs::path tmp = atomic_temp_path(target, now_unix_nanos());
    // The rename carries this file's mode along, so the target ends up owner-only whatever mode
    // the old one had.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(fmt::format("Création tmp {} : {}", path_display(tmp), errno_text(errno)));

    auto fail = [&](std::string message) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return make_error(std::move(message));
    };

    size_t written = 0;
    while (written < content.size()) {
        // A write may take only part of the data; the loop resumes after the bytes already
        // accepted.
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("Écriture tmp : {}", errno_text(errno)));
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(fmt::format("Sync tmp : {}", errno_text(errno)));
    int close_rc = ::close(fd);
    // Marks the descriptor as closed even when close failed, so `fail` does not close a number
    // that another thread may have been given since.
    fd = -1;
    if (close_rc != 0) return fail(fmt::format("Écriture tmp : {}", errno_text(errno)));
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail(fmt::format("Rename {} → {} : {}", path_display(tmp), path_display(target), errno_text(errno)));

    // The rename is durable only once the folder entry itself reaches the disk.
    int dir_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the target holds the new content, so a folder that cannot be opened does not turn the
    // write into an error.
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

}  // namespace zx
