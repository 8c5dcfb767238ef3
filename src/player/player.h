#pragma once
// The player engine: the one libmpv instance of the process, drawn in the video window, created
// on the first start of playback, kept across starts and destroyed by close. Nothing waits on
// libmpv's events: every state is read by polling properties.
//
// Locks: `m_engine` (the engine lock) guards the instance and is held for a whole libmpv
// exchange. While it is held, the compatibility state, the remembered volume and preset, the
// last address and the keep-awake request may be taken, never the other way round. The
// generation and the pending-fullscreen flag are atomics.
//
// Threads: every operation blocks (libmpv calls are synchronous, and the video window's calls
// wait for the main thread), so commands run them on the runtime's blocking pool. The main
// thread never calls in here.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/keep_awake.h"
#include "player/audio.h"
#include "player/compat.h"
#include "player/error_history.h"
#include "player/mpv.h"
#include "player/overlay.h"
#include "player/pip.h"
#include "player/recording.h"
#include "player/tracks.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

class VideoWindow;
class OverlayWindow;
class EngineLog;

inline constexpr const char* kPlayerLogName = "zephyrix-mpv.log";
// The engine's messages kept in its log: the verbose and debug lines too, which tell when a
// stream opened, played and ended.
inline constexpr const char* kEngineLogLevel = "debug";
// The engine gives up opening a stream after this many seconds, before the failure watch looks:
// a server that never answers then leaves its trace in the log.
inline constexpr int kEngineNetworkTimeoutSecs = 6;

struct PlayerState {
    bool paused = false;
    double position = 0;
    double duration = 0;
    bool active = false;
    bool fullscreen = false;
    int64_t video_width = 0;
    int64_t video_height = 0;
    double video_fps = 0;
    std::string video_codec;
    std::string audio_channels;
};

// JSON keys in the pages' order; a number that is not finite is written as null.
json player_state_json(const PlayerState& state);
// "HEVC", "H.264", "AV1", "VP9", "MPEG-2", else the codec text upper-cased.
std::string player_codec_label(std::string_view codec);
// "" for 0, "MONO", "STEREO", "5.1", "7.1", else "<n>CH".
std::string player_channels_label(int64_t count);
// The start option of "loadfile": the shortest decimal that reads back to `seconds`.
std::string player_start_option(double seconds);
// Whether this libmpv's "loadfile" takes the index argument before its options (mpv 0.38 on),
// from the text of "mpv-version" ("mpv 0.35.1").
bool player_loadfile_takes_index(std::string_view mpv_version);
// The keys whose binding in the engine's default section quits it, from the text of its
// "input-bindings" property (a JSON list of {key, cmd, section, ...}).
std::vector<std::string> player_quitting_keys(std::string_view bindings);

struct PlayerOptions {
    std::filesystem::path data_dir;        // "compat.json"
    std::filesystem::path temp_dir;        // the engine log, a private folder
    std::filesystem::path recordings_dir;  // recordings may be played from here
    VideoWindow* window = nullptr;         // required
    OverlayWindow* overlay = nullptr;      // none: the overlay exists nowhere (tests)
    KeepAwake* keep_awake = nullptr;       // none: nothing is asked
    // Engine options set after the program's own; tests use them ("vo" "null", "ao" "null").
    std::vector<std::pair<std::string, std::string>> extra_options;
};

// What other parts of the player do around a start and a close; each may be empty.
struct PlayerHooks {
    // The failure watch of one start, with that start's generation.
    std::function<void(uint64_t generation)> start_failure_watch;
    // Ends the recording of the playing stream.
    std::function<void()> finish_recording;
    // Empties the last recorded playback failure.
    std::function<void()> clear_last_failure;
    // Sends an event to every window ("pip-state-changed").
    std::function<void(const std::string& event, const json& payload)> emit;
    // Unix seconds, which date a kept-aside unreadable mini-player file.
    std::function<int64_t()> now_secs;
    // Runs a job of file work away from the GTK main thread (the runtime's blocking pool);
    // empty: the job runs at once on the calling thread.
    std::function<void(std::function<void()> job)> off_main;
};

