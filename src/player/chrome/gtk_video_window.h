#pragma once
// The video window on GTK: a toplevel without a page, kept in the shell's window registry under
// kVideoWindowLabel and titled kVideoWindowTitle, found again by that title. libmpv draws in its
// X11 window (`wid`); fullscreen is the GTK window's own state.

#include "player/chrome/video_window.h"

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

private:
    Shell& m_shell;
    MainLoop& m_loop;
};

}  // namespace zx
