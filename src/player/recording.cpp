#include "player/recording.h"

#include <chrono>
#include <iostream>

#include "player/player.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

namespace {
int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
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

PlayerRecorder::PlayerRecorder(Player& player, fs::path data_dir)
    : m_player(player), m_data_dir(data_dir), m_index(std::move(data_dir)) {}

Result<ActiveRecording> PlayerRecorder::start(const std::string& channel_name, std::optional<int64_t> stream_id) {
    if (utf8_trim_white_space(channel_name).empty()) return make_error("Nom de chaîne manquant");
    std::lock_guard starting(m_start_lock);
    {
        std::lock_guard lock(m_state_lock);
        if (m_active) return make_error("Un enregistrement est déjà en cours");
    }
    const fs::path dir = ZX_TRY(recordings_dir(m_data_dir));
    const int64_t now = now_secs();
    const std::string file_name = recordings_session_file_name(channel_name, now);
    const std::string path = (dir / file_name).string();
    if (utf8_first_invalid(path)) return make_error("Chemin d'enregistrement non UTF-8");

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
    if (!armed) return armed.take_error();

    ActiveRecording recording{std::to_string(now), channel_name, now, file_name, stream_id};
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
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size == 0) {
        fs::remove(path, ec);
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
    return m_index.append(session);
}

std::optional<ActiveRecording> PlayerRecorder::status() const {
    std::lock_guard lock(m_state_lock);
    return m_active;
}

}  // namespace zx
