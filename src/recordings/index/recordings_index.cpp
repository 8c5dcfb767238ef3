/*
 * Keeps the list of finished recordings in a JSON index beside the folder that holds their files,
 * and brings the two back into agreement. Changes go through recordings_index_update, which takes
 * a file lock, loads the index, lets a callback edit it and saves it if the callback asks. A
 * recording starts with recordings_reserve, which creates its empty file, and enters the index
 * with recordings_append_session. recordings_list takes in files that no entry holds and drops
 * entries whose file is gone. An entry whose id equals its file name came from the folder.
 */
#include "recordings/index/recordings_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "util/app_paths.h"
#include "util/atomic_write.h"
#include "util/state_file.h"
#include "util/time.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

// The index is the program's own small document; anything larger is not one.
constexpr size_t kIndexMaxBytes = 16 * 1024 * 1024;

// A file of the folder that no entry holds is taken for a finished recording only once nothing
// has written to it for this long: an ffmpeg left running by an earlier start of the program
// writes its file without the program knowing.
constexpr int64_t kUnindexedSettleSecs = 60;

// Counted in code points, whereas kRecordingFileNameMax limits the bytes of the whole file name.
constexpr size_t kNameMaxChars = 200;

}  // namespace

json recording_session_json(const RecordingSession& s) {
    json j = json::object();
    j["id"] = s.id;
    j["streamId"] = s.stream_id ? json(*s.stream_id) : json(nullptr);
    j["channelName"] = s.channel_name;
    j["startedAt"] = s.started_at;
    j["durationSecs"] = s.duration_secs;
    j["fileName"] = s.file_name;
    j["sizeBytes"] = s.size_bytes;
    return j;
}

json recordings_disk_usage_json(const RecordingsDiskUsage& usage) {
    json j = json::object();
    j["totalBytes"] = usage.total_bytes;
    j["count"] = usage.count;
    j["quotaBytes"] = kRecordingsQuotaBytes;
    return j;
}

// Makes the folder on each call, so callers can open files in it straight away.
Result<fs::path> recordings_dir(const fs::path& data_dir) {
    if (data_dir.empty()) return make_error("App data dir : dossier inconnu");
    const fs::path dir = data_dir / "Recordings";
    if (auto made = ensure_private_dir(dir); !made) return make_error("mkdir Recordings : " + made.error());
    return dir;
}

// Cleans the channel name, trims its spaces and adds the start second and, from 2 up, the number.
// "News/24 " with 1700000000 and n = 2 gives "News_24_1700000000-2.ts"; with n = 1 the "-2" is
// left out.
std::string recordings_session_file_name(std::string_view channel_name, int64_t unix_secs, unsigned n) {
    // Code points, each kept or turned into "_"; an invalid sequence counts as one character
    // that is neither.
    std::vector<UChar32> chars;
    const auto* bytes = reinterpret_cast<const uint8_t*>(channel_name.data());
    // ICU's UTF-8 macros index with int32_t, so the length is capped to that range.
    const auto length = static_cast<int32_t>(std::min<size_t>(channel_name.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const bool kept = c >= 0 && (c == ' ' || c == '-' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                     u_charType(c) == U_DECIMAL_DIGIT_NUMBER || u_charType(c) == U_LETTER_NUMBER ||
                                     u_charType(c) == U_OTHER_NUMBER);
        chars.push_back(kept ? c : U'_');
    }
    size_t first = 0, last = chars.size();
    while (first < last && chars[first] == ' ') ++first;
    while (last > first && chars[last - 1] == ' ') --last;
    if (last - first > kNameMaxChars) last = first + kNameMaxChars;

    std::string suffix = "_" + std::to_string(unix_secs);
    if (n >= 2) suffix += "-" + std::to_string(n);
    suffix += ".ts";
    // The suffix takes its bytes first and the name gets what is left, so a long name never cuts
    // off the stamp that recording_file_parts reads back.
    const size_t room = kRecordingFileNameMax - suffix.size();
    std::string cleaned;
    for (size_t i = first; i < last; ++i) {
        uint8_t buf[U8_MAX_LENGTH];
        int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, chars[i]);
        // Stops before a code point that does not fit whole, which keeps the name valid UTF-8. The
        // cut may leave a space at the end, hence the second trimming.
        if (cleaned.size() + static_cast<size_t>(len) > room) break;
        cleaned.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    }
    while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    // An empty name, or one made of spaces, becomes for example "Chaine_1700000000.ts".
    if (cleaned.empty()) cleaned = "Chaine";
    return cleaned + suffix;
}

