/*
 * Adapts the Shell interface, which addresses windows by label, to the window objects the
 * saved-bounds code works on. `find_window` hands out one small wrapper per label, and the wrapper
 * forwards its calls to the shell with that label.
 */
#include "window_bounds/shell_bounds_windows.h"

namespace zx {

class ShellBoundsWindows::Window final : public BoundsWindow {
public:
    Window(Shell& shell, std::string label) : m_shell(shell), m_label(std::move(label)) {}
    bool is_minimized() override {
        // A shell that cannot answer counts as not minimised.
        auto r = m_shell.is_minimized(m_label);
        return r && *r;
    }
    Result<void> set_fullscreen(bool on) override { return m_shell.set_fullscreen(m_label, on); }
    Result<void> maximize() override { return m_shell.maximize(m_label); }
    Result<void> move_to(int32_t x, int32_t y) override { return m_shell.set_position(m_label, {x, y}); }
    Result<void> resize(uint32_t width, uint32_t height) override {
        return m_shell.set_size(m_label, {static_cast<int>(width), static_cast<int>(height)});
    }
    Result<std::vector<MonitorRect>> monitors() override {
        std::vector<MonitorRect> out;
        for (const auto& m : m_shell.monitor_geometries()) out.push_back({m.x, m.y, m.width, m.height});
        // An empty list becomes an error, so the on-screen test answers false and a restore leaves
        // the position alone.
        if (out.empty()) return make_error("Aucun écran");
        return out;
    }

private:
    Shell& m_shell;
    std::string m_label;
};

ShellBoundsWindows::ShellBoundsWindows(Shell& shell) : m_shell(shell) {}
// Defined here because destroying the map's `unique_ptr`s needs the complete `Window`, which the
// header only declares.
ShellBoundsWindows::~ShellBoundsWindows() = default;

BoundsWindow* ShellBoundsWindows::find_window(std::string_view label) {
    std::string key(label);
    if (!m_shell.has_window(key)) return nullptr;
    // The shell is asked first on each call, so a wrapper kept from a closed window is not
    // returned. The map owns the wrappers: callers must not delete them.
    auto it = m_windows.find(key);
    if (it == m_windows.end()) it = m_windows.emplace(key, std::make_unique<Window>(m_shell, key)).first;
    return it->second.get();
}

}  // namespace zx
