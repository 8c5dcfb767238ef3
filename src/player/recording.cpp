#include "player/recording.h"

#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "player/player.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether a descriptor of this process refers to the file at `path`: the engine writes the
// recording from its own thread, in this process.
bool held_open_here(const fs::path& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return false;
    std::error_code ec;
    for (fs::directory_iterator fds("/proc/self/fd", ec), end; !ec && fds != end; fds.increment(ec)) {
        struct stat open {};
        if (::stat(fds->path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// The engine closes the file some time after "stream-record" is emptied, on its demuxer's
// thread, and writes what it had buffered (up to 256 KiB) only then: the size is read once the
// file is closed. A read that hangs ends within the engine's network time-out.
bool wait_until_closed(const fs::path& path) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEngineNetworkTimeoutSecs) + 1s;
    while (held_open_here(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

json active_recording_json(const ActiveRecording& r) {
    json j = json::object();
    j["id"] = r.id;
    j["channelName"] = r.channel_name;
    j["startedAt"] = r.started_at;
    j["fileName"] = r.file_name;
    return j;
}

PlayerRecorder::PlayerRecorder(Player& player, fs::path data_dir) : m_player(player), m_data_dir(std::move(data_dir)) {}

Result<ActiveRecording> PlayerRecorder::start(const std::string& channel_name, std::optional<int64_t> stream_id) {
    if (utf8_trim_white_space(channel_name).empty()) return make_error("Nom de chaîne manquant");
    std::lock_guard starting(m_start_lock);
    {
        std::lock_guard lock(m_state_lock);
        if (m_active) return make_error("Un enregistrement est déjà en cours");
    }
    const int64_t now = now_secs();
    // The id is the start second, numbered on when a recording of the same second exists; the
    // file is made here (0600) and the engine writes into it.
    const RecordingSlot slot = ZX_TRY(recordings_reserve(m_data_dir, "", channel_name, now));
    const std::string path = slot.path.string();
    auto drop_slot = [&] {
        std::error_code ec;
        fs::remove(slot.path, ec);
    };
    if (utf8_first_invalid(path)) {
        drop_slot();
        return make_error("Chemin d'enregistrement non UTF-8");
    }

    Result<void> armed = make_error("Lecteur non actif");
    m_player.with_engine([&](MpvHandle* mpv) {
        if (!mpv) return;
        if (auto idle = mpv->get_flag("idle-active"); idle && *idle) {
            armed = make_error("Aucun flux en cours");
            return;
        }
        if (auto set = mpv->set_string("stream-record", path); !set)
            armed = make_error("Activation enregistrement : " + set.error());
        else
            armed = {};
    });
    if (!armed) {
        drop_slot();
        return armed.take_error();
    }

    ActiveRecording recording{slot.id, channel_name, now, slot.file_name, stream_id};
    std::lock_guard lock(m_state_lock);
    m_active = recording;
    return recording;
}

Result<void> PlayerRecorder::finish() {
    std::optional<ActiveRecording> done;
    {
        std::lock_guard lock(m_state_lock);
        done.swap(m_active);
    }
    if (!done) return {};
    m_player.with_engine([](MpvHandle* mpv) {
        if (mpv) (void)mpv->set_string("stream-record", "");
    });
    const fs::path dir = ZX_TRY(recordings_dir(m_data_dir));
    const fs::path path = dir / done->file_name;
    const bool closed = wait_until_closed(path);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size == 0) {
        // A file the engine still holds may yet be written: it stays, without an entry.
        if (closed) fs::remove(path, ec);
        return {};
    }
    RecordingSession session;
    session.id = done->id;
    session.stream_id = done->stream_id;
    session.channel_name = done->channel_name;
    session.started_at = done->started_at;
    session.duration_secs = static_cast<double>(std::max<int64_t>(now_secs() - done->started_at, 0));
    session.file_name = done->file_name;
    session.size_bytes = size;
    return recordings_append_session(m_data_dir, session);
}

std::optional<ActiveRecording> PlayerRecorder::status() const {
    std::lock_guard lock(m_state_lock);
    return m_active;
}

}  // namespace zx
