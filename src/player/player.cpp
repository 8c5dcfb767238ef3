#include "player/player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "player/engine_log.h"
#include "player/pip.h"
#include "player/stream_address.h"
#include "player/video_window.h"
#include "util/app_paths.h"
#include "util/ascii.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

Error not_active() { return make_error("Lecteur non actif"); }

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// libmpv's answer to an option this version does not know.
constexpr int kMpvOptionNotFound = -5;

}  // namespace

json player_state_json(const PlayerState& s) {
    return json{{"paused", s.paused},
                {"position", finite_or_null(s.position)},
                {"duration", finite_or_null(s.duration)},
                {"active", s.active},
                {"fullscreen", s.fullscreen},
                {"videoWidth", s.video_width},
                {"videoHeight", s.video_height},
                {"videoFps", finite_or_null(s.video_fps)},
                {"videoCodec", s.video_codec},
                {"audioChannels", s.audio_channels}};
}

std::string player_codec_label(std::string_view codec) {
    const std::string c = ascii_lower(codec);
    if (contains(c, "hevc") || contains(c, "h265") || c.starts_with("hev")) return "HEVC";
    if (contains(c, "avc") || contains(c, "h264")) return "H.264";
    if (contains(c, "av01") || contains(c, "av1")) return "AV1";
    if (contains(c, "vp9")) return "VP9";
    if (contains(c, "mpeg2") || contains(c, "mpeg-2")) return "MPEG-2";
    return ascii_upper(codec);
}

std::string player_channels_label(int64_t count) {
    switch (count) {
    case 0:
        return "";
    case 1:
        return "MONO";
    case 2:
        return "STEREO";
    case 6:
        return "5.1";
    case 8:
        return "7.1";
    default:
        return std::to_string(count) + "CH";
    }
}

std::string player_start_option(double seconds) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds);
    return "start=" + std::string(buf, ec == std::errc() ? end : buf);
}

bool player_loadfile_takes_index(std::string_view version) {
    // "mpv 0.38.0", "mpv v0.38.0-dirty", "mpv 1.0"
    size_t i = version.find_first_of("0123456789");
    if (i == std::string_view::npos) return false;
    int major = 0, minor = 0;
    auto r = std::from_chars(version.data() + i, version.data() + version.size(), major);
    if (r.ec != std::errc()) return false;
    if (r.ptr < version.data() + version.size() && *r.ptr == '.')
        std::from_chars(r.ptr + 1, version.data() + version.size(), minor);
    return major > 0 || minor >= 38;
}

