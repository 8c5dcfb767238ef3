#pragma once
// The main window's saved geometry ("window-bounds.json"): its record, how the file is read and
// written, and how a saved record is applied to a window. The window operations are reached
// through the small BoundsWindow interface, which the desktop shell implements on its GTK
// windows and tests implement with a fake; all its calls happen on the main thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

struct WindowBounds {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool operator==(const WindowBounds&) const = default;
};

// A monitor's full rectangle (not its work area), in physical pixels.
struct MonitorRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The window operations the saved bounds need. Positions and sizes are the outer frame's, in
// physical pixels. Called on the main thread only.
class BoundsWindow {
public:
    virtual ~BoundsWindow() = default;
    virtual bool is_minimized() = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> move_to(int32_t x, int32_t y) = 0;
    virtual Result<void> resize(uint32_t width, uint32_t height) = 0;
    // Every connected monitor's full rectangle.
    virtual Result<std::vector<MonitorRect>> monitors() = 0;
};

// The shell's windows by label ("main", "player-overlay"). Called on the main thread only.
class BoundsWindows {
public:
    virtual ~BoundsWindows() = default;
    // The window, or nullptr when none has that label.
    virtual BoundsWindow* find_window(std::string_view label) = 0;
};

inline constexpr int32_t kOnScreenSquare = 32;
inline constexpr uint32_t kMinRestoredWidth = 200;
inline constexpr uint32_t kMinRestoredHeight = 150;

// Reads a record from a JSON object (the six keys, `fullscreen` optional, other keys ignored)
// or from an array of five or six values in the same order. The error names what is wrong.
Result<WindowBounds> window_bounds_from_json(const json& value);
// Parses the file's text; a key given twice is an error as well.
Result<WindowBounds> window_bounds_parse(std::string_view text);
// The file's text: pretty-printed with two-space indentation, no final newline.
std::string window_bounds_serialize(const WindowBounds& bounds);

// The data folder (created when missing) joined with "window-bounds.json".
Result<std::filesystem::path> window_bounds_path(const std::filesystem::path& data_dir);

// The largest saved-bounds file read.
inline constexpr size_t kWindowBoundsMaxBytes = 64 * 1024;

// True when the 32 x 32 square at (x, y) overlaps one of the monitors.
bool window_bounds_on_screen(const std::vector<MonitorRect>& monitors, int32_t x, int32_t y);
// The same, asking the window for the monitors; false when they cannot be listed.
bool window_bounds_on_screen(BoundsWindow& window, int32_t x, int32_t y);

// Applies a saved record: fullscreen (size, then fullscreen on), else maximized, else position
// (only when on screen) and size, with the minimum size enforced. Operation failures are
// ignored, one by one. Main thread.
void window_bounds_apply(BoundsWindow& window, const WindowBounds& bounds);

// The `bounds` argument of the save command follows the file's own reading rules.
template <>
struct ArgDecode<WindowBounds> {
    static Result<WindowBounds> decode(const json& v) { return window_bounds_from_json(v); }
};

}  // namespace zx