class Player {
public:
    explicit Player(PlayerOptions options, PlayerHooks hooks = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Start of playback: the instance is created when none is alive, the address loaded (at
    // `start_seconds` when above 0), the video window brought to the front, the display kept
    // awake and one failure watch started. Gives the start's generation, which every event
    // about that playback names.
    Result<uint64_t> play_url(const std::string& url, std::optional<double> start_seconds,
                              std::optional<bool> fullscreen);
    Result<void> close();
    Result<void> ensure_instance();
    Result<void> stop();
    Result<void> pause_toggle();
    Result<void> seek_to(double position);
    Result<void> seek_by(double delta);
    Result<void> apply_fullscreen(bool on);
    PlayerState read_state();

    // Sound and tracks.
    double volume_read();
    Result<void> volume_apply(double volume);
    void set_audio_preset(const std::string& preset);
    TrackList tracks();
    Result<void> set_audio_track(std::optional<int64_t> id);
    Result<void> set_subtitle_track(std::optional<int64_t> id);

    // Compatibility settings; the set commands push the change to a running instance and save.
    CompatSettings& compat() { return m_compat; }
    Result<void> compat_set_user_agent(const std::string& preset);
    Result<void> compat_set_hwdec(bool disabled);

    // The overlay over the video window and the record of what is playing.
    PlayerChrome& chrome() { return *m_chrome; }

    // The mini-player and the pinned mode (pip_modes.cpp). The mini-player's new state, or the
    // errors "Mode mini-player Guide actif", the engine's creation error, "Fenêtre lecteur
    // introuvable".
    Result<bool> toggle_pip(bool target_fullscreen);
    Result<void> pin_to_rect(const ScreenRect& rect);
    void update_pin_rect(const ScreenRect& rect);
    void unpin();
    void pinned_show(bool shown);
    // The title bar shown or hidden with the overlay's controls, in the normal mode only: the
    // mini-player and the pinned window stay frameless. `seq` as PlayerChrome's.
    void set_chrome_visible(bool visible, std::optional<uint64_t> seq = std::nullopt);
    bool pip_active() const { return m_pip_active.load(); }
    bool pinned() const { return m_chrome->pinned.load(); }
    // Saves the mini-player's rectangle while it is on, through `PlayerHooks::off_main` (the
    // main thread calls it after each move); failures are logged.
    void save_pip_bounds(const ScreenRect& rect);
    VideoWindow& video_window() { return *m_options.window; }

    std::filesystem::path log_path() const;
    // The failed starts recorded by the failure watch.
    FailureRecords& failures() { return m_failures; }
    // The recording of the playing stream; ended by every start and by close.
    PlayerRecorder& recorder() { return m_recorder; }
    // Starts the last address again, from its beginning, fullscreen left as it is.
    Result<uint64_t> retry_last();
    uint64_t generation() const { return m_generation.load(); }
    // The engine log's length when the latest start began: what follows is that start's.
    uint64_t log_offset_at_start() const { return m_log_offset.load(); }
    bool fullscreen_pending() const { return m_fullscreen_pending.load(); }
    // Clears the pending fullscreen entry (the overlay does once it followed it).
    bool take_fullscreen_pending() { return m_fullscreen_pending.exchange(false); }
    std::optional<std::string> last_url() const;
    bool keeps_awake() const;
    // Runs `fn` under the engine lock with the instance, or null without one.
    void with_engine(const std::function<void(MpvHandle*)>& fn);

private:
    Result<MpvHandle> create_instance();
    // Under the engine lock: a dead instance is dropped, a missing one created.
    Result<void> ensure_alive_locked();
    Result<std::shared_ptr<EngineLog>> open_log() const;
    bool alive_locked();
    // The mini-player's current window rectangle saved, when it is on.
    void save_current_pip_bounds();
    // Under the engine lock: libmpv's own controls and keys on or off (off while pinned).
    void set_engine_controls_locked(bool on);

    PlayerOptions m_options;
    PlayerHooks m_hooks;
    std::unique_ptr<NullOverlayWindow> m_no_overlay;
    std::unique_ptr<PlayerChrome> m_chrome;
    CompatSettings m_compat;
    AudioMemory m_audio;
    FailureRecords m_failures;
    PlayerRecorder m_recorder{*this, m_options.data_dir};

    // One change of the video window's mode (normal, mini-player, pinned, its title bar) at a
    // time, so that a title bar asked for by the overlay never lands on a window that became
    // frameless meanwhile. Taken before the engine lock.
    std::mutex m_window_mode;
    std::mutex m_engine;  // the engine lock: guards m_mpv and every libmpv call
    MpvHandle m_mpv;
    // The log of the current instance (none when it could not be opened); under the engine lock.
    std::shared_ptr<EngineLog> m_log;
    std::atomic<bool> m_fullscreen_pending{false};
    std::atomic<bool> m_pip_active{false};
    // Shared with the writes queued off the main thread, which may end after the player.
    std::shared_ptr<PipStateFile> m_pip_file = std::make_shared<PipStateFile>(m_options.data_dir);
    std::atomic<uint64_t> m_generation{0};
    std::atomic<uint64_t> m_log_offset{0};
    mutable std::mutex m_last_url_lock;  // guards m_last_url
    std::optional<std::string> m_last_url;
    mutable std::mutex m_keep_awake_lock;  // guards m_keep_awake
    std::unique_ptr<KeepAwakeRequest> m_keep_awake;
};

}  // namespace zx