std::vector<std::string> player_quitting_keys(std::string_view bindings) {
    std::vector<std::string> keys;
    auto list = parse_json(bindings);
    if (!list || !list->is_array()) return keys;
    for (const auto& b : *list) {
        if (!b.is_object() || b.value("section", "") != "default") continue;
        const std::string key = b.value("key", "");
        const std::string cmd = b.value("cmd", "");
        // A command may be a list: "stop; quit".
        bool quits = false;
        for (size_t at = 0; at <= cmd.size() && !quits;) {
            size_t end = cmd.find(';', at);
            if (end == std::string::npos) end = cmd.size();
            std::string_view part = std::string_view(cmd).substr(at, end - at);
            while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
            quits = part == "quit" || part.starts_with("quit ") || part.starts_with("quit-watch-later");
            at = end + 1;
        }
        if (quits && !key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    return keys;
}

Player::Player(PlayerOptions options, PlayerHooks hooks)
    : m_options(std::move(options)), m_hooks(std::move(hooks)), m_compat(m_options.data_dir) {
    if (!m_options.overlay) {
        m_no_overlay = std::make_unique<NullOverlayWindow>();
        m_options.overlay = m_no_overlay.get();
    }
    m_chrome = std::make_unique<PlayerChrome>(*m_options.overlay);
}

Player::~Player() {
    std::lock_guard lock(m_engine);
    m_mpv = MpvHandle();
    m_log.reset();
}

fs::path Player::log_path() const { return m_options.temp_dir / kPlayerLogName; }

// The engine's messages, written by the program into the log (engine_log.h): in the per-user
// private folder, readable by its owner only.
Result<std::shared_ptr<EngineLog>> Player::open_log() const {
    if (m_options.temp_dir.empty()) return make_error("dossier temporaire inconnu");
    ZX_TRY_VOID(ensure_private_dir(m_options.temp_dir));
    return EngineLog::open(log_path());
}

Result<MpvHandle> Player::create_instance() {
    auto init_error = [](const Error& e) { return make_error("Init mpv : " + e.message); };
    auto created = MpvHandle::create();
    if (!created) return init_error(created.take_error());
    MpvHandle mpv = std::move(*created);

    std::vector<std::pair<std::string, std::string>> options = {
        // No outside program, user script or user configuration runs beside the engine: each
        // would see the credentialed stream address.
        {"config", "no"},
        {"ytdl", "no"},
        {"load-scripts", "no"},
        {"force-window", "yes"},
        {"idle", "yes"},
        {"input-default-bindings", "yes"},
        {"input-vo-keyboard", "yes"},
        {"osc", "yes"},
        // A stream that ended or was stopped leaves the window black under the overlay, never
        // the engine's own idle screen ("Drop files or URLs to play here.").
        {"script-opts", "osc-idlescreen=no"},
        {"hwdec", m_compat.hwdec_disabled() ? "no" : "auto-safe"},
        {"auto-window-resize", "no"},
        {"keepaspect-window", "no"},
        {"cursor-autohide", "4000"},
        {"user-agent", m_compat.user_agent()},
        {"network-timeout", std::to_string(kEngineNetworkTimeoutSecs)},
    };
    // The level libmpv's own log file had: the failure watch reads the verbose lines too.
    std::shared_ptr<EngineLog> log;
    if (auto opened = open_log(); !opened)
        std::cerr << "[player] journal désactivé : " << opened.error() << std::endl;
    else if (auto asked = mpv.request_log(kEngineLogLevel); !asked)
        std::cerr << "[player] journal désactivé : " << asked.error() << std::endl;
    else
        log = std::move(*opened);
    // The stream's analysis ends once its codecs are known: the frame rate comes from the codec and
    // the container, and estimating it from 20 frames ("fpsprobesize") kept every live channel
    // waiting for the whole analysis time before its first picture.
    for (auto& o : std::vector<std::pair<std::string, std::string>>{{"msg-level", "all=warn"},
                                                                    {"demuxer-lavf-probesize", "1048576"},
                                                                    {"demuxer-lavf-analyzeduration", "0.5"},
                                                                    {"demuxer-lavf-o", "fpsprobesize=0"},
                                                                    {"cache-pause-initial", "no"}})
        options.push_back(std::move(o));
    auto wid = m_options.window->prepare();
    if (!wid) {
        mpv.terminate();
        return init_error(wid.take_error());
    }
    if (*wid) options.emplace_back("wid", std::to_string(**wid));
    // The engine's own window (inside the video window, or alone without one) bears the same title.
    // Its controls bar names what plays by the media title, which is otherwise the address's last
    // part: for a catch-up "timeshift.php?username=…&password=…", the login shown over the picture.
    options.emplace_back("title", m_options.window->title());
    options.emplace_back("force-media-title", m_options.window->title());
    for (const auto& o : m_options.extra_options) options.push_back(o);

    for (const auto& [name, value] : options) {
        int code = 0;
        auto set = mpv.set_option(name, value, &code);
        // Older engines (mpv before 0.38) do not know every window option: the window is the
        // program's own anyway, so an unknown option is left out rather than failing the start.
        if (!set && code == kMpvOptionNotFound && name == "auto-window-resize") continue;
        if (!set) {
            mpv.terminate();
            return init_error(set.take_error());
        }
    }
    if (auto init = mpv.initialize(); !init) {
        mpv.terminate();
        return init_error(init.take_error());
    }
    if (log) {
        auto forwarded =
            mpv.forward_log(kEngineLogLevel, [log](const std::vector<MpvLogLine>& lines) { log->write(lines); });
        if (!forwarded) {
            std::cerr << "[player] journal désactivé : " << forwarded.error() << std::endl;
            log.reset();
        }
    }
    m_log = std::move(log);
    // No input quits the engine, which ends only with the player: each of its own bindings that
    // quits (q, Q, Ctrl+W, STOP, POWER, closing the window, ...) stops playback instead.
    (void)mpv.command({"keybind", "CLOSE_WIN", "stop"});
    if (auto bindings = mpv.get_string("input-bindings"))
        for (const auto& key : player_quitting_keys(*bindings)) (void)mpv.command({"keybind", key, "stop"});
    mpv.keep_only_shutdown_event();
    if (auto volume = m_audio.volume()) (void)mpv.set_double("volume", *volume);
    player_apply_audio_preset(mpv, m_audio.preset());
    return mpv;
}

bool Player::alive_locked() {
    if (!m_mpv) return false;
    // An engine that has shut down still answers some queries.
    if (m_mpv.has_shut_down()) return false;
    return m_mpv.get_string("mpv-version").ok() || m_mpv.get_flag("idle-active").ok();
}

Result<void> Player::ensure_alive_locked() {
    if (m_mpv && !alive_locked()) {
        m_mpv = MpvHandle();
        m_log.reset();
    }
    if (!m_mpv) m_mpv = ZX_TRY(create_instance());
    return {};
}

Result<void> Player::ensure_instance() {
    std::lock_guard lock(m_engine);
    return ensure_alive_locked();
}

Result<uint64_t> Player::play_url(const std::string& url, std::optional<double> start_seconds,
                                  std::optional<bool> fullscreen) {
    const std::string target = ZX_TRY(player_stream_target(url, m_options.recordings_dir));
    (void)m_recorder.finish();
    if (m_hooks.finish_recording) m_hooks.finish_recording();
    Result<void> loaded;
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_engine);
        ZX_TRY_VOID(ensure_alive_locked());
        if (fullscreen.value_or(false)) {
            m_fullscreen_pending = true;
            (void)m_options.window->set_fullscreen(true);
        } else {
            m_fullscreen_pending = false;
        }
        {
            std::lock_guard last(m_last_url_lock);
            m_last_url = url;
        }
        m_failures.clear_last();
        if (m_hooks.clear_last_failure) m_hooks.clear_last_failure();
        if (!m_mpv) return make_error("Instance mpv absente après ensure_alive");
        std::error_code size_error;
        const auto log_size = fs::file_size(log_path(), size_error);
        m_log_offset = size_error ? 0 : log_size;
        // The login of the address is known to the log before the engine writes a line of it.
        if (m_log) m_log->note_address(target);
        std::vector<std::string> cmd = {"loadfile", target, "replace"};
        if (start_seconds && *start_seconds > 0) {
            auto version = m_mpv.get_string("mpv-version");
            if (version && player_loadfile_takes_index(*version)) cmd.push_back("0");
            cmd.push_back(player_start_option(*start_seconds));
        }
        // Counted with the load, under the engine lock: two starts at once get their numbers in
        // the order the engine took their files, so the later file is the later number.
        if (auto r = m_mpv.command(cmd); !r)
            loaded = make_error("Lecture : " + r.error());
        else
            generation = ++m_generation;
    }
    m_options.window->bring_to_front();
    if (!loaded) return loaded.take_error();
    if (m_options.keep_awake) {
        std::lock_guard lock(m_keep_awake_lock);
        if (!m_keep_awake) m_keep_awake = m_options.keep_awake->hold("Zephyrix Desktop", "Video playback");
    }
    std::cout << "[error_watch] start_watchdog gen=" << generation << std::endl;
    if (m_hooks.start_failure_watch) m_hooks.start_failure_watch(generation);
    return generation;
}

