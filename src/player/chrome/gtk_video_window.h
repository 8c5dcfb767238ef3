#pragma once
// The video window on GTK: a toplevel without a page, kept in the shell's window registry under
// kVideoWindowLabel and titled kVideoWindowTitle, found again by that title. libmpv draws in its
// X11 window (`wid`); fullscreen is the GTK window's own state.

#include <atomic>
#include <functional>

#include "player/video_window.h"

typedef struct _GtkWindow GtkWindow;

namespace zx {

class Shell;
class MainLoop;

class GtkVideoWindow final : public VideoWindow {
public:
    GtkVideoWindow(Shell& shell, MainLoop& loop) : m_shell(shell), m_loop(loop) {}

    Result<std::optional<int64_t>> prepare() override;
    void bring_to_front() override;
    void hide() override;
    Result<void> set_fullscreen(bool on) override;
    bool is_fullscreen() override;
    Result<void> begin_move() override;
    Result<void> begin_resize(WindowEdge edge) override;
    Result<void> minimize() override;
    Result<void> toggle_maximize() override;
    bool set_decorated(bool on) override;

    // Called on the main thread once its loop has ended: later calls give up at once instead of
    // waiting for a loop that no longer runs.
    void shut_down() { m_shut_down = true; }

private:
    // Runs `fn` with the window on the main thread; "Lecteur absent" without one.
    Result<void> with_window(const std::function<void(GtkWindow*)>& fn);

    Shell& m_shell;
    MainLoop& m_loop;
    std::atomic<bool> m_shut_down{false};
};

}  // namespace zx