// Refuses ".." anywhere, even inside a name such as "a..b.ts". Names made by
// recordings_session_file_name pass, since dots, slashes and backslashes of the channel name
// become "_" there.
bool recordings_is_safe_file_name(std::string_view name) {
    return !name.empty() && name.size() <= kRecordingFileNameMax && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// Creates the data folder too, so that the lock file and the index can be opened in it right
// after.
Result<fs::path> recordings_index_path(const fs::path& data_dir) {
    if (data_dir.empty()) return make_error("App data dir : dossier inconnu");
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return make_error("mkdir : " + ec.message());
    return data_dir / kRecordingsIndexName;
}

namespace {

// The JSON library holds a parsed 5 as unsigned and a parsed -5 as signed, so both kinds are
// handled. A negative value for an unsigned T is refused, and so is a floating-point number such
// as 3.0. On failure `out` keeps its value.
template <typename T>
bool read_integer(const json& v, T& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(u);
        return true;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<int64_t>();
        if (i < 0 && std::is_unsigned_v<T>) return false;
        out = static_cast<T>(i);
        return true;
    }
    return false;
}

// One missing or wrongly typed field refuses the whole entry. streamId alone may be absent or
// null, but it must be an integer when it has a value.
std::optional<RecordingSession> session_from_json(const json& e) {
    if (!e.is_object()) return std::nullopt;
    RecordingSession s;
    const auto id = e.find("id"), channel = e.find("channelName"), started = e.find("startedAt"),
               duration = e.find("durationSecs"), file = e.find("fileName"), size = e.find("sizeBytes"),
               stream = e.find("streamId");
    if (id == e.end() || !id->is_string()) return std::nullopt;
    if (channel == e.end() || !channel->is_string()) return std::nullopt;
    if (file == e.end() || !file->is_string()) return std::nullopt;
    if (started == e.end() || !read_integer(*started, s.started_at)) return std::nullopt;
    if (size == e.end() || !read_integer(*size, s.size_bytes)) return std::nullopt;
    if (duration == e.end() || !duration->is_number()) return std::nullopt;
    if (stream != e.end() && !stream->is_null()) {
        int64_t sid = 0;
        if (!read_integer(*stream, sid)) return std::nullopt;
        s.stream_id = sid;
    }
    s.id = id->get<std::string>();
    s.channel_name = channel->get<std::string>();
    s.file_name = file->get<std::string>();
    s.duration_secs = duration->get<double>();
    return s;
}

struct LoadedIndex {
    RecordingsData data;
    // Something of the file did not read: it is copied aside before it is replaced.
    bool damaged = false;
    // The file cannot be read at all (a folder, a FIFO, refused, too large): it is left as it is
    // and nothing replaces it. Says why.
    std::optional<std::string> unusable;
};

// A missing file gives an empty, undamaged index, so the first save simply creates it. A file that
// cannot be read sets `unusable`, and one whose content is wrong sets `damaged` and keeps whatever
// could be read.
LoadedIndex load_index(const fs::path& path) {
    LoadedIndex out;
    StateFileText read = state_file_read(path, kIndexMaxBytes);
    if (read.status == StateFileStatus::Missing) return out;  // no index yet
    if (read.status != StateFileStatus::Read) {
        out.unusable = state_file_problem(path, read.status, read.error);
        return out;
    }
    auto parsed = parse_json_strict(read.text);
    if (!parsed || !parsed->duplicated_under.empty() || !parsed->value.is_object()) {
        out.damaged = true;
        return out;
    }
    const json& doc = parsed->value;
    // The test itself stores the version when it reads. The body runs for a version that is
    // present but unreadable, and the sessions are still loaded after it.
    if (auto v = doc.find("version"); v != doc.end() && !read_integer(*v, out.data.version)) {
        out.data.version = 1;
        out.damaged = true;
    }
    if (auto sessions = doc.find("sessions"); sessions != doc.end()) {
        if (!sessions->is_array()) {
            out.damaged = true;
            return out;
        }
        // Bad entries are skipped one by one, so a single broken entry does not hide the others.
        for (const auto& e : *sessions) {
            if (auto s = session_from_json(e))
                out.data.sessions.push_back(std::move(*s));
            else
                out.damaged = true;
        }
    }
    return out;
}

// Another process of the program may change the index at the same time: an advisory lock on a
// file beside it, held from read to write.
class IndexFileLock {
public:
    // flock waits until the current holder lets go. Each object opens the file anew, so two
    // threads of one process exclude each other just as two processes do.
    explicit IndexFileLock(const fs::path& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the descriptor releases the lock. O_CLOEXEC matters here: a started program that
    // inherited the descriptor would keep the lock held after this close.
    ~IndexFileLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    IndexFileLock(const IndexFileLock&) = delete;
    IndexFileLock& operator=(const IndexFileLock&) = delete;

private:
    int m_fd;
};

Result<void> save_to(const fs::path& path, const RecordingsData& data) {
    json doc = json::object();
    doc["version"] = data.version;
    json sessions = json::array();
    for (const auto& s : data.sessions) sessions.push_back(recording_session_json(s));
    doc["sessions"] = std::move(sessions);
    std::string text;
    // dump throws on a string that is not valid UTF-8. Nothing has been written at that point, so
    // the index on disk stays as it was.
    try {
        text = doc.dump(2);
    } catch (const std::exception& e) {
        return make_error(std::string("Sérialisation : ") + e.what());
    }
    // A larger index would not be read back, and every recording it lists would drop from view.
    ZX_TRY_VOID(state_file_check_size(kRecordingsIndexName, text.size(), kIndexMaxBytes));
    return storage_write_atomic(path, text);
}

// Follows symbolic links, unlike the lstat test in unindexed_recordings. `size` is meaningful only
// when the answer is true.
bool is_regular_file(const fs::path& p, uint64_t* size = nullptr) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    if (size) {
        *size = fs::file_size(p, ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace

// Takes no lock and reports no problem: an index that is missing, unusable or wholly damaged reads
// as empty. A change based on what was read belongs in recordings_index_update, or another
// writer's entries could be lost.
RecordingsData recordings_index_load(const fs::path& data_dir) {
    auto path = recordings_index_path(data_dir);
    if (!path) return {};
    return load_index(*path).data;
}

// Replaces the whole index without taking the lock and without copying a damaged file aside;
// recordings_index_update does both.
Result<void> recordings_index_save(const fs::path& data_dir, const RecordingsData& data) {
    const fs::path path = ZX_TRY(recordings_index_path(data_dir));
    return save_to(path, data);
}

// `change` edits the loaded data and returns true to have it saved, false to leave the disk alone,
// or an error to give up. It runs with the lock held, so it must not call this function again: the
// second flock would wait for the first for ever.
Result<void> recordings_index_update(const fs::path& data_dir,
                                     const std::function<Result<bool>(RecordingsData&)>& change) {
    const fs::path path = ZX_TRY(recordings_index_path(data_dir));
    IndexFileLock lock(data_dir / ".recordings.json.lock");
    LoadedIndex loaded = load_index(path);
    // Runs even when the index is unusable, on empty data. A callback that writes nothing, like
    // that of recordings_reserve, therefore still succeeds, and the error comes up only when a
    // save is wanted.
    const bool write = ZX_TRY(change(loaded.data));
    if (!write) return {};
    // Whatever stands there is the user's: it is neither copied nor replaced. The recordings
    // stay in the folder and join the index once it can be written (`recordings_list`).
    if (loaded.unusable) return make_error(std::string(kIndexUnusablePrefix) + *loaded.unusable);
    if (loaded.damaged) {
        // Kept for the user rather than lost under the new index.
        fs::path aside = path;
        // Gives a name ending like ".unreadable-1700000000". A second copy within the same second
        // replaces the first.
        aside += ".unreadable-" + std::to_string(now_unix_secs());
        std::error_code ec;
        fs::copy_file(path, aside, fs::copy_options::overwrite_existing, ec);
        // Without the copy the save is abandoned, so the damaged original stays in place.
        if (ec) return make_error("Copie de l'index illisible : " + ec.message());
    }
    return save_to(path, loaded.data);
}

// Adding the same id twice changes nothing and succeeds, so a writer may repeat the call.
Result<void> recordings_append_session(const fs::path& data_dir, const RecordingSession& session) {
    return recordings_index_update(data_dir, [&](RecordingsData& data) -> Result<bool> {
        for (const auto& s : data.sessions)
            if (s.id == session.id) return false;
        // The list may have taken the file in before its writer could: the writer knows better.
        for (auto& s : data.sessions)
            if (s.id == s.file_name && s.file_name == session.file_name) {
                s = session;
                return true;
            }
        data.sessions.push_back(session);
        return true;
    });
}

// Finds the first number free for this second and claims it by creating the empty file. The index
// lock is held meanwhile, so that two processes do not choose at the same time, but the index is
// not written: the entry comes later through recordings_append_session.
Result<RecordingSlot> recordings_reserve(const fs::path& data_dir, std::string_view prefix,
                                         std::string_view channel_name, int64_t unix_secs,
                                         const std::function<bool(const std::string& id)>& taken) {
    const fs::path dir = ZX_TRY(recordings_dir(data_dir));
    std::optional<RecordingSlot> slot;
    ZX_TRY_VOID(recordings_index_update(data_dir, [&](RecordingsData& data) -> Result<bool> {
        // The number that ends the file names of this second already in the folder: a file still
        // being written or indexed keeps its number taken even before its entry exists.
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        const std::string secs = std::to_string(unix_secs);
        for (unsigned n = 1;; ++n) {
            const std::string id = std::string(prefix) + secs + (n >= 2 ? "-" + std::to_string(n) : "");
            // Compared with the end of each name whatever its channel, since the id does not hold
            // the channel. With "News_1700000000.ts" in the folder, a recording of another channel
            // in that second gets n = 2, and its id ends in "1700000000-2".
            const std::string ending = "_" + secs + (n >= 2 ? "-" + std::to_string(n) : "") + ".ts";
            const bool in_index =
                std::any_of(data.sessions.begin(), data.sessions.end(), [&](const auto& s) { return s.id == id; });
            const bool in_folder = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                return name.size() >= ending.size() &&
                       name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
            });
            if (in_index || in_folder || (taken && taken(id))) continue;
            const std::string file_name = recordings_session_file_name(channel_name, unix_secs, n);
            const fs::path path = dir / file_name;
            // O_EXCL makes the check and the creation one step: if the name has appeared since the
            // folder was read, the open fails with EEXIST and the next number is tried.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return make_error(std::string("Création fichier : ") + std::strerror(errno));
            }
            ::close(fd);
            slot = RecordingSlot{id, file_name, path};
            // False because the data was not edited; the new file is what holds the reservation.
            return false;
        }
    }));
    // The loop ends only with a slot or an error, and the error has already been returned, so the
    // slot is set here.
    return std::move(*slot);
}

namespace {

// "<name>_<secs>.ts" or "<name>_<secs>-<n>.ts", as `recordings_session_file_name` makes them:
// the name and the start second.
std::optional<std::pair<std::string, int64_t>> recording_file_parts(std::string_view file) {
    constexpr std::string_view ext = ".ts";
    if (!file.ends_with(ext)) return std::nullopt;
    std::string_view stem = file.substr(0, file.size() - ext.size());
    // The last "_" separates the stamp, because the channel name may hold others:
    // "My_News_1700000000-2.ts" gives "My_News" and 1700000000. The number after the dash is
    // checked and dropped.
    const size_t sep = stem.rfind('_');
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    std::string_view stamp = stem.substr(sep + 1);
    if (const size_t dash = stamp.find('-'); dash != std::string_view::npos) {
        const std::string_view n = stamp.substr(dash + 1);
        if (n.empty() || n.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        stamp = stamp.substr(0, dash);
    }
    int64_t secs = 0;
    const auto [end, ec] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), secs);
    // from_chars stops at the first character that is no digit, so the end must be reached too:
    // "17x" is refused, and so is an empty stamp.
    if (ec != std::errc() || end != stamp.data() + stamp.size() || secs < 0) return std::nullopt;
    return std::pair{std::string(stem.substr(0, sep)), secs};
}

// The finished recordings of the folder that no entry holds: the file of a recording that ended
// while the index could not be written, or whose index was lost. Its id is its file name, which
// no writer gives, so that the writer's own entry can still take its place.
std::vector<RecordingSession> unindexed_recordings(const fs::path& dir, const RecordingsData& data,
                                                   const std::function<bool(const std::string&)>& in_progress) {
    std::vector<RecordingSession> found;
    // With the clock at 1700000100 the limit is 1700000040: a file last written at 1700000050 is
    // left for a later call, one written at 1700000040 is taken.
    const int64_t settled_before = now_unix_secs() - kUnindexedSettleSecs;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!recordings_is_safe_file_name(name)) continue;
        const auto parts = recording_file_parts(name);
        if (!parts) continue;
        const auto held = [&](const RecordingSession& s) { return s.file_name == name || s.id == name; };
        if (std::any_of(data.sessions.begin(), data.sessions.end(), held)) continue;
        // The callback is given the file name here, which is also the id the entry would get.
        if (in_progress && in_progress(name)) continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is left out. An empty file is too, which
        // covers one that recordings_reserve has created and nobody has written to yet.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
        if (st.st_mtim.tv_sec > settled_before) continue;
        RecordingSession s;
        s.id = name;
        s.channel_name = parts->first;
        s.started_at = parts->second;
        // Estimated as the last write minus the start: 1700003600 - 1700000000 gives 3600 seconds.
        // A file dated before its start gives 0.
        s.duration_secs = static_cast<double>(std::max<int64_t>(st.st_mtim.tv_sec - parts->second, 0));
        s.file_name = name;
        s.size_bytes = static_cast<uint64_t>(st.st_size);
        found.push_back(std::move(s));
    }
    return found;
}

}  // namespace