Result<void> Player::close() {
    {
        std::lock_guard lock(m_keep_awake_lock);
        m_keep_awake.reset();
    }
    ++m_generation;
    (void)m_recorder.finish();
    if (m_hooks.finish_recording) m_hooks.finish_recording();
    std::lock_guard mode(m_window_mode);
    std::lock_guard lock(m_engine);
    if (m_mpv) (void)m_options.window->set_fullscreen(false);
    m_chrome->hide_overlay();
    // The mini-player and the pinned mode end with the window they describe: its next showing
    // is a normal window, at its own place and size (else the next player would open, and leave
    // full screen, at the mini-player's or the Guide slot's).
    save_current_pip_bounds();
    const bool special = m_pip_active.exchange(false) | m_chrome->pinned.exchange(false);
    if (special) {
        VideoWindow& window = *m_options.window;
        (void)window.set_mode(VideoWindowMode::Normal,
                              window.normal_rect().value_or(centred_window_rect(window.work_area(false), 200, 200)),
                              false);
    }
    m_options.window->hide();
    m_mpv = MpvHandle();
    m_log.reset();
    {
        std::lock_guard last(m_last_url_lock);
        m_last_url.reset();
    }
    m_failures.clear_last();
    if (m_hooks.clear_last_failure) m_hooks.clear_last_failure();
    return {};
}

Result<uint64_t> Player::retry_last() {
    auto url = last_url();
    if (!url) return make_error("Aucune lecture à relancer");
    return play_url(*url, std::nullopt, std::nullopt);
}

Result<void> Player::stop() {
    std::lock_guard lock(m_engine);
    if (!m_mpv) return not_active();
    // A stopped start is no failure: its watch becomes stale.
    ++m_generation;
    if (auto r = m_mpv.command({"stop"}); !r) return make_error("Stop : " + r.error());
    return {};
}

Result<void> Player::pause_toggle() {
    std::lock_guard lock(m_engine);
    if (!m_mpv) return not_active();
    auto paused = m_mpv.get_flag("pause");
    if (auto r = m_mpv.set_flag("pause", !(paused.ok() && *paused)); !r) return make_error("Pause : " + r.error());
    return {};
}

namespace {
std::string decimal(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, ec == std::errc() ? end : buf);
}
}  // namespace

Result<void> Player::seek_to(double position) {
    std::lock_guard lock(m_engine);
    if (!m_mpv) return not_active();
    if (auto r = m_mpv.command({"seek", decimal(position), "absolute"}); !r)
        return make_error("Seek absolu : " + r.error());
    return {};
}

