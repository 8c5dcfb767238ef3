#include "recordings/index/recordings_index.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/atomic_write.h"
#include "util/state_file.h"

namespace zx {

namespace fs = std::filesystem;

json recording_session_json(const RecordingSession& s) {
    json j = json::object();
    j["id"] = s.id;
    j["streamId"] = s.stream_id ? json(*s.stream_id) : json(nullptr);
    j["channelName"] = s.channel_name;
    j["startedAt"] = s.started_at;
    j["durationSecs"] = s.duration_secs && std::isfinite(*s.duration_secs) ? json(*s.duration_secs) : json(nullptr);
    j["fileName"] = s.file_name;
    j["sizeBytes"] = s.size_bytes;
    return j;
}

Result<fs::path> recordings_dir(const fs::path& data_dir) {
    if (data_dir.empty()) return make_error("App data dir : dossier inconnu");
    const fs::path dir = data_dir / "Recordings";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return make_error("mkdir Recordings : " + ec.message());
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    return dir;
}

std::string recordings_session_file_name(std::string_view channel_name, int64_t unix_secs) {
    // Invalid UTF-8 becomes replacement characters, which are then replaced by "_".
    gchar* valid = g_utf8_make_valid(channel_name.data(), static_cast<gssize>(channel_name.size()));
    std::vector<gunichar> chars;
    for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        chars.push_back(g_unichar_isalnum(c) || c == ' ' || c == '-' || c == '_' ? c : U'_');
    }
    g_free(valid);
    size_t first = 0, last = chars.size();
    while (first < last && chars[first] == ' ') ++first;
    while (last > first && chars[last - 1] == ' ') --last;
    if (last - first > 200) last = first + 200;
    const std::string suffix = "_" + std::to_string(unix_secs) + ".ts";
    const size_t room = 255 - suffix.size();
    std::string cleaned;
    for (size_t i = first; i < last; ++i) {
        char buf[6];
        const int n = g_unichar_to_utf8(chars[i], buf);
        if (cleaned.size() + static_cast<size_t>(n) > room) break;
        cleaned.append(buf, static_cast<size_t>(n));
    }
    while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    if (cleaned.empty()) cleaned = "Chaine";
    return cleaned + suffix;
}

namespace {

// Another process of the program may append at the same time: an advisory lock on a file
// beside the index, held from read to write.
class IndexFileLock {
public:
    explicit IndexFileLock(const fs::path& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~IndexFileLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    IndexFileLock(const IndexFileLock&) = delete;
    IndexFileLock& operator=(const IndexFileLock&) = delete;

private:
    int m_fd;
};

}  // namespace

Result<void> RecordingsIndex::append(const RecordingSession& session) {
    std::lock_guard lock(m_lock);
    std::error_code ec;
    fs::create_directories(m_data_dir, ec);
    IndexFileLock file_lock(m_data_dir / ".recordings.json.lock");
    const fs::path index = path();
    json entries = json::array();
    if (fs::exists(index, ec)) {
        StateFileJson read = state_file_read_json(index, size_t{64} << 20);
        if (read.status == StateFileStatus::Read && read.doc.value.is_array()) {
            entries = std::move(read.doc.value);
        } else {
            // Kept for the user rather than lost under the new index.
            const auto secs =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            fs::path aside = index;
            aside += ".unreadable-" + std::to_string(secs);
            fs::copy_file(index, aside, fs::copy_options::overwrite_existing, ec);
            if (ec) return make_error("Copie de l'index illisible : " + ec.message());
        }
    }
    for (const auto& e : entries)
        if (e.is_object() && e.value("fileName", std::string()) == session.file_name) return {};
    entries.push_back(recording_session_json(session));
    return storage_write_atomic(index, entries.dump(2));
}

}  // namespace zx
