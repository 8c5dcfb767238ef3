#pragma once
// The GTK 3 + WebKitGTK 4.1 back end of the Shell: one toplevel GtkWindow holding one
// WebKitWebView per label, the pages' own scheme "app" served from the embedded front end, the
// "asset" scheme handed to its handler, the command bridge (a script message handler with
// reply) and the events to the pages. Every method runs on the GTK main thread, except emit,
// emit_to and channel_send, which post themselves there.

#include <filesystem>
#include <map>
#include <memory>

#include "core/dispatcher.h"
#include "shell/app_config.h"
#include "shell/asset_store.h"
#include "shell/bridge.h"
#include "shell/shell.h"

namespace zx {

// The environment's interface language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG): the web view's
// language, and the back end's when the pages have stored none.
std::string system_language();

class GtkShell final : public Shell {
public:
    struct Options {
        App* app = nullptr;  // main_loop must be set
        const CommandTable* table = nullptr;
        const AssetSource* assets = nullptr;
        std::string content_security_policy;
        // Browsing data (local storage) and the web cache of the pages.
        std::filesystem::path web_data_dir;
        std::filesystem::path web_cache_dir;
        bool inspector = false;          // the web inspector; off in release builds
        bool console_to_stderr = false;  // page console lines on the standard streams
    };

    // Call after gtk_init.
    static Result<std::unique_ptr<GtkShell>> create(Options options);
    ~GtkShell() override;

    // Runs the GTK loop until quit() or until the last window is gone; gives the exit code.
    int run();

    // Runs `body` as the body of an async function in the window's page and gives its JSON
    // result (null for undefined). Used by the end-to-end control of test builds.
    void evaluate(const std::string& label, const std::string& body, std::function<void(Result<json>)> done);
    // Writes a PNG of what the window's web view shows.
    void snapshot(const std::string& label, const std::filesystem::path& png, std::function<void(Result<void>)> done);

    Result<void> create_window(const WindowConfig& config) override;
    bool has_window(const std::string& label) const override;
    std::vector<std::string> window_labels() const override;
    Result<void> show(const std::string& label) override;
    Result<void> hide(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<void> restore(const std::string& label) override;
    Result<void> minimize(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) const override;
    Result<bool> is_minimized(const std::string& label) const override;
    Result<bool> is_focused(const std::string& label) const override;
    Result<bool> is_fullscreen(const std::string& label) const override;
    Result<void> set_fullscreen(const std::string& label, bool on) override;
    Result<bool> is_maximized(const std::string& label) const override;
    Result<void> maximize(const std::string& label) override;
    Result<void> unmaximize(const std::string& label) override;
    bool take_user_maximize(const std::string& label) override;
    Result<WindowPoint> position(const std::string& label) const override;
    Result<WindowPoint> inner_position(const std::string& label) const override;
    Result<void> set_position(const std::string& label, WindowPoint p) override;
    Result<WindowSize> size(const std::string& label) const override;
    Result<void> set_size(const std::string& label, WindowSize s) override;
    Result<double> scale_factor(const std::string& label) const override;
    Result<std::string> title(const std::string& label) const override;
    std::vector<MonitorArea> monitor_work_areas() const override;
    std::vector<MonitorArea> monitor_geometries() const override;
    Result<void> close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    void* native_window(const std::string& label) const override;

    void emit_to(const std::string& label, const std::string& event, const json& payload) override;
    Result<void> emit(const std::string& event, const json& payload) override;
    void channel_send(const std::string& label, uint64_t channel_id, const json& message) override;

    void set_asset_handler(AssetHandler handler) override { m_asset_handler = std::move(handler); }
    void set_window_event_handler(WindowEventHandler handler) override { m_window_event_handler = std::move(handler); }
    void quit(int exit_code) override;
    Result<void> ask(const std::string& parent, NativeQuestion question, NativeAnswer answered) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override;

    // Internal: the window record and the GTK callbacks (gtk_shell.cpp).
    struct Window;
    // Internal: the answers of page invocations still to give (gtk_shell.cpp).
    struct Replies;

private:
    explicit GtkShell(Options options);
    Result<Window*> find(const std::string& label) const;
    void run_script(const std::string& label, const std::string& script);
    void create_view(Window& window, const WindowConfig& config);
    // Where the files the pages save go, and where their file pickers open.
    std::filesystem::path export_folder() const;

    Options m_options;
    InvokeKey m_key;
    void* m_context = nullptr;  // WebKitWebContext*
    std::map<std::string, std::unique_ptr<Window>> m_windows;
    AssetHandler m_asset_handler;
    WindowEventHandler m_window_event_handler;
    int m_exit_code = 0;
    bool m_running = false;
    bool m_quit_requested = false;
    std::shared_ptr<Replies> m_replies;

    friend struct GtkShellCallbacks;
};

}  // namespace zx