Result<void> Player::seek_by(double delta) {
    std::lock_guard lock(m_engine);
    if (!m_mpv) return not_active();
    if (auto r = m_mpv.command({"seek", decimal(delta), "relative"}); !r) return make_error("Seek : " + r.error());
    return {};
}

Result<void> Player::apply_fullscreen(bool on) {
    m_fullscreen_pending = on;
    std::lock_guard lock(m_engine);
    if (!m_mpv) return not_active();
    if (auto r = m_options.window->set_fullscreen(on); !r) return make_error("Fullscreen : " + r.error());
    return {};
}

PlayerState Player::read_state() {
    std::lock_guard lock(m_engine);
    PlayerState s;
    if (!m_mpv) return s;
    if (auto v = m_mpv.get_flag("pause")) s.paused = *v;
    if (auto v = m_mpv.get_double("time-pos")) s.position = *v;
    if (auto v = m_mpv.get_double("duration")) s.duration = *v;
    auto idle = m_mpv.get_flag("idle-active");
    s.active = !(idle.ok() && *idle);
    // The window is fullscreen, not the engine: libmpv draws inside it.
    s.fullscreen = m_options.window->is_fullscreen();
    if (auto v = m_mpv.get_int("width")) s.video_width = *v;
    if (auto v = m_mpv.get_int("height")) s.video_height = *v;
    if (auto v = m_mpv.get_double("container-fps"))
        s.video_fps = *v;
    else if (auto w = m_mpv.get_double("estimated-vf-fps"))
        s.video_fps = *w;
    if (auto v = m_mpv.get_string("video-codec"))
        s.video_codec = player_codec_label(*v);
    else if (auto w = m_mpv.get_string("video-format"))
        s.video_codec = player_codec_label(*w);
    if (auto v = m_mpv.get_int("audio-params/channel-count")) s.audio_channels = player_channels_label(*v);
    return s;
}

double Player::volume_read() {
    {
        std::lock_guard lock(m_engine);
        if (m_mpv) {
            if (auto v = m_mpv.get_double("volume")) return *v;
        }
    }
    return m_audio.volume().value_or(100.0);
}

Result<void> Player::volume_apply(double volume) {
    const double clamped = ZX_TRY(player_volume_clamp(volume));
    m_audio.remember_volume(clamped);
    std::lock_guard lock(m_engine);
    if (!m_mpv) return {};
    if (auto r = m_mpv.set_double("volume", clamped); !r) return make_error("Volume : " + r.error());
    return {};
}

void Player::set_audio_preset(const std::string& preset) {
    m_audio.remember_preset(preset);
    std::lock_guard lock(m_engine);
    if (m_mpv) player_apply_audio_preset(m_mpv, preset);
}

TrackList Player::tracks() {
    std::lock_guard lock(m_engine);
    if (!m_mpv) return {};
    return player_read_tracks(m_mpv);
}

Result<void> Player::set_audio_track(std::optional<int64_t> id) {
    std::lock_guard lock(m_engine);
    if (!m_mpv) return not_active();
    if (auto r = m_mpv.set_string("aid", id ? std::to_string(*id) : "no"); !r)
        return make_error("Piste audio : " + r.error());
    return {};
}

Result<void> Player::set_subtitle_track(std::optional<int64_t> id) {
    std::lock_guard lock(m_engine);
    if (!m_mpv) return not_active();
    if (auto r = m_mpv.set_string("sid", id ? std::to_string(*id) : "no"); !r)
        return make_error("Piste sous-titres : " + r.error());
    return {};
}

Result<void> Player::compat_set_user_agent(const std::string& preset) {
    ZX_TRY_VOID(m_compat.set_user_agent_preset(preset));
    {
        std::lock_guard lock(m_engine);
        if (m_mpv) (void)m_mpv.set_string("user-agent", player_user_agent_for_preset(preset));
    }
    return m_compat.save();
}

Result<void> Player::compat_set_hwdec(bool disabled) {
    m_compat.set_hwdec_disabled(disabled);
    {
        std::lock_guard lock(m_engine);
        if (m_mpv) (void)m_mpv.set_string("hwdec", disabled ? "no" : "auto-safe");
    }
    return m_compat.save();
}

std::optional<std::string> Player::last_url() const {
    std::lock_guard lock(m_last_url_lock);
    return m_last_url;
}

bool Player::keeps_awake() const {
    std::lock_guard lock(m_keep_awake_lock);
    return m_keep_awake != nullptr;
}

void Player::with_engine(const std::function<void(MpvHandle*)>& fn) {
    std::lock_guard lock(m_engine);
    fn(m_mpv ? &m_mpv : nullptr);
}

}  // namespace zx
