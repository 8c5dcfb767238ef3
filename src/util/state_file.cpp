/*
 * Reads state files through one bounded path and moves aside those that could not be used. The
 * JSON reader builds on the plain reader and adds the Invalid outcome; a file that fails is
 * reported by a status and a reason. Moving aside makes names from a tag and a timestamp, and the
 * folder listing recognises the copies by that same shape, so the two must change together.
 */
#include "util/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "util/atomic_write.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::system_category().message(err) + fmt::format(" (os error {})", err); }

// Owns the descriptor, so that each early return closes it; a copy would close it twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

StateFileText unreadable(std::string reason) { return {StateFileStatus::Unreadable, {}, std::move(reason)}; }

}  // namespace

StateFileText state_file_read(const fs::path& path, size_t max_bytes) {
    // O_NOCTTY keeps a terminal at this path from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        // Only an absent name counts as Missing; a refusal such as EACCES must not pass for a file
        // that was never there.
        if (err == ENOENT) return {};
        return unreadable(errno_text(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unreadable(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return unreadable("ce n'est pas un fichier ordinaire");
    const auto too_large = [&] { return unreadable(fmt::format("plus de {} octets", max_bytes)); };
    // Refuses by the reported size before anything is reserved; a file of exactly max_bytes
    // passes.
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();

    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unreadable(errno_text(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<size_t>(n) > max_bytes) return too_large();
        out.append(buf, static_cast<size_t>(n));
    }
    return {StateFileStatus::Read, std::move(out), {}};
}

Result<void> state_file_check_size(std::string_view file_name, size_t bytes, size_t max_bytes) {
    if (bytes <= max_bytes) return {};
    return make_error(fmt::format("{} dépasserait {} octets : modification refusée", file_name, max_bytes));
}

StateFileJson state_file_read_json(const fs::path& path, size_t max_bytes) {
    StateFileText read = state_file_read(path, max_bytes);
    StateFileJson out;
    out.status = read.status;
    out.error = std::move(read.error);
    if (read.status != StateFileStatus::Read) return out;
    auto parsed = parse_json_strict(read.text);
    out.text = std::move(read.text);
    if (!parsed) {
        out.status = StateFileStatus::Invalid;
        out.error = parsed.error();
        return out;
    }
    out.doc = std::move(*parsed);
    return out;
}

std::string state_file_problem(const fs::path& path, StateFileStatus status, std::string_view reason) {
    const char* word = status == StateFileStatus::Invalid ? "invalide" : "illisible";
    return fmt::format("{} {} ({})", path_display(path.filename()), word, reason);
}

Result<fs::path> state_file_set_aside(const fs::path& path, std::string_view tag, int64_t secs) {
    fs::path aside = path;
    aside += std::string(tag) + std::to_string(secs);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as taken. A failed
    // lookup gives none and ends the search.
    auto taken = [&ec](const fs::path& p) {
        const auto type = fs::symlink_status(p, ec).type();
        return type != fs::file_type::not_found && type != fs::file_type::none;
    };
    // With secs 100 the names tried end in 100, 100-2, 100-3; each is rebuilt from path so that
    // the suffixes do not pile up.
    for (int n = 2; taken(aside) && n < 1000; ++n) {
        aside = path;
        aside += fmt::format("{}{}-{}", tag, secs, n);
    }
    fs::rename(path, aside, ec);
    if (ec) return make_error(fmt::format("mise de côté de {} : {}", path_display(path.filename()), ec.message()));
    return aside;
}

std::vector<SetAsideFile> state_files_set_aside(const fs::path& dir) {
    std::vector<SetAsideFile> out;
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = path_display(entry.path().filename());
        for (std::string_view marker : {kSetAsideCorrupt, kSetAsideUnreadable}) {
            const size_t at = name.rfind(marker);
            if (at == std::string::npos || at == 0) continue;
            // "<secs>" or "<secs>-<n>"
            const std::string_view rest = std::string_view(name).substr(at + marker.size());
            // For "settings.json.corrupt-1767225600-2", at is 13 and rest is "1767225600-2", which
            // passes; "old" would not. The cast matters because isdigit is undefined for negative
            // char values.
            const bool stamped = !rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0])) &&
                                 rest.find_first_not_of("0123456789-") == std::string_view::npos;
            if (stamped) out.push_back({name.substr(0, at), name});
            break;
        }
    }
    std::sort(out.begin(), out.end(), [](const SetAsideFile& a, const SetAsideFile& b) { return a.aside < b.aside; });
    return out;
}

}  // namespace zx
