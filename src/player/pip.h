#pragma once
// The mini-player's geometry: its saved rectangle ("pip-state.json"), where it opens the first
// time, where the video window goes when it leaves it, the 16:9 sizing rule and when a moved or
// resized mini-player is worth saving. Pure functions and one small file; the windows themselves
// are the video window's business.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/video_window.h"
#include "util/result.h"

namespace zx {

inline constexpr int32_t kPipMinWidth = 400;
inline constexpr int32_t kPipMinHeight = 225;
inline constexpr int64_t kPipStillMs = 700;
inline constexpr const char* kPipStateFile = "pip-state.json";
inline constexpr size_t kPipStateMaxBytes = 64 * 1024;

// The saved rectangle: an object with "x", "y", "w", "h" (signed 32-bit integers, all four
// required, other keys ignored). None when the text is no such record; a record smaller than
// 400 × 225 is a record but not used (see pip_bounds_usable).
std::optional<ScreenRect> pip_bounds_parse(std::string_view text);
bool pip_bounds_usable(const ScreenRect& r);
// The four keys in order, indented by two spaces.
std::string pip_bounds_text(const ScreenRect& r);

// The first mini-player: 480 × 270, 16 pixels from the right and bottom edges of the work area;
// at 100, 100 without one.
ScreenRect pip_default_rect(const std::optional<ScreenRect>& work_area);
// A normal window centred in `area`: at most 1280 × 720 (offsets truncated); 1280 × 720 at
// `fallback_x`, `fallback_y` without an area.
ScreenRect centred_window_rect(const std::optional<ScreenRect>& area, int32_t fallback_x, int32_t fallback_y);
// A saved rectangle that lies off every work area (a monitor unplugged since) is moved onto the
// nearest one, shrunk to fit it when larger; one that touches a work area stays.
ScreenRect onto_work_areas(const ScreenRect& r, const std::vector<ScreenRect>& work_areas);
// A window rectangle raised to the mini-player's minimum size.
ScreenRect window_rect_min(const ScreenRect& r);

// The mini-player's sizing rule: the rectangle proposed while dragging `edge` kept at 16:9 and at
// least 400 × 225, the side or corner opposite the dragged one staying in place.
ScreenRect pip_sizing(const ScreenRect& proposed, WindowEdge edge);

// Decides when the mini-player's rectangle is saved: once it has stayed the same for 700 ms
// after a change, and only when it differs from what was last saved. The first rectangle seen
// is taken as already saved.
class PipBoundsWatch {
public:
    // One observation at `now_ms`; `rect` none when the mini-player is off or its window cannot
    // be read (everything is forgotten). Gives the rectangle to save, if any.
    std::optional<ScreenRect> observe(const std::optional<ScreenRect>& rect, int64_t now_ms);

private:
    std::optional<ScreenRect> m_observed;
    std::optional<ScreenRect> m_saved;
    std::optional<int64_t> m_stable_since;
};

// "pip-state.json" in the data folder. The file is flushed to disk on every write, which the
// GTK main thread must not wait for: a rectangle saved from there is queued (`queue`) and
// written by `write_queued` on another thread. Every save, queued or not, is numbered, and a
// write never replaces the file with an older rectangle than the one it holds: the last
// rectangle saved wins.
class PipStateFile {
public:
    explicit PipStateFile(std::filesystem::path data_dir) : m_path(std::move(data_dir) / kPipStateFile) {}
    PipStateFile(const PipStateFile&) = delete;
    PipStateFile& operator=(const PipStateFile&) = delete;

    // The saved rectangle when there is a usable one. A file that is no record is copied aside
    // ("pip-state.json.unreadable-<seconds>") so that the next save does not lose it.
    std::optional<ScreenRect> load(int64_t now_secs) const;
    // Writes `r` now. Blocks.
    Result<void> save(const ScreenRect& r);
    // Keeps `r` as the rectangle to write, in place of any queued one that is not written yet.
    // True when no writer was asked for since the last `write_queued` ended: the caller then
    // runs `write_queued` off the main thread. Never blocks on the disk.
    bool queue(const ScreenRect& r);
    // Writes the queued rectangle, and again each one queued meanwhile, until none is left; a
    // failure is logged. Blocks.
    void write_queued();
    const std::filesystem::path& path() const { return m_path; }

private:
    Result<void> write(const ScreenRect& r, uint64_t number);

    std::filesystem::path m_path;
    std::mutex m_lock;  // guards the members below
    uint64_t m_last_number = 0;
    std::optional<std::pair<ScreenRect, uint64_t>> m_queued;
    bool m_writer_asked = false;
    std::mutex m_write_lock;  // held through each write; guards m_written_number
    uint64_t m_written_number = 0;
};

}  // namespace zx