// Tells why the index cannot be read, or nothing when it is missing or readable. Wrong content is
// no problem in this sense, since recordings_index_update copies such a file aside and replaces
// it.
std::optional<RecordingsIndexProblem> recordings_index_problem(const fs::path& data_dir) {
    auto path = recordings_index_path(data_dir);
    if (!path) return RecordingsIndexProblem{"unreadable", path.error(), path.error()};
    const StateFileText read = state_file_read(*path, kIndexMaxBytes);
    if (read.status == StateFileStatus::Missing || read.status == StateFileStatus::Read) return std::nullopt;
    RecordingsIndexProblem problem{"unreadable", read.error, state_file_problem(*path, read.status, read.error)};
    struct stat st {};
    // Refines the default "unreadable" kind from what stands at the path. lstat looks at the entry
    // itself, so a symbolic link keeps "unreadable", as does a file that is merely refused.
    if (::lstat(path->c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            problem.kind = "folder";
        else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            problem.kind = "special";
        else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kIndexMaxBytes)
            problem.kind = "too_large";
    }
    return problem;
}

// Brings index and folder into agreement under the lock and answers with the result, newest first.
// The index is saved only if an entry was added, dropped or corrected.
Result<std::vector<RecordingSession>> recordings_list(const fs::path& data_dir,
                                                      const std::function<bool(const std::string&)>& in_progress) {
    const fs::path dir = ZX_TRY(recordings_dir(data_dir));
    std::vector<RecordingSession> answer;
    auto listed = recordings_index_update(data_dir, [&](RecordingsData& data) -> Result<bool> {
        bool changed = false;
        // Taken in before the check below, so that new entries go through the same test and sort
        // as the old ones.
        for (auto& s : unindexed_recordings(dir, data, in_progress)) {
            data.sessions.push_back(std::move(s));
            changed = true;
        }
        std::vector<RecordingSession> kept;
        for (auto& s : data.sessions) {
            uint64_t size = 0;
            // A name with a separator would leave the folder: it names no recording of it.
            if (s.file_name.empty() || s.file_name.find('/') != std::string::npos ||
                !is_regular_file(dir / s.file_name, &size)) {
                // The entry goes because its file is gone or is not a regular file; saving the
                // index makes that lasting.
                changed = true;
                continue;
            }
            // The size on disk wins over the recorded one. The duration is recomputed only for
            // entries taken in from the folder, as a writer's own entry holds a better value.
            if (size != s.size_bytes) {
                s.size_bytes = size;
                changed = true;
                // Taken in from the folder: its length is that of its file.
                if (s.id == s.file_name) {
                    struct stat st {};
                    if (::stat((dir / s.file_name).c_str(), &st) == 0)
                        s.duration_secs = static_cast<double>(std::max<int64_t>(st.st_mtim.tv_sec - s.started_at, 0));
                }
            }
            kept.push_back(std::move(s));
        }
        // Recordings with the same start second keep their index order. A new order alone does not
        // set `changed`, so it is not written by itself.
        std::stable_sort(kept.begin(), kept.end(), [](const RecordingSession& a, const RecordingSession& b) {
            return a.started_at > b.started_at;
        });
        // Copied, then moved: the save needs data.sessions after the callback returns, and the
        // answer must be filled whether or not that save succeeds.
        data.sessions = kept;
        answer = std::move(kept);
        return changed;
    });
    (void)listed;  // the list is answered even when it could not be written back
    return answer;
}

