#pragma once
// The application handle: what a command or a background task may reach. It is built once in
// main() (or by a test) and passed down; nothing here is a global. Each subsystem adds the one
// service pointer it owns; the types stay forward-declared so that including this header
// pulls in no subsystem.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_paths.h"

namespace zx {

class Runtime;
class MainLoop;
class SettingsStore;
class Shell;
class Autostart;
class PendingWork;
class CredentialStore;
class Desktop;
class CloseQuestion;
class BoundsWindows;
class GuideStore;
class UpdaterService;
class Player;
class ImgCacheWork;
class SyncStoreService;
class SyncEngine;
class RecordingJobs;
class RemoteControl;
class FfmpegInstaller;
class RecordingScheduler;
class AuthService;
class SyncPassRunner;
class CatalogueSearchStore;
class SessionLogin;

// Told the server of the provider that became active (none: no provider is active).
using ActiveServerHook = std::function<void(const std::optional<std::string>& server)>;

// The text of a key of the pages' translation tables in the interface language, for what the
// back end shows itself; nothing when no table has it.
using PageTextHook = std::function<std::optional<std::string>(std::string_view key)>;

struct App {
    Runtime* runtime = nullptr;
    MainLoop* main_loop = nullptr;
    AppPaths paths;
    SettingsStore* settings = nullptr;
    // Platform layer; null in tests that run without windows.
    Shell* shell = nullptr;
    // Launch at login; null until the desktop integration is assembled.
    Autostart* autostart = nullptr;
    // What keeps the program alive in the tray when the close policy asks (scheduled
    // recordings); null until the recording subsystem is assembled.
    PendingWork* pending_work = nullptr;
    // Desktop integration: system opener and tray icon; null in tests that run without one.
    Desktop* desktop = nullptr;
    // The question asked before a quit that would drop pending work, while it waits for an
    // answer; null: the page alone is asked.
    CloseQuestion* close_question = nullptr;
    // Texts in the interface language; empty: the keys themselves.
    PageTextHook page_text;
    // The windows as the saved-bounds commands reach them; null in tests without windows.
    BoundsWindows* bounds_windows = nullptr;
    // The programme guide's open database (EPG_DB).
    GuideStore* guide = nullptr;
    // Called after a change of the active provider; the composition points it at the guide.
    ActiveServerHook on_active_server;
    // Self-update and restart; null when the program's own path cannot be resolved.
    UpdaterService* updater = nullptr;
    // The desktop's credential store (provider accounts, account session, recording key).
    CredentialStore* credentials = nullptr;
    // The provider login the desktop signed in with when the store could not keep it; null in
    // tests that do without.
    SessionLogin* session_login = nullptr;
    // The player engine with its compatibility settings and remembered sound.
    Player* player = nullptr;
    // The image cache's own threads and eviction gate.
    ImgCacheWork* image_cache = nullptr;
    // The sync store: positions, favourites, last channel, preferences and outbox ("sync.json").
    SyncStoreService* sync_store = nullptr;
    // The synchronisation passes over the sync store, the login and the sync client.
    SyncEngine* sync_engine = nullptr;
    // Background recording jobs (ffmpeg processes and their watchers).
    RecordingJobs* recording_jobs = nullptr;
    // The LAN remote-control server's slot and switch.
    RemoteControl* remote = nullptr;
    // The ffmpeg installation and its one download slot.
    FfmpegInstaller* ffmpeg = nullptr;
    // Scheduled recordings: their table and file, and the scheduler that starts and ends them.
    RecordingScheduler* recording_scheduler = nullptr;
    // The account login: the session slot and its credential-store entries.
    AuthService* auth = nullptr;
    // One synchronisation pass on demand (sync_run_now, a favourite, sharing switched on); none:
    // the commands behave as with nobody signed in.
    SyncPassRunner* sync_pass = nullptr;
    // The whole film and series lists of the active account, prepared once for the desktop's
    // grids and the phones' searches alike.
    CatalogueSearchStore* catalogues = nullptr;
};

}  // namespace zx
