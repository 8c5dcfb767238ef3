#pragma once
// An in-memory Shell for tests of other subsystems: windows are records, events and channel
// messages are kept in lists to inspect, nothing is shown. Not thread-safe by itself: tests
// call it from their own thread (or through QueueMainLoop).

#include <map>
#include <mutex>

#include "shell/shell.h"

namespace zx {

class NullShell final : public Shell {
public:
    struct Window {
        WindowConfig config;
        bool visible = true, minimized = false, focused = false, fullscreen = false, maximized = false;
        bool user_maximized = false;  // tests set it to stand for the user's maximize
        WindowPoint position;
        WindowSize size;
    };
    struct Emitted {
        std::string target;  // "" for every window
        std::string event;
        json payload;
    };
    struct ChannelMessage {
        std::string label;
        uint64_t channel = 0;
        json message;
    };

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
    Result<void> set_position(const std::string& label, WindowPoint p) override;
    Result<WindowSize> size(const std::string& label) const override;
    Result<void> set_size(const std::string& label, WindowSize s) override;
    Result<double> scale_factor(const std::string& label) const override;
    Result<std::string> title(const std::string& label) const override;
    std::vector<MonitorArea> monitor_work_areas() const override { return monitors; }
    std::vector<MonitorArea> monitor_geometries() const override { return monitors; }
    Result<void> close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    void* native_window(const std::string&) const override { return nullptr; }

    void emit_to(const std::string& label, const std::string& event, const json& payload) override;
    Result<void> emit(const std::string& event, const json& payload) override;
    void channel_send(const std::string& label, uint64_t channel_id, const json& message) override;

    void set_asset_handler(AssetHandler handler) override { asset_handler = std::move(handler); }
    void set_window_event_handler(WindowEventHandler handler) override { window_event_handler = std::move(handler); }
    void quit(int exit_code) override { quit_code = exit_code; }
    Result<void> ask(const std::string& parent, NativeQuestion question, NativeAnswer answered) override;
    // Kept until the test runs them (`run_timers`): no time passes in this shell by itself.
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        timers.emplace_back(delay, std::move(fn));
    }
    // Runs every timer set so far (those they set in turn wait for the next call).
    void run_timers();

    // What tests inspect or set.
    std::map<std::string, Window> windows;
    std::vector<MonitorArea> monitors{{0, 0, 1920, 1080, 1.0}};
    std::vector<Emitted> emitted;
    // Set: `emit` records nothing and fails with this text.
    std::optional<std::string> emit_failure;
    std::vector<ChannelMessage> channel_messages;
    AssetHandler asset_handler;
    WindowEventHandler window_event_handler;
    std::optional<int> quit_code;
    // The questions asked with a dialog, each with its answer for the test to give.
    struct Question {
        std::string parent;
        NativeQuestion question;
        NativeAnswer answered;
    };
    std::vector<Question> questions;
    // Set: `ask` shows nothing and fails with this text.
    std::optional<std::string> ask_failure;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    mutable std::mutex lock;  // guards emitted and channel_messages (emit may come from tasks)

private:
    Result<Window*> find(const std::string& label);
    Result<const Window*> find(const std::string& label) const;
};

}  // namespace zx