// Removes the entry and its file. An id that no entry holds is no error.
Result<void> recordings_delete(const fs::path& data_dir, std::string_view id) {
    if (id.empty() || id.size() > kRecordingFileNameMax) return make_error("id invalide");
    const fs::path dir = ZX_TRY(recordings_dir(data_dir));
    return recordings_index_update(data_dir, [&](RecordingsData& data) -> Result<bool> {
        std::optional<std::string> removed;
        std::erase_if(data.sessions, [&](const RecordingSession& s) {
            if (s.id != id) return false;
            removed = s.file_name;
            return true;
        });
        // The name comes from the index file, so it is checked before anything is deleted; if it
        // fails the check, the entry goes and no file is touched.
        if (removed && recordings_is_safe_file_name(*removed)) {
            std::error_code ec;
            // The file goes before the index is saved. Should the save fail, the entry left behind
            // is dropped by the next recordings_list, since its file no longer exists.
            fs::remove(dir / *removed, ec);
        }
        return true;
    });
}

// Looks the id up in the index as it stands, without the lock, and returns a path only when
// something exists there and the path is valid UTF-8.
Result<fs::path> recordings_get_path(const fs::path& data_dir, std::string_view id) {
    const RecordingsData data = recordings_index_load(data_dir);
    const auto it =
        std::find_if(data.sessions.begin(), data.sessions.end(), [&](const RecordingSession& s) { return s.id == id; });
    if (it == data.sessions.end()) {
        // A recording the list showed from the folder alone.
        if (recordings_is_safe_file_name(id) && recording_file_parts(id)) {
            const fs::path dir = ZX_TRY(recordings_dir(data_dir));
            const fs::path path = dir / std::string(id);
            // The zx:: prefix is needed: with a path as its one argument, the plain name would
            // also find std::filesystem::is_regular_file and be ambiguous.
            if (zx::is_regular_file(path) && !utf8_first_invalid(path.string())) return path;
        }
        return make_error("Enregistrement introuvable");
    }
    if (!recordings_is_safe_file_name(it->file_name)) return make_error("Nom de fichier non sûr");
    const fs::path dir = ZX_TRY(recordings_dir(data_dir));
    const fs::path path = dir / it->file_name;
    std::error_code ec;
    if (!fs::exists(path, ec)) return make_error("Fichier d'enregistrement introuvable");
    if (utf8_first_invalid(path.string())) return make_error("Chemin non UTF-8");
    return path;
}

// Measures the folder rather than the index, so recordings still being written and files without
// an entry count as well.
Result<RecordingsDiskUsage> recordings_disk_usage(const fs::path& data_dir) {
    const fs::path dir = ZX_TRY(recordings_dir(data_dir));
    RecordingsDiskUsage usage;
    std::error_code ec;
    (void)fs::status(dir, ec);
    if (ec) return usage;
    fs::directory_iterator it(dir, ec);
    if (ec) return make_error("read_dir recordings : " + ec.message());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code item_ec;
        // is_regular_file follows links, so symbolic links need the second test to stay out of the
        // total.
        if (!it->is_regular_file(item_ec) || it->is_symlink(item_ec)) continue;
        const uint64_t size = it->file_size(item_ec);
        // A file whose size cannot be read, for instance one deleted meanwhile, is skipped without
        // spoiling the total.
        if (item_ec) continue;
        ++usage.count;
        usage.total_bytes += size;
    }
    return usage;
}

}  // namespace zx
