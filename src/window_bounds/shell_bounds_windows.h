#pragma once
// The shell's windows as the saved-bounds code reaches them (window_bounds.h): a thin adapter
// over the Shell interface, so that it serves the GTK back end and NullShell alike.

#include <map>
#include <memory>
#include <string>

#include "shell/shell.h"
#include "window_bounds/window_bounds.h"

namespace zx {

class ShellBoundsWindows final : public BoundsWindows {
public:
    explicit ShellBoundsWindows(Shell& shell);
    ~ShellBoundsWindows() override;
    BoundsWindow* find_window(std::string_view label) override;

private:
    class Window;
    Shell& m_shell;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
};

}  // namespace zx
