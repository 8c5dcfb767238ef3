#include "player/engine_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>

#include "player/log_parser.h"

namespace zx {

namespace {

// The logins of the addresses played by one engine: a zap list is short, and an old address's
// lines (its connection closing) come soon after the next start.
constexpr size_t kKeptLogins = 16;

const std::string_view kStreamKinds[] = {"live", "movie", "series", "timeshift"};

void add_login(std::vector<StreamLogin>& out, std::string username, std::string password) {
    if (username.empty() || password.empty()) return;
    StreamLogin login{std::move(username), std::move(password)};
    auto same = [&](const StreamLogin& l) { return l.username == login.username && l.password == login.password; };
    if (std::none_of(out.begin(), out.end(), same)) out.push_back(std::move(login));
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::vector<StreamLogin> stream_logins(std::string_view address) {
    std::vector<StreamLogin> out;
    auto url = boost::urls::parse_uri(address);
    if (!url || !url->has_authority()) return out;
    if (url->has_password()) {
        add_login(out, std::string(url->encoded_user()), std::string(url->encoded_password()));
        add_login(out, url->user(), url->password());
    }
    std::vector<std::string> raw, decoded;
    for (auto s : url->encoded_segments()) raw.emplace_back(s);
    for (auto s : url->segments()) decoded.push_back(s);
    // "/live/USER/PASS/1.ts", or the short live form "/USER/PASS/1".
    size_t first = std::string::npos;
    if (raw.size() >= 4 &&
        std::find(std::begin(kStreamKinds), std::end(kStreamKinds), decoded[0]) != std::end(kStreamKinds))
        first = 1;
    else if (raw.size() == 3)
        first = 0;
    if (first != std::string::npos) {
        add_login(out, raw[first], raw[first + 1]);
        add_login(out, decoded[first], decoded[first + 1]);
    }
    std::string user_raw, pass_raw, user, pass;
    for (auto p : url->encoded_params()) {
        if (p.key == "username") user_raw = std::string(p.value), user = p.value.decode();
        if (p.key == "password") pass_raw = std::string(p.value), pass = p.value.decode();
    }
    add_login(out, user_raw, pass_raw);
    add_login(out, user, pass);
    return out;
}

std::string engine_log_mask(std::string_view text, const std::vector<StreamLogin>& logins) {
    std::string out(text);
    for (const auto& l : logins) {
        replace_all(out, l.username + "/" + l.password, ".../...");
        replace_all(out, l.username + ":" + l.password + "@", "***@");
    }
    return player_log_redact_line(out);
}

Result<std::shared_ptr<EngineLog>> EngineLog::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(std::string("journal du lecteur : ") + std::strerror(errno));
    // A file made earlier with wider rights keeps them through open(2).
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return make_error("journal du lecteur : droits non modifiables");
    }
    return std::shared_ptr<EngineLog>(new EngineLog(fd));
}

EngineLog::~EngineLog() {
    if (m_fd >= 0) ::close(m_fd);
}

void EngineLog::note_address(std::string_view address) {
    std::lock_guard lock(m_lock);
    for (auto& login : stream_logins(address)) {
        auto same = [&](const StreamLogin& l) { return l.username == login.username && l.password == login.password; };
        m_logins.erase(std::remove_if(m_logins.begin(), m_logins.end(), same), m_logins.end());
        m_logins.push_back(std::move(login));
    }
    if (m_logins.size() > kKeptLogins) m_logins.erase(m_logins.begin(), m_logins.end() - kKeptLogins);
}

void EngineLog::write(const std::vector<MpvLogLine>& lines) {
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8.3f]", secs);
    std::lock_guard lock(m_lock);
    std::string out;
    for (const auto& line : lines) {
        // A message of several lines is written as that many lines, each with its prefix.
        std::string_view rest = line.text;
        do {
            const size_t end = rest.find('\n');
            std::string_view part = rest.substr(0, end);
            if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
            out += stamp;
            out += '[';
            out += line.level;
            out += "][";
            out += line.prefix;
            out += "] ";
            out += engine_log_mask(part, m_logins);
            out += '\n';
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        } while (!rest.empty());
    }
    // A failed write loses those lines only: the engine goes on, and the next lines are tried.
    std::string_view pending = out;
    while (!pending.empty()) {
        const ssize_t n = ::write(m_fd, pending.data(), pending.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace zx
