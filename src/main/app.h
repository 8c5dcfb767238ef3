#pragma once
// The application handle: what a command or a background task may reach. It is built once in
// main() (or by a test) and passed down; nothing here is a global. Each subsystem adds the one
// service pointer it owns; the types stay forward-declared so that including this header
// pulls in no subsystem.

#include <filesystem>
#include <string>

namespace zx {

class Runtime;
class MainLoop;
class SettingsStore;
class Shell;
class Autostart;
class PendingWork;
class CredentialStore;
class Desktop;
class BoundsWindows;
class GuideStore;
class UpdaterService;
class Player;

struct AppPaths {
    // $XDG_DATA_HOME/net.marqetto.zephyrixdesktop: every state file lives here.
    std::filesystem::path data_dir;
    // $XDG_STATE_HOME/net.marqetto.zephyrixdesktop/logs: shown by "open log folder".
    std::filesystem::path log_dir;
    // Per-user 0700 folder for the engine log and other temporary files.
    std::filesystem::path temp_dir;
    // $XDG_CACHE_HOME/net.marqetto.zephyrixdesktop.
    std::filesystem::path cache_dir;
};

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
    // The windows as the saved-bounds commands reach them; null in tests without windows.
    BoundsWindows* bounds_windows = nullptr;
    // The programme guide's open database (EPG_DB).
    GuideStore* guide = nullptr;
    // Self-update and restart; null when the program's own path cannot be resolved.
    UpdaterService* updater = nullptr;
    // The desktop's credential store (provider accounts, account session, recording key).
    CredentialStore* credentials = nullptr;
    // The player engine with its compatibility settings and remembered sound.
    Player* player = nullptr;
};

}  // namespace zx
